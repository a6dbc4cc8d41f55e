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

using SwitchErrorKey = BranchSwitchError::CodingKeys;
using AddBranchKey = AddBranchOptions::CodingKeys;
using SwitchingKey = ActiveBranch::CodingKeys;
using fundix::stringValue;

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
    using Name = AddBranchOptions::Name;
    detail::beginObject(e, 2);
    if (const auto* b = std::get_if<AddBranchOptions::FromBranch>(&options.value)) {
        e.encode(stringValue(AddBranchKey::name), stringValue(Name::fromBranch));
        e.encode(stringValue(AddBranchKey::arg), b->branch);
    } else {
        e.encode(stringValue(AddBranchKey::name), stringValue(Name::fromCommit));
        e.encode(stringValue(AddBranchKey::arg), std::get<AddBranchOptions::FromCommit>(options.value).commit);
    }
}

AddBranchOptions decodeJson(const fundix::Decoder& d, fundix::Tag<AddBranchOptions>) {
    using Name = AddBranchOptions::Name;
    auto arg = stringValue(AddBranchKey::arg);
    switch (detail::decodeCase<Name>(d.nested(stringValue(AddBranchKey::name)), "AddBranchOptions.Name")) {
        case Name::fromBranch: return {AddBranchOptions::FromBranch{d.decode<std::string>(arg)}};
        case Name::fromCommit: break;
    }
    return {AddBranchOptions::FromCommit{d.decode<fundix::SHA>(arg)}};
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

void encodeJson(fundix::Encoder& e, const BranchSwitchError& error) {
    detail::beginObject(e, 5);
    e.encode(stringValue(SwitchErrorKey::name), stringValue(error.name()));
    if (hasPaths(error.name())) e.encode(stringValue(SwitchErrorKey::paths), error.paths());
    if (error.name() == N::other) e.encode(stringValue(SwitchErrorKey::text), error.text());
    if (error.name() == N::stashBookmarkResolveFailed) {
        e.encode(stringValue(SwitchErrorKey::path), error.path());
        e.encode(stringValue(SwitchErrorKey::error), fundix::PlatformError::from(*error.underlying()));
    }
}

BranchSwitchError decodeJson(const fundix::Decoder& d, fundix::Tag<BranchSwitchError>) {
    N name = detail::decodeCase<N>(d.nested(stringValue(SwitchErrorKey::name)), "BranchSwitchError.Name");
    auto paths = [&] { return d.decode<std::vector<fundix::FilePath>>(stringValue(SwitchErrorKey::paths)); };
    switch (name) {
        case N::processing: return BranchSwitchError::processing(paths());
        case N::stashConflicts: return BranchSwitchError::stashConflicts(paths());
        case N::uncommitedChanges: return BranchSwitchError::uncommitedChanges(paths());
        case N::modifiedDocuments: return BranchSwitchError::modifiedDocuments(paths());
        case N::other: return BranchSwitchError::other(d.decode<std::string>(stringValue(SwitchErrorKey::text)));
        case N::stashBookmarkResolveFailed: {
            auto path = d.decode<fundix::FilePath>(stringValue(SwitchErrorKey::path));
            return BranchSwitchError::stashBookmarkResolveFailed(
                std::move(path), d.decode<fundix::PlatformError>(stringValue(SwitchErrorKey::error)));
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
        e.encodeNullable(stringValue(SwitchingKey::from), s->from);
        e.encode(stringValue(SwitchingKey::to), s->to);
        e.encode(stringValue(SwitchingKey::options), s->options);
    } else {
        e.encode(*branch.reason());
    }
}

namespace {

std::optional<ActiveBranch> readSwitching(const fundix::Decoder& d) {
    if (!d.json().is_object() || !d.contains(stringValue(SwitchingKey::from))) return std::nullopt;
    try {
        auto from = d.decodeNullable<BranchId>(stringValue(SwitchingKey::from));
        auto to = d.decode<BranchId>(stringValue(SwitchingKey::to));
        return ActiveBranch::switching(std::move(from), std::move(to),
                                       d.decode<BranchSwitchOptions>(stringValue(SwitchingKey::options)));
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
