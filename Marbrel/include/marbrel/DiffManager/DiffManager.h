#pragma once
// The application layer's one service for design documents at given revisions: their files (from the
// project folder or the repository), their format information, migration to another format and
// restore, with the memory-and-disk caches of diffs and of file information. Every call gives an
// operation that has not been started.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <cli/CLIContext.h>
#include <fundix/ArchiverContext.h>
#include <fundix/DiskCacheContext.h>
#include <fundix/ResultOperation.h>
#include <tesselmodel/ApplicationLocator.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/ConflictState.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/ResolvedFileRevision.h>
#include <tesselmodel/SelectionModel.h>
#include <tesselmodel/Summary.h>
#include <tesselapi/URLSession.h>

#include "marbrel/DiffManager/DiffCache.h"
#include "marbrel/DiffManager/FileInfoCache.h"
#include "marbrel/DiffManager/RevisionGetters.h"
#include "marbrel/DiffManagerProtocol.h"
#include "marbrel/RepoContext.h"

namespace marbrel {

// What the diff manager needs of its host: the repository manager, the tools' paths with working
// folders, a watchdog and a logger, the archiver and the disk cache.
class DiffManagerContext : public RepoContext,
                           public cli::OperationContext,
                           public fundix::ArchiverContext,
                           public fundix::DiskCacheContext {
public:
    // The session that downloads web diffs: by default one shared by the process, made on first use.
    virtual std::shared_ptr<tesselapi::URLSession> diffDownloadSession();
    // How long a diff download may go without receiving a byte.
    virtual std::chrono::milliseconds diffDownloadIdleTimeout() const { return std::chrono::seconds(30); }
};

// The memory levels' bounds (bytes).
struct DiffManagerLimits {
    std::int64_t diffCacheCost = DiffCache::defaultTotalCostLimit;
    std::int64_t fileInfoCacheCost = FileInfoCache::defaultTotalCostLimit;
};

// Held by `std::shared_ptr` (operations that need the manager keep it alive until they finish).
class DiffManager final : public DiffManagerProtocol, public std::enable_shared_from_this<DiffManager> {
public:
    using Limits = DiffManagerLimits;

    // `locator` finds the installed design applications for migrations (the default folders when none).
    explicit DiffManager(std::shared_ptr<DiffManagerContext> context, Limits limits = {},
                         std::shared_ptr<const tessel::ApplicationLocator> locator = nullptr);

    const std::shared_ptr<DiffManagerContext> context;
    const std::shared_ptr<DiffCache> diffCache;
    const std::shared_ptr<FileInfoCache> infoCache;

    // The diff cache's memory cost now.
    std::int64_t diffCacheCost() const { return diffCache->totalCost(); }

    // A readable file of the revision: a local document is copied into a working folder (a document
    // folder is used in place), a repository revision is read from the project's repository.
    // Failures are `DiffError`s: fileDoesNotExist, fileModified (the document changed since its
    // pointer was made, also while it was being copied), or other ones mapped from the repository's.
    fundix::ResultOperationPtr<fundix::URL> get(const tessel::ResolvedFileRevision& revision,
                                                const tessel::GitProjectInfo& project) override;
    // The file converted to `target`'s format, a converted copy reused from the disk cache.
    fundix::ResultOperationPtr<fundix::URL> get(const tessel::ResolvedFileRevision& revision,
                                                const tessel::GitProjectInfo& project,
                                                const tessel::FileInfo& target) override;
    // The revision's format, from memory, the disk cache or the document diff tool's "meta" run.
    fundix::ResultOperationPtr<tessel::FileInfo> info(const tessel::ResolvedFileRevision& revision,
                                                      const tessel::GitProjectInfo& project) override;
    // Like `get(_:in:migratingTo:)`, with one file retrieval serving both the format and the conversion.
    fundix::ResultOperationPtr<fundix::URL> migrate(const tessel::ResolvedFileRevision& revision,
                                                    const tessel::GitProjectInfo& project,
                                                    const tessel::FileInfo& target);
    // The document converted to the format of an installed design application.
    fundix::ResultOperationPtr<fundix::URL> migrate(const fundix::URL& url);
    // The document diff tool's restored copy of the document.
    fundix::ResultOperationPtr<fundix::URL> restore(const fundix::URL& url);

    // The disk-cache name of a converted copy: "<revision key>:v.<target format version>".
    static std::string migratedCopyName(const tessel::ResolvedFileRevision& revision, const tessel::FileInfo& target);
    // Identifiers of work that must not run twice at once: "fastdiff-<from>-<to>", "diff-<base>-<edited>",
    // "conflicts-<base>-<local>-<remote>", from the revisions' keys.
    static std::string fastDiffIdentifier(const tessel::ResolvedFileRevision& from, const tessel::ResolvedFileRevision& to);
    static std::string diffIdentifier(const tessel::ResolvedFileRevision& base, const tessel::ResolvedFileRevision& edited);
    static std::string conflictsIdentifier(const tessel::ResolvedFileRevision& base,
                                           const tessel::ResolvedFileRevision& local,
                                           const tessel::ResolvedFileRevision& remote);

    // MARK: Diffs
    // The two-way diff from memory, the disk cache or a run of the document diff tool (stored in both).
    // Fails with `DiffManagerError.sameRevisions` for matching revisions, otherwise with the failure
    // of a side or of the run as it is.
    fundix::ResultOperationPtr<tessel::DocumentDiff> diff(const tessel::ResolvedFileRevision& from,
                                                          const tessel::ResolvedFileRevision& to,
                                                          const tessel::GitProjectInfo& project,
                                                          tessel::DiffPriority priority = tessel::DiffPriority::normal);
    // The disk cache's summary or processed diff file of the pair's two-way diff.
    fundix::ResultOperationPtr<fundix::URL> summaryURL(const tessel::ResolvedFileRevision& from,
                                                       const tessel::ResolvedFileRevision& to,
                                                       const tessel::GitProjectInfo& project);
    fundix::ResultOperationPtr<fundix::URL> niceDiffURL(const tessel::ResolvedFileRevision& from,
                                                        const tessel::ResolvedFileRevision& to,
                                                        const tessel::GitProjectInfo& project);
    // The three-way diff: both two-way legs, their conflict list and the join, kept in memory.
    // `DiffManagerError.sameRevisions` when local and remote match; every other failure as a `DiffError`.
    fundix::ResultOperationPtr<tessel::DocumentDiff> diff(const tessel::ResolvedFileRevision& base,
                                                          const tessel::ResolvedFileRevision& local,
                                                          const tessel::ResolvedFileRevision& remote,
                                                          const tessel::GitProjectInfo& project,
                                                          tessel::DiffPriority priority = tessel::DiffPriority::normal);
    // Whether the document differs between the revisions, by the tool's quick comparison; never cached.
    fundix::ResultOperationPtr<tessel::FileDiffState> fastDiff(const tessel::ResolvedFileRevision& from,
                                                               const tessel::ResolvedFileRevision& to,
                                                               const tessel::GitProjectInfo& project);
    // Whether the document on disk is the repository revision: `same` when its files are exactly the
    // files the revision keeps at its path, compared by object id without restoring anything or
    // running the tool; otherwise the tool's quick comparison answers.
    fundix::ResultOperationPtr<tessel::FileDiffState> documentHoldsRevision(const tessel::RepoFilePtr& revision,
                                                                            const fundix::LocalFilePtr& local,
                                                                            const tessel::GitProjectInfo& project);
    // The web service's diff of a design between two commits, from memory, the disk cache or a download
    // of "<baseUrl>/<from>_<to>/<designId>/diff.json".
    fundix::ResultOperationPtr<tessel::DocumentDiff> webDiff(const fundix::SHA& from, const fundix::SHA& to,
                                                             const std::string& designId, const std::string& projectId,
                                                             const tessel::SummaryInfo& summary, const fundix::URL& baseUrl);

    // MARK: Documents
    // The document rewritten by the tool in compressed form into a working folder; the input stays.
    fundix::ResultOperationPtr<fundix::URL> compressPrettify(const fundix::URL& url);
    // The document merged from the diff's revisions with the decisions; a `DiffError` on failure,
    // `DiffManagerError.diffRevisionsNotSet` for a diff that lacks its revisions.
    fundix::ResultOperationPtr<fundix::URL> merge(const tessel::DocumentDiff& diff,
                                                  const std::optional<tessel::SelectionModel>& selection,
                                                  const tessel::GitProjectInfo& project);

    // MARK: Parts of a diff request
    std::shared_ptr<TwoWayGetters> twoWayGetters(const tessel::ResolvedFileRevision& from,
                                                 const tessel::ResolvedFileRevision& to,
                                                 const tessel::GitProjectInfo& project);
    std::shared_ptr<ThreeWayGetters> threeWayGetters(const tessel::ResolvedFileRevision& base,
                                                     const tessel::ResolvedFileRevision& local,
                                                     const tessel::ResolvedFileRevision& remote,
                                                     const tessel::GitProjectInfo& project);
    // The two-way diff of one request's sides (also each leg of a three-way diff).
    fundix::ResultOperationPtr<tessel::DocumentDiff> twoWayDiff(const std::shared_ptr<TwoWayGetters>& getters,
                                                                const std::string& projectRemoteId, bool background);
    // `file` converted from the format `from` to `to`, a converted copy reused from the disk cache.
    fundix::ResultOperationPtr<fundix::URL> migratedFile(const fundix::ResultOperationPtr<fundix::URL>& file,
                                                         const tessel::ResolvedFileRevision& revision,
                                                         const tessel::FileInfo& from, const tessel::FileInfo& to);
    const std::shared_ptr<const tessel::ApplicationLocator>& locator() const { return locator_; }

private:
    fundix::ResultOperationPtr<tessel::DocumentDiff> computeTwoWay(const std::shared_ptr<TwoWayGetters>& getters,
                                                                   const fundix::ResultOperationPtr<DiffCacheKeyPtr>& key,
                                                                   bool background);
    fundix::ResultOperationPtr<tessel::DocumentDiff> computeThreeWay(const std::shared_ptr<ThreeWayGetters>& getters,
                                                                     const std::shared_ptr<const DiffCacheMemoryCacheKey>& key,
                                                                     const std::string& projectRemoteId, bool background);
    fundix::ResultOperationPtr<fundix::URL> diffFileURL(const tessel::ResolvedFileRevision& from,
                                                        const tessel::ResolvedFileRevision& to,
                                                        const tessel::GitProjectInfo& project, bool summary);

    fundix::ResultOperationPtr<fundix::URL> getLocal(const fundix::LocalFilePtr& ptr);
    fundix::ResultOperationPtr<fundix::URL> getRemote(const tessel::RepoFilePtr& ptr,
                                                      const tessel::GitProjectInfo& project);
    // The info lookup with its computation from `file` on a miss.
    fundix::ResultOperationPtr<tessel::FileInfo> info(const fundix::ResultOperationPtr<fundix::URL>& file,
                                                      const FileInfoCache::FileInfoCacheKey& key);

    std::shared_ptr<const tessel::ApplicationLocator> locator_;
};

// The folder to read a document's format from: a folder as it is, a zip archive (its first four bytes
// "PK\3\4", or reversed) unpacked with the context's archiver. A document of the old single-database
// format ("SQLi", or reversed) fails with `FileInfoError.oldSketchFormat`, anything else (a file shorter
// than four bytes too) with an `UnzipError`, nothing at the URL with `FileError.fileNotFound`.
fundix::ResultOperationPtr<fundix::URL> unpackForReading(const fundix::URL& url,
                                                         const std::shared_ptr<fundix::ArchiverContext>& archiver);

}  // namespace marbrel
