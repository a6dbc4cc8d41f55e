#pragma once
// The health of a project: the problems found with its folder, and the last failure of a fetch.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/Coding.h>
#include <fundix/Error.h>

#include "tesselmodel/RawValue.h"

namespace tessel {

// A set of flags in one signed 64-bit integer. Bits without a name survive every operation.
struct ProjectProblem {
    std::int64_t rawValue = 0;

    static constexpr std::int64_t noneBits = 0, deletedLocallyBits = 1, missingBits = 2, invalidLocationBits = 4,
                                  inTrashBits = 12, deletedRemotelyBits = 16;
    static constexpr ProjectProblem none() { return {noneBits}; }
    static constexpr ProjectProblem deletedLocally() { return {deletedLocallyBits}; }
    static constexpr ProjectProblem missing() { return {missingBits}; }
    static constexpr ProjectProblem invalidLocation() { return {invalidLocationBits}; }
    // Also contains `invalidLocation`.
    static constexpr ProjectProblem inTrash() { return {inTrashBits}; }
    static constexpr ProjectProblem deletedRemotely() { return {deletedRemotelyBits}; }
    static ProjectProblem of(std::initializer_list<ProjectProblem> members);

    bool isEmpty() const { return rawValue == 0; }
    // True when every bit of `other` is set.
    bool contains(ProjectProblem other) const { return (rawValue & other.rawValue) == other.rawValue; }
    ProjectProblem united(ProjectProblem o) const { return {rawValue | o.rawValue}; }
    ProjectProblem intersection(ProjectProblem o) const { return {rawValue & o.rawValue}; }
    ProjectProblem symmetricDifference(ProjectProblem o) const { return {rawValue ^ o.rawValue}; }
    ProjectProblem subtracting(ProjectProblem o) const { return {rawValue & ~o.rawValue}; }
    void formUnion(ProjectProblem o) { rawValue |= o.rawValue; }
    void formIntersection(ProjectProblem o) { rawValue &= o.rawValue; }
    void formSymmetricDifference(ProjectProblem o) { rawValue ^= o.rawValue; }
    void subtract(ProjectProblem o) { rawValue &= ~o.rawValue; }

    struct Insertion;
    Insertion insert(ProjectProblem member);
    // The bits of the member that were set, none when no bit was; they are cleared.
    std::optional<ProjectProblem> remove(ProjectProblem member);
    // Sets the member's bits; gives the bits of it that were set already, none when no bit was.
    std::optional<ProjectProblem> update(ProjectProblem member);
    bool isSubset(ProjectProblem o) const { return o.contains(*this); }
    bool isSuperset(ProjectProblem o) const { return contains(o); }
    bool isDisjoint(ProjectProblem o) const { return (rawValue & o.rawValue) == 0; }

    friend bool operator==(const ProjectProblem&, const ProjectProblem&) = default;
};

struct ProjectProblem::Insertion {
    bool inserted;                     // false when every bit of the member was set already
    ProjectProblem memberAfterInsert;  // the member, or the bits of it that were set
};

void encodeJson(fundix::Encoder& e, const ProjectProblem& problem);
ProjectProblem decodeJson(const fundix::Decoder& d, fundix::Tag<ProjectProblem>);

// The last failure of fetching a project's remote; its text is the stored description.
class FetchError final : public fundix::ErrorImpl<FetchError> {
public:
    enum class Kind { connectivity, access, transport, provider, other };

    FetchError(Kind kind, std::string description) : kind(kind), text(std::move(description)) {}

    Kind kind;
    std::string text;  // "descr" in JSON

    std::string description() const override { return text; }
    friend bool operator==(const FetchError& a, const FetchError& b) { return a.kind == b.kind && a.text == b.text; }
};

// "inet", "access", "git", "provider", "other".
std::string_view rawValue(FetchError::Kind kind);
template <>
std::optional<FetchError::Kind> fromRawValue<FetchError::Kind>(std::string_view text);
void encodeJson(fundix::Encoder& e, FetchError::Kind kind);
FetchError::Kind decodeJson(const fundix::Decoder& d, fundix::Tag<FetchError::Kind>);

void encodeJson(fundix::Encoder& e, const FetchError& error);
FetchError decodeJson(const fundix::Decoder& d, fundix::Tag<FetchError>);

}  // namespace tessel
