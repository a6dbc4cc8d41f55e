/*
 * Tests how a progress value behaves once it lives in a store: read by string keys, watched by an
 * observer, bound to an object's property, and picked out of a map by fetchProgress. Fixture holds
 * a root store over a small Screen state, and its reducer writes the part of the state that an
 * action names. Tests dispatch on the root and then look at what reached the observer, the
 * property or the subscriber. Where delivery is throttled, a manual clock is installed first and
 * moved on by hand.
 */
#include <tesselcore/FileActions/DownloadRecords.h>

#include <gtest/gtest.h>

#include <store/ActionCoding.h>
#include <store/RootStore.h>
#include <store/StoreBinding.h>
#include <store/StoreObject.h>

#include "AssertCapture.h"

namespace progress_model_tests {

using namespace store;
using tesselcore::ProgressMap;
using tesselcore::ProgressModel;
using fundix::Json;

// Downloads start as an absent map, which is a different state from an empty one; the tests cover
// both.
struct Screen {
    static constexpr std::string_view typeName = "Screen";
    ProgressModel upload{0.5};
    std::optional<ProgressMap> downloads;
};

struct ScreenAction {
    struct setUpload {
        ProgressModel progress;
    };
    // This action and the next each write one field of the upload, so the observer test can change
    // the fraction and the description apart from each other.
    struct setFraction {
        double fraction;
    };
    struct setDescription {
        std::optional<std::string> description;
    };
    struct setDownload {
        std::string key;
        std::optional<ProgressModel> progress;  // none removes the entry
    };
    struct clearDownloads {};
    STORE_ACTION(ScreenAction, Screen, setUpload, setFraction, setDescription, setDownload, clearDownloads);
};
STORE_ACTION_DEFINE(ScreenAction)

struct Fixture {
    std::shared_ptr<RootStore<ScreenAction>> root =
        RootStore<ScreenAction>::make(Screen{}, [](const ScreenAction& a, DispatchingMutatingStore<Screen, ScreenAction> s) {
            if (auto* u = a.as<ScreenAction::setUpload>()) s[&Screen::upload] <<= u->progress;
            if (auto* f = a.as<ScreenAction::setFraction>()) s[&Screen::upload][&ProgressModel::fractionCompleted] <<= f->fraction;
            if (auto* d = a.as<ScreenAction::setDescription>()) s[&Screen::upload][&ProgressModel::description] <<= d->description;
            if (auto* d = a.as<ScreenAction::setDownload>()) {
                // The map is copied, changed and written back whole. An absent map counts as
                // empty, so the first download creates it. Erasing the last key leaves an empty
                // map; only clearDownloads makes it absent again.
                auto map = s[&Screen::downloads].value().value_or(ProgressMap{});
                if (d->progress)
                    map.insert_or_assign(d->key, *d->progress);
                else
                    map.erase(d->key);
                s[&Screen::downloads] <<= std::optional<ProgressMap>(std::move(map));
            }
            if (a.is<ScreenAction::clearDownloads>()) s[&Screen::downloads] <<= std::optional<ProgressMap>();
        });
    // Built from root, so it must stay declared after it.
    Store<Screen> screen{root, StorePath()};
};

// Installs a manual throttle clock for as long as the object lives. Create it before the fixture
// and its observers, so that their deliveries are timed by this clock from the start.
struct ManualThrottle {
    std::shared_ptr<fundix::ManualClock> clock = std::make_shared<fundix::ManualClock>();
    ManualThrottle() { setThrottleClock(clock); }
    ~ManualThrottle() { setThrottleClock(nullptr); }
    // Both steps are needed, in this order: moving the clock makes waiting deliveries due, and
    // draining the main executor then runs them.
    void elapse() {
        clock->advance(std::chrono::milliseconds(150));
        fundix::MainExecutor::runUntilIdle();
    }
};

struct Watcher final : KeyValueObserver {
    std::vector<Json> heard;
    void observeValue(const std::string&, const KeyValueObject&, const KVChange& change, void*) override {
        // A change without a JSON value is recorded as a marker text, so it shows up in the
        // comparison instead of being dereferenced as null.
        heard.push_back(change.newValue.json() ? *change.newValue.json() : Json("<none>"));
    }
};

// The keys cover stored and derived values: "completed" is a second name for the fraction, and
// isIndeterminate is computed, giving false at 0.25.
TEST(ProgressModel, KeysThroughTheKeyValueBridge) {
    testsupport::AssertCapture capture;
    Fixture f;
    f.root->dispatchAction(ScreenAction::setUpload{ProgressModel(0.25, "Uploading")});
    auto object = StoreObject::make(f.screen[&Screen::upload]);
    struct Case {
        const char* key;
        Json value;
    };
    const Case cases[] = {
        {"fractionCompleted", 0.25},
        {"completed", 0.25},
        {"isIndeterminate", false},
        {"description", "Uploading"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto value = object->valueForKeyPath(c.key);
        // ASSERT protects the dereference below.
        ASSERT_NE(value.json(), nullptr);
        EXPECT_EQ(*value.json(), c.value);
    }
    // This check has to come before the unknown key is read further down, because that read adds a
    // failure to the same capture.
    EXPECT_TRUE(capture.failures().empty());
    EXPECT_FALSE(ProgressModel::kvcKeyPath("Completed")) << "keys match letter for letter";
    EXPECT_EQ(ProgressModel::kvcKeyPath("completed")->keyPath, ProgressModel::kvcKeyPath("fractionCompleted")->keyPath);
    EXPECT_TRUE(object->valueForKeyPath("Completed").isNone());
    EXPECT_FALSE(capture.failures().empty()) << "an unknown key is reported";
}

// The flag follows from the fraction: -1 makes it true and 0 makes it false. An observer of the
// flag must therefore hear of a change to the fraction, but not of one to the description.
TEST(ProgressModel, IsIndeterminateIsAnnouncedWhenTheFractionChanges) {
    ManualThrottle throttle;
    Fixture f;
    auto object = StoreObject::make(f.screen[&Screen::upload]);
    auto watcher = std::make_shared<Watcher>();
    object->addObserver(watcher, "isIndeterminate", kvoNew, nullptr);
    f.root->dispatchAction(ScreenAction::setFraction{-1});
    throttle.elapse();
    // The list holds exactly one value, so registering the observer delivered nothing by itself.
    EXPECT_EQ(watcher->heard, std::vector<Json>{Json(true)});
    f.root->dispatchAction(ScreenAction::setDescription{"Waiting"});
    throttle.elapse();
    EXPECT_EQ(watcher->heard.size(), 1u) << "the description is no dependency";
    f.root->dispatchAction(ScreenAction::setFraction{0});
    throttle.elapse();
    EXPECT_EQ(watcher->heard, (std::vector<Json>{Json(true), Json(false)}));
    object->removeObserver(watcher.get(), "isIndeterminate");
}

struct ProgressLabel : StoreBindable {
    ProgressModel progress;
};

// Binding hands over the current value at once, so the label holds 0.5 before anything is
// dispatched. Later changes arrive without a clock being moved.
TEST(ProgressModel, BoundToAPropertyFollowsTheStore) {
    Fixture f;
    auto label = std::make_shared<ProgressLabel>();
    bindTo(label, &ProgressLabel::progress, f.screen[&Screen::upload].publisher());
    EXPECT_EQ(label->progress, ProgressModel(0.5));
    f.root->dispatchAction(ScreenAction::setUpload{ProgressModel(-1, "Preparing")});
    EXPECT_EQ(label->progress, ProgressModel(-1, "Preparing"));
    EXPECT_TRUE(label->progress.isIndeterminate());
}

// --- the leading progress of a map of progresses ----------------------------------------------------

struct Recorded {
    std::vector<std::optional<double>> fractions;
    CancellablePtr token;
    // Keeps only the fraction; an empty entry stands for "no progress to show".
    void record(const std::optional<ProgressModel>& p) { fractions.push_back(p ? std::optional(p->fractionCompleted) : std::nullopt); }
};

// Without descriptions the largest fraction leads. With a at 0.2 and b at 0.7 the value is 0.7;
// raising a to 0.9 makes it 0.9; removing a brings it back to 0.7.
TEST(FetchProgress, PublishesTheLeadingEntryOfTheLatestKeySet) {
    Fixture f;
    Recorded seen;
    seen.token = tesselcore::fetchProgress(f.screen[&Screen::downloads]).sink([&](const auto& p) { seen.record(p); });
    using Fractions = std::vector<std::optional<double>>;
    EXPECT_EQ(seen.fractions, Fractions{std::nullopt}) << "an absent map";

    f.root->dispatchAction(ScreenAction::setDownload{"a", ProgressModel(0.2)});
    f.root->dispatchAction(ScreenAction::setDownload{"b", ProgressModel(0.7)});
    // Stops the test before back() is called on an empty vector.
    ASSERT_FALSE(seen.fractions.empty());
    EXPECT_EQ(seen.fractions.back(), 0.7);
    f.root->dispatchAction(ScreenAction::setDownload{"a", ProgressModel(0.9)});
    EXPECT_EQ(seen.fractions.back(), 0.9);

    // A removed entry publishes nothing more, even when it was the leading one.
    f.root->dispatchAction(ScreenAction::setDownload{"a", std::nullopt});
    EXPECT_EQ(seen.fractions.back(), 0.7);
    // The number of values is checked as well as the last one: a subscription left over from an
    // earlier key set would publish 0.8 a second time, which back() alone would not show.
    auto before = seen.fractions.size();
    f.root->dispatchAction(ScreenAction::setDownload{"b", ProgressModel(0.8)});
    EXPECT_EQ(seen.fractions.size(), before + 1) << "one value per change, from the latest key set only";
    EXPECT_EQ(seen.fractions.back(), 0.8);

    f.root->dispatchAction(ScreenAction::setDownload{"b", std::nullopt});
    EXPECT_EQ(seen.fractions.back(), std::nullopt) << "an empty map";
    // An entry is added first, because the last value is already empty at this point; only after
    // 0.1 has been published does a new empty value prove that clearing was noticed.
    f.root->dispatchAction(ScreenAction::setDownload{"c", ProgressModel(0.1)});
    f.root->dispatchAction(ScreenAction::clearDownloads{});
    EXPECT_EQ(seen.fractions.back(), std::nullopt) << "the map goes";
}

// A described entry goes before an undescribed one, whatever their fractions. Here a is furthest
// at 0.9 but has no description, so the choice is between b at 0.1 and c at 0.3, and c leads.
TEST(FetchProgress, DescribedEntriesLead) {
    Fixture f;
    f.root->dispatchAction(ScreenAction::setDownload{"a", ProgressModel(0.9)});
    f.root->dispatchAction(ScreenAction::setDownload{"b", ProgressModel(0.1, "Merging")});
    f.root->dispatchAction(ScreenAction::setDownload{"c", ProgressModel(0.3, "Getting")});
    std::optional<ProgressModel> last;
    // Subscribing after the dispatches is enough, since the subscriber receives the current leader
    // at once.
    auto token = tesselcore::fetchProgress(f.screen[&Screen::downloads]).sink([&](const auto& p) { last = p; });
    EXPECT_EQ(last, ProgressModel(0.3, "Getting"));
}

}  // namespace progress_model_tests
