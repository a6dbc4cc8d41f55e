#pragma once
// The document diffs the diff manager computed, in memory and in the host's disk cache. Memory entries
// weigh the bytes of the diff tool's files behind them and are bounded by a total cost (least recently
// used out first); disk entries are the tool's files, kept under names made from the diff's key.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <fundix/CostCache.h>
#include <fundix/DiskCacheContext.h>
#include <fundix/LoggerContext.h>
#include <fundix/ResultOperation.h>
#include <fundix/SHA.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/ResolvedFileRevision.h>
#include <tesselmodel/Summary.h>

namespace marbrel {

class DiffCacheMemoryCacheKey {
public:
    virtual ~DiffCacheMemoryCacheKey() = default;
    virtual std::string memoryCacheKey() const = 0;
};

class DiffCacheNiceMemoryCacheKey : public DiffCacheMemoryCacheKey {
public:
    std::string niceMemoryCacheKey() const { return memoryCacheKey() + ".nice"; }
};

// The names of a diff's files on disk: the raw diff, the processed diff (".nice") and the summary.
class DiffCacheDiskKey : public DiffCacheNiceMemoryCacheKey {
public:
    virtual std::string diskKey() const = 0;
    std::string niceDiskKey() const { return diskKey() + ".nice"; }
    std::string summaryDiskKey() const { return diskKey() + ".summary"; }
};

using DiffCacheKeyPtr = std::shared_ptr<const DiffCacheDiskKey>;

class DiffCache {
public:
    static constexpr std::int64_t defaultTotalCostLimit = std::int64_t(256) << 20;

    // "<projectRemoteId>:<base key>-<edited key>.<format version, 0 without info>.diff"
    struct TwoWayDiffCacheKey final : DiffCacheDiskKey {
        tessel::ResolvedFileRevision base;
        tessel::ResolvedFileRevision edited;
        std::optional<tessel::FileInfo> fileInfo;
        std::string projectRemoteId;
        TwoWayDiffCacheKey(tessel::ResolvedFileRevision base, tessel::ResolvedFileRevision edited,
                           std::optional<tessel::FileInfo> fileInfo, std::string projectRemoteId)
            : base(std::move(base)), edited(std::move(edited)), fileInfo(std::move(fileInfo)),
              projectRemoteId(std::move(projectRemoteId)) {}
        std::string memoryCacheKey() const override;
        std::string diskKey() const override { return memoryCacheKey(); }
    };
    // "<projectRemoteId>:<base key>-<local key>-<remote key>.diff"; memory only.
    struct ThreeWayDiffCacheKey final : DiffCacheMemoryCacheKey {
        tessel::ResolvedFileRevision base;
        tessel::ResolvedFileRevision local;
        tessel::ResolvedFileRevision remote;
        std::string projectRemoteId;
        ThreeWayDiffCacheKey(tessel::ResolvedFileRevision base, tessel::ResolvedFileRevision local,
                             tessel::ResolvedFileRevision remote, std::string projectRemoteId)
            : base(std::move(base)), local(std::move(local)), remote(std::move(remote)),
              projectRemoteId(std::move(projectRemoteId)) {}
        std::string memoryCacheKey() const override;
    };
    // "<projectId>:<designId>:<base sha>-<edited sha>.diff"
    struct WebDiffCacheKey final : DiffCacheDiskKey {
        fundix::SHA base;
        fundix::SHA edited;
        std::string designId;
        std::string projectId;
        WebDiffCacheKey(fundix::SHA base, fundix::SHA edited, std::string designId, std::string projectId)
            : base(std::move(base)), edited(std::move(edited)), designId(std::move(designId)),
              projectId(std::move(projectId)) {}
        std::string memoryCacheKey() const override;
        std::string diskKey() const override { return memoryCacheKey(); }
    };

    DiffCache(std::shared_ptr<fundix::DiskCacheContext> diskCache, std::shared_ptr<fundix::LoggerContext> logger,
              std::int64_t totalCostLimit = defaultTotalCostLimit);

    // MARK: Keys
    static fundix::ResultOperationPtr<DiffCacheKeyPtr> twoWayKey(
        const tessel::ResolvedFileRevision& base, const tessel::ResolvedFileRevision& edited,
        const fundix::ResultOperationPtr<tessel::_DocumentDiff::Info>& baseInfo, const std::string& projectRemoteId);
    static std::shared_ptr<const DiffCacheMemoryCacheKey> threeWayKey(const tessel::ResolvedFileRevision& base,
                                                                      const tessel::ResolvedFileRevision& local,
                                                                      const tessel::ResolvedFileRevision& remote,
                                                                      const std::string& projectRemoteId);
    static DiffCacheKeyPtr webKey(const fundix::SHA& from, const fundix::SHA& to, const std::string& designId,
                                  const std::string& projectId);

    // MARK: Lookups
    // The diff in memory whose files are all still there (non-empty), or none.
    std::optional<tessel::DocumentDiff> cachedDiff(const DiffCacheMemoryCacheKey& key);
    // `cachedDiff` of the key that `key` yields; fails with `DiffManagerError.notCached` on a miss.
    fundix::ResultOperationPtr<tessel::DocumentDiff> cachedDiffOperation(
        const fundix::ResultOperationPtr<DiffCacheKeyPtr>& key);
    // A two-way diff from its three files on disk (put into memory too); `notCached` when a file is
    // missing, the diff mapper's error when the files cannot be read.
    fundix::ResultOperationPtr<tessel::DocumentDiff> diskCachedDiff(
        const fundix::ResultOperationPtr<DiffCacheKeyPtr>& key,
        const fundix::ResultOperationPtr<tessel::_DocumentDiff::Info>& baseInfo,
        const fundix::ResultOperationPtr<tessel::_DocumentDiff::Info>& editedInfo);
    // A web diff from its one processed file on disk, with the caller's summary.
    fundix::ResultOperationPtr<tessel::DocumentDiff> diskCachedWebDiff(
        const fundix::ResultOperationPtr<DiffCacheKeyPtr>& key, const std::optional<tessel::SummaryInfo>& summary);

    // MARK: Stores (the caller is told nothing of a failure to keep files on disk)
    // In memory; on disk too for a key with disk names (two-way, not three-way): the diff's files move
    // into the disk cache. The diff as kept: reading its files where they now are.
    tessel::DocumentDiff store(const tessel::DocumentDiff& diff, const DiffCacheMemoryCacheKey& key);
    void storeWebDiff(const tessel::DocumentDiff& diff, const DiffCacheMemoryCacheKey& key);

    // The summed cost of the memory entries; never above `totalCostLimit()`.
    std::int64_t totalCost() const { return memory_.totalCost(); }
    std::int64_t totalCostLimit() const { return memory_.totalCostLimit(); }
    std::size_t count() const { return memory_.count(); }

private:
    tessel::DocumentDiff loadTwoWay(const DiffCacheDiskKey& key, const tessel::_DocumentDiff::Info& base,
                                    const tessel::_DocumentDiff::Info& edited);
    tessel::DocumentDiff loadWeb(const DiffCacheDiskKey& key, const std::optional<tessel::SummaryInfo>& summary);
    void reportDiskFailure(const fundix::Error& error);

    std::shared_ptr<fundix::DiskCacheContext> diskCache_;
    std::shared_ptr<fundix::LoggerContext> logger_;
    fundix::CostCache<tessel::DocumentDiff> memory_;
};

}  // namespace marbrel
