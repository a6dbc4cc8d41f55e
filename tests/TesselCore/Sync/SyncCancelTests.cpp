// Cancelling a running upload on a real store: the screen and the rows must come back from it. The
// commit's failure is dispatched by the operation's completion, which has to run after the dispatch
// that cancelled it (inside it, the store refused the answer and the screen stayed busy).

#include <chrono>
#include <thread>

#include <fundix/BlockResultOperation.h>
#include <fundix/ResultOperationQueue.h>
#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/Sync/ProjectSyncReducer.h>
#include <tesselcore/Sync/SyncItemReducer.h>
#include <tesselcore/Sync/SyncItemReducerActionLifter.h>

#include <gtest/gtest.h>

#include "../ProjectFixtures.h"

namespace sync_cancel_tests {

using namespace tesselcore;
using namespace project_fixtures;
using P = ProjectSyncAction;
using Model = std::optional<ProjectSyncModel>;

const FileId kRow("P-m1");

// The project-sync reducer and the lifted row reducer on one root store of the screen's model, with
// a host commit that runs until it is cancelled.
struct Screen {
    std::shared_ptr<tessel::TesselState> world = std::make_shared<tessel::TesselState>();
    std::shared_ptr<SyncModels> models = std::make_shared<SyncModels>();
    std::shared_ptr<ProjectSyncReducer> reducer;
    std::shared_ptr<store::RootStore<P>> root;
    // The running commit, held as the host's work holds it until it ends.
    std::shared_ptr<std::shared_ptr<fundix::ResultOperationBase>> running = std::make_shared<std::shared_ptr<fundix::ResultOperationBase>>();

    Screen() {
        insert(*world, projectRecords("P"));
        world->users.emplace(UserId("U"), userRecord("U"));
        world->fileStates.fileStates.insert_or_assign(
            kRow, tessel::FileStateLoadable::success(tessel::FileState(tessel::FileModification(tessel::ModificationState::modified, std::nullopt), std::nullopt, std::nullopt)));
        auto row = makeSyncItem(kRow, fundix::FilePath("P-m1.sketch"), SyncItemState::added, SyncItemSection::toUpload, std::nullopt,
                                SyncItemSelectionState::on, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        auto model = makeProjectSyncModel(ProjectId("P"), true, "P", std::nullopt, true, true, {{kRow, row}});
        models->insert_or_assign(ProjectId("P"), model);
        reducer = ProjectSyncReducer::make(nullptr, nullptr, nullptr, nullptr, nullptr, fundix::ResultOperationQueue::make("sync-cancel-tests"),
                                           [running = running](std::string, ProjectId, std::vector<SyncItem>) -> ProjectSyncReducer::CommitOperation {
                                               return fundix::AsyncBlockResultOperation<fundix::Unit>::make(
                                                   "commit", [running](const auto& op) { *running = op; });
                                           });
        auto state = std::shared_ptr<const tessel::TesselState>(world);
        auto screen = reducer->reducer([state](const ProjectSyncReducer::View&) {
            return ProjectSyncReducer::Context{state, [] { return std::vector<fundix::URL>{}; }, std::nullopt, true};
        });
        auto shared = std::shared_ptr<const SyncModels>(models);
        SyncItemReducer::GetContext rowContext = [state, shared](const SyncItemReducer::View&) {
            return SyncItemReducer::Context{state, [] { return false; }, shared};
        };
        auto lifted = store::Reducer<P>(screen) | (SyncItemReducer().reducer(rowContext) ^ SyncItemReducerActionLifter());
        root = store::RootStore<P>::make(Model(model), [lifted](const P& a, store::DispatchingMutatingStore<Model, P> v) { lifted(a, std::move(v)); });
    }

    // The host lets go of its commit once it ended; the commit's handlers hold this root, which
    // holds the reducer and so the commit's maker.
    ~Screen() { running->reset(); }

    _ProjectSyncModel model() const { return **root->state(); }
    static const _SyncItem& row(const _ProjectSyncModel& m) { return *m.items.at(kRow); }

    // Waits until `done` holds for the screen's model; false after the deadline.
    template <class F>
    bool waitFor(F done) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done(model())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Starts the upload of the row and waits until the host's commit runs.
    void upload() {
        root->dispatchAction(P::upload{{kRow}, std::string("Work")});
        ASSERT_EQ(Screen::row(model()).state, SyncItemState::uploading);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!reducer->commitOperation() || !reducer->commitOperation()->isExecuting()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the commit never started";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

TEST(SyncCancel, ACancelledUploadGivesTheScreenAndTheRowBack) {
    struct Case {
        const char* name;
        P cancel;
    };
    for (const auto& c : {Case{"the row's cancel", P::syncViewAction{SyncViewAction::cancelProgress{kRow}}},
                          Case{"the screen's cancel", P::syncViewAction{SyncViewAction::cancel{}}}}) {
        SCOPED_TRACE(c.name);
        Screen screen;
        screen.upload();
        auto commit = screen.reducer->commitOperation();
        ASSERT_FALSE(screen.model().isUploadEnabled);
        screen.root->dispatchAction(c.cancel);
        EXPECT_TRUE(commit->isCancelled());
        ASSERT_TRUE(screen.waitFor([](const _ProjectSyncModel& m) { return m.isUploadEnabled; })) << "the upload stayed disabled";
        const auto m = screen.model();
        EXPECT_TRUE(m.isDefaultCommentEditingEnabled);
        EXPECT_FALSE(m.uploadProgress.has_value());
        ASSERT_TRUE(m.items.contains(kRow));
        EXPECT_NE(Screen::row(m).state, SyncItemState::uploading);  // back to what the file's state makes of it
        EXPECT_NE(Screen::row(m).section, SyncItemSection::uploading);
    }
}

}  // namespace sync_cancel_tests
