#pragma once
// A small host of the folder-event reducer and the directory observer on one real root store, over
// real folders watched through inotify: it routes `rescan` and `localFilesUpdated` back to the
// reducer, the observer's reports to it as folder events, and project and file actions to a
// recording stand-in (which also hands project actions to the reducer, as the application does).
// Every root action is journaled in order. Every wait is bounded.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <fundix/Coding.h>
#include <fundix/FileBookmark.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/ResultOperationQueue.h>
#include <store/ActionCoding.h>
#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/DirectoryObserver.h>
#include <tesselcore/FSEventReducer.h>
#include <tesselhost/LinuxFileManagerService.h>

#include "../support/TempFolder.h"
#include "FolderEventFixtures.h"

namespace folder_event_host {

namespace fs = std::filesystem;
using namespace folder_event_fixtures;

inline constexpr auto kHostWait = std::chrono::seconds(30);

struct HostState {
    static constexpr std::string_view typeName = "FolderEventHostState";
    TesselState tessel;
    FSEventState fs;
};

struct HostAction {
    struct started {};
    struct logInAction {
        LogInAction action;
    };
    struct fsEventAction {
        FSEventAction action;
    };
    struct dirAction {
        DirObservingAction action;
    };
    struct projectAction {
        ProjectId id;
        ProjectAction action;
    };
    struct fileAction {
        FileId id;
        FileAction action;
    };
    STORE_ACTION(HostAction, HostState, started, logInAction, fsEventAction, dirAction, projectAction, fileAction);
};

// The host's routing of the reducer's effects.
class FolderEventLifter final : public store::Lifter<HostAction, FSEventAction, HostAction, FSEventEffect> {
public:
    std::optional<std::pair<FSEventAction, store::DispatchingMutatingStore<FSEventState, FSEventEffect>>> preview(
        const HostAction& action, const store::DispatchingMutatingStore<HostState, HostAction>& view) const override {
        auto* fsAction = action.as<HostAction::fsEventAction>();
        if (!fsAction) return std::nullopt;
        auto child = view[&HostState::fs];
        return std::pair(fsAction->action, store::DispatchingMutatingStore<FSEventState, FSEventEffect>(child.store(), child.path()));
    }
    std::optional<std::pair<HostAction, store::Store<HostState>>> review(const FSEventAction& action,
                                                                         const store::Store<FSEventState>& child) const override {
        return std::pair(HostAction(HostAction::fsEventAction{action}), child.template parent<HostState>());
    }
    std::optional<store::Effect<HostAction>> flatMap(store::Effect<FSEventEffect> effect, const FSEventState&) const override {
        return store::Effect<HostAction>([effect = std::move(effect)](const store::Dispatcher<HostAction>& dispatch) {
            effect([dispatch](FSEventEffect e) {
                if (auto back = e.asAction()) return dispatch(HostAction::fsEventAction{std::move(*back)});
                if (auto* p = e.as<FSEventEffect::projectAction>()) return dispatch(HostAction::projectAction{p->id, p->action});
                if (auto* f = e.as<FSEventEffect::fileAction>()) dispatch(HostAction::fileAction{f->id, f->action});
            });
        });
    }
};

class Host {
public:
    testsupport::TempFolder root{"folder-events"};
    testsupport::TempFolder cache{"folder-events-cache"};
    fs::path projectsDir = root / "Projects";
    std::shared_ptr<tesselhost::LinuxFileManagerService> service;
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("folder scans");
    std::shared_ptr<tesselcore::DirectoryObserver> observer;
    std::shared_ptr<store::RootStore<HostAction>> store;

    Host() {
        fs::create_directories(projectsDir);
        tesselhost::LinuxFileManagerService::Options options;
        options.cacheFolder = cache.path();
        options.coalescingWindow = std::chrono::milliseconds(20);
        service = std::make_shared<tesselhost::LinuxFileManagerService>(options);
    }
    ~Host() {
        std::shared_ptr<tesselcore::DirectoryObserver> ending;
        {
            // The reducer reads `observer` on whichever thread dispatches (the watch's reader too).
            std::lock_guard lock(mutex_);
            ending = std::move(observer);
        }
        ending.reset();  // releases the watches, waiting for a report in delivery: outside the lock
        // Effects on the store's queue and scans on `queue` feed each other for a round or two: let
        // them settle, then turn the reducer off, so nothing still running reaches a host that is gone.
        for (int round = 0; round < 3 && store; ++round) {
            store->dispatchQueue()->sync([] {});
            queue->waitUntilAllFinished(kHostWait);
        }
        // The store outlives the host when an effect under way still holds it (a scan's completion
        // on the queue's thread): from here on its actions no longer reach the host, and the host
        // ends only once no reduction is left inside it.
        {
            std::unique_lock lock(gate_->mutex);
            gate_->open = false;
            gate_->idle.wait(lock, [this] { return gate_->running == 0; });
        }
        if (store) store->dispatchQueue()->sync([] {});
        store.reset();
    }

    // Starts the store on `state`; the reducer's projects folder is `projectsDir`.
    void start(TesselState state) {
        observer = tesselcore::DirectoryObserver::make(service);
        store::registerLifter(std::make_shared<FolderEventLifter>());
        store::registerLifter(std::make_shared<store::Pullback<HostAction, DirObservingAction>>(
            &HostState::tessel, store::casePath<HostAction, HostAction::dirAction>()));
        auto folderEvents = folderEventReducer(projectsDir.string(), service, queue, [this] { return context_; });
        store = store::RootStore<HostAction>::make(
            HostState{std::move(state), {}},
            [this, gate = gate_, folderEvents](const HostAction& a, store::DispatchingMutatingStore<HostState, HostAction> s) {
                Inside inside(*gate);
                if (inside) reduce(a, s, folderEvents);
            });
    }
    void send(HostAction a) { store->dispatchAction(std::move(a)); }

    // A project folder under the projects folder with its documents, and its records: project `id`
    // of user "U" on its branch "<id>-main", one committed record per document (file id = name).
    ProjectRecords project(const std::string& id, const std::vector<std::string>& documents) {
        const auto folder = projectsDir / id;
        fs::create_directories(folder);
        const auto base = URL::fileURL(folder.string(), true);
        auto records = projectRecords(id, "U");
        records.project.mutate().url = base;
        records.project.mutate().bookmark = fundix::FileBookmark::make(base, {});
        records.files.clear();
        std::set<FileId> ids;
        for (const auto& name : documents) {
            fs::create_directories((folder / name).parent_path());
            std::ofstream(folder / name) << "document " << name;
            auto pointer = fundix::LocalFilePtr::make(URL::fileURL((folder / name).string()), base, {});
            records.files.push_back(tessel::makeFile(
                {.id = FileId(name),
                 .branchId = records.branches.front()->id(),
                 .local = fundix::LocalFileRef::pointer(pointer),
                 .head = tessel::RepoFilePtr{fundix::FilePath(name), fundix::SHA("1111111"), std::nullopt, std::nullopt},
                 .origin = tessel::RepoFilePtr{fundix::FilePath(name), fundix::SHA("1111111"), std::nullopt, std::nullopt}}));
            ids.insert(FileId(name));
        }
        records.branches.front().mutate().fileIds = ids;
        return records;
    }

    // Waits for a project action (recorded by the stand-in) that satisfies `match`; returns it.
    std::optional<HostAction::projectAction> waitForProjectAction(const std::function<bool(const HostAction::projectAction&)>& match) {
        std::unique_lock lock(mutex_);
        std::optional<HostAction::projectAction> found;
        cv_.wait_for(lock, kHostWait, [&] {
            for (const auto& a : projectActions_)
                if (match(a)) {
                    found = a;
                    return true;
                }
            return false;
        });
        return found;
    }
    // The scan results recorded so far.
    std::vector<tesselcore::UpdateLocalFilesResult> scanResults() {
        std::lock_guard lock(mutex_);
        std::vector<tesselcore::UpdateLocalFilesResult> out;
        for (const auto& a : projectActions_)
            if (auto* b = a.action.as<ProjectAction::branchAction>())
                if (auto* u = b->action.as<tesselcore::BranchAction::updateLocalFiles>()) out.push_back(u->result);
        return out;
    }
    std::optional<tesselcore::UpdateLocalFilesResult> waitForScan(const std::function<bool(const tesselcore::UpdateLocalFilesResult&)>& match) {
        auto found = waitForProjectAction([&](const HostAction::projectAction& a) {
            auto* b = a.action.as<ProjectAction::branchAction>();
            auto* u = b ? b->action.as<tesselcore::BranchAction::updateLocalFiles>() : nullptr;
            return u && match(u->result);
        });
        if (!found) return std::nullopt;
        return found->action.as<ProjectAction::branchAction>()->action.as<tesselcore::BranchAction::updateLocalFiles>()->result;
    }
    // Every root action in order (as JSON), with the test's notes among them.
    std::vector<std::string> journal() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& entry : journal_) out.push_back(std::holds_alternative<std::string>(entry) ? std::get<std::string>(entry)
                                                                                              : fundix::toJson(std::get<HostAction>(entry)).dump());
        return out;
    }
    void note(std::string entry) {
        std::lock_guard lock(mutex_);
        journal_.emplace_back(std::move(entry));
    }

private:
    void reduce(const HostAction& a, const store::DispatchingMutatingStore<HostState, HostAction>& s, const FSEventReducer::Reduce& folderEvents) {
        {
            // Written out only when the journal is read: a scan result of thousands of documents
            // would otherwise be encoded on the store's queue for every action.
            std::lock_guard lock(mutex_);
            journal_.emplace_back(a);
        }
        auto tessel = s[&HostState::tessel];
        std::shared_ptr<tesselcore::DirectoryObserver> directories;
        {
            std::lock_guard lock(mutex_);
            directories = observer;
        }
        if (directories) directories->reduce(a, store::DispatchingMutatingStore<TesselState, DirObservingAction>(tessel.store(), tessel.path()));
        // The shared state as the reducer reads it for this action (a nested dispatch has its own).
        auto outer = std::exchange(context_, std::make_shared<const TesselState>(tessel.value()));
        auto fsView = s[&HostState::fs];
        FSEventReducer::View view(fsView.store(), fsView.path());
        if (a.is<HostAction::started>()) folderEvents(FSEventAction::started{}, view);
        if (auto* l = a.as<HostAction::logInAction>()) folderEvents(FSEventAction::logInAction{l->action}, view);
        if (auto* d = a.as<HostAction::dirAction>()) folderEvents(FSEventAction::dirAction{d->action}, view);
        if (auto* f = a.as<HostAction::fsEventAction>()) folderEvents(f->action, view);
        if (auto* p = a.as<HostAction::projectAction>()) {
            folderEvents(FSEventAction::projectAction{p->id, p->action}, view);
            std::lock_guard lock(mutex_);
            projectActions_.push_back(*p);
            cv_.notify_all();
        }
        context_ = outer;
    }

    // The reductions inside the host, and whether actions still reach it; shared with the store's
    // reducer, which may be called after the host has gone.
    struct Gate {
        std::mutex mutex;
        std::condition_variable idle;
        bool open = true;
        int running = 0;
    };
    class Inside {
    public:
        explicit Inside(Gate& gate) : gate_(gate) {
            std::lock_guard lock(gate_.mutex);
            entered_ = gate_.open;
            if (entered_) ++gate_.running;
        }
        ~Inside() {
            if (!entered_) return;
            std::lock_guard lock(gate_.mutex);
            if (--gate_.running == 0) gate_.idle.notify_all();
        }
        explicit operator bool() const { return entered_; }

    private:
        Gate& gate_;
        bool entered_ = false;
    };

    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    std::shared_ptr<const TesselState> context_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<HostAction::projectAction> projectActions_;
    std::vector<std::variant<std::string, HostAction>> journal_;
};

}  // namespace folder_event_host
