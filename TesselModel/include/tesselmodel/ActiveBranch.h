#pragma once
// Which branch of a project is current, what holds while the user switches branches, and why a
// project may have no active branch.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/FilePath.h>
#include <fundix/SHA.h>

#include "tesselmodel/Identifier.h"
#include "tesselmodel/RawValue.h"

namespace tessel {

enum class BranchSwitchOptions { none, transferChanges, stashChanges };

std::string_view rawValue(BranchSwitchOptions options);
template <>
std::optional<BranchSwitchOptions> fromRawValue<BranchSwitchOptions>(std::string_view text);
void encodeJson(fundix::Encoder& e, BranchSwitchOptions options);
BranchSwitchOptions decodeJson(const fundix::Decoder& d, fundix::Tag<BranchSwitchOptions>);

// Where a new branch starts. {"name":"fromBranch"|"fromCommit","arg":…}.
struct AddBranchOptions {
    // The discriminator of the coding, one per case.
    enum class Name { fromBranch, fromCommit };
    friend constexpr auto caseTexts(Name) { return fundix::texts("fromBranch", "fromCommit"); }
    enum class CodingKeys { name, arg };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("name", "arg"); }

    struct FromBranch {
        std::string branch;
        friend bool operator==(const FromBranch&, const FromBranch&) = default;
    };
    struct FromCommit {
        fundix::SHA commit;
        friend bool operator==(const FromCommit&, const FromCommit&) = default;
    };
    std::variant<FromBranch, FromCommit> value;

    friend bool operator==(const AddBranchOptions&, const AddBranchOptions&) = default;
};

void encodeJson(fundix::Encoder& e, const AddBranchOptions& options);
AddBranchOptions decodeJson(const fundix::Decoder& d, fundix::Tag<AddBranchOptions>);

// Why a project has no active branch, or why a switch failed. Bridged to the platform error its code
// counts the cases with a payload first; it has no text of its own.
// It has no equality of its own either: carried as an error it compares as the platform's error
// object (its domain and case code), so payloads take no part; a project's `none` compares the same
// way.
class BranchSwitchError final : public fundix::ErrorBase {
public:
    enum class Name {
        notSet,
        processing,
        stashConflicts,
        alreadySwitching,
        uncommitedChanges,
        removedRemotely,
        modifiedDocuments,
        other,
        decodingError,
        couldntCreateTempDir,
        stashBookmarkResolveFailed,
    };
    friend constexpr auto caseTexts(Name) {
        return fundix::texts("notSet", "processing", "stashConflicts", "alreadySwitching", "uncommitedChanges",
                             "removedRemotely", "modifiedDocuments", "other", "decodingError", "couldntCreateTempDir",
                             "stashBookmarkResolveFailed");
    }
    enum class CodingKeys { name, path, paths, text, error };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("name", "path", "paths", "text", "error"); }

    static BranchSwitchError notSet() { return BranchSwitchError(Name::notSet); }
    static BranchSwitchError processing(std::vector<fundix::FilePath> paths) { return {Name::processing, std::move(paths)}; }
    static BranchSwitchError stashConflicts(std::vector<fundix::FilePath> paths) {
        return {Name::stashConflicts, std::move(paths)};
    }
    static BranchSwitchError alreadySwitching() { return BranchSwitchError(Name::alreadySwitching); }
    static BranchSwitchError uncommitedChanges(std::vector<fundix::FilePath> paths) {
        return {Name::uncommitedChanges, std::move(paths)};
    }
    static BranchSwitchError removedRemotely() { return BranchSwitchError(Name::removedRemotely); }
    static BranchSwitchError modifiedDocuments(std::vector<fundix::FilePath> paths) {
        return {Name::modifiedDocuments, std::move(paths)};
    }
    static BranchSwitchError other(std::string text);
    static BranchSwitchError decodingError() { return BranchSwitchError(Name::decodingError); }
    static BranchSwitchError couldntCreateTempDir() { return BranchSwitchError(Name::couldntCreateTempDir); }
    static BranchSwitchError stashBookmarkResolveFailed(fundix::FilePath path, fundix::Error underlying);

    Name name() const { return name_; }
    const std::vector<fundix::FilePath>& paths() const { return paths_; }
    const std::string& text() const { return text_; }
    const fundix::FilePath& path() const { return path_; }
    const std::optional<fundix::Error>& underlying() const { return underlying_; }

    std::string description() const override;
    std::string domain() const override { return "BranchSwitchError"; }
    std::int64_t code() const override;
    fundix::Json userInfo() const override { return fundix::Json::object(); }
    bool equals(const fundix::ErrorBase& other) const override;
    std::shared_ptr<const fundix::ErrorBase> clone() const override;
    [[noreturn]] void raise() const override;
    friend bool operator==(const BranchSwitchError&, const BranchSwitchError&) = delete;

private:
    explicit BranchSwitchError(Name name) : name_(name) {}
    BranchSwitchError(Name name, std::vector<fundix::FilePath> paths) : name_(name), paths_(std::move(paths)) {}
    Name name_;
    std::vector<fundix::FilePath> paths_;
    std::string text_;
    fundix::FilePath path_;
    std::optional<fundix::Error> underlying_;
};

void encodeJson(fundix::Encoder& e, const BranchSwitchError& error);
// The underlying error of `stashBookmarkResolveFailed` reads back as a platform error.
BranchSwitchError decodeJson(const fundix::Decoder& d, fundix::Tag<BranchSwitchError>);

class ActiveBranch {
public:
    // The keys of the switching form.
    enum class CodingKeys { from, to, options };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::listedTexts("from", "to", "options"); }
    struct Switching {
        std::optional<BranchId> from;
        BranchId to;
        BranchSwitchOptions options = BranchSwitchOptions::none;
        friend bool operator==(const Switching&, const Switching&) = default;
    };

    static ActiveBranch branch(BranchId id) { return ActiveBranch(std::move(id)); }
    static ActiveBranch switching(std::optional<BranchId> from, BranchId to, BranchSwitchOptions options) {
        return ActiveBranch(Switching{std::move(from), std::move(to), options});
    }
    static ActiveBranch none(BranchSwitchError reason) { return ActiveBranch(std::move(reason)); }

    // The branch of a `branch` value; none while switching or without a branch.
    const BranchId* id() const { return std::get_if<BranchId>(&value_); }
    const Switching* ifSwitching() const { return std::get_if<Switching>(&value_); }
    const BranchSwitchError* reason() const { return std::get_if<BranchSwitchError>(&value_); }

    // `none` values are equal when their reasons are the same case.
    friend bool operator==(const ActiveBranch& a, const ActiveBranch& b);

private:
    explicit ActiveBranch(BranchId id) : value_(std::move(id)) {}
    explicit ActiveBranch(Switching s) : value_(std::move(s)) {}
    explicit ActiveBranch(BranchSwitchError e) : value_(std::move(e)) {}
    std::variant<BranchId, Switching, BranchSwitchError> value_;
};

// Untagged: the bare branch id, a {"from","to","options"} object, or the reason's own object.
// Reading never fails: what none of the three forms reads is `none` with `decodingError`.
void encodeJson(fundix::Encoder& e, const ActiveBranch& branch);
ActiveBranch decodeJson(const fundix::Decoder& d, fundix::Tag<ActiveBranch>);

}  // namespace tessel
