/*
 * Checks reading, writing and observing a store's state by text keys. `ValueForKeyCoder` finds a
 * key in what a value encodes; `StoreObject` walks dotted key paths over a `Store<Settings>`,
 * using a type's own `kvcKeyPath` where it has one and its encoding otherwise. Writes become
 * actions through `Settings::setValueAction` and pass the reducer in `Fixture`, which counts them.
 * Observers hear changes only after the throttle interval, so those tests install a manual clock
 * and move it themselves.
 */
#include <gtest/gtest.h>

#include <store/ActionCoding.h>
#include <store/RootStore.h>
#include <store/StoreObject.h>
#include <store/ValueForKeyCoder.h>

#include "AssertCapture.h"

namespace key_value_tests {

using namespace store;
using fundix::Json;
using testsupport::AssertCapture;

// --- the value-for-key encoder ----------------------------------------------------------------------

TEST(ValueForKeyCoder, HandsOverWhatTheValueWritesUnderTheKey) {
    const Json record = {{"a", 1}, {"b", {{"nested", true}}}, {"c", nullptr}};
    struct Case {
        const char* name;
        Json value;
        std::string key;
        // An empty list means the setter was never called; a list holding `nullopt` means it was
        // called once, for a null. The cases `c` and `d` differ in just this.
        std::vector<std::optional<Json>> handed;
    };
    const Case cases[] = {
        {"a member", record, "a", {Json(1)}},
        {"a nested record, whole", record, "b", {Json{{"nested", true}}}},
        {"a null", record, "c", {std::nullopt}},
        {"a key never written", record, "d", {}},
        {"keys match exactly", record, "A", {}},
        {"self on a single value", Json("text"), "self", {Json("text")}},
        {"self on a list, element by element", Json::array({1, 2}), "self", {Json(1), Json(2)}},
    };
    for (const auto& c : cases) {
        std::vector<std::optional<Json>> handed;
        ValueForKeyCoder{c.key, [&](std::optional<Json> v) { handed.push_back(std::move(v)); }}.lookUp(c.value);
        EXPECT_EQ(handed, c.handed) << c.name;
    }
}

// A single value has no members, so a key other than `self` is a coding error that carries the
// key. The list has three elements, but the setter throws on the first, so one call is counted: a
// caller can stop the search by throwing as soon as it has its answer.
TEST(ValueForKeyCoder, SingleValuesAnswerOnlySelfAndARaisingSetterStopsTheEncoding) {
    try {
        ValueForKeyCoder{"name", [](std::optional<Json>) {}}.lookUp(Json("text"));
        FAIL() << "expected a coding error";
    } catch (const CodingError& e) {
        EXPECT_EQ(e.key, "name");
    }
    int calls = 0;
    EXPECT_THROW(ValueForKeyCoder({"self", [&](std::optional<Json>) {
                                       ++calls;
                                       throw std::runtime_error("found");
                                   }})
                     .lookUp(Json::array({1, 2, 3})),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

// --- store objects ----------------------------------------------------------------------------------

namespace kvc {

struct Note {  // no key-value conformance: answered from its encoding
    std::string text;
    int stars = 0;
};
void encodeJson(fundix::Encoder& e, const Note& n) {
    e.encode("text", n.text);
    e.encode("stars", n.stars);
}

// Maps its keys but names no setting action, so its members can be read and observed by key while
// a write to them dispatches nothing.
struct Progress {
    static constexpr std::string_view typeName = "Progress";
    double fractionCompleted = 0;
    bool isIndeterminate = false;
    static std::optional<KVCKeyPath> kvcKeyPath(std::string_view key) {
        if (key == "fractionCompleted") return kvcKey(&Progress::fractionCompleted);
        if (key == "isIndeterminate") return kvcKey(&Progress::isIndeterminate);
        return std::nullopt;
    }
};
void encodeJson(fundix::Encoder& e, const Progress& p) {
    e.encode("fractionCompleted", p.fractionCompleted);
    e.encode("isIndeterminate", p.isIndeterminate);
}

enum class Mode { fast, careful };
void encodeJson(fundix::Encoder& e, Mode m) { e.encode(std::string(m == Mode::fast ? "fast" : "careful")); }

// `Settings` and its action refer to each other. The forward declaration is enough for the alias
// and the return type, but the body of `setValueAction` builds actions and so has to come after
// `SettingsAction` is complete.
struct SettingsAction;
struct Settings {
    static constexpr std::string_view typeName = "Settings";
    std::string name;
    Progress progress;
    std::optional<int> limit;
    Note note;
    fundix::Box<Progress> boxed{Progress{0.25, true}};
    // `Fixture` lists its initial values only up to `boxed`, so this default is what the `mode`
    // key reads there.
    Mode mode = Mode::careful;

    using KVCDispatchingAction = SettingsAction;
    // A member can be reached by key only if it has a line here. `self` and `value` are left out
    // on purpose of the mapping: they are not members, and a plain store of `Settings` finds
    // nothing under them.
    static std::optional<KVCKeyPath> kvcKeyPath(std::string_view key) {
        if (key == "name") return kvcKey(&Settings::name);
        if (key == "progress") return kvcKey(&Settings::progress);
        if (key == "limit") return kvcKey(&Settings::limit);
        if (key == "note") return kvcKey(&Settings::note);
        if (key == "boxed") return kvcKey(&Settings::boxed);
        if (key == "mode") return kvcKey(&Settings::mode);
        return std::nullopt;
    }
    static std::optional<SettingsAction> setValueAction(const AnyKeyPath& keyPath, const std::any& value);
};

struct SettingsAction {
    struct rename {
        std::string name;
    };
    struct setLimit {
        std::optional<int> limit;
    };
    struct setProgress {
        double fraction;
    };
    struct setNote {
        std::string text;
    };
    STORE_ACTION(SettingsAction, Settings, rename, setLimit, setProgress, setNote);
};
STORE_ACTION_DEFINE(SettingsAction)

std::optional<SettingsAction> Settings::setValueAction(const AnyKeyPath& keyPath, const std::any& value) {
    // `std::any_cast` needs the exact type and throws otherwise, so the value must already have
    // the member's type: for `limit` a `std::optional<int>`, not an `int`. Converting from JSON
    // therefore has to happen before this call.
    if (keyPath == kvcKey(&Settings::name).keyPath) return SettingsAction(SettingsAction::rename{std::any_cast<std::string>(value)});
    if (keyPath == kvcKey(&Settings::limit).keyPath) return SettingsAction(SettingsAction::setLimit{std::any_cast<std::optional<int>>(value)});
    // `progress`, `note`, `boxed` and `mode` can be read by key but have no action that sets them
    // whole.
    return std::nullopt;
}

}  // namespace kvc

namespace {
using namespace kvc;

// The order of the members matters: the store is built from `root`, and the object from the store.
// The reducer captures `this` to count, so a fixture must stay where it was made and not be copied
// or moved.
struct Fixture {
    int dispatches = 0;
    std::shared_ptr<RootStore<SettingsAction>> root = RootStore<SettingsAction>::make(
        Settings{"n", Progress{0.5, false}, std::nullopt, Note{"hi", 3}, fundix::Box<Progress>(Progress{0.25, true})},
        [this](const SettingsAction& a, DispatchingMutatingStore<Settings, SettingsAction> s) {
            // Counts each action that reaches the reducer, whether or not it changes anything, so
            // a test can tell a refused write from one that set an equal value.
            ++dispatches;
            if (auto* r = a.as<SettingsAction::rename>()) s[&Settings::name] <<= r->name;
            if (auto* l = a.as<SettingsAction::setLimit>()) s[&Settings::limit] <<= l->limit;
            if (auto* p = a.as<SettingsAction::setProgress>()) s[&Settings::progress][&Progress::fractionCompleted] <<= p->fraction;
            // Replaces the whole note; the 3 repeats the initial stars, so only the text differs.
            if (auto* n = a.as<SettingsAction::setNote>()) s[&Settings::note] <<= Note{n->text, 3};
        });
    // The empty path makes this a store of the root's whole state.
    Store<Settings> settings{root, StorePath()};
    std::shared_ptr<StoreObject> object = StoreObject::make(settings);
};

// A none or a wrapped record has no JSON; the marker text makes the comparison fail readably
// instead of dereferencing nothing.
Json jsonOf(const KVValue& v) { return v.json() ? *v.json() : Json("<not json>"); }

// Records the notifications of the holder's "value".
struct Watcher final : KeyValueObserver {
    struct Heard {
        std::string keyPath;
        KVValue newValue;
        void* context;
    };
    std::vector<Heard> heard;
    // The key path heard is the holder's `value`, not the path the observer registered for. The
    // context comes back as the same pointer.
    void observeValue(const std::string& keyPath, const KeyValueObject&, const KVChange& change, void* context) override {
        heard.push_back({keyPath, change.newValue, context});
    }
};

// A manual clock for the throttlers, restored when the test ends.
struct ManualThrottle {
    std::shared_ptr<fundix::ManualClock> clock = std::make_shared<fundix::ManualClock>();
    // The clock is set for all throttlers, so a test declares this before its `Fixture`: locals
    // are destroyed in reverse order, and the fixture is gone before the clock is reset.
    ManualThrottle() { setThrottleClock(clock); }
    ~ManualThrottle() { setThrottleClock(nullptr); }
    void elapse() {
        // Both steps are needed, in this order: the clock makes the throttled value due, and
        // running the executor delivers it.
        clock->advance(std::chrono::milliseconds(150));
        fundix::MainExecutor::runUntilIdle();
    }
};
}  // namespace

TEST(StoreObject, ReadsKeysOfKeyValueTypesAndEncodedValues) {
    AssertCapture capture;
    Fixture f;
    struct Case {
        const char* keyPath;
        Json expected;
    };
    const Case cases[] = {
        {"name", "n"},
        {"progress.fractionCompleted", 0.5},
        {"progress.self.isIndeterminate", false},
        {"note.text", "hi"},  // a value without key-value conformance answers from its encoding
        {"note.stars", 3},
        {"boxed.fractionCompleted", 0.25},  // a boxed key-value type answers through its box
        {"mode", "careful"},                // an enumeration is its raw value, not a wrapped record
    };
    for (const auto& c : cases) EXPECT_EQ(jsonOf(f.object->valueForKeyPath(c.keyPath)), c.expected) << c.keyPath;
    EXPECT_TRUE(f.object->valueForKeyPath("limit").isNone()) << "an absent optional is none";
    auto progress = f.object->valueForKeyPath("progress");
    // The assertion ends the test on a null pointer, before the lines below use it.
    ASSERT_NE(dynamic_cast<ValueWrapper*>(progress.object()), nullptr) << "a record is handed out wrapped";
    EXPECT_EQ(jsonOf(progress.object()->valueForKey("fractionCompleted")), 0.5);
    // Asked of the wrapper directly, a missing key is none without a report, as the last check
    // shows; the walk in the next test does report one.
    EXPECT_TRUE(progress.object()->valueForKey("missing").isNone());
    EXPECT_TRUE(capture.failures().empty());
}

TEST(StoreObject, AnUnresolvableKeyIsReportedAndEndsTheWalk) {
    AssertCapture capture;
    Fixture f;
    // `progress` resolves and `bogus` does not, so the report names `bogus` and the type
    // `Progress`, and `ignored` plays no part.
    EXPECT_TRUE(f.object->valueForKeyPath("progress.bogus.ignored").isNone());
    ASSERT_FALSE(capture.failures().empty());
    EXPECT_EQ(capture.failures()[0].message, "KeyPath `bogus` is not registered in `Progress` StoreKVC conformance");
}

TEST(StoreObject, WritesDispatchTheValueTypesSettingAction) {
    AssertCapture capture;
    Fixture f;
    f.object->setValueForKeyPath(Json("renamed"), "name");
    // The limit is already absent, yet the write still dispatches: it is one of the three counted
    // below.
    f.object->setValueForKeyPath(KVValue(), "limit");
    f.object->setValueForKeyPath(Json(4), "limit");
    EXPECT_EQ(f.dispatches, 3);
    EXPECT_EQ(f.settings.value().name, "renamed");
    EXPECT_EQ(f.settings.value().limit, 4);
    EXPECT_TRUE(capture.failures().empty());

    // Dropped without a report and without a dispatch; the count at the end is still 3.
    f.object->setValueForKeyPath(Json(0.9), "progress.fractionCompleted");  // Progress names no setting action
    EXPECT_TRUE(capture.failures().empty());
    f.object->setValueForKeyPath(Json("x"), "bogus");
    f.object->setValueForKeyPath(Json("not a number"), "limit");
    EXPECT_EQ(capture.failures().size(), 2u) << "an unmapped key and a value of the wrong type are reported";
    EXPECT_EQ(f.dispatches, 3);
}

static_assert(KVCDispatchingStore<Store<Settings>> && KVCDispatchingStore<Store<std::optional<Settings>>>);
static_assert(!KVCDispatchingStore<Store<Progress>>, "a key-value type without a setting action takes no writes");

TEST(KVCDispatchingStore, AStoreMapsKeysByItsValueTypeAndSetsThroughItsSettingAction) {
    AssertCapture capture;
    Fixture f;
    auto name = f.settings.keyPathForKey("name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->keyPath, kvcKey(&Settings::name).keyPath);
    // A store of the plain type knows neither `self` nor `value`, unlike a store of an optional,
    // and an unmapped key is not reported here.
    for (std::string_view unmapped : {"self", "value", "Name", "bogus"})
        EXPECT_FALSE(f.settings.keyPathForKey(unmapped)) << unmapped << ": only the value type's own keys";
    EXPECT_TRUE(capture.failures().empty()) << "the value type's own answer reports nothing";

    f.settings.setValue(Json("renamed"), *name);
    auto limit = f.settings.keyPathForKey("limit");
    ASSERT_TRUE(limit);
    f.settings.setValue(Json(4), *limit);
    EXPECT_EQ(f.dispatches, 2);
    EXPECT_EQ(f.settings.value().name, "renamed");
    EXPECT_EQ(f.settings.value().limit, 4);
    f.settings.setValue(KVValue(), *limit);
    EXPECT_EQ(f.settings.value().limit, std::nullopt) << "none sets an optional member";
    EXPECT_TRUE(capture.failures().empty());

    // The same write the store object makes, with the same reports.
    f.settings.setValue(Json("not a number"), *limit);
    // None fits `limit`, which is optional, but not `name`, which is a string. The three writes
    // here give three reports and no dispatch, so the count stays at the earlier three: the name,
    // the limit of 4 and the limit of none.
    f.settings.setValue(KVValue(), *name);
    f.settings.setValue(Json(0.5), *f.settings.keyPathForKey("progress"));  // a number is no Progress
    EXPECT_EQ(capture.failures().size(), 3u);
    EXPECT_EQ(f.dispatches, 3);
}

TEST(KVCDispatchingStore, AStoreOfAnOptionalLooksKeysUpInItsWrappedType) {
    AssertCapture capture;
    Fixture f;
    // Serves only to look up keys; its value is not read.
    const Store<std::optional<Settings>> draft(f.root, StorePath());
    auto name = draft.keyPathForKey("name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->keyPath, kvcKey(&Settings::name).keyPath);
    for (std::string_view whole : {"self", "value"}) {
        auto kp = draft.keyPathForKey(whole);
        ASSERT_TRUE(kp) << whole << " names the whole value";
        // An empty key path stands for the value itself, and the type given is the wrapped
        // `Settings`, not the optional.
        EXPECT_TRUE(kp->keyPath.components.empty()) << whole;
        EXPECT_EQ(kp->memberType, typeId<Settings>()) << whole;
        EXPECT_EQ(kp->valueType, &kvcType<Settings>()) << whole;
    }
    EXPECT_TRUE(capture.failures().empty());

    // Here an unmapped key is reported, under the name of the wrapped type.
    EXPECT_FALSE(draft.keyPathForKey("bogus"));
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"KeyPath `bogus` is not registered in `Settings` StoreKVC conformance"});
}

TEST(StoreObject, BridgesBackToItsStoreType) {
    Fixture f;
    // The store comes back only for the type it was made with; another type gives nothing.
    EXPECT_TRUE(f.object->as<Settings>()->isEquivalent(f.settings));
    EXPECT_FALSE(f.object->as<int>().has_value());
}

TEST(StoreObject, ObserversHearThrottledChangesOnTheMainQueue) {
    ManualThrottle throttle;
    Fixture f;
    auto watcher = std::make_shared<Watcher>();
    int context = 0;
    // `kvoInitial` makes the holder notify at once, when it has no value yet, so the first thing
    // heard is none. The store's own 0.5 is throttled and comes second.
    f.object->addObserver(watcher, "progress.fractionCompleted", kvoNew | kvoInitial, &context);
    ASSERT_EQ(watcher->heard.size(), 1u) << "the holder's initial notification";
    EXPECT_TRUE(watcher->heard[0].newValue.isNone());
    throttle.elapse();
    ASSERT_EQ(watcher->heard.size(), 2u) << "the store's initial value, after the interval";
    EXPECT_EQ(jsonOf(watcher->heard[1].newValue), 0.5);

    f.root->dispatchAction(SettingsAction::setProgress{0.6});
    f.root->dispatchAction(SettingsAction::setProgress{0.7});
    EXPECT_EQ(watcher->heard.size(), 2u) << "nothing before the interval has passed";
    throttle.elapse();
    ASSERT_EQ(watcher->heard.size(), 3u) << "a burst arrives as its latest value";
    EXPECT_EQ(jsonOf(watcher->heard[2].newValue), 0.7);
    EXPECT_EQ(watcher->heard[2].keyPath, "value");
    EXPECT_EQ(watcher->heard[2].context, &context);

    f.object->removeObserver(watcher.get(), "progress.fractionCompleted");
    // Time has to pass after this change, or a notification still waiting in the throttler would
    // go unnoticed.
    f.root->dispatchAction(SettingsAction::setProgress{0.8});
    throttle.elapse();
    EXPECT_EQ(watcher->heard.size(), 3u);
}

TEST(StoreObject, ObservingThroughAValueWithoutConformanceWatchesThatValueWhole) {
    ManualThrottle throttle;
    Fixture f;
    auto watcher = std::make_shared<Watcher>();
    f.object->addObserver(watcher, "note.text", kvoNew, nullptr);
    // The change comes before the first interval ends, so the initial note and the new one arrive
    // as a single notification. It holds the whole note, wrapped, and the text is then read from
    // it by key.
    f.root->dispatchAction(SettingsAction::setNote{"changed"});
    throttle.elapse();
    ASSERT_EQ(watcher->heard.size(), 1u);
    auto* note = watcher->heard[0].newValue.object();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(jsonOf(note->valueForKey("text")), "changed");
    f.object->removeObserver(watcher.get(), "note.text");
}

// One observer may watch the same key path on several store objects (a view showing two records).
// Keyed by observer and key path alone, the second registration ended the first one's observation,
// and removing the observer from one object ended its observation of the other.
TEST(StoreObject, OneObserverOnOneKeyPathOfTwoStoreObjectsHearsEachUntilRemovedFromIt) {
    ManualThrottle throttle;
    AssertCapture capture;
    Fixture a, b;
    auto watcher = std::make_shared<Watcher>();
    // Gives a null before anything is heard, since `back()` on an empty list is undefined.
    auto lastHeard = [&] { return watcher->heard.empty() ? Json() : jsonOf(watcher->heard.back().newValue); };
    auto rename = [&](Fixture& f, const std::string& name) {
        f.root->dispatchAction(SettingsAction::rename{name});
        // Each rename gets an interval of its own; two in the same interval on one object would
        // arrive as one.
        throttle.elapse();
    };
    // The count covers all store objects, so the test compares with this starting value, not with
    // zero.
    const auto before = StoreObject::observationCount();

    a.object->addObserver(watcher, "name", kvoNew, nullptr);
    b.object->addObserver(watcher, "name", kvoNew, nullptr);
    EXPECT_EQ(StoreObject::observationCount(), before + 2);
    rename(a, "a1");
    EXPECT_EQ(lastHeard(), "a1") << "the second registration left the first in place";
    rename(b, "b1");
    EXPECT_EQ(lastHeard(), "b1");

    a.object->removeObserver(watcher.get(), "name");
    rename(b, "b2");
    EXPECT_EQ(lastHeard(), "b2") << "removing it from one object left its observation of the other";
    const auto heard = watcher->heard.size();
    rename(a, "a2");
    EXPECT_EQ(watcher->heard.size(), heard) << "and ended the one it was removed from";
    b.object->removeObserver(watcher.get(), "name");
    EXPECT_EQ(StoreObject::observationCount(), before);
    EXPECT_TRUE(capture.failures().empty());

    a.object->addObserver(watcher, "name", kvoNew, nullptr);
    // The second registration replaces the first instead of adding to it, so one removal brings
    // the count back and the next finds nothing to remove. Each misuse adds one report: one after
    // this line, two at the end.
    a.object->addObserver(watcher, "name", kvoNew, nullptr);
    EXPECT_EQ(capture.failures().size(), 1u) << "the same observer, key path and object again is reported";
    EXPECT_EQ(StoreObject::observationCount(), before + 1) << "and replaces the entry";
    a.object->removeObserver(watcher.get(), "name");
    a.object->removeObserver(watcher.get(), "name");
    EXPECT_EQ(capture.failures().size(), 2u) << "removing an observer that is not registered is reported";
    EXPECT_EQ(StoreObject::observationCount(), before);
}

}  // namespace key_value_tests
