// The composition of the application root: services, reducers on their fields, observers, and the
// host's lifecycle and waits.
#include "HostImpl.h"

#include <thread>

#include <fundix/Assert.h>
#include <fundix/Log.h>
#include <fundix/Overload.h>
#include <marbrel/Config.h>
#include <marbrel/TesselActionLifter.h>
#include <marbrel/TesselModelLegacyCoordinator.h>
#include <ravelin/Ravelin.h>
#include <store/KeyPath.h>
#include <tesselapi/API.h>
#include <tesselcore/Loaders/CheckmarksReducer.h>
#include <tesselcore/Folders/FSEventReducer.h>
#include <tesselcore/FileActions/FileActionReducer.h>
#include <tesselcore/FileReducer.h>
#include <tesselcore/FileState/FileStateReducer.h>
#include <tesselcore/Ghosts/GhostFileReducer.h>
#include <tesselcore/Loaders/LoaderReducers.h>
#include <tesselcore/LogInAction.h>
#include <tesselcore/Merge/MergeBranchItemReducer.h>
#include <tesselcore/Merge/MergeLifters.h>
#include <tesselcore/Loaders/PreviewReducer.h>
#include <tesselcore/ProjectActionReducer.h>
#include <tesselcore/Sync/ProjectSyncActionLifter.h>
#include <tesselcore/ProjectsActionReducer.h>
#include <tesselcore/Sync/SyncItemReducer.h>
#include <tesselcore/Sync/SyncItemReducerActionLifter.h>
#include <tesselcore/Sync/SyncReducer.h>
#include <tesselcore/UserAction.h>
#include <tesselmodel/Proxy.h>
#include <tesselmodel/FilePathFilter.h>

#include "tesselhost/StateFile.h"
#include "GitCredentials.h"
#include <ravelin/GitNetworkOperation.h>
#include <tesselapi/ProviderTokens.h>
#include <tesselmodel/Token.h>

namespace tesselhost {

namespace fs = std::filesystem;
using namespace tesselcore;
using marbrel::AppAction;
using marbrel::AppState;
using store::KeyPath;
using store::Pullback;
using store::Reducer;
using tessel::TesselState;
using T = TesselAction;

namespace {

// A case of the core's action inside the application's action.
template <class Case>
auto via() {
    // The path is built from the inner one: an application action is opened to its core action,
    // and that to the wanted case. `Child` is deduced from what the inner path extracts, so naming
    // the case is enough. The third function gives a pointer into the action, null for another
    // kind, which spares a copy of the payload.
    auto inner = store::casePath<TesselAction, Case>();
    using Child = std::remove_cvref_t<decltype(*inner.extract(std::declval<TesselAction>()))>;
    return store::CasePath<AppAction, Child>{[inner](Child c) { return wrap(inner.embed(std::move(c))); },
                                             [inner](const AppAction& a) -> std::optional<Child> {
                                                 if (auto* t = a.as<AppAction::tesselAction>()) return inner.extract(t->action);
                                                 return std::nullopt;
                                             },
                                             [inner](const AppAction& a) -> const Child* {
                                                 auto* t = a.as<AppAction::tesselAction>();
                                                 return t ? inner.view(t->action) : nullptr;
                                             }};
}

// An effect path whose effects all become application actions; nothing is extracted back.
template <class Effect, class F>
store::CasePath<AppAction, Effect> effectsAs(F embed) {
    // Extraction answers none for any action, so the path works in one direction only and an
    // application action is never taken for one of these effects.
    return store::CasePath<AppAction, Effect>{std::move(embed), [](const AppAction&) -> std::optional<Effect> { return std::nullopt; }};
}

// The shared state of the root, lent in place for one action.
template <class View>
const AppState* rootOf(const View& view) {
    // The pointer leaves the callback that produced it, so it holds only while the state is kept
    // in place for the action being reduced. Do not store it or hand it to an operation that runs
    // later. It stays null when the callback is not called.
    const AppState* out = nullptr;
    view.template parent<AppState>().withValue([&](const AppState& s) { out = &s; });
    return out;
}
template <class V, class View>
std::shared_ptr<const V> lent(const View& view, V AppState::*member) {
    // With a root, the result is a pointer with an empty owner: it is not null, but it owns
    // nothing, and copying it does not lengthen the life of the state. Without a root an owned
    // default value is given, so callers need not check for null.
    const AppState* root = rootOf(view);
    if (!root) return std::make_shared<const V>();
    return std::shared_ptr<const V>(std::shared_ptr<const V>(), &(root->*member));
}

// What the repository keeps of a document: the folder of its archive's entries.
const tessel::FilePathFilter& documentFolders() {
    // The pattern captures the path up to the document's folder: for "a/Home.sketch/pages/1.json"
    // the group is "a/Home.sketch". A path with no entry below a ".sketch" folder does not match.
    // The filter is built once and handed out by reference.
    static const tessel::FilePathFilter filter({tessel::FSOType::folder}, R"(^(.*\.sketch)/.*$)");
    return filter;
}

// Records the repository folder that the repository manager chose for a project.
class RepositoryNames final : public ravelin::RavelinDelegate {
public:
    // The host owns this delegate and the repository manager that is given it, so a strong hold on
    // the host here would be a cycle that keeps them all alive.
    explicit RepositoryNames(std::weak_ptr<Host::Impl> host) : host_(std::move(host)) {}
    void repoCreated(const std::string& name, const std::string& projectId) override {
        if (auto host = host_.lock())
            host->dispatch(T::projectsAction{ProjectsAction::projectAction{tessel::ProjectId(projectId), ProjectAction::setRepoName{name}}});
    }

private:
    std::weak_ptr<Host::Impl> host_;
};

// The git remote of a project as the web service lists it. The address becomes a git remote, and git
// would also run "ext::" remotes or read "file:" ones: http(s) only, and a file URL only from a
// service on this machine (a local deployment or the stand-in of the tests and the demo).
fundix::URL remoteOf(const tesselapi::JSONObject& project, const fundix::URL& service) {
    // A missing address, one that is not text, one that does not parse and one with a refused
    // scheme all fall through to the single throw at the end. An "ssh" address is refused whatever
    // the service's host; a "file" address passes only when that host is one of the three loopback
    // names below.
    auto address = project.find("httpUrl");
    if (address != project.end() && address->is_string()) {
        if (auto url = fundix::URL::parse(address->get<std::string>())) {
            if ((url->scheme() == "http" || url->scheme() == "https") && !url->host().empty()) return *url;
            const bool local = service.host() == "127.0.0.1" || service.host() == "localhost" || service.host() == "[::1]";
            if (url->scheme() == "file" && local) return *url;
        }
    }
    throw HostError("The web service gives no usable repository address for the project");
}

// The automatic download keeps no state of its own: its slice is one empty value that nothing writes.
const AutoGetState& noAutoGetState(const AppState&) {
    // The key path of the automatic download needs something to refer to, so a static value stands
    // in for a field of the state. The function below needs its own one because it hands out a
    // mutable reference.
    static const AutoGetState empty;
    return empty;
}
AutoGetState& noAutoGetStateMutable(AppState&) {
    static AutoGetState empty;
    return empty;
}

// What the file-action reducer takes: the work it is asked for, and the outcomes of its own jobs,
// which end the job's entry and have a document that a job replaced reloaded in the editor.
bool isFileWork(const FileAction& action) {
    // The filter in front of the file-action reducer: `loaderReducers` lets a file action through
    // to the downloads only if it is listed here. An action such as `setLocal` or
    // `fileStateUpdated` goes to the records and not to that reducer. A new kind of file work must
    // be added to the list, or the reducer will not hear of it.
    return action.is<FileAction::chained>() || action.is<FileAction::open>() || action.is<FileAction::reveal>() ||
           action.is<FileAction::cancelDownload>() || action.is<FileAction::fileDownloaded>() || action.is<FileAction::fileUpdated>() ||
           action.is<FileAction::fileProgressUpdated>() || action.is<FileAction::fileActionFailed>() || action.is<FileAction::fileRemoved>();
}

// The file-state reducer's requests become loader actions; its announcements go out as file actions.
AppAction carryFileStateEffect(FileStateEffect effect) {
    // The visitor has no catch-all, so an effect added without a translation here fails to compile
    // instead of being lost.
    return std::visit(fundix::Overload{
                          [](FileStateEffect::loadFileInfo& e) { return wrap(T::fileInfoAction{FileInfoAction::loadFileInfo{e.id, e.ptr}}); },
                          [](FileStateEffect::cancelFileInfo& e) { return wrap(T::fileInfoAction{FileInfoAction::cancelFileInfo{e.id}}); },
                          [](FileStateEffect::loadDiff& e) { return wrap(T::fastDiffAction{FastDiffAction::loadDiff{e.id, e.from, e.to}}); },
                          [](FileStateEffect::cancelDiff& e) { return wrap(T::fastDiffAction{FastDiffAction::cancelDiffLoading{e.id}}); },
                          [](FileStateEffect::fileStateUpdated& e) {
                              return wrap(T::projectsAction{ProjectsAction::fileAction{e.id, FileAction::fileStateUpdated{e.state}}});
                          },
                          [](FileStateEffect::holdsOrigin& e) {
                              // Recorded as the download would have: the head becomes the remote revision.
                              return wrap(T::projectsAction{ProjectsAction::fileAction{e.id, FileAction::setLocal{fundix::LocalFileRef::pointer(e.local)}}});
                          },
                      },
                      effect.value);
}

// The folder-event reducer's effects: its own two come back to it, the others go to the project and
// the file records.
AppAction carryFolderEffect(FSEventEffect effect) {
    // The order of the tests carries the last line: when the effect is neither one of the
    // reducer's own nor a project action, it is taken to be a file action and dereferenced without
    // a check. A further kind of effect needs its own branch before that.
    if (auto back = effect.asAction()) return wrap(T::fsEventAction{std::move(*back)});
    if (auto* p = effect.as<FSEventEffect::projectAction>()) return wrap(T::projectsAction{ProjectsAction::projectAction{p->id, p->action}});
    const auto& f = *effect.as<FSEventEffect::fileAction>();
    return wrap(T::projectsAction{ProjectsAction::fileAction{f.id, f.action}});
}

// What the sign-in reducer reports: a sign-in for everyone who follows it, a known account's new
// details for its record, and a sign-out, after which the host shows the sign-in again.
TesselAction carryLogInEffect(LogInEffect effect) {
    // The sign-out is what remains after the two tests, so any effect that is not a sign-in or an
    // account update is carried as one. It travels as a ghost-file action.
    if (auto* in = effect.as<LogInEffect::loggedIn>()) return T::logInAction{LogInAction::loggedIn{in->id}};
    if (auto* account = effect.as<LogInEffect::updateAccount>())
        return T::userAction{account->account.id, UserAction::updateAccount{account->account}};
    return T::ghostFileAction{GhostFileAction::loggedOut{}};
}

// The ghost-file reducer's effects: its own come back to it, the rest become the file work they ask for.
AppAction carryGhostEffect(GhostFileEffect effect) {
    // As with the folder events, each test narrows what is left, and the two dereferences at the
    // end rely on the branches above being complete.
    if (auto back = effect.asAction()) return wrap(T::ghostFileAction{std::move(*back)});
    if (auto* open = effect.as<GhostFileEffect::openFile>())
        return wrap(T::projectsAction{ProjectsAction::fileAction{open->fileId, FileAction::open{}}});
    if (auto* reveal = effect.as<GhostFileEffect::revealFile>())
        return wrap(T::projectsAction{ProjectsAction::fileAction{reveal->fileId, FileAction::reveal{}}});
    // Fetching a ghost's document becomes a revert of that one file, and the effect's `open` flag
    // chooses what happens after the download: true opens the document, false does nothing more.
    if (auto* get = effect.as<GhostFileEffect::getFile>())
        return wrap(T::revertFiles{{get->fileId}, {}, get->open ? DownloadFilesPostflightAction::open() : DownloadFilesPostflightAction::none()});
    const auto& routing = effect.as<GhostFileEffect::routing>()->action;
    if (auto* sync = routing.as<GhostRoutingAction::sync>()) return AppAction(AppAction::routing{marbrel::RoutingAction::sync{sync->projectId}});
    const auto& error = *routing.as<GhostRoutingAction::displayError>();
    return AppAction(AppAction::routing{marbrel::RoutingAction::displayError{fundix::Error(error.error), std::nullopt}});
}

}  // namespace

// The list that `working`, `settle` and `stop` go by; work on a queue left out of it would not be
// waited for. The observer queue is not in it, so `settle` and `stop` drain that one by a separate
// call.
std::vector<fundix::OperationQueuePtr> Host::Impl::queues() const {
    return {commitQueue, fileQueue, loaderQueue, backgroundQueue, scanQueue, repositoryQueue, hostQueue};
}

// Looks at the state in place, which spares the copy that `Host::state` makes. `holds` runs inside
// the store's read, so keep it short and keep no reference from it. The answer is false when the
// store hands over no value or one of another type.
bool Host::Impl::stateHolds(fundix::FunctionRef<bool(const AppState&)> holds) const {
    bool result = false;
    root->read(store::StorePath(), {}, false, [&](const void* value, store::TypeId type) {
        if (value && type == store::typeId<AppState>()) result = holds(*static_cast<const AppState*>(value));
    });
    return result;
}

// The scans are read from the state as well as the queues, so a scan the state still lists as
// running counts as work even at a moment when no queue holds an operation for it.
bool Host::Impl::working() const {
    if (stateHolds([](const AppState& state) { return !state.fsEventState.runningScans.empty(); })) return true;
    for (const auto& queue : queues())
        if (queue->operationCount() != 0) return true;
    return false;
}

// Builds the services in the order they need one another: folders, settings, caches, file manager,
// repository manager, web client, then the diff, checkmark and preview services. The store does
// not exist yet, because `Host::make` calls `build` afterwards, so the callbacks set up here may
// use it only when they are called later. They hold the host weakly, since the host owns the
// objects that store them.
void Host::Impl::makeServices() {
    options.folders.create();
    options.folders.removeLeftovers();
    services = std::make_shared<HostServices>();
    services->folders = options.folders;
    if (options.settings) {
        services->settings = *options.settings;
    } else {
        auto file = marbrel::Config<HostSettings>::make(fundix::FilePath("settings.json"),
                                                        std::make_shared<fundix::FixedDirectoryContext>(options.folders.settings));
        // A settings file that is not there leaves the defaults in force. One that exists but
        // cannot be read stops the start with an error, so the user's settings are not silently
        // replaced by defaults.
        try {
            services->settings = file->read();
        } catch (...) {
            if (fs::exists(options.folders.settings / "settings.json"))
                throw HostError("The settings file " + (options.folders.settings / "settings.json").string() + " cannot be read: " +
                                fundix::Error::current().description());
        }
    }
    const auto& settings = services->settings;
    services->workFolders = std::make_shared<fundix::TemporaryDirectoryContext>(options.folders.workFolders());
    // A negative limit is raised to zero before the cast; otherwise -1 would turn into the largest
    // unsigned value, a cache practically without a limit.
    services->diskCache = std::make_shared<fundix::FolderDiskCache>(options.folders.cache / "diffs",
                                                                   static_cast<std::uint64_t>(std::max<std::int64_t>(0, settings.cacheLimit)));
    services->logger = fundix::defaultLogger();
    // The locator is made only when the settings name folders. It is also set as the default one,
    // for code that is not handed a locator.
    if (!settings.applicationFolders.empty()) {
        std::vector<fs::path> folders(settings.applicationFolders.begin(), settings.applicationFolders.end());
        services->applications = std::make_shared<tessel::FolderApplicationLocator>(std::move(folders));
        tessel::setDefaultApplicationLocator(services->applications);
    }

    LinuxFileManagerService::Options fileOptions;
    fileOptions.cacheFolder = options.folders.cache;
    files = std::make_shared<LinuxFileManagerService>(fileOptions);

    ravelin::Ravelin::Setup setup;
    setup.queue = repositoryQueue;
    setup.homeDir = options.folders.repositories;
    setup.context = std::make_shared<HostRepoContext>(services);
    setup.cache = std::make_shared<fundix::FolderDiskCache>(options.folders.cache / "repository-files");
    setup.repoDirLock = std::make_shared<fundix::OSLock>();
    // The system's proxy for the repository's own address: git's runs and the web service's requests
    // each go through the proxy their own address needs.
    setup.proxy = [](const fundix::URL& remote) { return tessel::Proxy::proxyOp(remote); };
    if (!settings.caFile.empty()) setup.caFile = settings.caFile;
    // A negative timeout from the settings counts as zero.
    setup.stallSeconds = std::max<std::int64_t>(0, settings.stallTimeout);
    std::weak_ptr<Impl> weak = weak_from_this();
    // An address given by the `repositoryURL` option comes first and spares the request to the web
    // service; otherwise the project is loaded and its address checked by `remoteOf`. Both roads
    // end in `gitAddress`, which takes out credentials and records the address that the token
    // condition looks up later.
    setup.getRemote = [weak](const tessel::GitProjectInfo& project) -> fundix::ResultOperationPtr<fundix::URL> {
        auto self = weak.lock();
        if (!self) return fundix::ResultOperation<fundix::URL>::fail(HostError("The host has ended"));
        if (self->options.repositoryURL)
            if (auto url = self->options.repositoryURL(project))
                return fundix::ResultOperation<fundix::URL>::value(self->gitAddress(project, *url));
        // The host is locked again inside the conversion because the answer arrives later, when
        // the host may have ended. The throw there is meant to end the operation with that error.
        return self->api->loadProject(project.remoteId)->thenConvert([weak, project](const tesselapi::JSONObject& answer) {
            auto self = weak.lock();
            if (!self) throw HostError("The host has ended");
            return self->gitAddress(project, remoteOf(answer, HostURLContext(self->services).baseURL()));
        });
    };
    GitHostTokens tokens;
    // Answers from the addresses `gitAddress` has recorded, without a request. For a project whose
    // address has not been resolved yet it gives none, and the condition then lets git start
    // without looking for a token.
    tokens.remote = [weak](const tessel::GitProjectInfo& project) -> std::optional<fundix::URL> {
        auto self = weak.lock();
        return self ? self->gitRemote(project.id) : std::nullopt;
    };
    setup.authCondition = [weak, tokens](const tessel::GitProjectInfo& project, bool retry) -> fundix::ConditionPtr {
        auto self = weak.lock();
        if (!self) return nullptr;
        // The API goes into a copy of the tokens when a condition is made, not when this callback
        // is set up: `api` is created further down, so taking it here in advance would keep an
        // empty pointer.
        auto withAPI = tokens;
        withAPI.api = self->api;
        return gitHostTokenCondition(withAPI, project, retry);
    };
    repositoryNames = std::make_shared<RepositoryNames>(weak);
    setup.delegate = repositoryNames;
    ravelin = ravelin::Ravelin::make(std::move(setup));
    // Set as soon as the manager exists, so that `HostDiffContext::repositoryManager` finds it.
    // The context given to the manager itself was made before this line.
    services->repositories = ravelin;

    tesselapi::APISettings apiSettings;
    apiSettings.context = std::make_shared<HostURLContext>(services);
    // The application's user defaults live with its settings.
    apiSettings.userDefaultsFolder = options.folders.settings;
    if (!settings.caFile.empty()) apiSettings.session.caBundle = settings.caFile;
    apiSettings.session.downloadFolder = options.folders.downloads().string();
    // The completion is always given an error, because the new sign-in happens in another command
    // and the waiting request cannot go on. The dialog has no buttons, so it is not counted among
    // those that wait for an answer.
    apiSettings.userUnauthorized = [weak](std::function<void(std::optional<fundix::Error>)> completion) {
        // The stored tokens were refused: the user signs in again with `tessel login`.
        if (auto self = weak.lock())
            self->showDialog("Signed out", "The web service no longer accepts your sign-in. Sign in again with \"tessel login\".", {});
        completion(fundix::Error(HostError("The web service no longer accepts your sign-in; run \"tessel login\"")));
    };
    api = tesselapi::API::make(std::move(apiSettings));

    // One context serves the diff manager and the checkmarks service, so both use the same
    // download session and the same disk cache.
    auto diffContext = std::make_shared<HostDiffContext>(services);
    appDiffs = std::make_shared<marbrel::DiffManager>(diffContext, marbrel::DiffManagerLimits{}, services->applications);
    services->diffManager = appDiffs;
    // A diff service given in the options takes the place of `diffs`, which the reducers use;
    // `appDiffs` stays the application's own manager in either case.
    diffs = options.diffService ? options.diffService : std::make_shared<CoreDiffService>(appDiffs);
    autoUpdateModified = settings.autoUpdateModified;
    autoDeleteRemoved = settings.autoDeleteRemoved;
    checkmarks = std::make_shared<marbrel::CheckmarksService>(diffContext);
    previews = std::make_shared<marbrel::SketchPreviewService>(std::make_shared<HostPreviewContext>(services), services->applications);
    server = std::make_shared<HostServer>();
}

// The loaders of file information, fast, two-way and three-way diffs, previews and checkmarks on
// their fields, the file states on the shared record, and the file actions on the downloads.
Reducer<AppAction> Host::Impl::loaderReducers() {
    // These two functions lend the reducers the shared record or only its projects. What they
    // return is good for the action being reduced and no longer.
    auto tesselOf = [](const auto& view) { return lent(view, &AppState::tesselState); };
    auto projectsOf = [](const auto& view) -> std::shared_ptr<const ProjectRecords> {
        const AppState* root = rootOf(view);
        if (!root) return std::make_shared<const ProjectRecords>();
        // The same pointer without an owner as `lent` gives, one level deeper in the state.
        return std::shared_ptr<const ProjectRecords>(std::shared_ptr<const ProjectRecords>(), &root->tesselState.projects);
    };

    // The reducers take the services as they are now, so `makeServices` must have run before this.
    FileActionReducer fileActions(ravelin, files, diffs, api, server, fileQueue);
    auto downloads =
        Reducer<FileActionReducerAction, FileActionReducerEffect>(fileActions.get(tesselOf)) ^
        Pullback<AppAction, FileActionReducerAction, AppAction, FileActionReducerEffect>(
            KeyPath<AppState, GetFileModel>(&AppState::downloads),
            store::CasePath<AppAction, FileActionReducerAction>{
                // The reducer dispatches no action of its own kind; its effects come up below.
                [](FileActionReducerAction a) {
                    if (auto* f = a.as<FileActionReducerAction::fileAction>()) return wrap(T::projectsAction{ProjectsAction::fileAction{f->id, f->action}});
                    if (auto* c = a.as<FileActionReducerAction::cancelGetBranchFiles>()) return wrap(T::cancelGetBranchFiles{c->branch});
                    return wrap(T::logInAction{LogInAction::logOut{false}});
                },
                [](const AppAction& a) -> std::optional<FileActionReducerAction> {
                    // Three kinds of core action are let in: file work, the cancelling of a
                    // branch's downloads, and a sign-out, which arrives here as `loggedOut`. For
                    // anything else the answer is none, and the reducer is not run.
                    auto* t = a.as<AppAction::tesselAction>();
                    if (!t) return std::nullopt;
                    if (auto* p = t->action.as<T::projectsAction>())
                        if (auto* f = p->action.as<ProjectsAction::fileAction>(); f && isFileWork(f->action))
                            return FileActionReducerAction(FileActionReducerAction::fileAction{f->id, f->action});
                    if (auto* c = t->action.as<T::cancelGetBranchFiles>()) return FileActionReducerAction(FileActionReducerAction::cancelGetBranchFiles{c->id});
                    if (auto* l = t->action.as<T::logInAction>(); l && l->action.is<LogInAction::logOut>())
                        return FileActionReducerAction(FileActionReducerAction::loggedOut{});
                    return std::nullopt;
                }},
            effectsAs<FileActionReducerEffect>(
                [](FileActionReducerEffect e) { return wrap(T::projectsAction{ProjectsAction::fileAction{e.fileId(), e.fileAction()}}); }));

    // The file states lie inside the shared record, hence the path in two steps. Their effects
    // return as loader actions, so a state that needs file information or a fast diff starts it
    // through the `info` and `fast` reducers below, and the reducers stay independent of one
    // another.
    auto fileStates = Reducer<FileStateAction, FileStateEffect>(FileStateReducer::get(4, 600, FileStateReducer::parentContext())) ^
                      Pullback<AppAction, FileStateAction, AppAction, FileStateEffect>(
                          KeyPath<AppState, TesselState>(&AppState::tesselState) + &TesselState::fileStates, via<T::fileStateAction>(),
                          effectsAs<FileStateEffect>(carryFileStateEffect));
    auto fast = Reducer<FastDiffAction>(FastDiffReducer(diffs, loaderQueue).get(tesselOf)) ^
                Pullback<AppAction, FastDiffAction>(KeyPath<AppState, FastDiffModel>(&AppState::fastDiffState), via<T::fastDiffAction>());
    auto info = Reducer<FileInfoAction>(FileInfoReducer(diffs, loaderQueue).get(tesselOf)) ^
                Pullback<AppAction, FileInfoAction>(KeyPath<AppState, FileInfoState>(&AppState::fileInfoState), via<T::fileInfoAction>());
    // The two-way and three-way diffs are lent only the project records, and they get the
    // background queue besides the loader queue.
    auto twoWay = Reducer<DiffAction>(DiffReducer(diffs, loaderQueue, backgroundQueue).get(projectsOf)) ^
                  Pullback<AppAction, DiffAction>(KeyPath<AppState, DiffModel>(&AppState::diffState), via<T::diffAction>());
    auto threeWay = Reducer<ThreeWayDiffAction>(ThreeWayDiffReducer(diffs, loaderQueue, backgroundQueue).get(projectsOf)) ^
                    Pullback<AppAction, ThreeWayDiffAction>(KeyPath<AppState, ThreeWayDiffModel>(&AppState::threeWayDiffState),
                                                            via<T::threeWayDiffAction>());
    PreviewReducer previewLoader(files, previews, loaderQueue);
    auto preview = Reducer<PreviewAction>(previewLoader.reducer([tesselOf](const PreviewReducer::View& view) {
                       return PreviewReducer::Context{tesselOf(view)};
                   })) ^
                   Pullback<AppAction, PreviewAction>(KeyPath<AppState, PreviewModel>(&AppState::previewState), via<T::previewAction>());
    auto checkmarksReducer = std::make_shared<CheckmarksReducer>(files, checkmarks, loaderQueue);
    // The lambda shares ownership of the checkmarks reducer, because the combined reducer goes on
    // living after this function has returned.
    auto decisions = Reducer<CheckmarksAction>([checkmarksReducer](const CheckmarksAction& a, CheckmarksReducer::View v) { checkmarksReducer->reduce(a, v); }) ^
                     Pullback<AppAction, CheckmarksAction>(KeyPath<AppState, CheckmarksModel>(&AppState::checkmarksState),
                                                           via<T::checkmarksAction>());
    return fileStates | fast | info | twoWay | threeWay | preview | decisions | downloads;
}

// The sync screens, the branch heads and the merge screen.
Reducer<AppAction> Host::Impl::screenReducers() {
    std::weak_ptr<Impl> weak = weak_from_this();
    projectSync = ProjectSyncReducer::make(ravelin, diffs, files, api, previews, commitQueue,
                                           [weak](std::string comment, tessel::ProjectId project, std::vector<SyncItem> items) -> ProjectSyncReducer::CommitOperation {
                                               // With the host gone there is no commit to make, and
                                               // a null operation says so. The merge screen's
                                               // callback further down answers the same case with a
                                               // failed operation instead.
                                               auto self = weak.lock();
                                               if (!self) return nullptr;
                                               return self->makeCommit(std::move(comment), std::move(project), std::move(items));
                                           });
    auto projectContext = [weak](const ProjectSyncReducer::View& view) {
        ProjectSyncReducer::Context context;
        context.tesselState = lent(view, &AppState::tesselState);
        if (const AppState* root = rootOf(view)) {
            context.uploadsDiffsWithCommit = root->uploadsDiffsWithCommit;
            context.isOnline = root->isOnline;
        }
        // Given as a function, so the list is read when the reducer asks and not when the context
        // is made. It is copied under the host's mutex, because `setOpenAndUnsavedFiles` may
        // replace it from another thread.
        context.openAndUnsavedFiles = [weak] {
            auto self = weak.lock();
            if (!self) return std::vector<fundix::URL>{};
            std::lock_guard lock(self->mutex);
            return self->unsaved;
        };
        return context;
    };
    auto rowContext = [viewers = syncViewers](const SyncItemReducer::View& view) {
        SyncItemReducer::Context context{lent(view, &AppState::tesselState), [] { return false; }, lent(view, &AppState::syncModel)};
        // Looking for the file's project is spared when nobody views a sync screen. Previews are
        // asked for only when some viewer shows the project this row belongs to; otherwise the
        // flag keeps its default.
        if (!viewers->any() || !context.tesselState) return context;
        if (auto project = projectOfFile(*context.tesselState, view.value()->id())) context.previewsWanted = viewers->shows((*project)->id());
        return context;
    };
    auto rows = SyncItemReducer().reducer(rowContext) ^ SyncItemReducerActionLifter();
    auto screen = Reducer<ProjectSyncAction>(projectSync->reducer(projectContext)) | rows;
    // The pieces nest as the state does: a row inside its project's screen, the screen inside the
    // set of screens, and that set on the `syncModel` field. Each lifter opens one level of the
    // action.
    auto screens = Reducer<SyncAction>(SyncReducer().reducer(SyncReducer::siblingOf<AppState>(&AppState::tesselState))) |
                   (screen ^ ProjectSyncActionLifter());
    auto sync = screens ^ Pullback<AppAction, SyncAction>(KeyPath<AppState, SyncModels>(&AppState::syncModel), via<T::syncAction>());

    auto [headContext, headStore] = BranchHeadReducer::siblingOf<AppState>(&AppState::tesselState);
    auto branchHeads = Reducer<BranchHeadAction>(BranchHeadReducer().get(headContext, headStore)) ^
                       Pullback<AppAction, BranchHeadAction>(KeyPath<AppState, BranchHeadUpdateState>(&AppState::branchHeads),
                                                             via<T::branchHeadAction>());

    mergeBranch = MergeBranchReducer::make(documentFolders(), ravelin, diffs, files,
                                           previews, api, commitQueue, [weak](MergeBranchReducer::MergeCommitInput input) {
                                               auto self = weak.lock();
                                               // The merge reducer gets an operation even when the
                                               // host has ended, so the merge finishes with an
                                               // error and not with nothing to wait for.
                                               if (!self) return fundix::ResultOperation<fundix::Unit>::fail(HostError("The host has ended"));
                                               return self->mergeCommit(std::move(input));
                                           });
    // The rows read the shared record and the screen's model as they stand for the action; the
    // record is kept alive for the row's reduction.
    auto mergeRowContext = [](const MergeBranchItemReducer::View& view) {
        const AppState* root = rootOf(view);
        // Static because the context takes the record by reference and may need it after this
        // function has returned. The model is different: it is copied and moved into the context.
        static const TesselState none;
        const TesselState& shared = root ? root->tesselState : none;
        MergeBranchModel model = root && root->mergeModel ? *root->mergeModel : MergeBranchModel();
        return MergeBranchItemReducer::Context(shared, std::move(model));
    };
    Reducer<MergeItemReducerAction, MergeItemEffect> mergeRows(MergeBranchItemReducer().reducer(mergeRowContext));
    auto mergeScreen = Reducer<MergeBranchAction>(mergeBranch->reducer([](const MergeBranchReducer::View& view) {
                           MergeBranchReducer::Context context;
                           context.tesselState = lent(view, &AppState::tesselState);
                           if (const AppState* root = rootOf(view)) {
                               context.uploadsDiffsWithCommit = root->uploadsDiffsWithCommit;
                               context.isOnline = root->isOnline;
                           }
                           return context;
                       })) |
                       (mergeRows ^ MergeItemReducerActionLifter());
    auto merge = mergeScreen ^ Pullback<AppAction, MergeBranchAction>(
                                   KeyPath<AppState, std::optional<MergeBranchModel>>(&AppState::mergeModel), via<T::mergeBranchAction>());

    // The automatic download, its `get` the screen's download (not asked for by the user).
    auto autoGetContext = [weak](const AutoGetView& view) {
        const AppState* root = rootOf(view);
        auto self = weak.lock();
        static const TesselState noRecords;
        static const SyncModels noModels;
        // A run that only reports downloads nothing by itself.
        if (!root || !self || self->options.onlyReports)
            return AutoGetContext{noRecords, [] { return false; }, [] { return false; }, noModels, std::nullopt};
        // The switches are functions that load the current value, so a call of `setAutoDownload`
        // takes effect without the reducer being built again. The candidates are the same object
        // that the observer in `makeObservers` is given.
        return AutoGetContext{root->tesselState, [self] { return self->autoUpdateModified.load(); },
                              [self] { return self->autoDeleteRemoved.load(); }, root->syncModel, root->downloads,
                              self->autoGetCandidates};
    };
    auto autoGetEffect = [](AutoGetEffect e) {
        // A wish to download becomes the sync screen's own download action for that project, so
        // automatic and manual downloads take one road.
        if (auto* get = e.as<AutoGetEffect::get>())
            return wrap(T::syncAction{SyncAction::projectSyncAction{get->projectId, ProjectSyncAction::download{get->ids, false}}});
        return wrap(T::autoGetAction{e.as<AutoGetEffect::autoGetAction>()->action});
    };
    auto autoGet = Reducer<AutoGetReducerAction, AutoGetEffect>(AutoGetReducer(autoGetContext)) ^
                   Pullback<AppAction, AutoGetReducerAction, AppAction, AutoGetEffect>(
                       KeyPath<AppState, AutoGetState>::projection("autoGet", noAutoGetState, noAutoGetStateMutable), via<T::autoGetAction>(),
                       effectsAs<AutoGetEffect>(autoGetEffect));
    return branchHeads | sync | merge | autoGet;
}

// Puts the whole reducer together and fills several members on the way: `projectReducer`,
// `directories`, `projectSync` and `mergeBranch`. It is called once, from `build`, after the
// services exist and before there is a store.
Reducer<AppAction> Host::Impl::composition() {
    std::weak_ptr<Impl> weak = weak_from_this();

    // The shared record: file records, projects, one project, one user, sign-in; the folder observer
    // sees every core action whole.
    auto records = Reducer<FileReducerAction, ProjectsAction>(FileReducer::reducer()) ^ FileReducerActionLifter();
    auto projects = (Reducer<ProjectsAction>(ProjectsActionReducer()) | records) ^ ProjectsActionLifter();
    // Must be filled before the next line dereferences it, and before `Host::projectReducer` hands
    // out a reference to it.
    projectReducer.emplace(documentFolders(), ravelin, files, api, server, hostQueue);
    auto project = Reducer<ProjectAction>(*projectReducer) ^ ProjectActionLifter();
    auto user = Reducer<UserAction>(UserActionReducer()) ^ UserActionLifter();
    auto login = Reducer<LogInAction, LogInEffect>(LogInActionReducer()) ^
                 Pullback<T, LogInAction, T, LogInEffect>(KeyPath<TesselState, TesselState>::identity(), store::casePath<T, T::logInAction>(),
                                                          store::CasePath<T, LogInEffect>{carryLogInEffect, [](const T&) -> std::optional<LogInEffect> {
                                                                                              return std::nullopt;
                                                                                          }});
    directories = DirectoryObserver::make(files);
    // `stop` lets go of the observer while a last dispatch may still be reduced on the store's queue:
    // the reducer reaches it through its own weak hold, never through the member being reset.
    auto observer = Reducer<T, DirObservingAction>([dirs = std::weak_ptr<DirectoryObserver>(directories)](const T& action, DirectoryObserver::View view) {
        // Once `stop` has reset the observer the lock gives null, and the action passes without
        // being observed.
        if (auto observing = dirs.lock()) observing->reduce(action, view);
    });
    auto observed = observer ^ Pullback<T, T, T, DirObservingAction>(KeyPath<TesselState, TesselState>::identity(), store::CasePath<T, T>::identity(),
                                                                   store::CasePath<T, DirObservingAction>{
                                                                       [](DirObservingAction a) { return T(T::dirObservingAction{std::move(a)}); },
                                                                       [](const T&) -> std::optional<DirObservingAction> { return std::nullopt; }});
    // The observer comes last in the chain, so it sees the records as the reducers before it have
    // left them for this action.
    auto core = (login | user | projects | project | observed) ^ marbrel::TesselActionLifter();

    // The folder events on their field.
    std::vector<fundix::URL> ownFolders;
    for (const auto& own : options.folders.own()) ownFolders.push_back(fundix::URL::fileURL(own.folder.string(), true));
    FSEventReducer folderEvents(fundix::URL::fileURL(options.folders.projects.string(), true), files, scanQueue, std::move(ownFolders));
    auto fsEvents = Reducer<FSEventAction, FSEventEffect>(folderEvents.reducer([](const FSEventReducer::View& view) {
                        return lent(view, &AppState::tesselState);
                    })) ^
                    Pullback<AppAction, FSEventAction, AppAction, FSEventEffect>(KeyPath<AppState, FSEventState>(&AppState::fsEventState),
                                                                                 via<T::fsEventAction>(), effectsAs<FSEventEffect>(carryFolderEffect));

    // Ghost files on their field.
    GhostFileReducer ghostReducer(fileQueue, files);
    // The context borrows the record and does not copy it, which is why the empty one used without
    // a root is static.
    auto ghosts = Reducer<GhostFileAction, GhostFileEffect>(ghostReducer.get([](const GhostFileReducer::View& view) {
                      const AppState* root = rootOf(view);
                      static const TesselState none;
                      return GhostFileReducer::Context::borrowing(root ? root->tesselState : none);
                  })) ^
                  Pullback<AppAction, GhostFileAction, AppAction, GhostFileEffect>(KeyPath<AppState, GhostFileModel>(&AppState::ghosts),
                                                                                   via<T::ghostFileAction>(), effectsAs<GhostFileEffect>(carryGhostEffect));

    // Routing requests dispatched directly on a store of the application state.
    store::registerLifter(std::make_shared<Pullback<AppAction, marbrel::RoutingAction>>(
        KeyPath<AppState, AppState>::identity(), store::casePath<AppAction, AppAction::routing>()));

    // The host's routing runs first: an outcome goes to the screen of its file's project while the
    // file's record still exists (a removal's record is gone once the records have reduced it).
    auto host = Reducer<AppAction>([weak](const AppAction& a, RootView view) {
        if (auto self = weak.lock()) self->route(a, view);
    });
    // C++ does not fix which of the last two calls is evaluated first, so `loaderReducers` and
    // `screenReducers` must not depend on members that the other one fills. The order in which the
    // finished reducers see an action is that of the chain.
    return host | core | fsEvents | ghosts | loaderReducers() | screenReducers();
}

void Host::Impl::makeObservers() {
    // The observers look at parts of the same root store: a path of key-path components picks the
    // field, and the typed store in front of it shows only that field.
    const auto tesselPath = store::StorePath().appending(KeyPath<AppState, TesselState>(&AppState::tesselState).components());
    store::Store<TesselState> tessel(root, tesselPath);
    fileStateObserver = std::make_unique<FileStateReducerObserver>(tessel, observerQueue);
    std::weak_ptr<Impl> weak = weak_from_this();
    // Ghost files are written into the project folders: a run that only reports makes none.
    if (!options.onlyReports)
        ghostObserver = std::make_unique<GhostFileReducerObserver>(tessel, [weak](const GhostFileAction& action) {
            // The weak hold and the test of `closing` keep a late notification from dispatching
            // into a host that is ending.
            auto self = weak.lock();
            if (self && !self->closing) self->dispatch(T::ghostFileAction{action});
        });
    ghostProgress = std::make_unique<GhostProgressObserver>(
        store::Store<GetFileModel>(root, store::StorePath().appending(KeyPath<AppState, GetFileModel>(&AppState::downloads).components())),
        store::Store<GhostFileModel>(root, store::StorePath().appending(KeyPath<AppState, GhostFileModel>(&AppState::ghosts).components())), files,
        fileQueue);
    auto models = store::Store<SyncModels>(root, store::StorePath().appending(KeyPath<AppState, SyncModels>(&AppState::syncModel).components()));
    // Made in a reporting run too; there the reducer's context has its switches off, so the
    // actions lead to no download.
    autoGetObserver = std::make_unique<AutoGetReducerObserver>(tessel, models, [weak](const AutoGetReducerAction& action) {
        auto self = weak.lock();
        if (self && !self->closing) self->dispatch(T::autoGetAction{action});
    }, fundix::Clock::system(), autoGetCandidates);
}

// Makes the root store around the composed reducer. The composition has to come first because the
// store's reducer captures it; the observers need the store and are made later, in `start`.
void Host::Impl::build(AppState initial) {
    auto all = composition();
    std::weak_ptr<Impl> weak = weak_from_this();
    // Every root action in the log, for following a run step by step.
    const bool trace = std::getenv("TESSEL_TRACE_ACTIONS") != nullptr;
    // The listener of the dispatches hears of each full dispatch once it has told its observers.
    store::RootStore<AppAction>::Middleware afterDispatch = [weak](store::Dispatcher<AppAction>, std::function<std::optional<AppState>()>) {
        return [weak](store::Dispatcher<AppAction> next) {
            return store::Dispatcher<AppAction>([weak, next](AppAction action) {
                // The action goes on first, and the listener is told after it has returned. If
                // this thread is still inside another dispatch, nothing is told: with A
                // dispatching B, the listener hears once, after A, and not in the middle of it.
                next(std::move(action));
                auto self = weak.lock();
                if (!self || self->root->isDispatchingOnThisThread()) return;
                if (auto listener = self->dispatchListener(); listener && listener->dispatched) listener->dispatched();
            });
        };
    };
    root = store::RootStore<AppAction>::make(
        std::move(initial),
        [weak, all, trace](const AppAction& a, RootView view) {
            // After `closing` has been set actions are dropped unreduced, so results that still
            // arrive from the queues no longer change a state that has already been saved.
            auto self = weak.lock();
            if (!self || self->closing) return;
            if (trace) {
                auto text = fundix::toJson(a).dump();
                if (text.size() > 4000) text = text.substr(0, 4000) + "...";
                fundix::log(fundix::LogLevel::info, "action " + text);
            }
            // The listener hears of the action before it is reduced, so at that moment the state
            // is still the old one.
            if (auto listener = self->dispatchListener(); listener && listener->action) listener->action(a);
            all(a, view);
            // The lock is taken only after reducing, which leaves reducers free to take the same
            // mutex. The count tells `settle` whether a round dispatched anything and tells `stop`
            // whether there is something to save; the notification wakes the threads in `waitFor`.
            std::lock_guard lock(self->mutex);
            ++self->dispatches;
            self->changed.notify_all();
        },
        {afterDispatch});
    // The account in the saved state is told to the API at once, so that token lookups work before
    // any sign-in action of this run.
    if (auto user = root->state().tesselState.user) api->setCurrentUserId(user->rawValue);
}

// Once `stop` has begun the answer is no; otherwise the wait inside `stop` would be interrupted by
// the very request that led to it. A command is asked through its own context, while the program's
// `interrupted` function is called on the main thread only.
bool Host::Impl::stopAsked() const {
    if (stopped) return false;
    if (const auto* command = CommandScope::current(); command && command->stopped && command->stopped()) return true;
    return fundix::MainExecutor::isMainThread() && options.interrupted && options.interrupted();
}

bool Host::Impl::showsProgress() const {
    const auto* command = CommandScope::current();
    return options.progress && (!command || command->showsProgress);
}

// Tells at most once in 250 milliseconds and not at all while the total is zero. `last` belongs to
// the caller and moves only when something is told. The check of `showsProgress` also makes sure
// that `options.progress` can be called.
void Host::Impl::tellProgress(const WorkProgress& progress, std::chrono::steady_clock::time_point& last) const {
    const auto now = std::chrono::steady_clock::now();
    if (!showsProgress() || progress.total == 0 || now - last < std::chrono::milliseconds(250)) return;
    last = now;
    options.progress(progress);
}

void Host::Impl::tellDownloads() const {
    if (!showsProgress()) return;
    // Several threads may be waiting at once. One that does not get the lock leaves the telling to
    // the one that has it, so progress never holds up a wait.
    std::unique_lock lock(downloadCount.mutex, std::try_to_lock);
    if (!lock.owns_lock() || std::chrono::steady_clock::now() - downloadCount.told < std::chrono::milliseconds(250)) return;
    using tesselcore::SyncItemSection;
    WorkProgress progress{"Downloading", 0, 0, {}};
    std::optional<tessel::FileId> atHand;
    bool downloading = false;
    // Used here to walk the state in place: the results go out through the captured variables, and
    // the returned value means nothing.
    stateHolds([&](const AppState& s) {
        auto& seen = downloadCount.seen;
        for (const auto& [project, model] : s.syncModel)
            for (const auto& [id, item] : model->items)
                if (item->section == SyncItemSection::downloading && !item->error) {
                    downloading = true;
                    seen.insert(id);
                    const auto running = s.downloads.running.find(id);
                    // The first downloading row is taken as the document at hand, and a row whose
                    // download is really fetching replaces it, so the name shown is that of a
                    // running transfer when there is one.
                    if (!atHand || (running != s.downloads.running.end() && running->second.progress.kind() == GetFileModel::ProgressKind::getting))
                        atHand = id;
                }
        if (!downloading) {
            // With nothing downloading the batch is over. Forgetting its rows lets the next one
            // count from zero and not on top of the old total.
            seen.clear();
            return false;
        }
        // Done: the rows counted that left downloading, failed, or are gone.
        std::size_t present = 0;
        for (const auto& [project, model] : s.syncModel)
            for (const auto& [id, item] : model->items) {
                // `seen` is kept from call to call, so the total does not shrink as rows finish
                // and leave the model. Rows that were never seen downloading are not counted.
                if (!seen.contains(id)) continue;
                ++present;
                if (item->error || (item->section != SyncItemSection::downloading && item->section != SyncItemSection::toDownload)) ++progress.done;
            }
        // The rows that have gone from the models count as done. With five seen, four still
        // present and one of those failed, done is 1 + (5 - 4) = 2 of 5. The minimum keeps the
        // unsigned subtraction from wrapping if an id is met in more than one model.
        progress.done += seen.size() - std::min(present, seen.size());
        progress.total = seen.size();
        if (atHand)
            if (auto file = s.tesselState.files.find(*atHand); file != s.tesselState.files.end()) {
                if (auto local = file->second->local().path()) progress.document = local->text();
                else if (auto path = file->second->path()) progress.document = path->text();
            }
        return false;
    });
    if (downloading) tellProgress(progress, downloadCount.told);
}

// True as soon as `done` holds, false when the time runs out, and a `HostInterrupted` exception
// when a stop is asked for. `done` is tested before the clock, so a condition that already holds
// succeeds even with a timeout of zero or less. `eachTurn` takes the place of the download
// progress.
bool Host::Impl::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout, const std::function<void()>& eachTurn) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto* command = CommandScope::current();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        if (stopAsked()) throw HostInterrupted();
        if (eachTurn) eachTurn();
        else tellDownloads();
        if (fundix::MainExecutor::isMainThread()) {
            // The main thread goes on running its own queue while it waits; if it simply slept,
            // work posted to it could not run, and a condition that depends on that work would not
            // come true.
            fundix::MainExecutor::runUntil(done, std::chrono::milliseconds(20));
            answerDialogs();
        } else {
            {
                std::unique_lock lock(mutex);
                // A dispatch wakes the thread early. The limit of 20 milliseconds is for
                // conditions that change without a dispatch, such as a queue running empty, and
                // for the checks of deadline and stop.
                changed.wait_for(lock, std::chrono::milliseconds(20));
            }
            // A command's own thread answers its command's dialogs.
            if (command) answerDialogs();
        }
    }
    return true;
}

namespace {
// One pointer per thread, so commands served at the same time on different threads do not see each
// other's context. Work handed to another thread does not take the context along.
thread_local const CommandContext* currentCommand = nullptr;
}

// The scope remembers the command that was current before it, so scopes can nest. The pointer
// refers to the context inside this object, so the object must end on the thread that made it, and
// inner scopes must end before outer ones.
CommandScope::CommandScope(Host& host, CommandContext context) : host_(host), context_(std::move(context)), previous_(currentCommand) {
    currentCommand = &context_;
    std::lock_guard lock(host_.impl_->mutex);
    host_.impl_->liveOrigins.insert(context_.origin);
}

CommandScope::~CommandScope() {
    currentCommand = previous_;
    std::lock_guard lock(host_.impl_->mutex);
    // Erasing through the iterator takes out a single entry, where erasing by value would take out
    // every equal one.
    if (auto it = host_.impl_->liveOrigins.find(context_.origin); it != host_.impl_->liveOrigins.end()) host_.impl_->liveOrigins.erase(it);
}

const CommandContext* CommandScope::current() { return currentCommand; }

void Host::Impl::dispatchBranch(const tessel::ProjectId& project, const tessel::BranchId& branch, BranchAction action) {
    dispatch(T::projectsAction{ProjectsAction::projectAction{project, ProjectAction::branchAction{branch, std::move(action)}}});
}

Host::Host(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Returned by value, so the address stays good after the lock is released. The addresses have a
// mutex of their own, which `gitAddress` takes when it records one.
std::optional<fundix::URL> Host::Impl::gitRemote(const std::string& projectId) const {
    std::lock_guard lock(gitRemotesMutex);
    auto found = gitRemotes.find(projectId);
    if (found == gitRemotes.end()) return std::nullopt;
    return found->second;
}

// Takes the credentials out of a repository address and records the bare address for the project.
// A password found in it is kept as the signed-in user's token for that host, where the token
// condition will find it; without a signed-in user there is nobody to keep it for.
fundix::URL Host::Impl::gitAddress(const tessel::GitProjectInfo& project, fundix::URL url) {
    if (url.user()) {
        const auto password = addressPassword(url);
        const auto user = api->currentUserId();
        if (password && user) {
            try {
                // The address says nothing of an expiry, so the token is written with a date in
                // the distant future. A failure to write is only logged, and the address is still
                // returned.
                api->write(tessel::Token(*password, fundix::Date::distantFuture),
                           tesselapi::TokenType::providerToken(ravelin::GitNetworkOperation::hostOf(url), tesselapi::keychainType(project.provider)), *user);
            } catch (...) {
                fundix::log(fundix::Error::current(), "Keeping the token of the repository's address");
            }
        }
        // Done whether or not a token was kept, and after the password has been read, since it is
        // gone from the address from here on.
        url = withoutCredentials(url);
    }
    std::lock_guard lock(gitRemotesMutex);
    // A later address for the same project replaces the earlier one, so the token condition goes
    // by the latest.
    gitRemotes.insert_or_assign(project.id, url);
    return url;
}

// Services come first because the composition captures them, then the state, then the store. A
// state given in the options is used in place of the state file. Observers are left to `start`, so
// a host that is only made can be used to read the state.
std::shared_ptr<Host> Host::make(HostOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    impl->makeServices();
    AppState initial = impl->options.state ? *impl->options.state : readStateFile(impl->options.folders.stateFile(), impl->options.warn);
    impl->build(std::move(initial));
    return std::shared_ptr<Host>(new Host(impl));
}

Host::~Host() { stop(); }

void Host::start(bool hidden) {
    // The observers follow the records during a run; a host that only reads its state needs none.
    impl_->makeObservers();
    marbrel::TesselModelLegacyCoordinator::shared().registerStore(
        store::Store<TesselState>(impl_->root, store::StorePath().appending(KeyPath<AppState, TesselState>(&AppState::tesselState).components())));
    // Dispatched last, when the observers and the registered store are in place, so the changes it
    // makes are followed from the beginning.
    impl_->root->dispatchAction(AppAction(AppAction::started{hidden}));
}

// Ends the host in an order that matters: let the work finish, save, close what is open, stop the
// repository manager, let go of the observers, and only then drop further actions and drain the
// queues. The exchange lets only the first call through, so the destructor may call it again after
// an explicit stop.
void Host::stop() {
    if (impl_->stopped.exchange(true)) return;
    // The result is not looked at: if work is still going after a minute, the shutdown goes on all
    // the same.
    settle(std::chrono::seconds(60));
    bool changed = false;
    {
        std::lock_guard lock(impl_->mutex);
        changed = impl_->dispatches > 0;
    }
    try {
        // A run that changed nothing leaves the file as it was.
        if (changed) save();
    } catch (...) {
        // A failed save is logged and not thrown, because the destructor also comes through here
        // and the rest of the shutdown must still run.
        fundix::log(fundix::Error::current(), "Saving the state");
    }
    // Open inspections end as their windows would close; a session's end runs on the main queue.
    impl_->closeInspectors();
    impl_->ravelin->stopAll();
    impl_->autoGetObserver.reset();
    impl_->ghostObserver.reset();
    impl_->ghostProgress.reset();
    impl_->fileStateObserver.reset();
    impl_->directories.reset();
    // Set after saving, so that actions count up to the save and are dropped from here on.
    // Operations that finish in the waits below can still dispatch, but without effect.
    impl_->closing = true;
    for (const auto& queue : impl_->queues()) queue->waitUntilAllFinished(std::chrono::seconds(60));
    // An empty task run synchronously returns only after the tasks queued before it have run,
    // provided the queue works in order. The next line does the same for the store's queue.
    impl_->observerQueue->sync([] {});
    impl_->root->dispatchQueue()->sync([] {});
}

// The downloads are cancelled first, so that the wait inside `stop` need not last until they have
// finished. After a stop there is nothing left to cancel.
void Host::interrupt() {
    if (impl_->stopped) return;
    std::vector<tessel::ProjectId> all;
    for (const auto& [id, project] : state().tesselState.projects) all.push_back(id);
    cancelDownloads(all);
    stop();
}

void Host::cancelDownloads(const std::vector<tessel::ProjectId>& projects) {
    // One copy of the state serves the whole loop. A project that is not in it, or that has no
    // branch id, is passed over.
    const auto current = state();
    for (const auto& id : projects)
        if (auto project = current.tesselState.projects.find(id); project != current.tesselState.projects.end())
            if (const auto* branch = project->second->branch.id()) send(T::cancelGetBranchFiles{*branch});
}

const HostFolders& Host::folders() const { return impl_->options.folders; }
const HostSettings& Host::settings() const { return impl_->services->settings; }
std::shared_ptr<store::RootStore<AppAction>> Host::store() const { return impl_->root; }
// Returns a copy of the whole state, which stays unchanged while the host goes on. For a single
// question `waitUntil` looks at the state in place.
AppState Host::state() const { return impl_->root->state(); }
void Host::dispatch(AppAction action) { impl_->root->dispatchAction(std::move(action)); }
void Host::send(TesselAction action) { impl_->dispatch(std::move(action)); }
std::shared_ptr<ravelin::Ravelin> Host::repositoryManager() const { return impl_->ravelin; }
std::shared_ptr<tesselapi::API> Host::api() const { return impl_->api; }
std::shared_ptr<LinuxFileManagerService> Host::fileManager() const { return impl_->files; }
const ProjectActionReducer& Host::projectReducer() const { return *impl_->projectReducer; }

void Host::save() { impl_->saveState(); }

void Host::Impl::saveState() {
    if (options.state) return;  // a state given by the caller is not the file's
    if (options.onlyReports) return;
    // The commit of an upload saves on its own queue while the program saves on its thread: both
    // write through the same temporary file.
    std::lock_guard lock(saveMutex);
    writeStateFile(options.folders.stateFile(), root->state());
}

// `done` runs inside the store's read and is asked repeatedly, so it should be cheap and free of
// side effects. Without a timeout the command timeout of the options applies.
bool Host::waitUntil(const std::function<bool(const AppState&)>& done, std::optional<std::chrono::milliseconds> timeout) {
    return impl_->waitFor([&] { return impl_->stateHolds(done); }, timeout.value_or(impl_->options.commandTimeout));
}

// Waits until the host has nothing left to do. False means that the time ran out or that the
// rounds were used up while work kept coming; an interruption leaves through the exception of
// `waitFor`.
bool Host::settle(std::optional<std::chrono::milliseconds> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(impl_->options.commandTimeout);
    // One deadline is shared by all the waits of all rounds. The rest can be negative, and
    // `waitFor` then still accepts a queue that is already empty.
    auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()); };
    // Work feeds work (a load's result starts another load): go round until two rounds in a row find
    // all idle. The second, a moment later, also sees what a thread was just handing over between
    // the store and a queue when the first looked.
    int quiet = 0;
    for (int round = 0; round < 400; ++round) {
        if (quiet == 1) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::uint64_t before = 0;
        {
            // Taken before the waits, so that a dispatch at any later point of the round shows as
            // a difference at its end.
            std::lock_guard lock(impl_->mutex);
            before = impl_->dispatches;
        }
        for (const auto& queue : impl_->queues())
            if (!impl_->waitFor([&] { return queue->operationCount() == 0; }, left())) return false;
        if (left().count() <= 0) return false;
        // Tasks handed to the observers and the store before this point get their turn now, since
        // they can start operations on the queues just found empty.
        impl_->observerQueue->sync([] {});
        impl_->root->dispatchQueue()->sync([] {});
        if (fundix::MainExecutor::isMainThread()) {
            // Work posted to the main queue runs only if this thread runs it, so it has to be
            // emptied here before the round can count as quiet.
            fundix::MainExecutor::runUntilIdle();
            impl_->answerDialogs();
        } else if (CommandScope::current()) {
            impl_->answerDialogs();
        }
        // The automatic download and the store's bindings gather changes for a short while.
        if (impl_->autoGetObserver) impl_->autoGetObserver->queue()->sync([] {});
        // An effect that ran in this round may have started work without dispatching anything yet.
        const bool idle = !impl_->working();
        std::lock_guard lock(impl_->mutex);
        // A round counts as quiet when nothing is working and nothing was dispatched during it.
        // Quiet, busy, quiet, quiet gives 1, 0, 1, 2 and ends after the fourth round; a single
        // busy round starts the count again.
        quiet = idle && impl_->dispatches == before ? quiet + 1 : 0;
        if (quiet == 2) return true;
    }
    return false;
}

// Keeps the host running until `stop` says otherwise, which it is asked about every 100
// milliseconds, so ending may take that long. Dialogs are answered here only when this runs on the
// main thread.
void Host::run(const std::function<bool()>& stop) {
    while (!stop()) {
        if (fundix::MainExecutor::isMainThread()) {
            fundix::MainExecutor::runFor(std::chrono::milliseconds(100));
            impl_->answerDialogs();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

std::vector<Dialog> Host::unansweredDialogs(std::optional<DialogOrigin> origin) const {
    // Without an origin the caller means its own dialogs: those of the command running on this
    // thread, or the host's own outside a command.
    if (!origin) {
        const auto* command = CommandScope::current();
        origin = command ? command->origin : hostsOwn;
    }
    std::lock_guard lock(impl_->mutex);
    return impl_->unanswered(*origin);
}

// Gives the dialogs of the current command, or of the host outside one, including those already
// answered and those without buttons, which `unanswered` leaves out. It takes the mutex itself, so
// it must not be called with the mutex held.
std::vector<Dialog> Host::Impl::ownDialogs() const {
    const auto* command = CommandScope::current();
    const DialogOrigin origin = command ? command->origin : hostsOwn;
    std::lock_guard lock(mutex);
    std::vector<Dialog> out;
    for (const auto& dialog : dialogs)
        if (dialog.shown.origin == origin) out.push_back(dialog.shown);
    return out;
}

// Takes no lock although it reads `dialogs`, so the caller must hold the mutex, as
// `Host::unansweredDialogs` does. A dialog without buttons only informs and never counts as
// unanswered.
std::vector<Dialog> Host::Impl::unanswered(DialogOrigin origin) const {
    std::vector<Dialog> out;
    for (const auto& dialog : dialogs)
        if (!dialog.answered && !dialog.shown.buttons.empty() && dialog.shown.origin == origin) out.push_back(dialog.shown);
    return out;
}

std::vector<Dialog> Host::dialogs() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Dialog> out;
    for (const auto& dialog : impl_->dialogs) out.push_back(dialog.shown);
    return out;
}

void Host::setAutoDownload(bool modified, bool removed) {
    // Both switches are set before the observer is told, so it finds the new values when it looks
    // again. The observer is missing before `start`, after `stop` and so in a host that only
    // reads, where storing the values is enough.
    impl_->autoUpdateModified = modified;
    impl_->autoDeleteRemoved = removed;
    if (impl_->autoGetObserver) impl_->autoGetObserver->settingsDidUpdate();
}

void Host::setDispatchListener(std::shared_ptr<const DispatchListener> listener) {
    std::lock_guard lock(impl_->listenerMutex);
    // A dispatch under way keeps the old listener through its own shared pointer, so the old one
    // may still be called for a moment after this returns.
    impl_->listener = std::move(listener);
}

// Returns a copy of the pointer, so the listener is called without the lock and may itself set
// another one.
std::shared_ptr<const DispatchListener> Host::Impl::dispatchListener() const {
    std::lock_guard lock(listenerMutex);
    return listener;
}

void Host::setDocumentReload(std::function<void(const fundix::URL&)> reload) { impl_->server->setReload(std::move(reload)); }

void Host::showDialog(std::string title, std::string message, std::vector<std::pair<std::string, std::optional<AppAction>>> buttons,
                      DialogOrigin origin) {
    impl_->showDialog(std::move(title), std::move(message), std::move(buttons), origin);
}

void Host::setOpenAndUnsavedFiles(std::vector<fundix::URL> urls) {
    std::lock_guard lock(impl_->mutex);
    // The new list replaces the old one as a whole; it is not added to it.
    impl_->unsaved = std::move(urls);
}

void Host::stopNetwork() { impl_->ravelin->stopNetwork(); }

bool Host::uploadUnderWay() const { return impl_->uploadsUnderWay.load() > 0; }

// Waits for running uploads without a time limit, unless `stopNow` becomes true. The result is
// whether they have ended, asked again at the end, so it can be true even when `stopNow` ended the
// wait.
bool Host::finishUploads(const std::function<bool()>& stopNow) {
    const auto finished = [&] { return impl_->uploadsUnderWay.load() == 0 || stopNow(); };
    while (!finished()) {
        // Not the host's own wait: that one ends at once for a run asked to stop.
        if (fundix::MainExecutor::isMainThread()) fundix::MainExecutor::runUntil(finished, std::chrono::milliseconds(20));
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return impl_->uploadsUnderWay.load() == 0;
}

std::optional<std::string> Host::unpushedCommit() const {
    // The lock covers the copy that is returned, so the caller's value does not change when an
    // upload updates the member.
    std::lock_guard lock(impl_->mutex);
    return impl_->unpushed;
}

std::vector<std::string> Host::commits() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->commits;
}

}  // namespace tesselhost
