#include "tesselmodel/ProjectProblem.h"

#include "CodingSupport.h"

namespace tessel {
namespace {

constexpr auto fetchKinds = detail::makeEnumTable<FetchError::Kind>(
    "FetchError.Kind", std::pair{FetchError::Kind::connectivity, std::string_view("inet")},
    std::pair{FetchError::Kind::access, std::string_view("access")},
    std::pair{FetchError::Kind::transport, std::string_view("git")},
    std::pair{FetchError::Kind::provider, std::string_view("provider")},
    std::pair{FetchError::Kind::other, std::string_view("other")});

}  // namespace

ProjectProblem ProjectProblem::of(std::initializer_list<ProjectProblem> members) {
    ProjectProblem p;
    for (auto m : members) p.formUnion(m);
    return p;
}

ProjectProblem::Insertion ProjectProblem::insert(ProjectProblem member) {
    const ProjectProblem old = intersection(member);
    if (old == member) return {false, old};
    formUnion(member);
    return {true, member};
}

std::optional<ProjectProblem> ProjectProblem::remove(ProjectProblem member) {
    const ProjectProblem old = intersection(member);
    subtract(member);
    if (old.isEmpty()) return std::nullopt;
    return old;
}

std::optional<ProjectProblem> ProjectProblem::update(ProjectProblem member) {
    const ProjectProblem old = intersection(member);
    formUnion(member);
    if (old.isEmpty()) return std::nullopt;
    return old;
}

void encodeJson(fundix::Encoder& e, const ProjectProblem& problem) { e.encode(problem.rawValue); }
ProjectProblem decodeJson(const fundix::Decoder& d, fundix::Tag<ProjectProblem>) { return {d.decode<std::int64_t>()}; }

std::string_view rawValue(FetchError::Kind kind) { return fetchKinds.raw(kind); }
template <>
std::optional<FetchError::Kind> fromRawValue<FetchError::Kind>(std::string_view text) {
    return fetchKinds.find(text);
}
void encodeJson(fundix::Encoder& e, FetchError::Kind kind) { e.encode(rawValue(kind)); }
FetchError::Kind decodeJson(const fundix::Decoder& d, fundix::Tag<FetchError::Kind>) { return fetchKinds.decode(d); }

void encodeJson(fundix::Encoder& e, const FetchError& error) {
    detail::beginObject(e, 2);
    e.encode("kind", error.kind);
    e.encode("descr", error.text);
}

FetchError decodeJson(const fundix::Decoder& d, fundix::Tag<FetchError>) {
    auto kind = d.decode<FetchError::Kind>("kind");
    return FetchError(kind, d.decode<std::string>("descr"));
}

}  // namespace tessel
