/*
 * Checks keys computed from other fields of a state: they can be read, a write does not go through
 * them, and their observers hear writes of the fields behind them. Task maps a name to a key path
 * and a key path to the paths it depends on. Fixture puts a boxed Task into a root store whose
 * actions write one field each, so a test can dispatch one action and compare what was heard with
 * a table. Observers added to the StoreObject are checked after the manual clock has moved on,
 * lens observers and publishers straight after the dispatch.
 */
#include <gtest/gtest.h>

#include <store/ActionCoding.h>
#include <store/RootStore.h>
#include <store/StoreObject.h>

#include "AssertCapture.h"

namespace derived_key_tests {

using namespace store;
using fundix::Json;

// A record with three derived keys: "isDone" from the fraction, "summary" from the fraction and the
// name, "isDoneOrNoted" from the derived "isDone" and the note. "note" is a plain key.
struct Task {
    static constexpr std::string_view typeName = "Task";
    std::string name;
    double fraction = 0;
    std::string note;

    // A name not listed gives nullopt. kvcKeyPathsAffecting below dereferences the result
    // unchecked, so the names it asks for must stay in this list.
    static std::optional<KVCKeyPath> kvcKeyPath(std::string_view key) {
        if (key == "name") return kvcKey(&Task::name);
        if (key == "fraction") return kvcKey(&Task::fraction);
        if (key == "note") return kvcKey(&Task::note);
        if (key == "isDone") return kvcComputed<Task>("isDone", [](const Task& t) { return t.fraction >= 1; });
        if (key == "summary")
            return kvcComputed<Task>("summary", [](const Task& t) { return t.name + " " + std::to_string(int(t.fraction * 100)) + "%"; });
        if (key == "isDoneOrNoted")
            return kvcComputed<Task>("isDoneOrNoted", [](const Task& t) { return t.fraction >= 1 || !t.note.empty(); });
        return std::nullopt;
    }
    // Compares key paths and not names, so two calls of kvcKeyPath with the same name must give
    // equal paths. Plain keys have no dependencies and get an empty list.
    static std::vector<AnyKeyPath> kvcKeyPathsAffecting(const AnyKeyPath& keyPath) {
        if (keyPath == kvcKeyPath("isDone")->keyPath) return {kvcKey(&Task::fraction).keyPath};
        if (keyPath == kvcKeyPath("summary")->keyPath) return {kvcKey(&Task::fraction).keyPath, kvcKey(&Task::name).keyPath};
        // Names isDone and not fraction, although the getter reads fraction itself. A write of
        // fraction is therefore heard only if the store follows isDone on to its own dependency.
        if (keyPath == kvcKeyPath("isDoneOrNoted")->keyPath) return {kvcKeyPath("isDone")->keyPath, kvcKey(&Task::note).keyPath};
        return {};
    }
};

struct Board {
    static constexpr std::string_view typeName = "Board";
    // Starts undone and without a note, so both flags read false and one write of either field can
    // turn isDoneOrNoted true.
    fundix::Box<Task> task{Task{"t", 0.5, ""}};
    static std::optional<KVCKeyPath> kvcKeyPath(std::string_view key) {
        if (key == "task") return kvcKey(&Board::task);
        return std::nullopt;
    }
};

struct BoardAction {
    struct setFraction {
        double fraction;
    };
    struct setName {
        std::string name;
    };
    struct setNote {
        std::string note;
    };
    STORE_ACTION(BoardAction, Board, setFraction, setName, setNote);
};
STORE_ACTION_DEFINE(BoardAction)

struct Fixture {
    std::shared_ptr<RootStore<BoardAction>> root =
        RootStore<BoardAction>::make(Board{}, [](const BoardAction& a, DispatchingMutatingStore<Board, BoardAction> s) {
            // Field writes, so that each action changes one key path only.
            auto task = s[&Board::task];
            if (auto* f = a.as<BoardAction::setFraction>()) task[boxed(&Task::fraction)] <<= f->fraction;
            if (auto* n = a.as<BoardAction::setName>()) task[boxed(&Task::name)] <<= n->name;
            if (auto* n = a.as<BoardAction::setNote>()) task[boxed(&Task::note)] <<= n->note;
        });
    // Must stay below root: members are initialized in order of declaration, and this one is built
    // from root. It stands at the Box, not at the Task inside it.
    std::shared_ptr<StoreObject> object = StoreObject::make(Store<Board>(root, StorePath())[&Board::task]);
};

struct Watcher final : KeyValueObserver {
    std::vector<Json> heard;
    void observeValue(const std::string&, const KeyValueObject&, const KVChange& change, void*) override {
        heard.push_back(change.newValue.json() ? *change.newValue.json() : Json("<none>"));
    }
};

// Installs its own clock for as long as it lives, so that throttle time moves when elapse is
// called. The destructor passes null so that the manual clock does not stay in place for later
// tests.
struct ManualThrottle {
    std::shared_ptr<fundix::ManualClock> clock = std::make_shared<fundix::ManualClock>();
    ManualThrottle() { setThrottleClock(clock); }
    ~ManualThrottle() { setThrottleClock(nullptr); }
    void elapse() {
        clock->advance(std::chrono::milliseconds(150));
        fundix::MainExecutor::runUntilIdle();
    }
};

TEST(DerivedKeys, ReadThroughTheBoxAndNeverWritten) {
    testsupport::AssertCapture capture;
    Fixture f;
    EXPECT_EQ(*f.object->valueForKeyPath("isDone").json(), Json(false));
    EXPECT_EQ(*f.object->valueForKeyPath("summary").json(), Json("t 50%"));
    f.root->dispatchAction(BoardAction::setFraction{1});
    EXPECT_EQ(*f.object->valueForKeyPath("isDone").json(), Json(true));
    // A computed path changes nothing when a write goes through it.
    Task before = Store<Board>(f.root, StorePath())[&Board::task].value().get();
    // The copy was taken after fraction became 1, so the getter would yield true. That the flag
    // stays false therefore shows that modify never ran the closure, besides returning false.
    bool isDone = false;
    auto path = KeyPath<Task, bool>::computed("isDone", [](const Task& t) { return t.fraction >= 1; });
    EXPECT_FALSE(path.components()[0]->modify(&before, [&](void* v) { isDone = *static_cast<bool*>(v); }));
    EXPECT_FALSE(isDone);
    EXPECT_TRUE(capture.failures().empty());
}

TEST(DerivedKeys, ObserversHearWritesOfTheKeysTheyDependOnOnly) {
    ManualThrottle throttle;
    Fixture f;
    struct Case {
        const char* key;
        BoardAction write;
        std::vector<Json> heard;  // after the initial value
    };
    // A case starts from name t, fraction 0.5 and an empty note. Setting the fraction to 0.25
    // makes the summary "t 25%", while 0.75 leaves an observer of note with nothing to hear.
    const Case cases[] = {
        {"isDone", BoardAction::setFraction{1}, {Json(true)}},
        {"isDone", BoardAction::setNote{"n"}, {}},
        {"summary", BoardAction::setName{"u"}, {Json("u 50%")}},
        {"summary", BoardAction::setFraction{0.25}, {Json("t 25%")}},
        {"note", BoardAction::setFraction{0.75}, {}},
        // Through the derived key it depends on, down to that key's own dependency.
        {"isDoneOrNoted", BoardAction::setFraction{1}, {Json(true)}},
        {"isDoneOrNoted", BoardAction::setNote{"n"}, {Json(true)}},
        {"isDoneOrNoted", BoardAction::setName{"u"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " after " + store::caseName(c.write));
        Fixture fresh;
        auto watcher = std::make_shared<Watcher>();
        fresh.object->addObserver(watcher, c.key, kvoNew, nullptr);
        fresh.root->dispatchAction(c.write);
        // Needed before the comparison, also where nothing is expected: an empty list means
        // something only once the throttle has had its chance to deliver.
        throttle.elapse();
        EXPECT_EQ(watcher->heard, c.heard);
        fresh.object->removeObserver(watcher.get(), c.key);
    }
}

// A derived key of a task as a typed key path, to observe it through a lens.
KeyPath<Task, bool> derivedFlag(std::string_view key) { return KeyPath<Task, bool>(Task::kvcKeyPath(key)->keyPath.components); }

Store<Task> taskOf(const Fixture& f) { return Store<Board>(f.root, StorePath())[&Board::task][boxed<Task>()]; }

// However a derived key is observed, the root store registers the observer at the keys the key
// derives from as well (and at theirs, for a key derived from another derived key).
TEST(DerivedKeys, LensObserversAndPublishersHearTheKeysTheyDeriveFrom) {
    struct Case {
        const char* key;
        BoardAction write;
        std::vector<bool> heard;
    };
    const Case cases[] = {
        {"isDone", BoardAction::setFraction{1}, {true}},
        {"isDone", BoardAction::setNote{"n"}, {}},
        {"isDoneOrNoted", BoardAction::setFraction{1}, {true}},
        {"isDoneOrNoted", BoardAction::setNote{"n"}, {true}},
        {"isDoneOrNoted", BoardAction::setName{"u"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " after " + store::caseName(c.write));
        testsupport::AssertCapture capture;
        Fixture f;
        std::vector<bool> throughLens, published;
        // Asks for new values without the initial one, so the list is empty until the write. Sync
        // delivery happens inside dispatchAction, so no clock has to be moved here.
        auto lens = taskOf(f).observe(derivedFlag(c.key), StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(),
                                      [&](Observing&, const auto& change) { throughLens.push_back(*change.newValue); });
        auto publisher = taskOf(f)[derivedFlag(c.key)].publisher().sink([&](bool v) { published.push_back(v); });
        ASSERT_EQ(published.size(), 1u) << "the current value on subscription";
        // Removes the value sent on subscription, so that both lists hold only what the write
        // caused and one expectation fits both.
        published.clear();
        f.root->dispatchAction(c.write);
        EXPECT_EQ(throughLens, c.heard);
        EXPECT_EQ(published, c.heard);
        EXPECT_TRUE(capture.failures().empty());
    }
}

// A registration with nested paths detaches the observer below them, and below the keys they
// derive from: a derived store that moves its observer away is not told of those keys any more.
TEST(DerivedKeys, DetachingBelowADerivedKeyDetachesBelowItsDependencies) {
    Fixture f;
    int told = 0;
    auto token = taskOf(f).observe(derivedFlag("isDoneOrNoted"), StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(),
                                   [&](Observing&, const auto&) { ++told; });
    auto observer = std::dynamic_pointer_cast<AnyStoreObserver>(token);
    ASSERT_TRUE(observer);
    // Adds no path and names the derived key's own path as the nested one. The observer must then
    // lose fraction, two steps away through isDone, as well as note; without this call both writes
    // below would be told.
    f.root->addObserver(observer, {}, {taskOf(f)[derivedFlag("isDoneOrNoted")].path()});
    f.root->dispatchAction(BoardAction::setFraction{1});
    f.root->dispatchAction(BoardAction::setNote{"n"});
    EXPECT_EQ(told, 0);
}

// A type whose dependencies of a key start elsewhere is told so; the observer keeps its own path.
struct Misnamed {
    static constexpr std::string_view typeName = "Misnamed";
    int count = 0;
    static std::optional<KVCKeyPath> kvcKeyPath(std::string_view) { return kvcComputed<Misnamed>("twice", [](const Misnamed& m) { return 2 * m.count; }); }
    static std::vector<AnyKeyPath> kvcKeyPathsAffecting(const AnyKeyPath&) { return {kvcKey(&Task::fraction).keyPath}; }
};
struct MisnamedAction {
    struct bump {};
    STORE_ACTION(MisnamedAction, Misnamed, bump);
};
STORE_ACTION_DEFINE(MisnamedAction)

TEST(DerivedKeys, DependenciesRootedAtAnotherTypeAreReported) {
    testsupport::AssertCapture capture;
    auto store = Store<Misnamed>::make<MisnamedAction>(
        Misnamed{}, [](const MisnamedAction&, DispatchingMutatingStore<Misnamed, MisnamedAction> s) { s[&Misnamed::count].modify([](int& c) { ++c; }); });
    int told = 0;
    auto twice = KeyPath<Misnamed, int>(Misnamed::kvcKeyPath("twice")->keyPath.components);
    auto token = store.observe(twice, StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(), [&](Observing&, const auto&) { ++told; });
    ASSERT_EQ(capture.failures().size(), 1u);
    EXPECT_EQ(capture.failures()[0].message, "Key paths affecting a key of Misnamed must start at Misnamed");
    // Raises count from 0 to 1, so twice would now read 2. The observer still hears nothing,
    // because the path from Task was not taken as a dependency and count was never named as one.
    store.dispatch(MisnamedAction(MisnamedAction::bump{}));
    EXPECT_EQ(told, 0) << "only the derived key's own path is observed, and nothing writes it";
}

}  // namespace derived_key_tests
