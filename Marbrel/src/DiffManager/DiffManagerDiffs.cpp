// The diff manager's diffs: two-way (memory, disk, tool run), three-way, fast and web diffs, and the
// files of a two-way diff in the disk cache.

#include <sys/stat.h>

#include <cli/CheckmarkOperations.h>
#include <cli/DiffOperation.h>
#include <cli/FastDiffOperation.h>
#include <cli/SketchDiffMapper.h>
#include <cli/SketchLink.h>
#include <cli/ToolRetry.h>
#include <fundix/ArchiveEntries.h>
#include <fundix/Assert.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/Text.h>
#include <ravelin/DocumentContent.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <tesselmodel/DiffError.h>

#include "RecheckedRun.h"
#include "marbrel/DiffManager/DiffManager.h"
#include "marbrel/DiffManager/DiffManagerError.h"
#include "marbrel/DiffManager/DownloadDiffOperation.h"

namespace marbrel {

using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::URL;
using tessel::DocumentDiff;
using tessel::ResolvedFileRevision;

namespace {

// An absent error, which is how `singleError` reports a failure that has no one cause, does not
// count as a miss and so never starts the next stage.
bool isMiss(const std::optional<fundix::Error>& single) {
    const auto* e = single ? single->as<DiffManagerError>() : nullptr;
    return e && e->kind() == DiffManagerError::Kind::notCached;
}

// The failures a cache stage passes on without a report: a cancellation and no sketchtool for the
// format. Anything else that reaches a cache stage (the key's document information failed, a disk
// entry cannot be read) is reported.
bool isOrdinaryFailure(const std::optional<fundix::Error>& single) {
    // Without one clear cause the failure is treated as unexpected, so the cache stages report it.
    if (!single) return false;
    return fundix::isCancellation(*single) || single->as<cli::SketchToolNotFound>();
}

// Reduces a failure, which may combine several, to its one cause. The cache stages judge by this
// value, so a miss is still recognised when it arrives wrapped.
std::optional<fundix::Error> singleError(const fundix::Error& error) { return fundix::onlyValue(error.summarized()); }

std::string revisionText(const ResolvedFileRevision& revision) { return revision.cacheKey().rawValue; }

// Whether two documents (zipped, or unpacked as the repository keeps them) differ in an entry the
// document tool does not compare: it judges the document's data (its JSON entries); images, fonts and
// the designer's own files it does not read, and a change to one of them alone is still a change of
// the document, which its upload must carry. None when either cannot be read: the tool decides.
std::optional<bool> differBesideTheData(const URL& a, const URL& b) {
    // Built once and shared by later calls; it captures nothing, so the calls cannot influence
    // each other.
    static const fundix::ArchiveFilter besideTheData{[](std::string_view path, bool isDirectory) {
        if (!fundix::ArchiveFilter::sketchArchiveFiles()(path, isDirectory)) return false;
        // Directories pass before the extension is looked at, so a folder whose name ends in
        // ".json" is not dropped as data.
        if (isDirectory) return true;
        const auto dot = path.rfind('.');
        // The text from the last dot of the whole path decides: "images/a.PNG" gives ".png" and is
        // kept, "pages/b.JSON" gives ".json" and is dropped. A dot in a folder name does no harm:
        // "x.y/file" gives ".y/file" and is kept, as is a path without a dot.
        return dot == std::string_view::npos || fundix::lowercased(path.substr(dot)) != ".json";
    }};
    try {
        return fundix::documentEntryStamps(a, besideTheData) != fundix::documentEntryStamps(b, besideTheData);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The lookup stage of a diff: a memory miss goes on to `disk`; ordinary failures pass on; anything
// else is reported with `label` and passes on.
template <class T>
ResultOperationPtr<T> afterMemoryMiss(const ResultOperationPtr<T>& memory, std::function<ResultOperationPtr<T>()> disk,
                                      std::string label) {
    return memory->seize([disk = std::move(disk), label = std::move(label)](const fundix::Error& e) -> ResultOperationPtr<T> {
        auto single = singleError(e);
        if (isMiss(single)) return disk();
        if (!isOrdinaryFailure(single)) FUNDIX_ASSERT(false, "Unexpected error " + e.description() + " for " + label);
        // No replacement operation: the original error stays the outcome, and `afterCacheMiss`
        // then judges it again.
        return nullptr;
    });
}

// The stage after both cache levels: a miss computes; ordinary failures pass on; anything else stops.
template <class T>
ResultOperationPtr<T> afterCacheMiss(const ResultOperationPtr<T>& cached, std::function<ResultOperationPtr<T>()> compute) {
    // A failure of the disk lookup shows up first here, because the stage before judges the error
    // of the memory lookup alone. That is why the miss test is repeated: here it means that
    // neither level has the diff.
    return cached->seize([compute = std::move(compute)](const fundix::Error& e) -> ResultOperationPtr<T> {
        auto single = singleError(e);
        if (isMiss(single)) return compute();
        if (!isOrdinaryFailure(single)) FUNDIX_ASSERT(false, "");
        return nullptr;
    });
}

// Keeps the cache stages of one pair apart: the second looks only once the first has stored its result.
void excludeByName(const fundix::OperationPtr& stage, const std::string& name) {
    stage->addCondition(std::make_shared<fundix::BlockExclusivityCondition>([name](fundix::ResultOperationBase&) {
        return std::vector<fundix::ConditionPtr>{fundix::Condition::mutex(fundix::UniqueIdentifier(name))};
    }));
}

template <class T>
ResultOperationPtr<T> mappedToDiffError(const ResultOperationPtr<T>& operation) {
    // Replaces the error and leaves a success untouched. It has to wrap the last stage of a chain,
    // since failures of stages attached after it would stay unmapped.
    return operation->seize(
        [](const fundix::Error& e) -> ResultOperationPtr<T> { return ResultOperation<T>::fail(diffError(e)); });
}

}  // namespace

// One session serves the whole process, whichever context asks. The first call creates it under
// the lock, so two threads cannot make two, and the static pointer keeps it for later downloads.
std::shared_ptr<tesselapi::URLSession> DiffManagerContext::diffDownloadSession() {
    static std::mutex mutex;
    static std::shared_ptr<tesselapi::URLSession> shared;
    std::lock_guard lock(mutex);
    if (!shared) shared = tesselapi::URLSession::make(tesselapi::SessionConfiguration{}, {});
    return shared;
}

// The getters receive a shared pointer to the manager, so the manager must itself be owned by a
// `shared_ptr`; otherwise `shared_from_this` throws `std::bad_weak_ptr`.
std::shared_ptr<TwoWayGetters> DiffManager::twoWayGetters(const ResolvedFileRevision& from, const ResolvedFileRevision& to,
                                                          const tessel::GitProjectInfo& project) {
    return std::make_shared<detail::TwoWayGettersImp>(shared_from_this(), project, from, to);
}

std::shared_ptr<ThreeWayGetters> DiffManager::threeWayGetters(const ResolvedFileRevision& base,
                                                              const ResolvedFileRevision& local,
                                                              const ResolvedFileRevision& remote,
                                                              const tessel::GitProjectInfo& project) {
    return std::make_shared<detail::ThreeWayGettersImp>(shared_from_this(), project, base, local, remote);
}

// MARK: Two-way

ResultOperationPtr<DocumentDiff> DiffManager::diff(const ResolvedFileRevision& from, const ResolvedFileRevision& to,
                                                   const tessel::GitProjectInfo& project, tessel::DiffPriority priority) {
    // Background is the one priority that sets the flag; other values run as ordinary requests.
    return twoWayDiff(twoWayGetters(from, to, project), project.remoteId, priority == tessel::DiffPriority::background);
}

// Looks in memory, then on disk, then runs the tool, each stage starting on a miss of the one
// before. Both the direct two-way request and the legs of a three-way diff come through here, so
// they share cached results.
ResultOperationPtr<DocumentDiff> DiffManager::twoWayDiff(const std::shared_ptr<TwoWayGetters>& getters,
                                                         const std::string& projectRemoteId, bool background) {
    const auto base = getters->base();
    const auto edited = getters->edited();
    // Matching revisions are a failure, not an empty diff, and are refused before a key or a
    // lookup is made. Callers have to expect `sameRevisions`.
    if (edited.matches(base)) return ResultOperation<DocumentDiff>::fail(DiffManagerError::sameRevisions());
    // The key is an operation, not a value, because it depends on the information of the base
    // document. A failure to read that information therefore surfaces in the cache stages.
    auto key = DiffCache::twoWayKey(base, edited, getters->baseInfo(), projectRemoteId);
    auto self = shared_from_this();
    auto cached = afterMemoryMiss<DocumentDiff>(
        diffCache->cachedDiffOperation(key),
        [self, key, getters] { return self->diffCache->diskCachedDiff(key, getters->baseInfo(), getters->editedInfo()); },
        revisionText(base) + "->" + revisionText(edited));
    // The exclusion covers the lookups only. The tool run gets its own condition, under the same
    // identifier, in `computeTwoWay`.
    excludeByName(cached, diffIdentifier(base, edited));
    return afterCacheMiss<DocumentDiff>(cached,
                                        [self, getters, key, background] { return self->computeTwoWay(getters, key, background); });
}

// Waits for both files and both sets of information, then starts a run that first checks the
// memory cache again and calls the tool only if the diff is still absent. The tool's output folder
// is released on failure, or once the diff no longer refers to it.
ResultOperationPtr<DocumentDiff> DiffManager::computeTwoWay(const std::shared_ptr<TwoWayGetters>& getters,
                                                            const ResultOperationPtr<DiffCacheKeyPtr>& key, bool background) {
    auto self = shared_from_this();
    const std::string id = diffIdentifier(getters->base(), getters->edited());
    auto inputs = fundix::with(getters->baseURL(), getters->editedURL(), getters->baseInfo(), getters->editedInfo());
    return inputs->chain(
        [self, key, background, id](const std::tuple<URL, URL, tessel::_DocumentDiff::Info, tessel::_DocumentDiff::Info>& in) {
            auto run = std::make_shared<RecheckedRun<DocumentDiff>>(
                // A request that waited for another one's run of this pair finds its result here.
                [self, key]() -> std::optional<DocumentDiff> {
                    const auto* k = key->valuePtr();
                    // A key without a value counts as a miss, so the tool still runs and the
                    // requester still gets a diff.
                    return k ? self->diffCache->cachedDiff(**k) : std::nullopt;
                },
                [self, key, background, in]() -> ResultOperationPtr<DocumentDiff> {
                    const auto& [baseURL, editedURL, baseInfo, editedInfo] = in;
                    // Made inside the run block, so a request answered by the recheck above
                    // creates no folder.
                    URL outputDir = self->context->directory(std::nullopt);
                    ResultOperationPtr<DocumentDiff> tool = std::make_shared<cli::DiffOperation>(
                        baseURL, baseInfo, editedURL, editedInfo, outputDir, background, self->context);
                    return cli::retryOnCorruptedOutput(std::move(tool))
                        ->thenConvert([self, key, outputDir](const DocumentDiff& diff) {
                            const auto* k = key->valuePtr();
                            if (!k) {
                                // Without a key the diff cannot be stored. It is returned as it
                                // is, and its folder is left alone because the diff's files are
                                // still in it.
                                FUNDIX_ASSERT(false, key->error() ? key->error()->description() : std::string("no key"));
                                return diff;
                            }
                            // The returned diff counts from here on, not the tool's: its URLs tell
                            // where the files now are.
                            auto kept = self->diffCache->store(diff, **k);
                            // The tool's folder goes once the diff's files live in the disk cache; a diff
                            // kept in memory only goes on reading them there.
                            const auto inFolder = [&](const URL& url) { return url.relativePath(outputDir).has_value(); };
                            // One file left behind is enough to keep the folder. If the raw diff
                            // and the summary have moved but `localDiffUrl` still lies under
                            // `outputDir`, releasing it would leave the diff with a dead URL.
                            if (!inFolder(kept->localDiffUrl) && !inFolder(kept->localRawDiffUrl) && !inFolder(kept->localSummaryUrl))
                                self->context->release(outputDir);
                            return kept;
                        })
                        ->alwaysWith([self, outputDir](const std::optional<fundix::Error>& error) {
                            // Success is left to the conversion above, which alone knows whether
                            // the folder is still in use. Here the folder goes after a failure of
                            // the tool or of the conversion.
                            if (error) self->context->release(outputDir);
                        });
                },
                "diff");
            // Placed on the run and not on the whole chain, so waiting for the inputs does not
            // hold up the identifier. The recheck depends on this condition: the second of two
            // equal requests gets its turn after the first and can find the stored diff.
            run->addCondition(fundix::Condition::singleton(fundix::UniqueIdentifier(id)));
            return ResultOperationPtr<DocumentDiff>(run);
        },
        "chain<DocumentDiff>")
        // The getters hold the copies the tool reads (a local document's copy goes with its getter):
        // they live until the tool is done.
        ->always([getters] {});
}

ResultOperationPtr<URL> DiffManager::summaryURL(const ResolvedFileRevision& from, const ResolvedFileRevision& to,
                                                const tessel::GitProjectInfo& project) {
    return diffFileURL(from, to, project, true);
}

ResultOperationPtr<URL> DiffManager::niceDiffURL(const ResolvedFileRevision& from, const ResolvedFileRevision& to,
                                                 const tessel::GitProjectInfo& project) {
    return diffFileURL(from, to, project, false);
}

// Returns a file from the disk cache and computes the diff only when that file is absent. The key
// is awaited first, since the names of both files derive from it.
ResultOperationPtr<URL> DiffManager::diffFileURL(const ResolvedFileRevision& from, const ResolvedFileRevision& to,
                                                 const tessel::GitProjectInfo& project, bool summary) {
    auto getters = twoWayGetters(from, to, project);
    auto key = DiffCache::twoWayKey(getters->base(), getters->edited(), getters->baseInfo(), project.remoteId);
    auto self = shared_from_this();
    return key->chain([self, from, to, project, summary](const DiffCacheKeyPtr& k) -> ResultOperationPtr<URL> {
        const std::string name = summary ? k->summaryDiskKey() : k->niceDiskKey();
        if (auto url = self->context->keptURL(name)) return ResultOperation<URL>::value(*url);
        return self->diff(from, to, project)->thenConvert([self, k, name](const DocumentDiff& diff) {
            // The diff may have come from memory while its files are gone from the disk, so it is
            // stored once more before the name is looked up again.
            if (!self->context->keptURL(name)) self->diffCache->store(diff, *k);
            if (auto url = self->context->keptURL(name)) return *url;
            // Storing does not guarantee a kept file; the exception turns that case into a failed
            // operation in place of a URL that leads nowhere.
            throw fundix::GenericError("The disk cache keeps no \"" + name + "\"");
        });
    });
}

// MARK: Three-way

ResultOperationPtr<DocumentDiff> DiffManager::diff(const ResolvedFileRevision& base, const ResolvedFileRevision& local,
                                                   const ResolvedFileRevision& remote, const tessel::GitProjectInfo& project,
                                                   tessel::DiffPriority priority) {
    auto getters = threeWayGetters(base, local, remote, project);
    // Compares the two edited sides with each other. Whether a side equals the base is judged by
    // `twoWayDiff` when its leg is built.
    if (getters->local().matches(getters->remote()))
        return ResultOperation<DocumentDiff>::fail(DiffManagerError::sameRevisions());
    // Unlike the two-way key, this one needs no document information and is ready at once, so
    // memory can answer before an operation is built. The merged diff has no disk lookup here; the
    // legs use theirs.
    auto key = DiffCache::threeWayKey(base, local, remote, project.remoteId);
    if (auto cached = diffCache->cachedDiff(*key)) return ResultOperation<DocumentDiff>::value(*cached);
    auto self = shared_from_this();
    const bool background = priority == tessel::DiffPriority::background;
    auto whole = std::make_shared<RecheckedRun<DocumentDiff>>(
        [self, key] { return self->diffCache->cachedDiff(*key); },
        [self, getters, key, remoteId = project.remoteId, background] {
            return self->computeThreeWay(getters, key, remoteId, background);
        },
        "diff3");
    // The memory key doubles as the identifier, so requests that would store under the same key
    // are the ones that take turns, and the later one is answered by the recheck.
    whole->addCondition(fundix::Condition::singleton(fundix::UniqueIdentifier(key->memoryCacheKey())));
    return whole;
}

// Runs the base-to-local and base-to-remote diffs as ordinary two-way diffs, asks the tool which
// of their changes conflict, and merges both diffs with that answer. A leg that is already cached
// costs no tool run.
ResultOperationPtr<DocumentDiff> DiffManager::computeThreeWay(const std::shared_ptr<ThreeWayGetters>& getters,
                                                              const std::shared_ptr<const DiffCacheMemoryCacheKey>& key,
                                                              const std::string& projectRemoteId, bool background) {
    auto self = shared_from_this();
    auto localLeg = twoWayDiff(getters->localGet(), projectRemoteId, background);
    auto remoteLeg = twoWayDiff(getters->remoteGet(), projectRemoteId, background);
    const std::string conflictsId = conflictsIdentifier(getters->base(), getters->local(), getters->remote());
    // Both legs must succeed before the conflict tool starts; the failure of one fails the whole
    // diff.
    auto joined = fundix::with(localLeg, remoteLeg)->chain(
        [self, conflictsId](const std::tuple<DocumentDiff, DocumentDiff>& legs) {
            const auto& [localDiff, remoteDiff] = legs;
            // The tool reads the raw diff files of both legs from disk, so these must still exist
            // at this point. This is one reason why `computeTwoWay` may not release a folder that
            // a diff still refers to.
            ResultOperationPtr<cli::CheckmarkStates> conflicts =
                std::make_shared<cli::ConflictListOperation>(localDiff->localRawDiffUrl, remoteDiff->localRawDiffUrl, self->context);
            return cli::retryOnCorruptedOutput(std::move(conflicts))
                ->thenConvert([localDiff, remoteDiff](const cli::CheckmarkStates& states) {
                    return cli::SketchDiffMapper().merge(localDiff, remoteDiff, tessel::ConflictMap(states.begin(), states.end()));
                })
                ->adding(fundix::Condition::singleton(fundix::UniqueIdentifier(conflictsId)));
        },
        "chain<DocumentDiff>");
    auto stored = joined->thenConvert([self, key](const DocumentDiff& diff) {
        self->diffCache->store(diff, *key);
        return diff;
    });
    // Applied last, so errors of the legs, the conflict tool, the merge and the storing are all
    // converted.
    return mappedToDiffError<DocumentDiff>(stored);
}

// MARK: Fast diff

ResultOperationPtr<tessel::FileDiffState> DiffManager::fastDiff(const ResolvedFileRevision& from,
                                                                const ResolvedFileRevision& to,
                                                                const tessel::GitProjectInfo& project) {
    // Identical revisions go to the tool too: its answer is the one that counts.
    auto getters = twoWayGetters(from, to, project);
    auto ctx = context;
    auto run = fundix::with(getters->baseURL(), getters->editedURL())->chain([ctx](const std::tuple<URL, URL>& files) {
        // A difference outside the JSON entries settles the answer without the tool: a replaced
        // image gives `modified` at once. No such difference proves nothing about the data, so the
        // tool decides then, as it does when a document could not be read.
        if (differBesideTheData(std::get<0>(files), std::get<1>(files)).value_or(false))
            return ResultOperation<tessel::FileDiffState>::value(tessel::FileDiffState::modified);
        ResultOperationPtr<tessel::FileDiffState> tool =
            std::make_shared<cli::FastDiffOperation>(std::get<0>(files), std::get<1>(files), ctx);
        return cli::retryOnCorruptedOutput(std::move(tool));
    });
    // The getters hold the copies the tool reads: they live until the tool is done.
    return mappedToDiffError<tessel::FileDiffState>(run->always([getters] {}))
        ->adding(fundix::Condition::singleton(fundix::UniqueIdentifier(fastDiffIdentifier(from, to))));
}

// Whether the document the pointer names is, as the pointer describes it, exactly what the revision
// keeps at its path. A document saved meanwhile (before or after it was read) is not vouched for.
bool documentMatchesRevision(ravelin::RepoRequestService& repository, const fundix::LocalFilePtr& local,
                             const tessel::RepoFilePtr& remote) {
    struct stat before {};
    // A pointer without a path, a path that cannot be examined and a directory all give false.
    // That means "not shown to be equal", and the caller goes on to the fast diff.
    if (!local.bookmark.originalPath || ::stat(local.bookmark.originalPath->c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return false;
    auto unchanged = [&](const struct stat& st) {
        // Inode and device are compared besides size and time, so a document replaced by another
        // file at the same path is noticed even when its size and time agree.
        return local.bookmark.fileID == static_cast<std::int64_t>(st.st_ino) && local.bookmark.volumeID == static_cast<std::int64_t>(st.st_dev) &&
               local.size == static_cast<std::int64_t>(st.st_size) &&
               local.modified == fundix::ModificationDate(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    // Checked before the archive is read, so a pointer that is already out of date costs one
    // `stat` call and no comparison with the repository.
    if (!unchanged(before)) return false;
    if (!ravelin::archiveMatchesRevision(repository, remote.path, remote.revision, URL::fileURL(*local.bookmark.originalPath))) return false;
    struct stat after {};
    // Examines the path afresh, which also catches a document that was removed or replaced during
    // the comparison. The match holds only if the pointer described the file at both moments.
    return ::stat(local.bookmark.originalPath->c_str(), &after) == 0 && unchanged(after);
}

// Tries to prove equality by comparing the document with the repository's content, and falls back
// to the fast diff if that gives no proof.
ResultOperationPtr<tessel::FileDiffState> DiffManager::documentHoldsRevision(const tessel::RepoFilePtr& revision,
                                                                             const fundix::LocalFilePtr& local,
                                                                             const tessel::GitProjectInfo& project) {
    auto self = shared_from_this();
    ResultOperationPtr<bool> same = fundix::BlockResultOperation<bool>::make(
        "documentHoldsRevision", [manager = context->repositoryManager(), project, revision, local] {
            // The test of `manager` must come first, since the call after it dereferences the
            // pointer. Without a manager the answer is false and the decision passes to the fast
            // diff.
            return manager && documentMatchesRevision(*manager->repo(project), local, revision);
        });
    return same->chain([self, revision, local, project](bool matches) -> ResultOperationPtr<tessel::FileDiffState> {
        if (matches) return ResultOperation<tessel::FileDiffState>::value(tessel::FileDiffState::same);
        // The repository revision is the older side and the local document the newer one; the
        // order also enters the fast diff's identifier.
        return self->fastDiff(ResolvedFileRevision::remote(revision), ResolvedFileRevision::local(local), project);
    });
}

// MARK: Web diff

ResultOperationPtr<DocumentDiff> DiffManager::webDiff(const fundix::SHA& from, const fundix::SHA& to,
                                                      const std::string& designId, const std::string& projectId,
                                                      const tessel::SummaryInfo& summary, const URL& baseUrl) {
    // Starts as the base URL only so that it can be assigned inside the `try` and used after it.
    URL url = baseUrl;
    try {
        // An exception here becomes a failed operation, so the caller handles a bad URL like other
        // failures. As this precedes the cache lookup, such a request fails even when the diff is
        // cached.
        url = webDiffURL(baseUrl, from.rawValue, to.rawValue, designId);
    } catch (...) {
        return ResultOperation<DocumentDiff>::fail(fundix::Error::current());
    }
    auto key = DiffCache::webKey(from, to, designId, projectId);
    // The key needs no input: a diff in memory is the answer at once, as for three-way diffs.
    if (auto cached = diffCache->cachedDiff(*key)) return ResultOperation<DocumentDiff>::value(*cached);
    // Wraps the finished key because the cache lookups take their key as an operation, which the
    // two-way diff needs.
    auto keyOperation = ResultOperation<DiffCacheKeyPtr>::value(key);
    auto self = shared_from_this();
    auto cached = afterMemoryMiss<DocumentDiff>(
        diffCache->cachedDiffOperation(keyOperation),
        [self, keyOperation, summary] { return self->diffCache->diskCachedWebDiff(keyOperation, summary); },
        from.rawValue + "->" + to.rawValue);
    // Built from the two hashes, so requests for the same pair take turns at the cache even if
    // they name different designs; the key itself keeps their results apart.
    excludeByName(cached, "diff-" + from.rawValue + "-" + to.rawValue);
    return afterCacheMiss<DocumentDiff>(cached, [self, url, key, summary]() -> ResultOperationPtr<DocumentDiff> {
        // Created only after both cache levels have missed, so a cached diff causes no network
        // traffic.
        ResultOperationPtr<URL> download = std::make_shared<DownloadDiffOperation>(
            url, self->context->diffDownloadSession(), self->context, self->context->diffDownloadIdleTimeout());
        return download
            ->thenConvert([summary](const URL& file) { return cli::SketchDiffMapper().loadDiff(file, summary); })
            ->thenConvert([self, key](const DocumentDiff& diff) {
                // Stored only after the file has been loaded as a diff, so a download that cannot
                // be read does not enter the cache.
                self->diffCache->storeWebDiff(diff, *key);
                return diff;
            });
    });
}

}  // namespace marbrel
