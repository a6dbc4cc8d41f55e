#include "tesselmodel/ActiveBranch.h"

#include <memory>
#include <typeinfo>

#include <fundix/PlatformError.h>

#include "CodingSupport.h"

namespace tessel {
namespace {

using N = BranchSwitchError::Name;

constexpr auto switchOptions = detail::makeEnumTable<BranchSwitchOptions>(
    "BranchSwitchOptions", std::pair{BranchSwitchOptions::none, std::string_view("none")},
    std::pair{BranchSwitchOptions::transferChanges, std::string_view("transferChanges")},
    std::pair{BranchSwitchOptions::stashChanges, std::string_view("stashChanges")});

constexpr auto errorNames = detail::makeEnumTable<N>(
    "BranchSwitchError.Name", std::pair{N::notSet, std::string_view("notSet")},
    std::pair{N::processing, std::string_view("processing")},
    std::pair{N::stashConflicts, std::string_view("stashConflicts")},
    std::pair{N::alreadySwitching, std::string_view("alreadySwitching")},
    std::pair{N::uncommitedChanges, std::string_view("uncommitedChanges")},
    std::pair{N::removedRemotely, std::string_view("removedRemotely")},
    std::pair{N::modifiedDocuments, std::string_view("modifiedDocuments")},
    std::pair{N::other, std::string_view("other")}, std::pair{N::decodingError, std::string_view("decodingError")},
    std::pair{N::couldntCreateTempDir, std::string_view("couldntCreateTempDir")},
    std::pair{N::stashBookmarkResolveFailed, std::string_view("stashBookmarkResolveFailed")});

bool hasPaths(N n) {
    return n == N::processing || n == N::stashConflicts || n == N::uncommitedChanges || n == N::modifiedDocuments;
}

}  // namespace

std::string_view rawValue(BranchSwitchOptions options) { return switchOptions.raw(options); }
template <>
std::optional<BranchSwitchOptions> fromRawValue<BranchSwitchOptions>(std::string_view text) {
    return switchOptions.find(text);
}
void encodeJson(fundix::Encoder& e, BranchSwitchOptions options) { e.encode(rawValue(options)); }
BranchSwitchOptions decodeJson(const fundix::Decoder& d, fundix::Tag<BranchSwitchOptions>) {
    return switchOptions.decode(d);
}

void encodeJson(fundix::Encoder& e, const AddBranchOptions& options) {
    detail::beginObject(e, 4);
    if (const auto* b = std::get_if<AddBranchOptions::FromBranch>(&options.value)) {
        e.encode("name", "fromBranch");
        e.encode("arg", b->branch);
    } else {
        e.encode("name", "fromCommit");
        e.encode("arg", std::get<AddBranchOptions::FromCommit>(options.value).commit);
    }
}

AddBranchOptions decodeJson(const fundix::Decoder& d, fundix::Tag<AddBranchOptions>) {
    auto name = d.decode<std::string>("name");
    if (name == "fromBranch") return {AddBranchOptions::FromBranch{d.decode<std::string>("arg")}};
    if (name == "fromCommit") return {AddBranchOptions::FromCommit{d.decode<fundix::SHA>("arg")}};
    d.nested("name").throwDataCorrupted("Cannot initialize AddBranchOptions.Name from an invalid String value");
}

BranchSwitchError BranchSwitchError::other(std::string text) {
    BranchSwitchError e(N::other);
    e.text_ = std::move(text);
    return e;
}

BranchSwitchError BranchSwitchError::stashBookmarkResolveFailed(fundix::FilePath path, fundix::Error underlying) {
    BranchSwitchError e(N::stashBookmarkResolveFailed);
    e.path_ = std::move(path);
    e.underlying_ = std::move(underlying);
    return e;
}

std::int64_t BranchSwitchError::code() const {
    // The cases with a payload first, in declaration order, then the others.
    static constexpr N order[] = {N::processing,        N::stashConflicts, N::uncommitedChanges, N::modifiedDocuments,
                                  N::other,             N::stashBookmarkResolveFailed,           N::notSet,
                                  N::alreadySwitching,  N::removedRemotely, N::decodingError,     N::couldntCreateTempDir};
    for (std::int64_t i = 0; i < 11; ++i)
        if (order[i] == name_) return i;
    return 0;
}

bool BranchSwitchError::equals(const fundix::ErrorBase& other) const {
    return typeid(other) == typeid(BranchSwitchError) && other.domain() == domain() && other.code() == code();
}

std::shared_ptr<const fundix::ErrorBase> BranchSwitchError::clone() const { return std::make_shared<BranchSwitchError>(*this); }

void BranchSwitchError::raise() const { throw *this; }

std::string BranchSwitchError::description() const {
    return "The operation couldn\u2019t be completed. (" + domain() + " error " + std::to_string(code()) + ".)";
}

std::string_view rawValue(BranchSwitchError::Name name) { return errorNames.raw(name); }

void encodeJson(fundix::Encoder& e, const BranchSwitchError& error) {
    detail::beginObject(e, 5);
    e.encode("name", rawValue(error.name()));
    if (hasPaths(error.name())) e.encode("paths", error.paths());
    if (error.name() == N::other) e.encode("text", error.text());
    if (error.name() == N::stashBookmarkResolveFailed) {
        e.encode("path", error.path());
        e.encode("error", fundix::PlatformError::from(*error.underlying()));
    }
}

BranchSwitchError decodeJson(const fundix::Decoder& d, fundix::Tag<BranchSwitchError>) {
    N name = errorNames.decode(d.nested("name"));
    switch (name) {
        case N::processing: return BranchSwitchError::processing(d.decode<std::vector<fundix::FilePath>>("paths"));
        case N::stashConflicts: return BranchSwitchError::stashConflicts(d.decode<std::vector<fundix::FilePath>>("paths"));
        case N::uncommitedChanges:
            return BranchSwitchError::uncommitedChanges(d.decode<std::vector<fundix::FilePath>>("paths"));
        case N::modifiedDocuments:
            return BranchSwitchError::modifiedDocuments(d.decode<std::vector<fundix::FilePath>>("paths"));
        case N::other: return BranchSwitchError::other(d.decode<std::string>("text"));
        case N::stashBookmarkResolveFailed: {
            auto path = d.decode<fundix::FilePath>("path");
            return BranchSwitchError::stashBookmarkResolveFailed(std::move(path), d.decode<fundix::PlatformError>("error"));
        }
        case N::notSet: return BranchSwitchError::notSet();
        case N::alreadySwitching: return BranchSwitchError::alreadySwitching();
        case N::removedRemotely: return BranchSwitchError::removedRemotely();
        case N::decodingError: return BranchSwitchError::decodingError();
        case N::couldntCreateTempDir: return BranchSwitchError::couldntCreateTempDir();
    }
    return BranchSwitchError::decodingError();
}

bool operator==(const ActiveBranch& a, const ActiveBranch& b) {
    if (a.value_.index() != b.value_.index()) return false;
    if (const auto* id = a.id()) return *id == *b.id();
    if (const auto* s = a.ifSwitching()) return *s == *b.ifSwitching();
    return a.reason()->name() == b.reason()->name();
}

void encodeJson(fundix::Encoder& e, const ActiveBranch& branch) {
    if (const auto* id = branch.id()) {
        e.encode(*id);
    } else if (const auto* s = branch.ifSwitching()) {
        detail::beginObject(e, 3);
        e.encodeNullable("from", s->from);
        e.encode("to", s->to);
        e.encode("options", s->options);
    } else {
        e.encode(*branch.reason());
    }
}

namespace {

std::optional<ActiveBranch> readSwitching(const fundix::Decoder& d) {
    if (!d.json().is_object() || !d.contains("from")) return std::nullopt;
    try {
        auto from = d.decodeNullable<BranchId>("from");
        auto to = d.decode<BranchId>("to");
        return ActiveBranch::switching(std::move(from), std::move(to), d.decode<BranchSwitchOptions>("options"));
    } catch (const fundix::DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace

ActiveBranch decodeJson(const fundix::Decoder& d, fundix::Tag<ActiveBranch>) {
    if (d.json().is_string()) return ActiveBranch::branch(d.decode<BranchId>());
    if (auto switching = readSwitching(d)) return std::move(*switching);
    if (auto reason = d.attempt<BranchSwitchError>()) return ActiveBranch::none(std::move(*reason));
    return ActiveBranch::none(BranchSwitchError::decodingError());
}

}  // namespace tessel
