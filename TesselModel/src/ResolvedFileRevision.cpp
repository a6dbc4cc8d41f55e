/*
 * Gives local files and repository files one common type, with a shared path, comparison, cache
 * key and JSON form. Much of the code asks localPtr() first and otherwise dereferences
 * remotePtr(), so exactly one of the two has to be non-null. Diff cache keys join the keys of two
 * revisions, base first.
 */
#include "tesselmodel/ResolvedFileRevision.h"

#include <fundix/Log.h>

namespace tessel {

ResolvedFileRevision ResolvedFileRevision::from(const CommitItemPtr& ptr) {
    if (const auto* remote = std::get_if<RepoFilePtr>(&ptr)) return ResolvedFileRevision::remote(*remote);
    const auto& url = std::get<fundix::LocalURLPtr>(ptr);
    // A bookmark error is logged, not thrown, and the local revision is still built with what
    // make() returns.
    auto bookmark = fundix::FileBookmark::make(url.url, [](const fundix::Error& error) { fundix::log(error); });
    return ResolvedFileRevision::local(fundix::LocalFilePtr{fundix::FilePath(url.url.path()), url.size, url.modified, bookmark});
}

const fundix::FilePath& ResolvedFileRevision::path() const {
    if (const auto* local = localPtr()) return local->path;
    return remotePtr()->path;
}

bool ResolvedFileRevision::matches(const ResolvedFileRevision& other) const {
    if (localPtr() && other.localPtr()) return localPtr()->matches(*other.localPtr());
    // One path equality: the two Unicode forms of a name are one path, as for the cache keys.
    if (remotePtr() && other.remotePtr())
        return remotePtr()->revision.rawValue == other.remotePtr()->revision.rawValue &&
               remotePtr()->path == other.remotePtr()->path;
    // A local and a remote revision do not match, even at the same path.
    return false;
}

ResolvedFileRevisionKey cacheKey(const fundix::LocalFilePtr& ptr) {
    // Size and modification time are part of the key, so a change in either gives a new key.
    return {std::to_string(ptr.bookmark.volumeID) + ":" + std::to_string(ptr.size) + ":" + ptr.modified.text()};
}

ResolvedFileRevisionKey ResolvedFileRevision::cacheKey() const {
    // The tessel:: prefix is needed because the member function of the same name hides the free
    // one.
    if (const auto* local = localPtr()) return tessel::cacheKey(*local);
    return remotePtr()->cacheKey();
}

DiffStateCacheKey diffStateCacheKey(const ResolvedFileRevision& base, const ResolvedFileRevision& other) {
    return DiffStateCacheKey(base.cacheKey(), other.cacheKey());
}
DiffStateCacheKey diffStateCacheKey(const RepoFilePtr& base, const fundix::LocalFilePtr& other) {
    return DiffStateCacheKey(base.cacheKey(), cacheKey(other));
}
DiffStateCacheKey diffStateCacheKey(const RepoFilePtr& base, const RepoFilePtr& other) {
    return DiffStateCacheKey(base.cacheKey(), other.cacheKey());
}
DiffStateCacheKey diffStateCacheKey(const RepoFilePtr& base, const ResolvedFileRevision& other) {
    return DiffStateCacheKey(base.cacheKey(), other.cacheKey());
}

void encodeJson(fundix::Encoder& e, const ResolvedFileRevision& revision) {
    // The JSON gets no tag from this function saying which kind it holds, so decodeJson() has to
    // find out by trying.
    if (const auto* local = revision.localPtr())
        e.encode(*local);
    else
        e.encode(*revision.remotePtr());
}

ResolvedFileRevision decodeJson(const fundix::Decoder& d, fundix::Tag<ResolvedFileRevision>) {
    // The local form must be tried first and must reject remote JSON. If both forms fail, the
    // error reported is the one for RepoFilePtr.
    if (auto local = d.attempt<fundix::LocalFilePtr>()) return ResolvedFileRevision::local(std::move(*local));
    return ResolvedFileRevision::remote(d.decode<RepoFilePtr>());
}

}  // namespace tessel
