#pragma once
// Stand-ins for records of this library and of the utility layer that are being written on other
// branches: identifiers, repository file pointers, resolved revisions, renames, merge modification refs, commit
// items, bundle ids and the two-valued comparison outcomes. Each carries only what the records here
// use. This header goes away when the real records land; nothing outside this library includes it.

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <fundix/Coding.h>
#include <fundix/Date.h>
#include <fundix/FilePath.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>

namespace tessel {

struct FileId {
    std::string rawValue;
    FileId() = default;
    explicit FileId(std::string rawValue) : rawValue(std::move(rawValue)) {}
    friend bool operator==(const FileId&, const FileId&) = default;
    friend std::strong_ordering operator<=>(const FileId& a, const FileId& b) { return a.rawValue.compare(b.rawValue) <=> 0; }
};
void encodeJson(fundix::Encoder& e, const FileId& id);
FileId decodeJson(const fundix::Decoder& d, fundix::Tag<FileId>);

struct UserId {
    std::string rawValue;
    friend bool operator==(const UserId&, const UserId&) = default;
};

struct Author {
    std::optional<UserId> id;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<fundix::URL> avatar;
};
void encodeJson(fundix::Encoder& e, const Author& author);
Author decodeJson(const fundix::Decoder& d, fundix::Tag<Author>);

struct RepoFilePtr {
    fundix::FilePath path;
    fundix::SHA revision;
    std::optional<fundix::Date> timestamp;
    std::optional<Author> lastCommiter;

    friend bool operator==(const RepoFilePtr& a, const RepoFilePtr& b) {
        return a.path == b.path && a.revision == b.revision;
    }
};
void encodeJson(fundix::Encoder& e, const RepoFilePtr& ptr);
RepoFilePtr decodeJson(const fundix::Decoder& d, fundix::Tag<RepoFilePtr>);

class RepoFileRef {
public:
    RepoFileRef() = default;
    RepoFileRef(RepoFilePtr ptr) : ptr_(std::move(ptr)) {}  // NOLINT
    static RepoFileRef none() { return {}; }
    bool isNone() const { return !ptr_; }
    const std::optional<RepoFilePtr>& ptr() const { return ptr_; }
    friend bool operator==(const RepoFileRef&, const RepoFileRef&) = default;

private:
    std::optional<RepoFilePtr> ptr_;
};

class Rename {
public:
    Rename(fundix::FilePath from, fundix::FilePath to) : from_(std::move(from)), to_(std::move(to)) {}
    const fundix::FilePath& from() const { return from_; }
    const fundix::FilePath& to() const { return to_; }
    friend bool operator==(const Rename&, const Rename&) = default;

private:
    fundix::FilePath from_;
    fundix::FilePath to_;
};

enum class ConflictState : bool { noConflict = false, conflict = true };
enum class FileDiffState : bool { same = false, modified = true };
void encodeJson(fundix::Encoder& e, ConflictState state);
ConflictState decodeJson(const fundix::Decoder& d, fundix::Tag<ConflictState>);
void encodeJson(fundix::Encoder& e, FileDiffState state);
FileDiffState decodeJson(const fundix::Decoder& d, fundix::Tag<FileDiffState>);

struct BundleId {
    std::string rawValue;
    static BundleId sketch() { return BundleId{"com.bohemiancoding.sketch3"}; }
    friend bool operator==(const BundleId&, const BundleId&) = default;
};
void encodeJson(fundix::Encoder& e, const BundleId& id);
BundleId decodeJson(const fundix::Decoder& d, fundix::Tag<BundleId>);

// A local file or a repository file; coded without a discriminator, the local form tried first.
struct ResolvedFileRevision {
    std::variant<fundix::LocalFilePtr, RepoFilePtr> value;
    static ResolvedFileRevision local(fundix::LocalFilePtr p) { return {std::move(p)}; }
    static ResolvedFileRevision remote(RepoFilePtr p) { return {std::move(p)}; }
    bool matches(const ResolvedFileRevision& other) const;
};
void encodeJson(fundix::Encoder& e, const ResolvedFileRevision& rev);
ResolvedFileRevision decodeJson(const fundix::Decoder& d, fundix::Tag<ResolvedFileRevision>);

// One branch's change of one file.
struct MergeModificationRef {
    enum class Kind { deleted, added, modified, renamed };
    Kind kind;
    std::variant<fundix::FilePath, RepoFilePtr> payload;
    friend bool operator==(const MergeModificationRef&, const MergeModificationRef&) = default;
};
void encodeJson(fundix::Encoder& e, const MergeModificationRef& ref);
MergeModificationRef decodeJson(const fundix::Decoder& d, fundix::Tag<MergeModificationRef>);

struct CommitItemPtr {
    std::variant<fundix::LocalFilePtr, RepoFilePtr> value;
    friend bool operator==(const CommitItemPtr&, const CommitItemPtr&) = default;
};

struct CommitItem {
    struct Added {
        FileId id;
        CommitItemPtr ptr;
        fundix::FilePath path;
        friend bool operator==(const Added&, const Added&) = default;
    };
    struct Modified {
        FileId id;
        CommitItemPtr ptr;
        fundix::FilePath path;
        bool includeInTrailers;
        friend bool operator==(const Modified&, const Modified&) = default;
    };
    struct Renamed {
        FileId id;
        fundix::FilePath from;
        fundix::FilePath to;
        friend bool operator==(const Renamed&, const Renamed&) = default;
    };
    struct Removed {
        FileId id;
        fundix::FilePath path;
        bool includeInTrailers;
        friend bool operator==(const Removed&, const Removed&) = default;
    };
    std::variant<Added, Modified, Renamed, Removed> value;
    friend bool operator==(const CommitItem&, const CommitItem&) = default;
};

}  // namespace tessel

template <>
struct std::hash<tessel::FileId> {
    std::size_t operator()(const tessel::FileId& id) const { return std::hash<std::string>{}(id.rawValue); }
};
template <>
struct std::hash<tessel::BundleId> {
    std::size_t operator()(const tessel::BundleId& id) const { return std::hash<std::string>{}(id.rawValue); }
};

namespace tessel {

struct Issue {
    struct Links {
        std::optional<fundix::URL> jira;
        friend bool operator==(const Links&, const Links&) = default;
    };
    std::string key;
    std::optional<Links> links;
    friend bool operator==(const Issue&, const Issue&) = default;
};
void encodeJson(fundix::Encoder& e, const Issue::Links& links);
Issue::Links decodeJson(const fundix::Decoder& d, fundix::Tag<Issue::Links>);
void encodeJson(fundix::Encoder& e, const Issue& issue);
Issue decodeJson(const fundix::Decoder& d, fundix::Tag<Issue>);

}  // namespace tessel
