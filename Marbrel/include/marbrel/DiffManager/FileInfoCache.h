#pragma once
// The format information of a revision within a project, in memory (bounded by a total cost, least
// recently used out first) and in the host's disk cache as small JSON files; and the inspector's
// preview images of a revision, on disk only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fundix/CostCache.h>
#include <fundix/DiskCacheContext.h>
#include <fundix/LoggerContext.h>
#include <fundix/URL.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/ResolvedFileRevision.h>

namespace marbrel {

class FileInfoCache {
public:
    static constexpr std::int64_t defaultTotalCostLimit = std::int64_t(32) << 20;

    struct FileInfoCacheKey {
        tessel::ResolvedFileRevision revision;
        std::string projectId;
        // "<projectId>:<revision key>.info": the name of the entry's file on disk.
        std::string cacheKey() const;
        // The memory entry's key: the same text.
        std::string key() const { return cacheKey(); }
    };

    FileInfoCache(std::shared_ptr<fundix::DiskCacheContext> diskCache, std::shared_ptr<fundix::LoggerContext> logger,
                  std::int64_t totalCostLimit = defaultTotalCostLimit);

    // Memory lookup; `DiffManagerError.notCached` on a miss. Touches no file.
    tessel::FileInfo cachedInfo(const FileInfoCacheKey& key);
    // Disk lookup, put into memory on a hit; `notCached` on a miss and for a file that cannot be read
    // or decoded (left in place, to be written again by the next save).
    tessel::FileInfo diskCachedInfo(const FileInfoCacheKey& key);
    // Into memory and onto disk; a failure to write is reported and logged, never passed on.
    void save(const tessel::FileInfo& info, const FileInfoCacheKey& key);
    // `to` names the very document `from` names (a local copy now committed as a revision): what is
    // known of `from` is kept for `to` too, so the document is not read again under its new name.
    // A local copy's key holds only its volume, size and modification time, which two documents can
    // share: its information is carried only when this cache read it from that very copy (its path
    // and file, as `from` gives them) in this run, and only to a revision of the same path.
    // True when something was carried.
    bool carry(const FileInfoCacheKey& from, const FileInfoCacheKey& to);

    // The memory entries' cost: the bytes of the information's JSON.
    std::int64_t totalCost() const { return memory_.totalCost(); }
    std::int64_t totalCostLimit() const { return memory_.totalCostLimit(); }
    std::size_t count() const { return memory_.count(); }

private:
    struct Entry {
        tessel::FileInfo info;
        // The local copy the information was read from, when it was saved under a local copy's key.
        std::optional<fundix::LocalFilePtr> readFrom;
    };
    std::shared_ptr<fundix::DiskCacheContext> diskCache_;
    std::shared_ptr<fundix::LoggerContext> logger_;
    fundix::CostCache<Entry> memory_;
};

class InspectorCache {
public:
    struct InspectorCacheKey {
        std::string imageId;
        tessel::ResolvedFileRevision revision;
        // "<imageId>:<revision key>.png"
        std::string cacheKey() const;
        std::string key() const { return cacheKey(); }
    };

    InspectorCache(std::shared_ptr<fundix::DiskCacheContext> diskCache, std::shared_ptr<fundix::LoggerContext> logger);

    // The kept image's URL; `DiffManagerError.notCached` when there is none.
    fundix::URL diskCachedImage(const InspectorCacheKey& key);
    // Keeps the image; the kept file's URL, or `image` itself when keeping failed.
    fundix::URL save(const fundix::URL& image, const InspectorCacheKey& key);

private:
    std::shared_ptr<fundix::DiskCacheContext> diskCache_;
    std::shared_ptr<fundix::LoggerContext> logger_;
};

}  // namespace marbrel
