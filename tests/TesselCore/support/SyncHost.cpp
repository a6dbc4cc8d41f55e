#include "SyncHost.h"

#include <condition_variable>
#include <mutex>

#include <fixtures/TestingPrograms.h>
#include <fundix/ArchiverContext.h>
#include <fundix/Assert.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/DiskCacheContext.h>
#include <fundix/Overload.h>
#include <fundix/ResultOperationQueue.h>
#include <marbrel/CheckmarksService.h>
#include <marbrel/DiffManager/DiffManager.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>
#include <tesselcore/AutoGetReducer.h>
#include <tesselcore/CheckmarksReducer.h>
#include <tesselcore/FileActionReducer.h>
#include <tesselcore/FileReducer.h>
#include <tesselcore/FileStateReducer.h>
#include <tesselcore/FileStateReducerObserver.h>
#include <tesselcore/FindModifiedFiles.h>
#include <tesselhost/LinuxFileManagerService.h>
#include <tesselcore/LoaderReducers.h>
#include <tesselcore/ProjectActionReducer.h>
#include <tesselcore/ProjectSyncActionLifter.h>
#include <tesselcore/ProjectSyncReducer.h>
#include <tesselcore/SyncItemReducer.h>
#include <tesselcore/SyncItemReducerActionLifter.h>
#include <tesselcore/SyncReducer.h>
#include <tesselcore/UpdateLocalFilesOperation.h>
#include <tesselmodel/FilePathFilter.h>
#include <tesselmodel/RefName.h>

#include "../FileActionRepoFixture.h"
#include "MergeCommit.h"
#include "GitSandbox.h"

namespace sync_host {

namespace fs = std::filesystem;
using namespace tesselcore;
using tesselhost::LinuxFileManagerService;
using tessel::BranchId;
using tessel::FileId;
using tessel::ProjectId;
using tessel::TesselState;
using fundix::URL;
using T = TesselAction;
using P = ProjectSyncAction;
using store::EffectDispatchMethod;
using store::KeyPath;
using store::Pullback;
using store::Reducer;
using app_root::viaTessel;
using app_root::wrap;
using Files = std::map<FileId, fundix::Box<tessel::_File>>;
using Branches = std::map<BranchId, fundix::Box<tessel::_Branch>>;
using RootView = store::DispatchingMutatingStore<AppState, AppAction>;

namespace {

// The application's diff service, as the application hands it out: revisions from the project folder
// or the repository, runs of the document diff stand-in, the caches under the host's folder.
class HostDiffContext final : public marbrel::DiffManagerContext {
public:
    HostDiffContext(const fs::path& root, std::shared_ptr<ravelin::Ravelin> repo)
        : folders_(std::make_shared<fundix::TemporaryDirectoryContext>(root / "work")), archiver_(folders_),
          disk_(std::make_shared<fundix::FolderDiskCache>(root / "cache")), repo_(std::move(repo)) {}

    std::shared_ptr<ravelin::Ravelin> repositoryManager() const override { return repo_; }
    std::string diffToolPath() const override { return fixtures::fakeDifftool().string(); }
    std::string sketchtoolLibPath() const override { return fixtures::graftwellLibrary().string(); }
    URL directory(const std::optional<URL>& base) override { return folders_->directory(base); }
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return nullptr; }
    fundix::ResultOperationPtr<URL> unpack(const URL& archive) override { return archiver_.unpack(archive); }
    URL keep(const URL& file, std::string_view name) override { return disk_->keep(file, name); }
    std::optional<URL> keptURL(std::string_view name) const override { return disk_->keptURL(name); }
    URL write(std::string_view name, const std::function<void(const URL&)>& writer) override { return disk_->write(name, writer); }
    std::shared_ptr<void> hold(std::string_view name) override { return disk_->hold(name); }
    // Loopback only: the system's proxy settings are not asked.
    std::shared_ptr<tesselapi::URLSession> diffDownloadSession() override {
        std::lock_guard lock(mutex_);
        if (!session_) {
            tesselapi::SessionConfiguration configuration;
            configuration.useSystemProxy = false;
            session_ = tesselapi::URLSession::make(configuration, {});
        }
        return session_;
    }

private:
    std::shared_ptr<fundix::TemporaryDirectoryContext> folders_;
    fundix::ZipArchiver archiver_;
    std::shared_ptr<fundix::FolderDiskCache> disk_;
    std::shared_ptr<ravelin::Ravelin> repo_;
    std::mutex mutex_;
    std::shared_ptr<tesselapi::URLSession> session_;
};

// The state core's view of that service.
class CoreDiffService final : public TC_DiffManagerProtocol {
public:
    explicit CoreDiffService(std::shared_ptr<marbrel::DiffManager> diffs) : diffs_(std::move(diffs)) {}
    fundix::ResultOperationPtr<tessel::FileInfo> info(const tessel::ResolvedFileRevision& revision,
                                                      const tessel::GitProjectInfo& project) const override {
        return diffs_->info(revision, project);
    }
    fundix::ResultOperationPtr<tessel::FileDiffState> fastDiff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to,
                                                               const tessel::GitProjectInfo& project) const override {
        return diffs_->fastDiff(tessel::ResolvedFileRevision::remote(from), to, project);
    }
    fundix::ResultOperationPtr<tessel::DocumentDiff> diff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to,
                                                          const tessel::GitProjectInfo& project, tessel::DiffPriority priority) const override {
        return diffs_->diff(tessel::ResolvedFileRevision::remote(from), to, project, priority);
    }
    fundix::ResultOperationPtr<tessel::DocumentDiff> diff(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                                          const tessel::RepoFilePtr& remote, const tessel::GitProjectInfo& project,
                                                          tessel::DiffPriority priority) const override {
        return diffs_->diff(tessel::ResolvedFileRevision::remote(base), local, tessel::ResolvedFileRevision::remote(remote), project, priority);
    }
    fundix::ResultOperationPtr<URL> merge(const tessel::DocumentDiff& diff, const std::optional<tessel::SelectionModel>& selection,
                                          const tessel::GitProjectInfo& project) const override {
        return diffs_->merge(diff, selection, project);
    }
    fundix::ResultOperationPtr<URL> migrate(const URL& url) const override { return diffs_->migrate(url); }
    fundix::ResultOperationPtr<URL> restore(const URL& url) const override { return diffs_->restore(url); }

private:
    std::shared_ptr<marbrel::DiffManager> diffs_;
};

// The shared state of the root, lent in place for one action.
template <class View>
const AppState* rootOf(const View& view) {
    const AppState* out = nullptr;
    view.template parent<AppState>().withValue([&](const AppState& s) { out = &s; });
    return out;
}
template <class V, class View>
std::shared_ptr<const V> lent(const View& view, V AppState::*member) {
    const AppState* root = rootOf(view);
    if (!root) return std::make_shared<const V>();
    return std::shared_ptr<const V>(std::shared_ptr<const V>(), &(root->*member));
}

// A file action that reports what happened to a file (as opposed to one that asks for work).
bool isOutcome(const FileAction& action) {
    return action.is<FileAction::fileDownloaded>() || action.is<FileAction::fileUpdated>() || action.is<FileAction::fileRemoved>() ||
           action.is<FileAction::fileActionFailed>() || action.is<FileAction::fileStateUpdated>() ||
           action.is<FileAction::fileStateUpdateNeeded>() || action.is<FileAction::fileProgressUpdated>() ||
           action.is<FileAction::localFilePtrUpdated>();
}
// A file action the file-action reducer runs.
bool isFileWork(const FileAction& action) {
    return action.is<FileAction::chained>() || action.is<FileAction::open>() || action.is<FileAction::reveal>() ||
           action.is<FileAction::cancelDownload>();
}

// The file-state reducer's requests become loader actions; its announcements go out as file actions.
AppAction carryFileStateEffect(FileStateEffect effect) {
    return std::visit(fundix::Overload{
                          [](FileStateEffect::loadFileInfo& e) { return wrap(T::fileInfoAction{FileInfoAction::loadFileInfo{e.id, e.ptr}}); },
                          [](FileStateEffect::cancelFileInfo& e) { return wrap(T::fileInfoAction{FileInfoAction::cancelFileInfo{e.id}}); },
                          [](FileStateEffect::loadDiff& e) { return wrap(T::fastDiffAction{FastDiffAction::loadDiff{e.id, e.from, e.to}}); },
                          [](FileStateEffect::cancelDiff& e) { return wrap(T::fastDiffAction{FastDiffAction::cancelDiffLoading{e.id}}); },
                          [](FileStateEffect::fileStateUpdated& e) {
                              return wrap(T::projectsAction{ProjectsAction::fileAction{e.id, FileAction::fileStateUpdated{e.state}}});
                          },
                      },
                      effect.value);
}

// Applies a folder scan to the branch's records.
void applyScan(const RootView& view, const BranchId& branchId, const UpdateLocalFilesResult& result) {
    auto tessel = view[&AppState::tesselState];
    auto files = tessel[&TesselState::files];
    auto branch = tessel[&TesselState::branches][store::entryOf<Branches>(branchId)].unwrapped();
    if (!branch) return;
    for (const auto& file : result.added) {
        files.set(std::optional(file), file->id());
        (*branch)[store::boxed(&tessel::_Branch::fileIds)].insert(file->id());
    }
    for (const auto& [id, ptr] : result.modified) {
        auto record = files[store::entryOf<Files>(id)].unwrapped();
        if (record) record->modify([&](fundix::Box<tessel::_File>& f) { f.mutate().setLocal(fundix::LocalFileRef::pointer(ptr)); });
    }
    for (const auto& [id, bookmark] : result.removed) {
        auto record = files[store::entryOf<Files>(id)].unwrapped();
        if (!record) continue;
        auto file = record->value();
        if (file->origin() == tessel::RepoFileRef::none()) {
            files.removeValue(id);
            (*branch)[store::boxed(&tessel::_Branch::fileIds)].remove(id);
            continue;
        }
        auto path = file->local().path();
        record->modify([&](fundix::Box<tessel::_File>& f) {
            f.mutate().setLocal(path ? fundix::LocalFileRef::pathOnly(*path, bookmark) : fundix::LocalFileRef::none());
        });
    }
}

// Applies the commits a fetch walked to the branch's records: the branch's head, new records, and the
// origins of the records they changed.
void applyHead(const RootView& view, const BranchId& branchId, const BranchAction::updateHead& head) {
    auto tessel = view[&AppState::tesselState];
    auto files = tessel[&TesselState::files];
    auto branch = tessel[&TesselState::branches][store::entryOf<Branches>(branchId)].unwrapped();
    if (!branch) return;
    (*branch)[store::boxed(&tessel::_Branch::head)].set(head.head);
    for (const auto& [id, file] : head.updatedFiles.added) {
        files.set(std::optional(file), id);
        (*branch)[store::boxed(&tessel::_Branch::fileIds)].insert(id);
    }
    for (const auto& [id, ref] : head.updatedFiles.updated) {
        auto record = files[store::entryOf<Files>(id)].unwrapped();
        if (!record) continue;
        auto file = record->value();
        if (ref.isRemove() && file->local().isEmpty()) {
            files.removeValue(id);
            (*branch)[store::boxed(&tessel::_Branch::fileIds)].remove(id);
            continue;
        }
        tessel::RepoFileRef origin = ref.ptr() ? tessel::RepoFileRef(*ref.ptr()) : tessel::RepoFileRef::none();
        record->modify([&](fundix::Box<tessel::_File>& f) {
            auto& m = f.mutate();
            m.setOrigin(origin);
            m.hasRemoteModifications = head.updatedFiles.modified.contains(id);
        });
    }
}

// The commit items of the rows, from their records and file states.
std::vector<tessel::CommitItem> commitItemsOf(const TesselState& state, const fs::path& folder, const std::vector<SyncItem>& rows) {
    using Item = tessel::CommitItem;
    std::vector<Item> out;
    for (const auto& row : rows) {
        const FileId id = row->id();
        auto file = state.files.find(id);
        auto fileState = state.fileStates.fileStates.find(id);
        if (file == state.files.end() || fileState == state.fileStates.fileStates.end()) continue;
        auto value = fileState->second.value();
        if (!value || !value->local) continue;
        const auto& change = *value->local;
        const auto* local = file->second->local().ptrIfPresent();
        auto url = [&] { return fundix::LocalURLPtr(URL::fileURL((folder / local->path.text()).string())); };
        switch (change.modified()) {
            case tessel::ModificationState::added:
                if (local) out.push_back(Item::Added{id, url(), local->path});
                break;
            case tessel::ModificationState::removed:
                if (auto path = file->second->head.path()) out.push_back(Item::Removed{id, *path});
                break;
            case tessel::ModificationState::modified:
                if (change.renamed()) out.push_back(Item::Renamed{id, change.renamed()->from(), change.renamed()->to()});
                if (local) out.push_back(Item::Modified{id, url(), local->path});
                break;
            case tessel::ModificationState::none:
                if (change.renamed()) out.push_back(Item::Renamed{id, change.renamed()->from(), change.renamed()->to()});
                break;
        }
    }
    return out;
}

template <class Op>
void runToEnd(const Op& op, const char* what) {
    op->run();
    if (!op->waitUntilFinished(kHostWait)) throw fundix::GenericError(std::string(what) + " did not finish");
    if (auto error = op->error()) error->raise();
}

}  // namespace

struct SyncHost::Impl : std::enable_shared_from_this<SyncHost::Impl> {
    using CommitOperationPtr = ProjectSyncReducer::CommitOperation;
    SyncHostOptions options;
    std::shared_ptr<ravelin::Ravelin> ravelin;
    std::shared_ptr<marbrel::DiffManager> appDiffs;
    DiffManagerPtr diffs;
    CheckmarksServicePtr checkmarks;
    std::shared_ptr<LinuxFileManagerService> files;
    fundix::OperationQueuePtr fileQueue = fundix::ResultOperationQueue::make("sync host files");
    fundix::OperationQueuePtr loaderQueue = fundix::ResultOperationQueue::make("sync host loaders");
    fundix::OperationQueuePtr backgroundQueue = fundix::ResultOperationQueue::make("sync host background loaders");
    fundix::OperationQueuePtr commitQueue = fundix::ResultOperationQueue::make("sync host commits");
    fundix::DispatchQueuePtr observerQueue = fundix::DispatchQueue::serial("sync host file states");
    std::shared_ptr<ProjectSyncReducer> projectSync;
    std::shared_ptr<store::RootStore<AppAction>> root;
    std::unique_ptr<FileStateReducerObserver> fileStateObserver;
    // The automatic download (with `options.autoGet` only) and the settings it reads.
    std::unique_ptr<AutoGetReducerObserver> autoGetObserver;
    std::atomic<bool> autoUpdateModified{false};
    std::atomic<bool> autoDeleteRemoved{false};

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t dispatches = 0;
    std::vector<SyncRoutingAction> routings;
    std::vector<BranchHeadAction::removeBranch> removals;
    std::vector<std::string> commits;
    std::vector<URL> unsaved;
    std::atomic<bool> closing{false};

    std::shared_ptr<const tessel::_Project> projectRecord() const {
        auto state = root->state();
        return std::make_shared<const tessel::_Project>(*state.tesselState.projects.at(SyncHost::project()));
    }
    std::shared_ptr<ravelin::RepoRequestService> repo() const { return ravelin->repo(projectRecord()->info()); }

    void build();
    Reducer<AppAction> autoGetReducers();
    void route(const AppAction& action, const RootView& view);
    CommitOperationPtr makeCommit(std::string comment, ProjectId project, std::vector<SyncItem> items);
    void commit(const std::string& comment, const ProjectId& project, const std::vector<SyncItem>& items);
    void dispatch(T action) { root->dispatchAction(wrap(std::move(action))); }
    void dispatchBranch(BranchAction action) {
        dispatch(T::projectsAction{ProjectsAction::projectAction{SyncHost::project(), ProjectAction::branchAction{SyncHost::branch(), std::move(action)}}});
    }
};

void SyncHost::Impl::build() {
    auto tesselOf = [](const auto& view) { return lent(view, &AppState::tesselState); };
    auto projectsOf = [](const auto& view) -> std::shared_ptr<const ProjectRecords> {
        const AppState* root = rootOf(view);
        if (!root) return std::make_shared<const ProjectRecords>();
        return std::shared_ptr<const ProjectRecords>(std::shared_ptr<const ProjectRecords>(), &root->tesselState.projects);
    };

    // The sync screens: the models' map, each project's screen through the core's entry lifter, each
    // row through its lifter.
    std::weak_ptr<Impl> weak = weak_from_this();
    projectSync = ProjectSyncReducer::make(ravelin, diffs, files, nullptr, nullptr, commitQueue,
                                           [weak](std::string comment, ProjectId project, std::vector<SyncItem> items) -> CommitOperationPtr {
                                               auto self = weak.lock();
                                               if (!self) return nullptr;
                                               return self->makeCommit(std::move(comment), std::move(project), std::move(items));
                                           });
    auto projectContext = [weak](const ProjectSyncReducer::View& view) {
        ProjectSyncReducer::Context context;
        context.tesselState = lent(view, &AppState::tesselState);
        context.openAndUnsavedFiles = [weak] {
            auto self = weak.lock();
            if (!self) return std::vector<URL>{};
            std::lock_guard lock(self->mutex);
            return self->unsaved;
        };
        context.isOnline = true;
        return context;
    };
    auto rowContext = [](const SyncItemReducer::View& view) {
        return SyncItemReducer::Context{lent(view, &AppState::tesselState), [] { return false; }, lent(view, &AppState::syncModel)};
    };
    auto rows = SyncItemReducer().reducer(rowContext) ^ SyncItemReducerActionLifter();
    auto screen = Reducer<ProjectSyncAction>(projectSync->reducer(projectContext)) | rows;
    auto screens = Reducer<SyncAction>(SyncReducer().reducer(SyncReducer::siblingOf<AppState>(&AppState::tesselState))) |
                   (screen ^ ProjectSyncActionLifter());
    auto sync = screens ^ Pullback<AppAction, SyncAction>(KeyPath<AppState, SyncModels>(&AppState::syncModel), viaTessel<T::syncAction>());

    auto [headContext, headStore] = BranchHeadReducer::siblingOf<AppState>(&AppState::tesselState);
    auto branchHeads = Reducer<BranchHeadAction>(BranchHeadReducer().get(headContext, headStore)) ^
                       Pullback<AppAction, BranchHeadAction>(KeyPath<AppState, BranchHeadUpdateState>(&AppState::branchHeads),
                                                             viaTessel<T::branchHeadAction>());

    // File records, file actions, file states and their loaders.
    auto records = ((Reducer<FileReducerAction, ProjectsAction>(FileReducer::reducer()) ^ FileReducerActionLifter()) ^ ProjectsActionLifter()) ^
                   app_root::AppTesselLifter();
    FileActionReducer fileActions(ravelin, files, diffs, nullptr, nullptr, fileQueue);
    auto downloads =
        Reducer<FileActionReducerAction, FileActionReducerEffect>(fileActions.get(tesselOf)) ^
        Pullback<AppAction, FileActionReducerAction, AppAction, FileActionReducerEffect>(
            KeyPath<AppState, GetFileModel>(&AppState::downloads),
            store::CasePath<AppAction, FileActionReducerAction>{
                // The reducer dispatches no action of its own kind; its effects come up below.
                [](FileActionReducerAction a) {
                    if (auto* f = a.as<FileActionReducerAction::fileAction>()) return wrap(T::projectsAction{ProjectsAction::fileAction{f->id, f->action}});
                    if (auto* c = a.as<FileActionReducerAction::cancelGetBranchFiles>()) return wrap(T::cancelGetBranchFiles{c->branch});
                    return wrap(T::started{});
                },
                [](const AppAction& a) -> std::optional<FileActionReducerAction> {
                    auto* t = a.as<AppAction::tesselAction>();
                    if (!t) return std::nullopt;
                    if (auto* p = t->action.as<T::projectsAction>())
                        if (auto* f = p->action.as<ProjectsAction::fileAction>(); f && isFileWork(f->action))
                            return FileActionReducerAction(FileActionReducerAction::fileAction{f->id, f->action});
                    if (auto* c = t->action.as<T::cancelGetBranchFiles>()) return FileActionReducerAction(FileActionReducerAction::cancelGetBranchFiles{c->id});
                    return std::nullopt;
                }},
            store::CasePath<AppAction, FileActionReducerEffect>{
                [](FileActionReducerEffect e) { return wrap(T::projectsAction{ProjectsAction::fileAction{e.fileId(), e.fileAction()}}); },
                [](const AppAction&) -> std::optional<FileActionReducerEffect> { return std::nullopt; }});
    auto fileStates = Reducer<FileStateAction, FileStateEffect>(FileStateReducer::get(4, 600, FileStateReducer::parentContext())) ^
                      Pullback<AppAction, FileStateAction, AppAction, FileStateEffect>(
                          KeyPath<AppState, TesselState>(&AppState::tesselState) + &TesselState::fileStates, viaTessel<T::fileStateAction>(),
                          store::CasePath<AppAction, FileStateEffect>{carryFileStateEffect,
                                                                      [](const AppAction&) -> std::optional<FileStateEffect> { return std::nullopt; }});
    auto fast = Reducer<FastDiffAction>(FastDiffReducer(diffs, loaderQueue).get(tesselOf)) ^
                Pullback<AppAction, FastDiffAction>(KeyPath<AppState, FastDiffModel>(&AppState::fastDiffState), viaTessel<T::fastDiffAction>());
    auto info = Reducer<FileInfoAction>(FileInfoReducer(diffs, loaderQueue).get(tesselOf)) ^
                Pullback<AppAction, FileInfoAction>(KeyPath<AppState, FileInfoState>(&AppState::fileInfoState), viaTessel<T::fileInfoAction>());
    auto twoWay = Reducer<DiffAction>(DiffReducer(diffs, loaderQueue, backgroundQueue).get(projectsOf)) ^
                  Pullback<AppAction, DiffAction>(KeyPath<AppState, DiffModel>(&AppState::diffState), viaTessel<T::diffAction>());
    auto threeWay = Reducer<ThreeWayDiffAction>(ThreeWayDiffReducer(diffs, loaderQueue, backgroundQueue).get(projectsOf)) ^
                    Pullback<AppAction, ThreeWayDiffAction>(KeyPath<AppState, ThreeWayDiffModel>(&AppState::threeWayDiffState),
                                                            viaTessel<T::threeWayDiffAction>());

    auto checkmarksReducer = std::make_shared<CheckmarksReducer>(files, checkmarks, loaderQueue);
    auto decisions = Reducer<CheckmarksAction>([checkmarksReducer](const CheckmarksAction& a, CheckmarksReducer::View v) { checkmarksReducer->reduce(a, v); }) ^
                     Pullback<AppAction, CheckmarksAction>(KeyPath<AppState, CheckmarksModel>(&AppState::checkmarksState),
                                                           viaTessel<T::checkmarksAction>());

    auto host = Reducer<AppAction>([weak](const AppAction& a, RootView view) {
        if (auto self = weak.lock()) self->route(a, view);
    });
    auto all = host | records | fileStates | fast | info | twoWay | threeWay | decisions | downloads | branchHeads | sync;
    if (options.autoGet) all = all | autoGetReducers();

    AppState initial;
    file_action_repo_fixture::putProject(initial.tesselState, options.projectFolder, {}, fundix::SHA(), std::nullopt);
    if (options.autoGet) {
        // Never fetched yet; the listing's date is what `fetched` must name to be recorded.
        auto& project = initial.tesselState.projects.at(SyncHost::project()).mutate();
        project.lastFetch = std::nullopt;
        project.updatedAt = fundix::RoundedDate::fromSeconds(1700000000);
    }
    root = store::RootStore<AppAction>::make(std::move(initial), [weak, all](const AppAction& a, RootView view) {
        auto self = weak.lock();
        if (!self || self->closing) return;
        all(a, view);
        std::lock_guard lock(self->mutex);
        ++self->dispatches;
        self->changed.notify_all();
    });
    fileStateObserver = std::make_unique<FileStateReducerObserver>(store::Store<TesselState>(root, store::StorePath().appending(
                                                                                                  KeyPath<AppState, TesselState>(&AppState::tesselState).components())),
                                                                   observerQueue);
    if (options.autoGet) {
        autoUpdateModified = options.autoGet->autoUpdateModified;
        autoDeleteRemoved = options.autoGet->autoDeleteRemoved;
        auto tessel = store::Store<TesselState>(root, store::StorePath().appending(KeyPath<AppState, TesselState>(&AppState::tesselState).components()));
        auto models = store::Store<SyncModels>(root, store::StorePath().appending(KeyPath<AppState, SyncModels>(&AppState::syncModel).components()));
        autoGetObserver = std::make_unique<AutoGetReducerObserver>(tessel, models, [weak](const AutoGetReducerAction& action) {
            auto self = weak.lock();
            if (self && !self->closing) self->dispatch(T::autoGetAction{action});
        });
    }
}

// The automatic download's reducer on `autoGet` (its `get` becomes the screen's download, not asked
// for by the user), and the project action that records a fetch.
Reducer<AppAction> SyncHost::Impl::autoGetReducers() {
    std::weak_ptr<Impl> weak = weak_from_this();
    auto context = [weak](const AutoGetView& view) {
        const AppState* root = rootOf(view);
        auto self = weak.lock();
        if (!root || !self) return AutoGetContext{TesselState{}, [] { return false; }, [] { return false; }, SyncModels{}, std::nullopt};
        return AutoGetContext{root->tesselState, [self] { return self->autoUpdateModified.load(); },
                              [self] { return self->autoDeleteRemoved.load(); }, root->syncModel, root->downloads};
    };
    auto effect = [](AutoGetEffect e) {
        if (auto* get = e.as<AutoGetEffect::get>())
            return wrap(T::syncAction{SyncAction::projectSyncAction{get->projectId, P::download{get->ids, false}}});
        return wrap(T::autoGetAction{e.as<AutoGetEffect::autoGetAction>()->action});
    };
    auto reducer = Reducer<AutoGetReducerAction, AutoGetEffect>(AutoGetReducer(context)) ^
                   Pullback<AppAction, AutoGetReducerAction, AppAction, AutoGetEffect>(
                       KeyPath<AppState, AutoGetState>(&AppState::autoGet), viaTessel<T::autoGetAction>(),
                       store::CasePath<AppAction, AutoGetEffect>{effect, [](const AppAction&) -> std::optional<AutoGetEffect> { return std::nullopt; }});
    auto projects = Reducer<ProjectAction>(ProjectActionReducer());
    auto fetched = Reducer<ProjectAction>([projects](const ProjectAction& a, store::DispatchingMutatingStore<fundix::Box<tessel::_Project>, ProjectAction> view) {
                       if (a.is<ProjectAction::fetched>()) projects(a, std::move(view));
                   }) ^
                   ProjectActionLifter() ^ app_root::AppTesselLifter();
    return reducer | fetched;
}

// What the host routes between the core's reducers, and what it keeps.
void SyncHost::Impl::route(const AppAction& a, const RootView& view) {
    auto* wrapped = a.as<AppAction::tesselAction>();
    if (!wrapped) return;
    const T& action = wrapped->action;
    auto send = [&](T next) { view.dispatch(EffectDispatchMethod::inCurrentScope(), wrap(std::move(next))); };
    auto projectOf = [&](const FileId& id) -> std::optional<ProjectId> {
        std::optional<ProjectId> out;
        view[&AppState::tesselState].withValue([&](const TesselState& state) {
            if (auto project = projectOfFile(state, id)) out = (*project)->id();
        });
        return out;
    };
    auto toScreen = [&](const FileId& id, P screenAction) {
        if (auto project = projectOf(id)) send(T::syncAction{SyncAction::projectSyncAction{*project, std::move(screenAction)}});
    };

    if (auto* s = action.as<T::syncAction>()) {
        auto* p = s->action.as<SyncAction::projectSyncAction>();
        if (!p) return;
        if (auto* f = p->action.as<P::fileAction>(); f && !isOutcome(f->action)) {
            send(T::projectsAction{ProjectsAction::fileAction{f->id, f->action}});
        } else if (auto* d = p->action.as<P::diffAction>(); d && (d->action.is<DiffAction::diff>() || d->action.is<DiffAction::cancel>())) {
            send(T::diffAction{d->action});
        } else if (auto* d3 = p->action.as<P::threeWayDiffAction>();
                   d3 && (d3->action.is<ThreeWayDiffAction::diff>() || d3->action.is<ThreeWayDiffAction::cancel>())) {
            send(T::threeWayDiffAction{d3->action});
        } else if (auto* c = p->action.as<P::checkmarksAction>(); c && c->action.is<CheckmarksAction::resolve>()) {
            send(T::checkmarksAction{c->action});
        } else if (auto* r = p->action.as<P::routing>()) {
            std::lock_guard lock(mutex);
            routings.push_back(r->action.get());
        }
    } else if (auto* ps = action.as<T::projectsAction>()) {
        if (auto* f = ps->action.as<ProjectsAction::fileAction>(); f && isOutcome(f->action)) {
            toScreen(f->id, P::fileAction{f->id, f->action});
        } else if (auto* pa = ps->action.as<ProjectsAction::projectAction>()) {
            if (auto* b = pa->action.as<ProjectAction::branchAction>()) {
                if (auto* scan = b->action.as<BranchAction::updateLocalFiles>()) applyScan(view, b->id, scan->result);
                if (auto* head = b->action.as<BranchAction::updateHead>()) applyHead(view, b->id, *head);
                send(T::branchHeadAction{BranchHeadAction::branchAction{pa->id, b->id, b->action}});
                send(T::syncAction{SyncAction::projectSyncAction{pa->id, P::branchAction{b->id, b->action}}});
            } else {
                send(T::syncAction{SyncAction::projectAction{pa->id, pa->action}});
            }
        }
    } else if (auto* fast = action.as<T::fastDiffAction>()) {
        if (fast->action.isStale()) return;
        if (auto* r = fast->action.as<FastDiffAction::diffLoaded>()) send(T::fileStateAction{FileStateAction::diffLoaded{r->id, r->from, r->to, r->state}});
        if (auto* r = fast->action.as<FastDiffAction::diffLoadingFailed>())
            send(T::fileStateAction{FileStateAction::diffLoadingFailed{r->id, r->from, r->to, r->error}});
    } else if (auto* info = action.as<T::fileInfoAction>()) {
        if (info->action.isStale()) return;
        if (auto* r = info->action.as<FileInfoAction::fileInfoLoaded>()) send(T::fileStateAction{FileStateAction::fileInfoLoaded{r->id, r->ptr, r->info}});
        if (auto* r = info->action.as<FileInfoAction::fileInfoLoadingFailed>())
            send(T::fileStateAction{FileStateAction::fileInfoLoadingFailed{r->id, r->ptr, r->error}});
    } else if (auto* diff = action.as<T::diffAction>()) {
        if (diff->action.isStale()) return;
        if (auto* r = diff->action.as<DiffAction::diffLoaded>()) toScreen(r->id, P::diffAction{diff->action});
        if (auto* r = diff->action.as<DiffAction::diffLoadingFailed>()) toScreen(r->id, P::diffAction{diff->action});
    } else if (auto* three = action.as<T::threeWayDiffAction>()) {
        if (three->action.isStale()) return;
        if (auto* r = three->action.as<ThreeWayDiffAction::diffLoaded>()) toScreen(r->id, P::threeWayDiffAction{three->action});
        if (auto* r = three->action.as<ThreeWayDiffAction::diffLoadingFailed>()) toScreen(r->id, P::threeWayDiffAction{three->action});
    } else if (auto* decision = action.as<T::checkmarksAction>()) {
        if (decision->action.isStale()) return;
        if (auto* r = decision->action.as<CheckmarksAction::resolved>()) toScreen(r->id, P::checkmarksAction{decision->action});
        if (auto* r = decision->action.as<CheckmarksAction::resolveFailed>()) toScreen(r->id, P::checkmarksAction{decision->action});
    } else if (auto* head = action.as<T::branchHeadAction>()) {
        if (auto* remove = head->action.as<BranchHeadAction::removeBranch>()) {
            std::lock_guard lock(mutex);
            removals.push_back(*remove);
        }
    }
}

SyncHost::Impl::CommitOperationPtr SyncHost::Impl::makeCommit(std::string comment, ProjectId project, std::vector<SyncItem> items) {
    std::weak_ptr<Impl> weak = weak_from_this();
    return fundix::BlockResultOperation<fundix::Unit>::make("commit", [weak, comment = std::move(comment), project = std::move(project),
                                                                        items = std::move(items)] {
        auto self = weak.lock();
        if (!self) throw fundix::GenericError("the host is gone");
        self->commit(comment, project, items);
        return fundix::Unit{};
    });
}

// Writes the rows' commit items as one commit on the branch's head, pushes it, brings the records and
// the branch to it, then tells the screen.
void SyncHost::Impl::commit(const std::string& comment, const ProjectId& project, const std::vector<SyncItem>& rows) {
    const AppState state = root->state();
    const auto& tessel = state.tesselState;
    const auto& record = tessel.projects.at(project);
    const BranchId branchId = *record->branch.id();
    const auto& branchRecord = tessel.branches.at(branchId);
    auto items = commitItemsOf(tessel, options.projectFolder, rows);
    if (items.empty()) throw fundix::GenericError("nothing to commit");
    // The repository keeps a document as the folder of its archive's entries.
    fundix::ZipArchiver unpacker(std::make_shared<fundix::TemporaryDirectoryContext>(options.work / "unpacked"));
    auto unpacked = [&](const tessel::CommitItemPtr& ptr) -> tessel::CommitItemPtr {
        const auto* local = std::get_if<fundix::LocalURLPtr>(&ptr);
        if (!local) return ptr;
        auto op = unpacker.unpack(local->url);
        runToEnd(op, "the unpacking");
        return fundix::LocalURLPtr(op->getResult());
    };
    for (auto& item : items) {
        if (auto* added = std::get_if<tessel::CommitItem::Added>(&item.value())) item = tessel::CommitItem::Added{added->fileId, unpacked(added->ptr), added->path};
        else if (auto* modified = std::get_if<tessel::CommitItem::Modified>(&item.value()))
            item = tessel::CommitItem::Modified{modified->fileId, unpacked(modified->ptr), modified->path, modified->includeInTrailers};
    }
    auto service = ravelin->repo(record->info());
    std::optional<std::vector<fundix::SHA>> parents;
    if (!branchRecord->head.rawValue.empty()) parents = std::vector<fundix::SHA>{branchRecord->head};
    auto put = service->put(items, "master", parents, options.authorName, options.authorEmail, comment);
    runToEnd(put, "the commit");
    const tessel::Commit made = put->getResult();
    auto push = service->push({tessel::RemoteRefItem::push(made.hash, tessel::RefName::branch("master"), false)});
    runToEnd(push, "the push");
    {
        std::lock_guard lock(mutex);
        commits.push_back(made.hash.rawValue);
    }

    // The records of the committed documents now stand at the commit.
    for (const auto& item : items) {
        const FileId id = item.fileId();
        if (std::holds_alternative<tessel::CommitItem::Removed>(item.value())) {
            dispatchBranch(BranchAction::removeFile{id});
            continue;
        }
        auto file = tessel.files.find(id);
        if (file == tessel.files.end() || !file->second->local().ptrIfPresent()) continue;
        const auto& local = *file->second->local().ptrIfPresent();
        const tessel::RepoFilePtr at{local.path, made.hash, std::nullopt, std::nullopt};
        dispatch(T::projectsAction{ProjectsAction::fileAction{id, FileAction::update{file->second->local(), at, at, false}}});
    }
    dispatchBranch(BranchAction::updateHead{made.hash, FindModifiedFilesResult(), false});
    dispatch(T::branchHeadAction{BranchHeadAction::branchAction{project, branchId, BranchAction::setOrigin{made, false}}});
    dispatch(T::syncAction{SyncAction::projectSyncAction{project, P::branchAction{branchId, BranchAction::uploaded{UploadedCommitItems(items.begin(), items.end())}}}});
}

fundix::ResultOperationPtr<fundix::Unit> SyncHost::mergeCommit(MergeBranchReducer::MergeCommitInput input) const {
    return mergeCommitOperation(impl_->ravelin, impl_->projectRecord()->info(), std::move(input),
                                MergeCommitAuthor{impl_->options.authorName, impl_->options.authorEmail});
}

tessel::ProjectId SyncHost::project() { return ProjectId("P"); }
tessel::BranchId SyncHost::branch() { return BranchId("B"); }

SyncHost::SyncHost(SyncHostOptions options) : impl_(std::make_shared<Impl>()) {
    fs::create_directories(options.projectFolder);
    fs::create_directories(options.work);
    impl_->options = options;
    impl_->ravelin = file_action_repo_fixture::repoManager(options.work, options.origin);
    auto diffContext = std::make_shared<HostDiffContext>(options.work / "diffs", impl_->ravelin);
    impl_->appDiffs = std::make_shared<marbrel::DiffManager>(diffContext);
    impl_->checkmarks = std::make_shared<marbrel::CheckmarksService>(diffContext);
    impl_->diffs = options.diffService ? options.diffService : std::make_shared<CoreDiffService>(impl_->appDiffs);
    LinuxFileManagerService::Options fileOptions;
    fileOptions.cacheFolder = options.work / "app-cache";
    fileOptions.opener.open = [](const URL&) {};
    fileOptions.opener.reveal = [](const URL&) {};
    impl_->files = std::make_shared<LinuxFileManagerService>(fileOptions);
    impl_->build();
}

SyncHost::~SyncHost() {
    settle(std::chrono::seconds(60));
    impl_->autoGetObserver.reset();
    impl_->fileStateObserver.reset();
    impl_->closing = true;
    for (const auto& queue : {impl_->commitQueue, impl_->fileQueue, impl_->loaderQueue, impl_->backgroundQueue})
        queue->waitUntilAllFinished(std::chrono::seconds(60));
    impl_->observerQueue->sync([] {});
    impl_->root->dispatchQueue()->sync([] {});
}

std::shared_ptr<store::RootStore<AppAction>> SyncHost::store() const { return impl_->root; }
AppState SyncHost::state() const { return impl_->root->state(); }
void SyncHost::send(TesselAction action) { impl_->dispatch(std::move(action)); }
void SyncHost::sync(ProjectSyncAction action) { send(T::syncAction{SyncAction::projectSyncAction{project(), std::move(action)}}); }
void SyncHost::view(SyncViewAction action) { sync(P::syncViewAction{std::move(action)}); }

bool SyncHost::fetch() {
    try {
        auto service = impl_->repo();
        runToEnd(service->fetch(), "the fetch");
        const auto remoteHead = testsupport::git(repositoryFolder(), "for-each-ref '--format=%(objectname)' 'refs/remotes/*/master'");
        const fundix::SHA to(remoteHead.substr(0, remoteHead.find('\n')));
        if (to.rawValue.empty()) return false;
        const AppState state = impl_->root->state();
        const auto& branchRecord = state.tesselState.branches.at(branch());
        std::optional<fundix::SHA> from;
        if (!branchRecord->head.rawValue.empty()) from = branchRecord->head;
        if (from && *from == to) return true;
        auto changes = service->getChangeSet(from, to, tessel::FilePathFilter({tessel::FSOType::folder}, R"(^(.*\.sketch)/.*$)"), std::nullopt);
        runToEnd(changes, "the change set");
        const auto commits = changes->getResult();
        // The branch's documents in the repository before the new commits, by path.
        FileMap current;
        for (const auto& id : branchRecord->fileIds) {
            auto file = state.tesselState.files.find(id);
            if (file == state.tesselState.files.end()) continue;
            if (auto path = file->second->origin().path()) current.emplace(*path, id);
        }
        auto walked = findModifiedFiles(commits, current, branch(), nullptr, nullptr);
        impl_->dispatchBranch(BranchAction::updateHead{to, std::move(walked), false});
        if (!commits.empty()) impl_->dispatchBranch(BranchAction::setOrigin{commits.front().commit, false});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool SyncHost::scan() {
    const AppState state = impl_->root->state();
    const auto& branchRecord = state.tesselState.branches.at(branch());
    UpdateLocalFilesOperation::FilesState current;
    for (const auto& id : branchRecord->fileIds) {
        auto file = state.tesselState.files.find(id);
        if (file == state.tesselState.files.end()) continue;
        const auto& local = file->second->local();
        if (const auto* ptr = local.ptrIfPresent()) {
            current.local.emplace(ptr->path, id);
            current.localPointers.emplace(id, *ptr);
            if (file->second->origin() == tessel::RepoFileRef::none()) current.locallyAdded.insert(id);
        } else if (!local.isEmpty()) {
            current.removed.emplace_back(id, local.bookmark().value_or(fundix::FileBookmark()));
        } else if (auto path = file->second->origin().path()) {
            current.remote.emplace(*path, id);
        }
    }
    auto op = UpdateLocalFilesOperation::make(URL::fileURL(impl_->options.projectFolder.string(), true), branch(), std::move(current), impl_->files, {});
    op->run();
    if (!op->waitUntilFinished(kHostWait) || !op->succeeded()) return false;
    impl_->dispatchBranch(BranchAction::updateLocalFiles{op->getResult()});
    return true;
}

bool SyncHost::waitUntil(const std::function<bool(const AppState&)>& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(impl_->mutex);
            seen = impl_->dispatches;
        }
        if (done(state())) return true;
        std::unique_lock lock(impl_->mutex);
        // Woken by the next dispatch; a short bound covers state changes made without one.
        impl_->changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)),
                                  [&] { return impl_->dispatches != seen; });
        if (std::chrono::steady_clock::now() >= deadline) return done(state());
    }
}

bool SyncHost::settle(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Work feeds work (a load's result starts another load): go round until a round finds all idle.
    for (int round = 0; round < 50; ++round) {
        std::uint64_t before = 0;
        {
            std::lock_guard lock(impl_->mutex);
            before = impl_->dispatches;
        }
        for (const auto& queue : {impl_->commitQueue, impl_->fileQueue, impl_->loaderQueue, impl_->backgroundQueue}) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !queue->waitUntilAllFinished(left)) return false;
        }
        impl_->observerQueue->sync([] {});
        impl_->root->dispatchQueue()->sync([] {});
        std::lock_guard lock(impl_->mutex);
        if (impl_->dispatches == before) return true;
    }
    return false;
}

std::vector<SyncRoutingAction> SyncHost::routings() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->routings;
}

bool SyncHost::press(std::size_t routing, std::size_t button) {
    std::optional<std::optional<ProjectSyncAction>> chosen;
    {
        std::lock_guard lock(impl_->mutex);
        if (routing >= impl_->routings.size()) return false;
        const auto& request = impl_->routings[routing];
        const std::optional<SyncDialogButtons>* buttons = nullptr;
        if (auto* d = request.as<SyncRoutingAction::dialog>()) buttons = &d->buttons;
        if (auto* e = request.as<SyncRoutingAction::displayError>()) buttons = &e->buttons;
        if (!buttons || !*buttons || button >= (*buttons)->size()) return false;
        chosen = (**buttons)[button].second;
    }
    if (*chosen) sync(**chosen);
    return true;
}

std::vector<BranchHeadAction::removeBranch> SyncHost::removedBranches() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->removals;
}

std::vector<std::string> SyncHost::commits() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->commits;
}

void SyncHost::setOpenAndUnsavedFiles(std::vector<URL> urls) {
    std::lock_guard lock(impl_->mutex);
    impl_->unsaved = std::move(urls);
}

void SyncHost::setAutoGetSettings(SyncHostOptions::AutoGet settings) {
    impl_->autoUpdateModified = settings.autoUpdateModified;
    impl_->autoDeleteRemoved = settings.autoDeleteRemoved;
    if (impl_->autoGetObserver) impl_->autoGetObserver->settingsDidUpdate();
}

void SyncHost::markFetched() {
    auto updatedAt = state().tesselState.projects.at(project())->updatedAt;
    if (updatedAt) send(T::projectsAction{ProjectsAction::projectAction{project(), ProjectAction::fetched{updatedAt->date()}}});
}

std::shared_ptr<ravelin::Ravelin> SyncHost::repositoryManager() const { return impl_->ravelin; }
std::filesystem::path SyncHost::repositoryFolder() const { return impl_->ravelin->homeDir / impl_->repo()->repoName(); }
const std::filesystem::path& SyncHost::projectFolder() const { return impl_->options.projectFolder; }

std::optional<ProjectSyncModel> SyncHost::model() const {
    auto models = state().syncModel;
    auto it = models.find(project());
    if (it == models.end()) return std::nullopt;
    return it->second;
}

std::optional<SyncItemState> rowState(const AppState& state, const FileId& id) {
    auto model = state.syncModel.find(SyncHost::project());
    if (model == state.syncModel.end()) return std::nullopt;
    auto row = model->second->items.find(id);
    if (row == model->second->items.end()) return std::nullopt;
    return row->second->state;
}

std::optional<SyncItemSection> rowSection(const AppState& state, const FileId& id) {
    auto model = state.syncModel.find(SyncHost::project());
    if (model == state.syncModel.end()) return std::nullopt;
    auto row = model->second->items.find(id);
    if (row == model->second->items.end()) return std::nullopt;
    return row->second->section;
}

std::optional<FileId> fileAt(const AppState& state, const std::string& path) {
    for (const auto& [id, file] : state.tesselState.files) {
        auto local = file->local().path();
        if ((local && local->text() == path) || (!local && file->path() && file->path()->text() == path)) return id;
    }
    return std::nullopt;
}

}  // namespace sync_host
