/*
 * Checks the mutable view a reducer receives: what its writes do to the state, which observers
 * hear of them, and what happens when the view is used at the wrong time. Scripted turns a lambda
 * into the body of a reducer, so a test hands its writes to run, which stores the lambda and
 * dispatches the action that calls it. Once run returns, the test looks at the root's state and at
 * counters filled by observers. Tests of misuse capture the reported failures and compare their
 * messages.
 */
#include <gtest/gtest.h>

#include "AssertCapture.h"
#include "Fixture.h"

namespace mutating_store_tests {

using namespace fixture;
using namespace store;
using testsupport::AssertCapture;

namespace {
using App = RootStore<AppAction>;
using View = DispatchingMutatingStore<AppState, AppAction>;

// The reducer captures this and looks up script at each bump, so a Scripted must stay where it was
// built. Actions other than bump go to the ordinary reducer.
struct Scripted {
    std::function<void(View)> script;
    std::shared_ptr<App> root = App::make(AppState{}, [this](const AppAction& a, View s) {
        if (a.is<AppAction::bump>())
            script(s);
        else
            appReducer()(a, s);
    });
    Store<AppState> app() const { return Store<AppState>(root, StorePath()); }
    void run(std::function<void(View)> s) {
        // Stored before the dispatch because the reducer calls it from there. It stays in place
        // until the next run replaces it.
        script = std::move(s);
        root->dispatchAction(AppAction::bump{});
    }
    // Counts the changes delivered to an observer of `keyPath` below `store`.
    template <class T, class V>
    std::shared_ptr<int> count(const Store<T>& store, const KeyPath<T, V>& keyPath) {
        // Shared between the observer and the caller, so the test can read the count after later
        // runs.
        auto n = std::make_shared<int>(0);
        tokens.push_back(store.observe(keyPath, StoreObservingOptions{}, StoreObservingDispatchMethod::sync(), [n](Observing&, const auto&) { ++*n; }));
        return n;
    }
    std::vector<ObservingToken> tokens;
};
}  // namespace

TEST(MutatingStore, CollectionOperationsAreOneWriteEach) {
    Scripted s;
    auto tags = s.count(s.app(), KeyPath(&AppState::tags));
    auto list = s.count(s.app(), KeyPath(&AppState::list));
    // The tags go from {1, 2} through {1, 2, 3, 4} to {1, 2, 3}. Four writes to one path within a
    // single dispatch reach its observer as one change.
    s.run([](View v) {
        v[&AppState::tags].insert(1);
        v[&AppState::tags].insert(2);
        v[&AppState::tags].formUnion({3, 4});
        v[&AppState::tags].remove(4);
        v[&AppState::list].append(7);
        v[&AppState::list].append(8);
        EXPECT_EQ(v[&AppState::list].removeAt(0), 7);
    });
    EXPECT_EQ(s.root->state().tags, (std::set<int>{1, 2, 3}));
    EXPECT_EQ(s.root->state().list, std::vector<int>{8});
    EXPECT_EQ(*tags, 1);
    // Inserting a member already there leaves the set as it is, yet its observers hear of it.
    s.run([](View v) { v[&AppState::tags].insert(1); });
    EXPECT_EQ(*tags, 2);
    // Still the change from the first run, since the second touched only the tags.
    EXPECT_EQ(*list, 1);
}

TEST(MutatingStore, InsertWithFallbackHandsTheExistingMember) {
    Scripted s;
    int calls = 0;
    s.run([&](View v) {
        v[&AppState::tags].insert(1);
        v[&AppState::tags].insert(2, [&](int&) { ++calls; });  // new: no fallback
        // The callback gets the member already in the set by reference, and what it assigns ends
        // up in the set: 1 becomes 10, leaving {2, 10}.
        v[&AppState::tags].insert(1, [&](int& existing) {
            ++calls;
            existing = 10;
        });
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.root->state().tags, (std::set<int>{2, 10}));
}

TEST(MutatingStore, DictionaryEntriesAreWrittenAtTheirOwnPath) {
    Scripted s;
    using Entry = KeyPath<std::map<std::string, int>, std::optional<int>>;
    auto scores = s.app()[&AppState::scores];
    auto a = s.count(scores, Entry::entry("a"));
    auto b = s.count(scores, Entry::entry("b"));
    auto whole = s.count(s.app(), KeyPath(&AppState::scores));
    // Each write has its own dispatch so that the counters can tell them apart. Writes to the same
    // entry in one dispatch would be delivered together.
    s.run([](View v) { v[&AppState::scores].set(1, "a"); });
    s.run([](View v) { v[&AppState::scores].set(2, "b"); });
    s.run([](View v) { v[&AppState::scores].removeValue("a"); });
    EXPECT_EQ(s.root->state().scores, (std::map<std::string, int>{{"b", 2}}));
    // Setting and removing "a" make two changes, and the write to "b" adds none.
    EXPECT_EQ(*a, 2);
    EXPECT_EQ(*b, 1);
    EXPECT_EQ(*whole, 0);  // a write below an observed path does not reach it
    EXPECT_EQ(scores[Entry::entry("b")].value(), 2);
    EXPECT_EQ(scores[Entry::entry("a")].value(), std::nullopt);
}

TEST(MutatingStore, OptionalMembersGiveViewsOnlyWhenPresent) {
    Scripted s;
    s.run([](View v) {
        auto user = v[&AppState::user];
        EXPECT_FALSE(user.unwrapped());
        user <<= User{"ada", 1, {}};
        // The same view is asked again after the write and now finds a value, so presence is
        // decided at the time of the call, not when the view was made.
        auto present = user.unwrapped();
        ASSERT_TRUE(present);
        (*present)[&User::age] <<= 2;
        // The dispatching view keeps its action type when unwrapped.
        std::optional<DispatchingMutatingStore<User, AppAction>> dispatching = v[&AppState::user].dispatching<AppAction>().unwrapped();
        EXPECT_TRUE(dispatching);
    });
    EXPECT_EQ(s.root->state().user, (User{"ada", 2, {}}));
}

TEST(MutatingStore, UseOutsideAReducerIsReportedAndWritesNothing) {
    AssertCapture capture;
    Scripted s;
    std::optional<View> kept;
    // Copies the view out of the reducer, so that it outlives the call in which it may be used.
    s.run([&](View v) { kept = v; });
    // The state's total is 0 as well, so it is the captured message that shows this read was
    // refused.
    EXPECT_EQ((*kept)[&AppState::total].value(), 0);
    (*kept)[&AppState::total] <<= 5;
    (*kept)[&AppState::total].modify([](int& t) { t = 6; });
    kept->dispatch(EffectDispatchMethod::syncAfter(), AppAction::bump{});
    EXPECT_EQ(s.root->state().total, 0);
    const std::string outside = "Trying to access MutatingStore value outside of Reducer call";
    // The messages follow the order of the calls: read, assignment, modify, then dispatch, which
    // has its own wording.
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{outside, outside, outside, "Trying to dispatch on MutatingStore outside of Reducer call"}));
    for (const auto& f : capture.failures()) EXPECT_EQ(f.file, "MutatingStore");
}

TEST(MutatingStore, RelativeViewsAndParents) {
    AssertCapture capture;
    Scripted s;
    s.run([](View v) {
        auto same = MutatingStore<AppState>::relative(v.mutatingStore(), StorePath());
        EXPECT_EQ(same.path(), v.path());
        auto badge = v[&AppState::counter][&CounterState::badge];
        EXPECT_EQ(badge.parent<AppState>().path(), StorePath());
        EXPECT_EQ(badge.parent<CounterState>().path(), v[&AppState::counter].path());
        // A relative path that starts elsewhere is reported; the view is made anyway.
        auto odd = MutatingStore<int>::relative(badge, StorePath(KeyPath(&CounterState::count).components()));
        // The stray component is appended to the badge's path: counter, badge, count.
        EXPECT_EQ(odd.path().count(), 3u);
    });
    EXPECT_EQ(capture.messages(), std::vector<std::string>{""});
}

TEST(MutatingStore, ModifyPassesFailuresOnAndMarksNobody) {
    Scripted s;
    auto total = s.count(s.app(), KeyPath(&AppState::total));
    s.run([](View v) {
        EXPECT_THROW(v[&AppState::total].modify([](int&) -> int { throw std::runtime_error("no"); }), std::runtime_error);
        // A result of 2 shows that the throwing call before it left the total at 0.
        EXPECT_EQ(v[&AppState::total].modify([](int& t) { return t += 2; }), 2);
        // Nothing runs below an empty optional.
        auto age = v[&AppState::user][KeyPath<std::optional<User>, User>::forceUnwrap()][&User::age];
        // No user was set, so modify returns nullopt in place of the callback's result.
        EXPECT_EQ(age.modify([](int& a) { return a; }), std::nullopt);
    });
    EXPECT_EQ(*total, 1);
}

}  // namespace mutating_store_tests
