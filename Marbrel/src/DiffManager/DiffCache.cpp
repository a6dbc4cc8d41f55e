/*
 * Keeps document diffs in a memory cache with a cost limit based on file sizes and, for keys with
 * disk names, in a disk cache. A key comes from twoWayKey, threeWayKey or webKey; cachedDiff asks
 * memory, the diskCached operations load from disk and refill memory, and store or storeWebDiff
 * puts in a new diff. A diff loaded from disk, or stored by store under a disk key, carries holds
 * on its files for as long as it lives. The cached and diskCached operations capture the cache
 * itself, which must outlive them.
 */
#include "marbrel/DiffManager/DiffCache.h"

#include <cli/SketchDiffMapper.h>
#include <fundix/Assert.h>
#include <fundix/Log.h>

#include "marbrel/DiffManager/CacheKeyText.h"
#include "marbrel/DiffManager/DiffManagerError.h"
#include "marbrel/DiffManager/FileSizeCost.h"

namespace marbrel {

using tessel::DocumentDiff;

namespace {

// The holds of a diff's files, kept together for as long as the diff lives.
std::shared_ptr<const void> keeping(std::vector<std::shared_ptr<void>> holds) {
    return std::make_shared<const std::vector<std::shared_ptr<void>>>(std::move(holds));
}

}  // namespace

std::string DiffCache::TwoWayDiffCacheKey::memoryCacheKey() const {
    // A missing fileInfo counts as version 0: project "p" with revision keys B and E gives
    // "p:B-E.0.diff", and version 3 gives "p:B-E.3.diff".
    return escapeKeyComponent(projectRemoteId) + ":" + base.cacheKey().rawValue + "-" + edited.cacheKey().rawValue +
           "." + std::to_string(fileInfo ? fileInfo->version : 0) + ".diff";
}

std::string DiffCache::ThreeWayDiffCacheKey::memoryCacheKey() const {
    return escapeKeyComponent(projectRemoteId) + ":" + base.cacheKey().rawValue + "-" + local.cacheKey().rawValue +
           "-" + remote.cacheKey().rawValue + ".diff";
}

std::string DiffCache::WebDiffCacheKey::memoryCacheKey() const {
    // Both ids are escaped so that a colon only separates: project "a:b" with design "c" starts
    // "a%3Ab:c", project "a" with design "b:c" starts "a:b%3Ac".
    return escapeKeyComponent(projectId) + ":" + escapeKeyComponent(designId) + ":" + base.rawValue + "-" +
           edited.rawValue + ".diff";
}

DiffCache::DiffCache(std::shared_ptr<fundix::DiskCacheContext> diskCache, std::shared_ptr<fundix::LoggerContext> logger,
                     std::int64_t totalCostLimit)
    : diskCache_(std::move(diskCache)), logger_(std::move(logger)), memory_(totalCostLimit) {}

fundix::ResultOperationPtr<DiffCacheKeyPtr> DiffCache::twoWayKey(
    const tessel::ResolvedFileRevision& base, const tessel::ResolvedFileRevision& edited,
    const fundix::ResultOperationPtr<tessel::_DocumentDiff::Info>& baseInfo, const std::string& projectRemoteId) {
    // The key includes the base's file info, so it can be built only once baseInfo has a result.
    return baseInfo->thenConvert(
        [base, edited, projectRemoteId](const tessel::_DocumentDiff::Info& info) -> DiffCacheKeyPtr {
            return std::make_shared<TwoWayDiffCacheKey>(base, edited, info.info(), projectRemoteId);
        },
        "convert<DiffCacheDiskKey>");
}

std::shared_ptr<const DiffCacheMemoryCacheKey> DiffCache::threeWayKey(const tessel::ResolvedFileRevision& base,
                                                                      const tessel::ResolvedFileRevision& local,
                                                                      const tessel::ResolvedFileRevision& remote,
                                                                      const std::string& projectRemoteId) {
    // Handed out as a memory key, without the disk names that the diskCached operations require.
    return std::make_shared<ThreeWayDiffCacheKey>(base, local, remote, projectRemoteId);
}

DiffCacheKeyPtr DiffCache::webKey(const fundix::SHA& from, const fundix::SHA& to, const std::string& designId,
                                  const std::string& projectId) {
    return std::make_shared<WebDiffCacheKey>(from, to, designId, projectId);
}

std::optional<DocumentDiff> DiffCache::cachedDiff(const DiffCacheMemoryCacheKey& key) {
    auto diff = memory_.get(key.memoryCacheKey());
    if (!diff) return std::nullopt;
    const auto& d = diff->get();
    // An entry can outlast its files, so one with a missing or empty local file counts as a miss.
    for (const auto* url : {&d.localDiffUrl, &d.localRawDiffUrl, &d.localSummaryUrl})
        if (!url->isNonEmptyFile()) return std::nullopt;
    // Remote files are optional: an unset URL is accepted, but one that is set must lead to a
    // non-empty file.
    for (const auto* url : {&d.remoteDiffUrl, &d.remoteRawDiffUrl, &d.remoteSummaryUrl})
        if (*url && !(*url)->isNonEmptyFile()) return std::nullopt;
    return diff;
}

fundix::ResultOperationPtr<DocumentDiff> DiffCache::cachedDiffOperation(
    const fundix::ResultOperationPtr<DiffCacheKeyPtr>& key) {
    return key->thenConvert([this](const DiffCacheKeyPtr& k) -> DocumentDiff {
        if (auto diff = cachedDiff(*k)) return *diff;
        // A miss fails the operation with notCached instead of yielding an empty value.
        throw DiffManagerError::notCached();
    });
}

fundix::ResultOperationPtr<DocumentDiff> DiffCache::diskCachedDiff(
    const fundix::ResultOperationPtr<DiffCacheKeyPtr>& key,
    const fundix::ResultOperationPtr<tessel::_DocumentDiff::Info>& baseInfo,
    const fundix::ResultOperationPtr<tessel::_DocumentDiff::Info>& editedInfo) {
    return fundix::with(key, baseInfo, editedInfo)->thenConvert(
        [this](const std::tuple<DiffCacheKeyPtr, tessel::_DocumentDiff::Info, tessel::_DocumentDiff::Info>& in) {
            return loadTwoWay(*std::get<0>(in), std::get<1>(in), std::get<2>(in));
        },
        "with");
}

fundix::ResultOperationPtr<DocumentDiff> DiffCache::diskCachedWebDiff(
    const fundix::ResultOperationPtr<DiffCacheKeyPtr>& key, const std::optional<tessel::SummaryInfo>& summary) {
    return key->thenConvert([this, summary](const DiffCacheKeyPtr& k) { return loadWeb(*k, summary); });
}

DocumentDiff DiffCache::loadTwoWay(const DiffCacheDiskKey& key, const tessel::_DocumentDiff::Info& base,
                                   const tessel::_DocumentDiff::Info& edited) {
    // The order is diff, raw diff, summary: map takes the URLs in this order below, and store
    // files them under the same three names.
    const std::string names[] = {key.niceDiskKey(), key.diskKey(), key.summaryDiskKey()};
    // Held while read, so the disk cache's clean-up cannot take a file from under the mapper, and
    // then for as long as the diff lives.
    std::vector<std::shared_ptr<void>> holds;
    std::vector<fundix::URL> urls;
    for (const auto& name : names) {
        holds.push_back(diskCache_->hold(name));
        auto url = diskCache_->keptURL(name);
        // All three files are needed: with one gone the diff counts as not cached, and the holds
        // taken so far are released on the way out.
        if (!url) throw DiffManagerError::notCached();
        urls.push_back(*url);
    }
    DocumentDiff diff = cli::SketchDiffMapper().map(urls[0], urls[1], urls[2], std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt, base, edited,
                                                    tessel::_DocumentDiff::Info::none());
    // Set before the diff goes into memory, so the cached copy holds the files too.
    diff.mutate().filesKept = keeping(std::move(holds));
    memory_.set(key.memoryCacheKey(), diff, fileSizeCost(urls[0]) + fileSizeCost(urls[1]));
    return diff;
}

DocumentDiff DiffCache::loadWeb(const DiffCacheDiskKey& key, const std::optional<tessel::SummaryInfo>& summary) {
    // A web diff is loaded from a single file, so one hold is enough and the cost below counts
    // that file alone.
    auto hold = diskCache_->hold(key.niceDiskKey());
    auto url = diskCache_->keptURL(key.niceDiskKey());
    if (!url) throw DiffManagerError::notCached();
    DocumentDiff diff = cli::SketchDiffMapper().loadDiff(*url, summary);
    diff.mutate().filesKept = keeping({std::move(hold)});
    memory_.set(key.memoryCacheKey(), diff, fileSizeCost(*url));
    return diff;
}

DocumentDiff DiffCache::store(const DocumentDiff& diff, const DiffCacheMemoryCacheKey& key) {
    DocumentDiff kept = diff;
    // A key without disk names skips the move, and its diff goes into memory with its URLs
    // unchanged.
    if (const auto* disk = dynamic_cast<const DiffCacheDiskKey*>(&key)) {
        // The files move into the disk cache (held meanwhile, so that keeping one never trims another),
        // and the diff kept in memory reads them there, as one loaded from disk does.
        tessel::_DocumentDiff moved = diff.get();
        const std::pair<fundix::URL*, std::string> files[] = {
            {&moved.localDiffUrl, disk->niceDiskKey()}, {&moved.localRawDiffUrl, disk->diskKey()}, {&moved.localSummaryUrl, disk->summaryDiskKey()}};
        std::vector<std::shared_ptr<void>> holds;
        for (const auto& [url, name] : files) holds.push_back(diskCache_->hold(name));
        try {
            // A URL changes only once its file has been taken: if the second take throws, the
            // first URL points into the disk cache and the other two stay as they were.
            for (const auto& [url, name] : files) *url = diskCache_->take(*url, name);
        } catch (...) {
            reportDiskFailure(fundix::Error::current());
        }
        // Held for as long as the diff lives: a diff that another one is made from (a three-way
        // diff's legs) or that a screen shows reads its files later.
        moved.filesKept = keeping(std::move(holds));
        kept = DocumentDiff(std::move(moved));
    }
    // Reached after a reported disk failure too, so the diff can still be served from memory.
    memory_.set(key.memoryCacheKey(), kept, fileSizeCost(kept->localDiffUrl) + fileSizeCost(kept->localRawDiffUrl));
    // Callers should go on with the returned diff, since the files may no longer be at the URLs of
    // the one passed in.
    return kept;
}

void DiffCache::storeWebDiff(const DocumentDiff& diff, const DiffCacheMemoryCacheKey& key) {
    // Memory comes first and keeps the diff's own URL, so a failure of the disk copy below does
    // not lose the entry.
    memory_.set(key.memoryCacheKey(), diff, fileSizeCost(diff->localDiffUrl));
    const auto* disk = dynamic_cast<const DiffCacheDiskKey*>(&key);
    if (!disk) return;
    try {
        diskCache_->keep(diff->localDiffUrl, disk->niceDiskKey());
    } catch (...) {
        reportDiskFailure(fundix::Error::current());
    }
}

void DiffCache::reportDiskFailure(const fundix::Error& error) {
    FUNDIX_ASSERT(false, error.description());
    reportCacheFailure(logger_, error, "Diff disk cache failed");
}

}  // namespace marbrel
