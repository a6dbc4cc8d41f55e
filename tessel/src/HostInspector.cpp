// The change inspector in the host: a sync row's request opens an inspection session for its
// document, the host's presenter stands for the session's window (told to whoever shows it), and
// the window's close ends the session.
#include "HostImpl.h"

#include <fundix/Log.h>
#include <marbrel/StackPresenter.h>
#include <marbrel/Sync/InspectDiffOperation.h>
#include <store/KeyPath.h>
#include <tesselmodel/DiffViewModel.h>

namespace tesselhost {

using marbrel::AppAction;
using marbrel::AppState;
using tessel::TesselState;

namespace {

using Projects = std::map<tessel::ProjectId, fundix::Box<tessel::_Project>>;

// Everything a session asks of the host, over the host's services.
class HostInspectorContext final : public marbrel::InspectorContext {
public:
    // The opener is built from the member files_, since the parameter files has been moved from by
    // then. This relies on the order in which the members are declared: services_ and files_ must
    // stay ahead of opener_ and archiver_, whose initialisers read them.
    HostInspectorContext(HostServicesPtr services, std::shared_ptr<LinuxFileManagerService> files,
                         std::shared_ptr<store::RootStore<AppAction>> root, std::shared_ptr<marbrel::StackPresenter> presenter)
        : services_(std::move(services)),
          files_(std::move(files)),
          root_(std::move(root)),
          presenter_(std::move(presenter)),
          opener_(std::make_shared<Opener>(files_)),
          archiver_(services_->workFolders) {}

    // The result is null once the manager is gone, because the services are asked through lock().
    std::shared_ptr<marbrel::DiffManagerProtocol> diffManager() const override { return services_->diffManager.lock(); }
    tesselcore::FileManagerServicePtr fileManager() const override { return files_; }
    std::shared_ptr<marbrel::StackPresenter> presenter() const override { return presenter_; }
    std::shared_ptr<ravelin::Ravelin> repositoryManager() const override { return services_->repositories.lock(); }
    // An empty path gives the store of the whole application state, unlike the project store that
    // a session gets in inspect.
    store::Store<AppState> store() const override { return store::Store<AppState>(root_, store::StorePath()); }
    fundix::URL baseURL() const override { return HostURLContext(services_).baseURL(); }
    std::shared_ptr<marbrel::DocumentOpener> documentOpener() const override { return opener_; }
    std::shared_ptr<const tessel::ApplicationLocator> applicationLocator() const override { return services_->applications; }
    std::string diffToolPath() const override { return services_->settings.diffToolPath; }
    std::string sketchtoolLibPath() const override { return services_->settings.sketchtoolLibPath; }
    fundix::URL directory(const std::optional<fundix::URL>& base) override { return services_->workFolders->directory(base); }
    void release(const fundix::URL& folder) override { services_->workFolders->release(folder); }
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return services_->logger; }
    fundix::ResultOperationPtr<fundix::URL> unpack(const fundix::URL& archive) override { return archiver_.unpack(archive); }
    fundix::URL keep(const fundix::URL& file, std::string_view name) override { return services_->diskCache->keep(file, name); }
    std::optional<fundix::URL> keptURL(std::string_view name) const override { return services_->diskCache->keptURL(name); }
    fundix::URL write(std::string_view name, const std::function<void(const fundix::URL&)>& writer) override {
        return services_->diskCache->write(name, writer);
    }
    std::shared_ptr<void> hold(std::string_view name) override { return services_->diskCache->hold(name); }

private:
    // The working copy goes to the application that opens documents; the layer only to the log.
    class Opener final : public marbrel::DocumentOpener {
    public:
        explicit Opener(std::shared_ptr<LinuxFileManagerService> files) : files_(std::move(files)) {}
        // The layer cannot be passed on, as openFile takes a document alone, so the log line is
        // its one use.
        void open(const fundix::URL& document, const std::optional<std::string>& layer) override {
            fundix::log(fundix::LogLevel::info, "Opening " + document.path() + (layer ? " at layer " + *layer : std::string()));
            files_->openFile(document)->run();
        }

    private:
        std::shared_ptr<LinuxFileManagerService> files_;
    };

    HostServicesPtr services_;
    std::shared_ptr<LinuxFileManagerService> files_;
    std::shared_ptr<store::RootStore<AppAction>> root_;
    std::shared_ptr<marbrel::StackPresenter> presenter_;
    std::shared_ptr<Opener> opener_;
    fundix::ZipArchiver archiver_;
};

// The inspector's windows: the host has none of its own, so showing one is telling the host, which
// hands the inspection to whoever shows it. Called on the main queue.
class InspectorWindows final : public marbrel::StackPresenter {
public:
    // The host is held weakly because it owns the context, which owns this presenter: a strong
    // pointer would close a ring and keep the host alive for good.
    explicit InspectorWindows(std::weak_ptr<Host::Impl> host) : host_(std::move(host)) {}
    // The completion runs after the host has recorded the window as shown. When the host is gone
    // or the screen is not an inspector, the request ends in the log and the completion is not
    // called.
    void present(const marbrel::Screen& screen, std::shared_ptr<void>, Completion completion) override {
        auto host = host_.lock();
        const auto* inspector = screen.as<marbrel::Screen::inspector>();
        if (!host || !inspector) {
            fundix::log(fundix::LogLevel::info, "A screen the host cannot show was asked for");
            return;
        }
        // The delegate's address is the session's identity. It is compared as an untyped pointer,
        // so both sides must be converted from the same base class.
        host->inspectorShown(inspector->delegate.get());
        if (completion) completion(*this);
    }
    void dismissScreen(const marbrel::Screen& screen) override {
        const auto* inspector = screen.as<marbrel::Screen::inspector>();
        if (auto host = host_.lock(); host && inspector) host->inspectorClosed(inspector->delegate.get());
    }
    void revealMainWindow(bool) override {}

private:
    std::weak_ptr<Host::Impl> host_;
};

// The user's decisions of a row as the inspector's live selection; none: the diff's own.
std::shared_ptr<tessel::DiffSelectionModel> liveSelection(const std::optional<tessel::SelectionModel>& selection) {
    // Null is distinct from a selection without decisions: it leaves the diff to its own
    // selection, while an empty one still carries the three defaults below.
    if (!selection) return nullptr;
    const auto& decided = **selection;
    tessel::DiffSelectionModel::Arguments arguments;
    arguments.changes = decided.changes;
    arguments.conflicts = decided.conflicts;
    arguments.selectableByDefault = decided.defaultSelectableState;
    arguments.selectedByDefault = decided.defaultSelectedState;
    arguments.hiddenByDefault = decided.defaultHiddenState;
    // One decided state is split into two entries under the same id: whether it is selected, and
    // the raw value of its action mode.
    for (const auto& [id, state] : decided.state) {
        arguments.selectedIds[id] = tessel::isSelected(state);
        arguments.modes[id] = tessel::rawValue(tessel::actionModeAtPositionOf(state));
    }
    return tessel::DiffSelectionModel::make(std::move(arguments));
}

}  // namespace

void Host::Impl::inspect(const tesselcore::SyncRoutingAction::inspect& request, std::optional<fundix::Box<tessel::_File>> file) {
    // A host that is stopping has closed its inspections and opens none.
    if (stopped) return;
    // The path starts empty and stays so when the row has no file, or a file with neither a local
    // path nor a recorded one. The local path wins when both exist.
    Inspection shown{request.project, request.id, "", request.diff, request.selection, request.selectedId, marbrel::InspectMode(request.mode)};
    if (file) {
        if (auto local = (*file)->local().path()) shown.path = local->text();
        else if (auto path = (*file)->path()) shown.path = path->text();
    }
    {
        // This lock covers the shared context and the list, and is released before the diff and
        // the session are built.
        std::lock_guard lock(mutex);
        if (!inspectorContext)
            inspectorContext = std::make_shared<HostInspectorContext>(services, files, root, std::make_shared<InspectorWindows>(weak_from_this()));
        // Sessions that ended are let go here, never inside their own end.
        std::erase_if(inspections, [](const OpenInspection& open) { return open.closed; });
    }
    // The store is narrowed step by step to the one entry of the projects map under the requested
    // id.
    auto projectStore = store::Store<AppState>(root, store::StorePath())[&AppState::tesselState][&TesselState::projects]
                                                                        [store::entryOf<Projects>(request.project)];
    auto diff = std::make_shared<tessel::SketchDocumentDiffViewModel>(request.diff, liveSelection(request.selection));
    // The file is moved away here, so its path has to be read before this point. Likewise
    // shown.mode is read before shown is moved into the list.
    auto session = std::make_shared<marbrel::InspectDiffOperation>(request.selectedId, std::move(diff), std::move(projectStore), std::move(file),
                                                                    shown.mode, inspectorContext);
    {
        // The entry must be in the list before the session is queued below: inspectorShown looks
        // the session up there, and without an entry the listener would not be told.
        std::lock_guard lock(mutex);
        inspections.push_back(OpenInspection{std::move(shown), session});
    }
    // The session ends when its window does; whatever way it ends, it is no longer open.
    std::weak_ptr<Impl> weak = weak_from_this();
    // The callback keeps an address and a weak host instead of the session itself, which would
    // otherwise hold itself alive through its own callback. The cast picks the base that
    // inspectorShown and inspectorClosed compare with.
    const void* identity = static_cast<const marbrel::InspectorViewControllerDelegate*>(session.get());
    // Registered before the session is queued, so that it is in place for even the quickest end.
    session->always([weak, identity] {
        if (auto self = weak.lock()) self->inspectorClosed(identity);
    });
    session->on(inspectorQueue);
}

// Marks the session as presented and tells the listener once: a second call for the same session,
// or one that comes after its close, finds no match and tells nothing.
void Host::Impl::inspectorShown(const void* session) {
    std::optional<Inspection> shown;
    std::function<void(const Inspection&)> tell;
    {
        std::lock_guard lock(mutex);
        for (auto& open : inspections)
            if (static_cast<const marbrel::InspectorViewControllerDelegate*>(open.session.get()) == session && !open.presented && !open.closed) {
                open.presented = true;
                shown = open.shown;
            }
        // The listener is copied under the lock and called after it is released. A listener that
        // asks for Host::inspections would otherwise lock the same mutex twice on one thread.
        tell = inspectionListener;
        changed.notify_all();
    }
    if (shown && tell) tell(*shown);
}

// Takes the mutex itself, so callers must not hold it. It may run twice for one session, from the
// window's dismissal and from the session's end, and the second run changes nothing. The entry is
// just marked, because erasing it could drop the last reference to a session that is still ending.
void Host::Impl::inspectorClosed(const void* session) {
    std::lock_guard lock(mutex);
    for (auto& open : inspections)
        if (static_cast<const marbrel::InspectorViewControllerDelegate*>(open.session.get()) == session) open.closed = true;
    changed.notify_all();
}

// Expects stopped to be set already, since that is what keeps inspect from adding sessions
// meanwhile.
void Host::Impl::closeInspectors() {
    std::vector<std::shared_ptr<marbrel::InspectDiffOperation>> open;
    {
        // The sessions are copied out so that cancel runs without the mutex, which inspectorClosed
        // needs when a session ends.
        std::lock_guard lock(mutex);
        for (const auto& inspection : inspections) open.push_back(inspection.session);
    }
    for (const auto& session : open) session->cancel();
    // The wait is bounded, and its outcome is not looked at: sessions that have not been marked
    // closed after 60 seconds stay in the list.
    waitFor([&] { return inspectorQueue->operationCount() == 0; }, std::chrono::seconds(60));
    std::lock_guard lock(mutex);
    std::erase_if(inspections, [](const OpenInspection& inspection) { return inspection.closed; });
}

// Replaces the earlier listener; an empty function turns the telling off. Windows already shown
// are not told again, but inspections() returns them.
void Host::setInspectionListener(std::function<void(const Inspection&)> shown) {
    std::lock_guard lock(impl_->mutex);
    impl_->inspectionListener = std::move(shown);
}

std::vector<Inspection> Host::inspections() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Inspection> out;
    // With one session still queued, one shown and one closed, the result holds the shown one
    // alone.
    for (const auto& open : impl_->inspections)
        if (open.presented && !open.closed) out.push_back(open.shown);
    return out;
}

// False means either that no window shows the file or that its session did not finish within 60
// seconds.
bool Host::closeInspection(const tessel::FileId& file) {
    std::shared_ptr<marbrel::InspectDiffOperation> session;
    {
        std::lock_guard lock(impl_->mutex);
        // The loop runs on after a match, so the newest window wins: if A and then B were opened
        // for the same file, B is closed and A stays.
        for (const auto& open : impl_->inspections)
            if (open.presented && !open.closed && open.shown.file == file) session = open.session;
    }
    if (!session) return false;
    // As the window's close button does: the session ends, and its window with it.
    session->cancel();
    // The mutex is free during the wait, because the session's end has to take it to mark the
    // entry closed. An entry not marked by the time of the erase below is dropped by a later one.
    const bool ended = impl_->waitFor([&] { return session->isFinished(); }, std::chrono::seconds(60));
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->inspections, [](const Impl::OpenInspection& open) { return open.closed; });
    return ended;
}

}  // namespace tesselhost
