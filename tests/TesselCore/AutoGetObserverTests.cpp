/*
 * Runs AutoGetReducerObserver against a real root store and checks which actions it dispatches and
 * which candidate rows it keeps. One state holds the account data and the sync models; tests write
 * to it through edit(), the observer watches both halves through derived stores, and its actions
 * land as JSON text in `seen`. Row changes are gathered until the manual clock passes one throttle
 * interval, while first fetches and settings changes are reported directly. The later tests hand
 * the kept rows to an AutoGetReducer and compare its list with one made by visiting every row.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fundix/Clock.h>
#include <fundix/DispatchQueue.h>
#include <store/ActionCoding.h>
#include <store/RootStore.h>
#include <tesselcore/AutoGetReducer.h>

#include "ProjectFixtures.h"

namespace auto_get_observer_tests {

using tessel::FileId;
using tessel::ProjectId;
using tessel::TesselState;
using tessel::UserId;
using tesselcore::AutoGetReducerAction;
using tesselcore::AutoGetReducerObserver;
using tesselcore::ProjectSyncModel;
using tesselcore::SyncItemState;
using tesselcore::SyncModels;

// Both halves live in one state, so a single kind of edit reaches either, and a copy of the state
// shows them as they were at the same moment.
struct ObservedState {
    TesselState tesselState;
    SyncModels syncModel;
};

// Writes the test makes, each as one reduction of the store.
struct Edit {
    struct apply {
        std::function<void(const store::MutatingStore<ObservedState>&)> write;
    };
    STORE_ACTION(Edit, ObservedState, apply);
};
STORE_ACTION_DEFINE(Edit)

using Projects = std::map<ProjectId, fundix::Box<tessel::_Project>>;

// Row ids are the project name plus a number: ("P", 3) gives P0, P1 and P2. They start as
// localDiffLoaded, which is not a candidate state, so a fresh model lists nothing until a test
// changes a row.
ProjectSyncModel modelWithRows(const std::string& project, int rows) {
    ProjectSyncModel model(tesselcore::_ProjectSyncModel(ProjectId(project), project));
    for (int i = 0; i < rows; ++i) {
        FileId id(project + std::to_string(i));
        model.mutate().items.emplace(id, tesselcore::makeSyncItem(id, std::nullopt, SyncItemState::localDiffLoaded,
                                                                  tesselcore::SyncItemSection::toUpload, std::nullopt,
                                                                  tesselcore::SyncItemSelectionState::on, std::nullopt, std::nullopt,
                                                                  std::nullopt, std::nullopt));
    }
    return model;
}

class AutoGetObserverTest : public ::testing::Test {
protected:
    AutoGetObserverTest() {
        ObservedState s;
        s.tesselState.user = UserId("U");
        // P and Q belong to the signed-in user U and O to V; O is there to show that other
        // people's projects are left out.
        for (auto [id, user] : {std::pair{"P", "U"}, {"Q", "U"}, {"O", "V"}}) {
            project_fixtures::insert(s.tesselState, project_fixtures::projectRecords(id, user));
            s.syncModel.emplace(ProjectId(id), modelWithRows(id, 3));
        }
        root = store::RootStore<Edit>::make(std::move(s), [](const Edit& e, auto view) {
            if (auto* a = e.as<Edit::apply>()) a->write(view.mutatingStore());
        });
        // Made after the store, because the observer subscribes to it at once and reports the
        // user's own projects from that first look.
        observer = std::make_unique<AutoGetReducerObserver>(tesselStore(), syncStore(),
                                                            [this](const AutoGetReducerAction& a) {
                                                                // Actions arrive on the committing thread as well as
                                                                // from the observer's queue, so `seen` is touched
                                                                // only under the lock.
                                                                std::lock_guard lock(mutex);
                                                                seen.push_back(fundix::toJson(a).dump());
                                                            },
                                                            clock, candidates);
    }

    store::Store<TesselState> tesselStore() const { return store::Store<ObservedState>(root, {})[&ObservedState::tesselState]; }
    store::Store<SyncModels> syncStore() const { return store::Store<ObservedState>(root, {})[&ObservedState::syncModel]; }

    void edit(std::function<void(const store::MutatingStore<ObservedState>&)> write) { root->dispatchAction(Edit::apply{std::move(write)}); }
    // A change of the state of one row of a project.
    void changeRow(const std::string& project, int row, SyncItemState state) {
        edit([=](const auto& s) {
            s[&ObservedState::syncModel][store::entryOf<SyncModels>(ProjectId(project))].modify([&](std::optional<ProjectSyncModel>& m) {
                // There must be a model here, and at() throws for an unknown row, so a test may
                // change only rows that exist at that moment.
                m->mutate().items.at(FileId(project + std::to_string(row))).mutate().state = state;
            });
        });
    }
    // A change of a row's other fields, its state left as it is.
    void changeField(const std::string& project, int row, std::function<void(tesselcore::_SyncItem&)> change) {
        edit([=](const auto& s) {
            s[&ObservedState::syncModel][store::entryOf<SyncModels>(ProjectId(project))].modify([&](std::optional<ProjectSyncModel>& m) {
                change(m->mutate().items.at(FileId(project + std::to_string(row))).mutate());
            });
        });
    }
    // Passing none clears the date, which makes the next date a first fetch again. The project
    // must be in the state, as the entry is used without a check.
    void setFetched(const std::string& project, std::optional<fundix::RoundedDate> date) {
        edit([=](const auto& s) {
            s[&ObservedState::tesselState][&TesselState::projects][store::entryOf<Projects>(ProjectId(project))].modify(
                [&](auto& p) { p->mutate().lastFetch = date; });
        });
    }
    // Lets one throttle interval pass and waits for the flush it ran.
    std::vector<std::string> flush() {
        clock->advance(AutoGetReducerObserver::throttleInterval);
        // The empty block waits its turn behind work already on the queue, so when sync returns
        // the flush has run and its actions are in `seen`.
        observer->queue()->sync([] {});
        return take();
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        auto out = std::move(seen);
        // A moved-from vector may hold anything, so it is emptied explicitly.
        seen.clear();
        // Sorting takes the order of projects within one flush out of the comparison.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<fundix::ManualClock> clock = std::make_shared<fundix::ManualClock>();
    std::shared_ptr<tesselcore::AutoGetCandidates> candidates = std::make_shared<tesselcore::AutoGetCandidates>();
    std::shared_ptr<store::RootStore<Edit>> root;
    std::unique_ptr<AutoGetReducerObserver> observer;
    std::mutex mutex;
    std::vector<std::string> seen;
};

std::string updated(const std::string& id) { return fundix::toJson(AutoGetReducerAction(AutoGetReducerAction::projectUpdated{ProjectId(id)})).dump(); }
std::string fetched(const std::string& id) { return fundix::toJson(AutoGetReducerAction(AutoGetReducerAction::projectFetched{ProjectId(id)})).dump(); }

TEST_F(AutoGetObserverTest, RowChangesOfOneIntervalBecomeOneUpdatePerOwnProject) {
    // The subscriptions report each of the user's projects once when they are made.
    EXPECT_EQ(flush(), (std::vector<std::string>{updated("P"), updated("Q")}));
    EXPECT_EQ(flush(), std::vector<std::string>{});

    // Row i % 3 and state i % 2 together make every write a real change: row 0 is written at i =
    // 0, 3 and 6 with remoteDiffLoaded, remote and remoteDiffLoaded. All 50 writes still end in
    // one update for P.
    for (int i = 0; i < 50; ++i) changeRow("P", i % 3, i % 2 ? SyncItemState::remote : SyncItemState::remoteDiffLoaded);
    changeRow("Q", 0, SyncItemState::remote);
    changeRow("O", 0, SyncItemState::remote);  // another user's project
    EXPECT_EQ(take(), std::vector<std::string>{});  // nothing before the interval has passed
    EXPECT_EQ(flush(), (std::vector<std::string>{updated("P"), updated("Q")}));
}

TEST_F(AutoGetObserverTest, AProjectThatLeavesTheUsersSetBeforeTheFlushIsNotReported) {
    // Clears the reports made for the first subscriptions, which would otherwise mix with those of
    // the test.
    flush();
    changeRow("P", 0, SyncItemState::remote);
    changeRow("Q", 0, SyncItemState::remote);
    // Q already has a change waiting, so this shows that membership is decided when the flush
    // runs, not when the change comes in.
    edit([](const auto& s) { s[&ObservedState::tesselState][&TesselState::projects].removeValue(ProjectId("Q")); });
    EXPECT_EQ(flush(), std::vector<std::string>{updated("P")});
    // Removing the project left its sync model in the state, so the row can still be changed; the
    // change just goes unreported.
    changeRow("Q", 1, SyncItemState::remote);
    EXPECT_EQ(flush(), std::vector<std::string>{});

    // Signing out empties the set: nothing is watched any more.
    edit([](const auto& s) { s[&ObservedState::tesselState][&TesselState::user].set(std::nullopt); });
    changeRow("P", 1, SyncItemState::remote);
    EXPECT_EQ(flush(), std::vector<std::string>{});
}

TEST_F(AutoGetObserverTest, OnlyTheFirstFetchOfAnOwnProjectIsReported) {
    flush();
    setFetched("P", fundix::RoundedDate::fromSeconds(100));
    EXPECT_EQ(take(), std::vector<std::string>{fetched("P")});  // at once, on the committing thread
    // Going from 100 to 200 is a later fetch; a report needs a step from no date to a date.
    setFetched("P", fundix::RoundedDate::fromSeconds(200));
    setFetched("O", fundix::RoundedDate::fromSeconds(200));
    EXPECT_EQ(take(), std::vector<std::string>{});
    setFetched("P", std::nullopt);
    setFetched("P", fundix::RoundedDate::fromSeconds(300));
    EXPECT_EQ(take(), std::vector<std::string>{fetched("P")});
}

TEST_F(AutoGetObserverTest, SettingsChangesAreSentAsTheyComeAndReleasingEndsTheWatch) {
    flush();
    observer->settingsDidUpdate();
    EXPECT_EQ(take(), std::vector<std::string>{R"("settingActivated")"});

    changeRow("P", 0, SyncItemState::remote);
    // The test keeps the queue itself, because after the reset there is no observer to ask for it,
    // and the pending work still has to be waited for.
    auto queue = observer->queue();
    observer.reset();  // the pending flush finds no observer
    clock->advance(AutoGetReducerObserver::throttleInterval);
    queue->sync([] {});
    changeRow("P", 1, SyncItemState::remote);
    setFetched("P", fundix::RoundedDate::fromSeconds(100));
    EXPECT_EQ(take(), std::vector<std::string>{});
}

// Publications, row changes and flushes from several threads at once; run under the thread
// sanitizer, this checks the lock order of the observer's three sets.
TEST_F(AutoGetObserverTest, ConcurrentPublicationsRowChangesAndFlushesKeepTheLockOrder) {
    std::vector<std::thread> threads;
    threads.emplace_back([this] {
        for (int i = 0; i < 100; ++i) changeRow("P", i % 3, i % 2 ? SyncItemState::remote : SyncItemState::conflict);
    });
    threads.emplace_back([this] {
        for (int i = 0; i < 100; ++i) changeRow("Q", i % 3, i % 2 ? SyncItemState::remote : SyncItemState::conflict);
    });
    threads.emplace_back([this] {
        for (int i = 0; i < 50; ++i)
            edit([i](const auto& s) { s[&ObservedState::tesselState][&TesselState::user].set(i % 2 ? std::nullopt : std::optional(UserId("U"))); });
        // The loop's last pass, i = 49, signs the user out. Without this write the user's set
        // would be empty, and the checks after the join would see no update.
        edit([](const auto& s) { s[&ObservedState::tesselState][&TesselState::user].set(UserId("U")); });
    });
    threads.emplace_back([this] {
        for (int i = 0; i < 100; ++i) clock->advance(AutoGetReducerObserver::throttleInterval);
    });
    // The fetch handler reads the known set while publications replace it; settings changes
    // dispatch from yet another thread.
    threads.emplace_back([this] {
        // The pattern runs in fours: i = 0 clears Q, 1 clears P, 2 dates Q and 3 dates P, so each
        // project keeps passing through a first fetch.
        for (int i = 0; i < 50; ++i) setFetched(i % 2 ? "P" : "Q", i % 4 < 2 ? std::nullopt : std::optional(fundix::RoundedDate::fromSeconds(i)));
    });
    threads.emplace_back([this] {
        for (int i = 0; i < 50; ++i) {
            observer->settingsDidUpdate();
            observer->queue()->sync([] {});
        }
    });
    for (auto& t : threads) t.join();
    flush();
    take();
    // P0 already ended as remote, since i = 99 was the loop's last write to it. The update
    // expected here thus follows from the write itself, not from a new value.
    changeRow("P", 0, SyncItemState::remote);
    EXPECT_EQ(flush(), std::vector<std::string>{updated("P")});
    // Cleared first, so that the next date is a first one whatever the threads left behind.
    setFetched("Q", std::nullopt);
    setFetched("Q", fundix::RoundedDate::fromSeconds(1000));
    EXPECT_EQ(take(), std::vector<std::string>{fetched("Q")});
}

// Observers made and released while other threads change rows, publish and let intervals pass: the
// handlers in flight find the observer gone or finish, and once they have, nothing is dispatched.
TEST_F(AutoGetObserverTest, ReleasingWhileOtherThreadsChangeRowsIsSafe) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) changeRow(i % 2 ? "P" : "Q", i % 3, i % 2 ? SyncItemState::remote : SyncItemState::conflict);
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i)
            edit([i](const auto& s) { s[&ObservedState::tesselState][&TesselState::user].set(i % 2 ? std::nullopt : std::optional(UserId("U"))); });
    });
    threads.emplace_back([&] {
        while (!stop) clock->advance(AutoGetReducerObserver::throttleInterval);
    });
    // Each later observer is made and released under the writes.
    for (int round = 0; round < 20; ++round) {
        auto queue = observer->queue();
        observer.reset();
        // Waits for handlers already queued for the released observer, so that they are finished
        // before take() empties the list.
        queue->sync([] {});
        take();
        observer = std::make_unique<AutoGetReducerObserver>(tesselStore(), syncStore(), [this](const AutoGetReducerAction& a) {
            std::lock_guard lock(mutex);
            seen.push_back(fundix::toJson(a).dump());
        }, clock);
    }
    auto queue = observer->queue();
    observer.reset();
    // Set only after the last release, so that this one happens under the writes as well.
    stop = true;
    for (auto& t : threads) t.join();
    queue->sync([] {});
    take();
    // From here on this is the only thread that writes. A row change, a first fetch and an elapsed
    // interval are each something a live observer would report, so none of them may turn up.
    changeRow("P", 0, SyncItemState::remote);
    setFetched("P", std::nullopt);
    setFetched("P", fundix::RoundedDate::fromSeconds(100));
    clock->advance(AutoGetReducerObserver::throttleInterval);
    queue->sync([] {});
    EXPECT_EQ(take(), std::vector<std::string>{});
}

// The files `projectUpdated` of `project` lists on the store's current state, every row visited or,
// with `candidates`, only the candidate rows the observer keeps.
std::vector<std::string> listed(const ObservedState& s, const std::string& project, std::shared_ptr<const tesselcore::AutoGetCandidates> candidates) {
    // State, settings and models are the same whichever way the function is called, so two lists
    // for one state can differ through `candidates` alone.
    auto reduce = tesselcore::AutoGetReducer([&](const tesselcore::AutoGetView&) {
        return tesselcore::AutoGetContext{s.tesselState, [] { return true; }, [] { return false; }, s.syncModel, std::nullopt, candidates};
    });
    // A throwaway store of its own runs the reducer, so listing changes nothing in the store under
    // test.
    auto root = store::RootStore<AutoGetReducerAction>::make(
        tesselcore::AutoGetState{}, [reduce](const AutoGetReducerAction& a, auto view) { reduce(a, view.template dispatching<tesselcore::AutoGetEffect>()); });
    std::vector<std::string> out;
    root->setForeignEffectHandler([&](const store::EffectDispatchMethod&, const store::AnyEffect& effect) {
        effect.run<tesselcore::AutoGetEffect>([&](tesselcore::AutoGetEffect a) {
            if (auto* g = a.as<tesselcore::AutoGetEffect::get>())
                for (const auto& id : g->ids) out.push_back(id.rawValue);
        });
    });
    // `out` is returned right after this, so the list relies on the effect reaching the handler
    // before dispatchAction returns.
    root->dispatchAction(AutoGetReducerAction::projectUpdated{ProjectId(project)});
    return out;
}

TEST_F(AutoGetObserverTest, TheKeptCandidateRowsListExactlyWhatAVisitOfEveryRowLists) {
    setFetched("P", fundix::RoundedDate::fromSeconds(100));
    auto rows = [](const auto& s) {
        return s[&ObservedState::syncModel][store::entryOf<SyncModels>(ProjectId("P"))];
    };
    // Builds a row on the download side, with an error on request; an error keeps a row off the
    // list even when its state would put it there.
    auto item = [](const std::string& id, SyncItemState state, bool error = false) {
        return tesselcore::makeSyncItem(FileId(id), std::nullopt, state, tesselcore::SyncItemSection::toDownload, std::nullopt,
                                        tesselcore::SyncItemSelectionState::on,
                                        error ? std::optional(tesselcore::SyncError::invalidState()) : std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt);
    };
    // Steps build on one another: `expected` is the whole list after this and all earlier steps,
    // not what the step adds. Moving or removing a step changes the results after it.
    struct Step {
        std::string name;
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    const std::vector<Step> steps{
        {"no candidate", [] {}, {}},
        {"a row becomes a remote addition", [&] { changeRow("P", 0, SyncItemState::remote); }, {"P0"}},
        {"a row changes remotely", [&] { changeRow("P", 1, SyncItemState::remoteDiffLoaded); }, {"P0", "P1"}},
        // Fields of a candidate other than its state: an answer kept from the row as it was when its
        // state last changed would differ.
        {"a candidate gets an error, its state unchanged", [&] { changeField("P", 1, [](auto& row) { row.error = tesselcore::SyncError::invalidState(); }); },
         {"P0"}},
        {"and loses it", [&] { changeField("P", 1, [](auto& row) { row.error = std::nullopt; }); }, {"P0", "P1"}},
        {"a removal whose setting is off", [&] { changeRow("P", 2, SyncItemState::removedRemotely); }, {"P0", "P1"}},
        {"is marked for download, its state unchanged", [&] { changeField("P", 2, [](auto& row) { row.shouldAutoGet = true; }); },
         {"P0", "P1", "P2"}},
        {"and unmarked", [&] { changeField("P", 2, [](auto& row) { row.shouldAutoGet = false; }); }, {"P0", "P1"}},
        {"a candidate goes back", [&] { changeRow("P", 0, SyncItemState::localDiffLoaded); }, {"P1"}},
        {"a row in another project", [&] { changeRow("Q", 0, SyncItemState::remote); }, {"P1"}},
        {"a candidate row is added",
         [&] {
             edit([&](const auto& s) {
                 rows(s).modify([&](std::optional<ProjectSyncModel>& m) { m->mutate().items.emplace(FileId("P7"), item("P7", SyncItemState::remote)); });
             });
         },
         {"P1", "P7"}},
        {"a candidate row is removed",
         [&] {
             // P1 was kept as a candidate until now; its id has to leave the kept rows along with
             // the row.
             edit([&](const auto& s) { rows(s).modify([&](std::optional<ProjectSyncModel>& m) { m->mutate().items.erase(FileId("P1")); }); });
         },
         {"P7"}},
        {"a candidate with an error, one whose setting is off",
         [&] {
             // Neither row may appear: P2 is remote but has an error, and P3 is removed remotely
             // without being marked for download.
             edit([&](const auto& s) {
                 rows(s).modify([&](std::optional<ProjectSyncModel>& m) {
                     m->mutate().items.insert_or_assign(FileId("P2"), item("P2", SyncItemState::remote, true));
                     m->mutate().items.insert_or_assign(FileId("P3"), item("P3", SyncItemState::removedRemotely));
                 });
             });
         },
         {"P7"}},
        {"the model is replaced",
         [&] {
             // Replacing the whole model drops P7 and brings P0 back as localDiffLoaded.
             // insert_or_assign overwrites the P1 that modelWithRows made, while P5 is new.
             edit([&](const auto& s) {
                 auto model = modelWithRows("P", 2);
                 model.mutate().items.insert_or_assign(FileId("P1"), item("P1", SyncItemState::renamedRemotely));
                 model.mutate().items.insert_or_assign(FileId("P5"), item("P5", SyncItemState::remote));
                 rows(s).set(model);
             });
         },
         {"P1", "P5"}},
        {"the model goes", [&] { edit([&](const auto& s) { rows(s).set(std::nullopt); }); }, {}},
        {"the model comes back", [&] { edit([&](const auto& s) { rows(s).set(modelWithRows("P", 1)); }); }, {}},
        {"and a row in it changes", [&] { changeRow("P", 0, SyncItemState::remote); }, {"P0"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Without an answer the reducer would visit every row, and both comparisons below would
        // test the same path. After the model has gone there is still an answer for P, merely an
        // empty one, because the project is still watched.
        ASSERT_TRUE(candidates->candidates(ProjectId("P")));  // the kept rows answer
        ObservedState now = root->state();
        EXPECT_EQ(listed(now, "P", candidates), step.expected);
        EXPECT_EQ(listed(now, "P", nullptr), step.expected);
    }

    // A project no longer watched is not answered for: its update visits every row.
    edit([](const auto& s) { s[&ObservedState::tesselState][&TesselState::user].set(std::nullopt); });
    EXPECT_FALSE(candidates->candidates(ProjectId("P")));
}

// The observers of a write are told after the write, one after the other, and an update may be
// reduced on another thread in between: at any moment the kept rows may lag behind the store, and they
// must then list no file that a visit of every row would not (a row that just became a candidate may
// wait for the update its change brings). Here the check runs as the first observer of each write,
// before the rows' own observers are told.
TEST_F(AutoGetObserverTest, WhileAWriteIsBeingToldTheKeptRowsListNoFileTheRowsDoNotList) {
    setFetched("P", fundix::RoundedDate::fromSeconds(100));
    std::vector<std::string> extra;
    auto check = [&] {
        // Both lists are made from one copy of the state, so a difference cannot come from a write
        // in between.
        ObservedState now = root->state();
        auto all = listed(now, "P", nullptr);
        for (const auto& id : listed(now, "P", candidates))
            if (std::find(all.begin(), all.end(), id) == all.end()) extra.push_back(id);
    };
    auto probe = syncStore()[store::entryOf<SyncModels>(ProjectId("P"))].publisher().sink([&](const auto&) { check(); });
    const std::vector<std::pair<std::string, std::function<void()>>> writes{
        {"a row becomes a candidate", [&] { changeRow("P", 0, SyncItemState::remote); }},
        {"it gets an error", [&] { changeField("P", 0, [](auto& row) { row.error = tesselcore::SyncError::invalidState(); }); }},
        {"it loses the error", [&] { changeField("P", 0, [](auto& row) { row.error = std::nullopt; }); }},
        {"it changes state and gets an error at once",
         [&] {
             // State and error change in one write. P0 is still kept as a candidate from before,
             // and its new state is a candidate's too, so leaving it off the list depends on
             // reading the error from the current row.
             changeField("P", 0, [](auto& row) {
                 row.state = SyncItemState::remoteDiffLoaded;
                 row.error = tesselcore::SyncError::invalidState();
             });
         }},
        {"it is no candidate any more", [&] { changeRow("P", 0, SyncItemState::localDiffLoaded); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        write();
        EXPECT_EQ(extra, std::vector<std::string>{});
        extra.clear();
        check();  // and once every observer has been told
        EXPECT_EQ(extra, std::vector<std::string>{});
        extra.clear();
    }
}

}  // namespace auto_get_observer_tests
