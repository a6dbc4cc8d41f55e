#pragma once
// One state of one document: a file on disk, or a file at a repository revision.

#include <optional>
#include <variant>

#include <fundix/Coding.h>
#include <fundix/FilePath.h>
#include <fundix/LocalFilePtr.h>

#include "tesselmodel/CacheKeys.h"
#include "tesselmodel/CommitItem.h"
#include "tesselmodel/FilePointers.h"

namespace tessel {

class ResolvedFileRevision {
public:
    static ResolvedFileRevision local(fundix::LocalFilePtr ptr) { return ResolvedFileRevision(std::move(ptr)); }
    static ResolvedFileRevision remote(RepoFilePtr ptr) { return ResolvedFileRevision(std::move(ptr)); }
    // From a commit item's pointer; a local one gets a bookmark of its file, whose failure is thrown.
    static ResolvedFileRevision from(const CommitItemPtr& ptr);

    const fundix::LocalFilePtr* localPtr() const { return std::get_if<fundix::LocalFilePtr>(&value_); }
    const RepoFilePtr* remotePtr() const { return std::get_if<RepoFilePtr>(&value_); }
    const fundix::FilePath& path() const;

    // Both local and the same state of one file, or both remote with the same revision and path.
    bool matches(const ResolvedFileRevision& other) const;
    ResolvedFileRevisionKey cacheKey() const;

private:
    explicit ResolvedFileRevision(fundix::LocalFilePtr p) : value_(std::move(p)) {}
    explicit ResolvedFileRevision(RepoFilePtr p) : value_(std::move(p)) {}
    std::variant<fundix::LocalFilePtr, RepoFilePtr> value_;
};

// "<volume>:<size>:<modification date>".
ResolvedFileRevisionKey cacheKey(const fundix::LocalFilePtr& ptr);

DiffStateCacheKey diffStateCacheKey(const ResolvedFileRevision& base, const ResolvedFileRevision& other);
DiffStateCacheKey diffStateCacheKey(const RepoFilePtr& base, const fundix::LocalFilePtr& other);
DiffStateCacheKey diffStateCacheKey(const RepoFilePtr& base, const RepoFilePtr& other);
DiffStateCacheKey diffStateCacheKey(const RepoFilePtr& base, const ResolvedFileRevision& other);

// Untagged: the local file pointer's or the repository pointer's own JSON. Reading tries the local
// pointer first.
void encodeJson(fundix::Encoder& e, const ResolvedFileRevision& revision);
ResolvedFileRevision decodeJson(const fundix::Decoder& d, fundix::Tag<ResolvedFileRevision>);

}  // namespace tessel
