/*
 * Keeps file infos in memory, bounded by a total cost, and on disk as JSON, and keeps inspector
 * images on disk alone. Lookups signal a miss by throwing notCached, so callers can try memory,
 * then disk, then compute the value. Saving logs a disk failure instead of rethrowing it. An info
 * already known for one revision can also be carried to the key of another without reading the
 * document again.
 */
#include "marbrel/DiffManager/FileInfoCache.h"

#include <fstream>
#include <iterator>
#include <optional>

#include <fundix/Assert.h>
#include <fundix/Coding.h>

#include "marbrel/DiffManager/CacheKeyText.h"
#include "marbrel/DiffManager/DiffManagerError.h"
#include "marbrel/DiffManager/FileSizeCost.h"

namespace marbrel {

// This is the entry's name on disk for both writing and lookup, so changing its form makes
// existing entries unreachable. The suffix keeps infos apart from images, which end in ".png".
std::string FileInfoCache::FileInfoCacheKey::cacheKey() const {
    return escapeKeyComponent(projectId) + ":" + revision.cacheKey().rawValue + ".info";
}

std::string InspectorCache::InspectorCacheKey::cacheKey() const {
    return escapeKeyComponent(imageId) + ":" + revision.cacheKey().rawValue + ".png";
}

FileInfoCache::FileInfoCache(std::shared_ptr<fundix::DiskCacheContext> diskCache,
                             std::shared_ptr<fundix::LoggerContext> logger, std::int64_t totalCostLimit)
    : diskCache_(std::move(diskCache)), logger_(std::move(logger)), memory_(totalCostLimit) {}

namespace {

// Encodes the info just to measure it. JSON of 2048 bytes costs 2048, the same scale as the file
// size used for entries read back from disk.
std::int64_t fileInfoCost(const tessel::FileInfo& info) {
    return static_cast<std::int64_t>(fundix::encodeToString(info).size());
}

}  // namespace

tessel::FileInfo FileInfoCache::cachedInfo(const FileInfoCacheKey& key) {
    if (auto entry = memory_.get(key.key())) return entry->info;
    throw DiffManagerError::notCached();
}

tessel::FileInfo FileInfoCache::diskCachedInfo(const FileInfoCacheKey& key) {
    std::string name = key.cacheKey();
    // Taken before the lookup and kept in scope until the return, so it spans both finding the
    // file and reading it.
    auto hold = diskCache_->hold(name);
    auto url = diskCache_->keptURL(name);
    if (!url) throw DiffManagerError::notCached();
    tessel::FileInfo info;
    try {
        std::ifstream in(url->path(), std::ios::binary);
        if (!in) throw fundix::GenericError("cannot open " + url->path());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        info = fundix::decodeFromString<tessel::FileInfo>(text);
    } catch (...) {
        FUNDIX_ASSERT(false, "");
        // A file that cannot be opened or decoded is treated as a miss, so callers have one case
        // to handle.
        throw DiffManagerError::notCached();
    }
    // Which document a local copy's entry was read from is not on disk: such an entry is never carried.
    memory_.set(key.key(), Entry{info, std::nullopt}, fileSizeCost(*url));
    return info;
}

void FileInfoCache::save(const tessel::FileInfo& info, const FileInfoCacheKey& key) {
    // A save's entry weighs what its file will: the bytes of its JSON.
    std::optional<fundix::LocalFilePtr> readFrom;
    if (const auto* local = key.revision.localPtr()) readFrom = *local;
    // Memory is filled before the disk is tried, so the info stays available to this process even
    // if the write below fails.
    memory_.set(key.key(), Entry{info, std::move(readFrom)}, fileInfoCost(info));
    try {
        std::string text = fundix::encodeToString(info);
        diskCache_->write(key.cacheKey(), [&](const fundix::URL& location) {
            std::ofstream out(location.path(), std::ios::binary | std::ios::trunc);
            out << text;
            // Closing flushes the buffered bytes, so the stream is tested only afterwards; a full
            // disk might otherwise go unnoticed.
            out.close();
            if (!out) throw fundix::GenericError("cannot write " + location.path());
        });
    } catch (...) {
        auto error = fundix::Error::current();
        FUNDIX_ASSERT(false, error.description());
        reportCacheFailure(logger_, error, "FileInfo disk cache failed");
    }
}

// Returns true once the info known under `from` has been saved under `to`, and false if nothing
// usable is known. A local copy is looked up in memory only; other revisions may also come from
// disk.
bool FileInfoCache::carry(const FileInfoCacheKey& from, const FileInfoCacheKey& to) {
    std::optional<tessel::FileInfo> known;
    if (const auto* copy = from.revision.localPtr()) {
        // Two documents of one size and time share the copy's key: only what was read from this very
        // copy is its own.
        const auto* revision = to.revision.remotePtr();
        if (revision && !(revision->path == copy->path)) return false;
        auto entry = memory_.get(from.key());
        // Entries loaded from disk have no readFrom and are refused here, as are entries read from
        // a different copy with the same key.
        if (!entry || !entry->readFrom || !(*entry->readFrom == *copy)) return false;
        known = std::move(entry->info);
    } else {
        // Memory is tried first and the disk only after a miss. Just DiffManagerError means "go
        // on"; other exceptions leave the method.
        for (auto lookup : {&FileInfoCache::cachedInfo, &FileInfoCache::diskCachedInfo}) {
            try {
                known = (this->*lookup)(from);
                break;
            } catch (const DiffManagerError&) {
            }
        }
    }
    if (!known) return false;
    // Saving again, rather than copying the entry, writes the disk file for the new key and sets
    // readFrom according to the new revision.
    save(*known, to);
    return true;
}

InspectorCache::InspectorCache(std::shared_ptr<fundix::DiskCacheContext> diskCache,
                               std::shared_ptr<fundix::LoggerContext> logger)
    : diskCache_(std::move(diskCache)), logger_(std::move(logger)) {}

fundix::URL InspectorCache::diskCachedImage(const InspectorCacheKey& key) {
    if (auto url = diskCache_->keptURL(key.cacheKey())) return *url;
    throw DiffManagerError::notCached();
}

// Returns the URL of the kept file, or the given image's own URL if keeping it failed, so the
// caller has an image to show either way.
fundix::URL InspectorCache::save(const fundix::URL& image, const InspectorCacheKey& key) {
    try {
        return diskCache_->keep(image, key.cacheKey());
    } catch (...) {
        auto error = fundix::Error::current();
        FUNDIX_ASSERT(false, error.description());
        reportCacheFailure(logger_, error, "Diff disk cache failed");
        return image;
    }
}

}  // namespace marbrel
