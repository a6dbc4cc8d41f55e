#pragma once
// One revision of one file in a project's repository, and the author of a commit.

#include <cstddef>
#include <optional>
#include <string>

#include <fundix/Coding.h>
#include <fundix/Date.h>
#include <fundix/FilePath.h>
#include <fundix/OptionalBox.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>

#include "tesselmodel/Identifier.h"

namespace tessel {

// Whoever made a commit; every field where known. An author with no known field codes as {}.
struct Author {
    std::optional<UserId> id;
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<fundix::URL> avatar;
};

void encodeJson(fundix::Encoder& e, const Author& author);
Author decodeJson(const fundix::Decoder& d, fundix::Tag<Author>);

struct ResolvedFileRevisionKey;

// One file at one revision. Pointers are equal (and hash alike) by path and revision; the timestamp
// and the last committer take no part.
struct RepoFilePtr {
    fundix::FilePath path;
    fundix::SHA revision;
    std::optional<fundix::Date> timestamp;
    // Shared by copies: an author with its avatar URL is several times the size of the rest, and
    // pointers are copied into every action and effect that names a revision.
    fundix::OptionalBox<Author> lastCommiter;

    ResolvedFileRevisionKey cacheKey() const;

    friend bool operator==(const RepoFilePtr& a, const RepoFilePtr& b) {
        return a.path == b.path && a.revision == b.revision;
    }
};

void encodeJson(fundix::Encoder& e, const RepoFilePtr& ptr);
RepoFilePtr decodeJson(const fundix::Decoder& d, fundix::Tag<RepoFilePtr>);

// A repository file pointer or none. JSON: the pointer's own object, or null. Reading never fails:
// anything that is not a pointer reads as none.
class RepoFileRef {
public:
    RepoFileRef() = default;  // none
    RepoFileRef(RepoFilePtr ptr) : ptr_(std::move(ptr)) {}  // NOLINT: a pointer is a reference
    static RepoFileRef none() { return {}; }

    bool isNone() const { return !ptr_; }
    const std::optional<RepoFilePtr>& ptr() const { return ptr_; }
    std::optional<fundix::FilePath> path() const;

    friend bool operator==(const RepoFileRef&, const RepoFileRef&) = default;

private:
    std::optional<RepoFilePtr> ptr_;
};

void encodeJson(fundix::Encoder& e, const RepoFileRef& ref);
RepoFileRef decodeJson(const fundix::Decoder& d, fundix::Tag<RepoFileRef>);

}  // namespace tessel

template <>
struct std::hash<tessel::RepoFilePtr> {
    std::size_t operator()(const tessel::RepoFilePtr& p) const;
};
