// Reducers whose effects are of another action type, read-only views and accessors, and duplicate
// removal on store publishers.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <store/ActionCoding.h>
#include <store/Lifter.h>
#include <store/RootStore.h>

#include "TestStore.h"

namespace reducer_support_tests {

using namespace store;
using testsupport::TestStore;

// A record that guards its writes: its member is reachable only through a getter.
class Guarded {
public:
    static constexpr std::string_view typeName = "Guarded";
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }
    friend bool operator==(const Guarded&, const Guarded&) = default;

private:
    // Private, so no member pointer to it can be formed outside the class; paths have to go
    // through the getter.
    std::string name_;
};

struct Jobs {
    static constexpr std::string_view typeName = "Jobs";
    std::map<int, std::string> running;
    Guarded guarded;
    // Not a count of reads: `count` stores the number of running jobs here, plus one if job 1 is
    // among them.
    int reads = 0;
    friend bool operator==(const Jobs&, const Jobs&) = default;
};

// Effects have their own type, so the reducer can send them out but does not receive them back as
// its own actions.
struct JobEffect {
    struct start {
        int id;
        std::string what;
    };
    struct cancel {
        int id;
    };
    STORE_ACTION(JobEffect, Jobs, start, cancel);
};
STORE_ACTION_DEFINE(JobEffect)

struct JobAction {
    struct run {
        int id;
        std::string what;
    };
    struct stop {
        int id;
    };
    struct count {};
    struct rename {
        std::string name;
    };
    STORE_ACTION(JobAction, Jobs, run, stop, count, rename);
};
STORE_ACTION_DEFINE(JobAction)

void encodeJson(fundix::Encoder& e, const Jobs& j) {
    // Only the number of jobs is encoded, so states with different jobs but equally many look
    // alike in JSON.
    e.encode("running", static_cast<std::int64_t>(j.running.size()));
    e.encode("reads", j.reads);
}

KeyPath<Guarded, std::string> guardedName() {
    // The explicit return type matters: without it the lambda would return a copy of the string
    // instead of a reference into the record.
    return KeyPath<Guarded, std::string>::readOnly("Guarded.name", [](const Guarded& g) -> const std::string& { return g.name(); });
}

// A job replaced by another is cancelled inside the dispatch, then the new one starts in the background.
void jobReducer(const JobAction& action, DispatchingMutatingStore<Jobs, JobEffect> state) {
    if (auto* run = action.as<JobAction::run>()) {
        auto running = state[&Jobs::running];
        // Has to be asked before the `set` below, after which the id is present in any case.
        // `withValue` gives an optional, and a path without a value counts as not replacing.
        bool replaces = running.withValue([&](const std::map<int, std::string>& m) { return m.count(run->id) > 0; }).value_or(false);
        if (replaces) state.dispatch(EffectDispatchMethod::inCurrentScope(), JobEffect::cancel{run->id});
        // The second argument is the map key, so this writes the entry of one job and leaves the
        // others.
        running.set(run->what, run->id);
        state.dispatch(EffectDispatchMethod::defaultBackground(), JobEffect::start{run->id, run->what});
    } else if (auto* stop = action.as<JobAction::stop>()) {
        state[&Jobs::running].removeValue(stop->id);
        // One effect that dispatches two actions when it runs: `stop{1}` leads to `cancel{1}` and
        // `cancel{2}`. The id is copied into the closure because `stop` points into the action,
        // which may be gone by the time the effect runs.
        state.dispatch(DelayedEffectDispatchMethod::syncAfter(), Effect<JobEffect>([id = stop->id](const Dispatcher<JobEffect>& d) {
                           d(JobEffect::cancel{id});
                           d(JobEffect::cancel{id + 1});
                       }));
    } else if (action.is<JobAction::count>()) {
        // Reading through an entry (a temporary) and through the whole record.
        auto entry = state[&Jobs::running][KeyPath<std::map<int, std::string>, std::optional<std::string>>::entry(1)];
        // 1 if job 1 is present, 0 if it is not, and -1 if the path gave nothing to read.
        int n = entry.withValue([](const std::optional<std::string>& s) { return s ? 1 : 0; }).value_or(-1);
        n += state.withValue([](const Jobs& j) { return static_cast<int>(j.running.size()); }).value_or(-1);
        state[&Jobs::reads] <<= n;
    } else if (auto* rename = action.as<JobAction::rename>()) {
        state[&Jobs::guarded][guardedName()] <<= rename->name;  // skipped: the path is read-only
    }
}

TEST(ForeignEffects, TheTestStoreAssertsEachEffectWithItsMethodInOrder) {
    TestStore<JobAction, JobEffect> store(Jobs{}, jobReducer);
    // The closure states the change this action is expected to make to the state.
    store.send(JobAction::run{1, "diff"}, [](Jobs& j) { j.running[1] = "diff"; });
    store.receiveEffect(JobEffect::start{1, "diff"}, EffectDispatchMethod::defaultBackground());

    store.send(JobAction::run{1, "info"}, [](Jobs& j) { j.running[1] = "info"; });
    ASSERT_EQ(store.reducerEffects().size(), 2u) << "the in-scope cancel is recorded, not run";
    // The effects are asserted in the order in which the reducer dispatched them: first the cancel
    // of the old job, then the start of the new one.
    store.receiveEffect(JobEffect::cancel{1}, EffectDispatchMethod::inCurrentScope());
    store.receiveEffect(JobEffect::start{1, "info"}, EffectDispatchMethod::defaultBackground());

    store.send(JobAction::stop{1}, [](Jobs& j) { j.running.clear(); });
    // A closure has no value to compare with, so it is taken out and the actions it dispatches are
    // checked instead.
    auto dispatched = store.takeEffect(EffectDispatchMethod::syncAfter());
    ASSERT_EQ(dispatched.size(), 2u);
    // The second action is the one for id + 1, here 2.
    EXPECT_EQ(fundix::toJson(dispatched[1]), fundix::toJson(JobEffect(JobEffect::cancel{2})));
    EXPECT_TRUE(store.effects().empty()) << "no effect of the reducer's own action type was scheduled";
}

using JobStore = TestStore<JobAction, JobEffect>;

// Each block must produce exactly one failure containing the given text. The store lives inside
// the block so that its destructor's checks count too. The JobStore alias is needed because a
// comma between template arguments would split the macro's arguments.
TEST(ForeignEffects, UnassertedOrMismatchedEffectsFailTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            JobStore store(Jobs{}, jobReducer);
            store.send(JobAction::run{1, "diff"}, [](Jobs& j) { j.running[1] = "diff"; });
        },
        "were not asserted");
    // The effect itself is the right one; only the method differs from the background one the
    // reducer used.
    EXPECT_NONFATAL_FAILURE(
        {
            JobStore store(Jobs{}, jobReducer);
            store.send(JobAction::run{1, "diff"}, [](Jobs& j) { j.running[1] = "diff"; });
            store.receiveEffect(JobEffect::start{1, "diff"}, EffectDispatchMethod::syncAfter());
        },
        "another method");
    // The second `send` comes while the start effect is still unasserted. `skipEffects` then
    // discards what is left, so that no second failure follows at the end of the block.
    EXPECT_NONFATAL_FAILURE(
        {
            JobStore store(Jobs{}, jobReducer);
            store.send(JobAction::run{1, "diff"}, [](Jobs& j) { j.running[1] = "diff"; });
            store.send(JobAction::stop{1}, [](Jobs& j) { j.running.clear(); });
            store.skipEffects();
        },
        "wait to be asserted");
}

TEST(ReadOnlyViews, WithValueReadsInPlaceAndReadOnlyPathsSkipWrites) {
    Jobs initial;
    // Job 1 is present and two jobs are running, so `count` stores 1 + 2 = 3.
    initial.running = {{1, "a"}, {2, "b"}};
    initial.guarded.setName("kept");
    TestStore<JobAction, JobEffect> store(initial, jobReducer);
    store.send(JobAction::count{}, [](Jobs& j) { j.reads = 3; });
    // No closure, as no change is expected: the write through the read-only path is skipped.
    store.send(JobAction::rename{"lost"});
    EXPECT_EQ(store.state().guarded.name(), "kept");
}

TEST(ReadOnlyViews, AReadOnlyPathIsObservedLikeAMember) {
    auto root = RootStore<JobAction>::make(Jobs{}, [](const JobAction& action, DispatchingMutatingStore<Jobs, JobAction> state) {
        if (auto* rename = action.as<JobAction::rename>()) {
            // Writes the whole record through its setter, one level above the observed path. That
            // is why an observer of a read-only path can still be told.
            state[&Jobs::guarded].modify([&](Guarded& g) { g.setName(rename->name); });
        }
    });
    Store<Jobs> jobs(root, StorePath());
    std::vector<std::string> seen;
    // The publisher starts with the current value, which is the first entry of `seen`.
    auto token = jobs[&Jobs::guarded][guardedName()].publisher().removeDuplicates().sink([&](std::string n) { seen.push_back(n); });
    root->dispatchAction(JobAction::rename{"a"});
    root->dispatchAction(JobAction::rename{"a"});
    root->dispatchAction(JobAction::rename{"b"});
    root->dispatchAction(JobAction::rename{"a"});
    EXPECT_EQ(seen, (std::vector<std::string>{"", "a", "b", "a"})) << "an equal value after an equal value is dropped, not one seen earlier";
}

// A write through a read-only member changes nothing, so it tells no observer, whether the path is
// observed or not.
TEST(ReadOnlyViews, AWriteThePathCannotTakeTellsNoObserver) {
    struct Case {
        const char* name;
        bool observed;
    };
    for (const Case& c : {Case{"observed", true}, Case{"unobserved", false}}) {
        auto root = RootStore<JobAction>::make(Jobs{}, [](const JobAction& action, DispatchingMutatingStore<Jobs, JobAction> state) {
            if (auto* rename = action.as<JobAction::rename>()) state[&Jobs::guarded][guardedName()] <<= rename->name;
        });
        Store<Jobs> jobs(root, StorePath());
        int told = 0;
        CancellablePtr token;
        // Stays null in the unobserved case, so no subscription exists there.
        if (c.observed) token = jobs[&Jobs::guarded][guardedName()].publisher().sink([&](std::string) { ++told; });
        // Subscribing already delivers the current value, so the count after it is the baseline.
        const int initial = told;
        root->dispatchAction(JobAction::rename{"a"});
        EXPECT_EQ(told, initial) << c.name;
        EXPECT_EQ(root->state().guarded.name(), "") << c.name;
    }
}

TEST(RemoveDuplicates, DropsOnlyConsecutiveEqualValues) {
    std::vector<std::set<int>> seen;
    // Of six values four remain: the second {} and the second {1} go, while the last {} stays
    // because it follows {1, 2}.
    auto token = AnyPublisher<std::set<int>>::sequence({{}, {}, {1}, {1}, {1, 2}, {}})
                     .removeDuplicates()
                     .sink([&](std::set<int> v) { seen.push_back(std::move(v)); });
    EXPECT_EQ(seen, (std::vector<std::set<int>>{{}, {1}, {1, 2}, {}}));
}

}  // namespace reducer_support_tests
