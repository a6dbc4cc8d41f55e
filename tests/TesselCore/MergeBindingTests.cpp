/*
 * Checks the string keys by which a merge row and the merge screen are read and observed: the
 * value behind a key, the fields it depends on, and the writes its observers hear. A small root
 * store holds one row, and its reducer changes a single row field per action. `rowObject` wraps
 * the row's place in that store in an object that answers to keys, and `jsonOf` brings what it
 * returns into a form that can be compared. Notifications pass through a throttle on a clock the
 * tests move by hand, so time has to be advanced before looking at what an observer heard.
 */
#include <tesselcore/Model/MergeBranchModel.h>

#include <fundix/Clock.h>
#include <fundix/DispatchQueue.h>
#include <store/ActionCoding.h>
#include <store/Boxed.h>
#include <store/RootStore.h>
#include <store/StoreObject.h>

#include <gtest/gtest.h>

#include "AssertCapture.h"

namespace merge_binding_tests {

using namespace tesselcore;
using fundix::FilePath;
using fundix::Json;
using tessel::FileId;
using tessel::Rename;
using store::AnyKeyPath;

// A screen holding one row, and the writes of single row fields.
struct Screen {
    static constexpr std::string_view typeName = "Screen";
    // The starting row of the observer cases: modified on the source and removed on the target,
    // with no rename, name conflict, diff or error. Each expected notification is a change from
    // this state.
    MergeItem row{_MergeItem(FileId("F"), FilePath("a/b.sketch"), MergeItemState::modifiedOnSourceRemoved, MergeItemSection::onSource,
                             "feature", "main")};
};

// One action per row field, so a test can tell which field's write an observer reacted to. The
// optional payloads can also clear their field.
struct ScreenAction {
    struct setState {
        MergeItemState state;
    };
    struct setNameConflict {
        std::optional<Rename> rename;
    };
    struct setResolution {
        std::optional<RenameConflictResolution> resolution;
    };
    struct setError {
        std::optional<SyncError> error;
    };
    STORE_ACTION(ScreenAction, Screen, setState, setNameConflict, setResolution, setError);
};
STORE_ACTION_DEFINE(ScreenAction)

using Root = store::RootStore<ScreenAction>;

std::shared_ptr<Root> makeRoot(Screen screen = {}) {
    return Root::make(std::move(screen), [](const ScreenAction& a, store::DispatchingMutatingStore<Screen, ScreenAction> s) {
        // The writes go to the path of the single field and do not replace the row. Replacing it
        // would touch every field at once, and the observer cases could no longer show which
        // dependency was at work.
        auto row = s[&Screen::row];
        if (auto* c = a.as<ScreenAction::setState>()) row[store::boxed(&_MergeItem::state)] <<= c->state;
        if (auto* c = a.as<ScreenAction::setNameConflict>()) row[store::boxed(&_MergeItem::nameConflict)] <<= c->rename;
        if (auto* c = a.as<ScreenAction::setResolution>()) row[store::boxed(&_MergeItem::nameConflictResolution)] <<= c->resolution;
        if (auto* c = a.as<ScreenAction::setError>()) row[store::boxed(&_MergeItem::error)] <<= c->error;
    });
}

// The store starts at the root path and is narrowed to the row, so keys are looked up on the row
// and not on the screen.
std::shared_ptr<store::StoreObject> rowObject(const std::shared_ptr<Root>& root) {
    return store::StoreObject::make(store::Store<Screen>(root, store::StorePath())[&Screen::row]);
}

// A value as JSON: plain values as they are, wrapped records (the row commands) by their encoding.
Json jsonOf(const store::KVValue& value) {
    if (auto* json = value.json()) return *json;
    if (auto* wrapper = dynamic_cast<const store::ValueWrapper*>(value.object()); wrapper && wrapper->encoded()) return *wrapper->encoded();
    return value.isNone() ? Json("<none>") : Json("<object>");
}

Json read(const store::StoreObject& object, const std::string& key) { return jsonOf(object.valueForKeyPath(key)); }

TEST(MergeItemBindings, EveryKeyReadsItsValueOnARealStore) {
    testsupport::AssertCapture capture;
    Screen screen;
    auto& row = screen.row.mutate();
    // With the rename set, `fileName` follows its new path and not the row's `filePath`, and
    // `isRenamed` is true although the state is still a modified and removed one.
    // `sourceResolutionName` also takes its name from the rename here, while
    // `targetResolutionName` stays empty without a name conflict.
    row.rename = Rename(FilePath("old/a.sketch"), FilePath("new/a.sketch"));
    row.removedModifiedResolution = RemovedModifiedResolution::modify;
    auto root = makeRoot(screen);
    auto object = rowObject(root);
    const std::pair<const char*, Json> table[] = {
        {"fileName", "new / a.sketch"},
        {"isDeleted", false},
        {"isRemoved", false},
        {"isAdded", false},
        {"isModified", false},
        {"isBothModified", false},
        {"isRenamed", true},
        {"renamedFrom", "old / a.sketch"},
        {"isFileFormatMigrated", false},
        {"migratedFileFormatDescription", "<none>"},
        {"hasConflict", false},
        {"hasNameConflict", false},
        {"hasNameConflictOrConflictWithOtherFile", false},
        {"modifiedResolutionName", "modified on feature"},
        {"isResolvedWithModified", true},
        {"isModifiedAndDeleted", true},
        {"deletedResolutionName", "removed on main"},
        {"isResolvedWithDeleted", false},
        {"sourceResolutionName", " Use \u201Cnew/a.sketch\u201D in feature"},
        {"isResolvedWithSourceName", false},
        {"targetResolutionName", "<none>"},
        {"isResolvedWithTargetName", false},
        {"isResolvedWithCustomName", false},
        {"hasNameError", false},
        {"nameResolutionError", "<none>"},
        {"actions", Json{"inspect"}},
        {"defaultAction", "inspect"},
        {"error", "<none>"},
    };
    for (const auto& [key, value] : table) {
        SCOPED_TRACE(key);
        EXPECT_EQ(read(*object, key), value);
    }
    // A key the row does not know would be reported as an assertion, so an empty list shows that
    // each key in the table was recognised.
    EXPECT_TRUE(capture.failures().empty());
    // `isRemoved` is a second name for the same path and thus shares its dependencies, which is
    // why the dependency test lists `isDeleted` alone.
    EXPECT_EQ(_MergeItem::kvcKeyPath("isRemoved")->keyPath, _MergeItem::kvcKeyPath("isDeleted")->keyPath);
}

// Keys match exactly, including their case. Stored fields such as `state` have key paths in C++
// but no string key, and an unknown key yields no path and exactly one report.
TEST(MergeItemBindings, OtherKeysAreReportedAndHaveNoPath) {
    for (const char* key : {"state", "filePath", "checkboxHidden", "isSelectable", "IsDeleted", ""}) {
        SCOPED_TRACE(key);
        // A new capture for each key, so the count below starts from zero.
        testsupport::AssertCapture capture;
        EXPECT_FALSE(_MergeItem::kvcKeyPath(key));
        auto failures = capture.failures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].message, "");
        EXPECT_EQ(failures[0].file, "MergeItem.cpp");
    }
}

// The dependency table as the screen relies on it, including the sets that name fewer fields than
// the value reads.
TEST(MergeItemBindings, DependentKeysExactly) {
    using I = _MergeItem;
    auto field = [](auto member) { return store::kvcKey(member).keyPath; };
    // Dereferences the result without a check, so it is meant for known string keys only.
    auto key = [](const char* k) { return _MergeItem::kvcKeyPath(k)->keyPath; };
    // `checkboxHidden` and `isSelectable` have no string key, so their paths are built from the
    // tag. The getter is a dummy: only dependencies are looked up, and its value is never read.
    auto computedOnly = [](const char* tag) {
        return store::KeyPath<_MergeItem, bool>::computed(tag, [](const _MergeItem&) { return true; }).erased();
    };
    const AnyKeyPath state = field(&I::state), rename = field(&I::rename), nameConflict = field(&I::nameConflict),
                     nameError = field(&I::nameError), resolution = field(&I::nameConflictResolution);
    struct Case {
        std::string name;
        AnyKeyPath keyPath;
        // Compared as a vector, so the order of the dependencies counts as well as their number.
        std::vector<AnyKeyPath> affectedBy;
    };
    std::vector<Case> cases;
    for (const char* k : {"isDeleted", "isAdded", "isModified", "isBothModified", "hasConflict", "isModifiedAndDeleted",
                          "modifiedResolutionName", "deletedResolutionName"})
        cases.push_back({k, key(k), {state}});
    // A row whose source diff failed (an error, no diff) offers a reload.
    for (const char* k : {"actions", "defaultAction"}) cases.push_back({k, key(k), {state, field(&I::error), field(&I::diff)}});
    for (const char* k : {"checkboxHidden", "isSelectable"}) cases.push_back({k, computedOnly(k), {state}});
    cases.push_back({"fileName", key("fileName"), {field(&I::filePath), rename}});
    cases.push_back({"isRenamed", key("isRenamed"), {state, rename}});
    cases.push_back({"renamedFrom", key("renamedFrom"), {rename}});
    for (const char* k : {"isFileFormatMigrated", "migratedFileFormatDescription"}) cases.push_back({k, key(k), {field(&I::diff)}});
    for (const char* k : {"isResolvedWithModified", "isResolvedWithDeleted"})
        cases.push_back({k, key(k), {field(&I::removedModifiedResolution)}});
    // `sourceResolutionName` can take its name from the rename, as the value table shows, yet only
    // the name conflict is listed. A change of the rename alone is therefore no dependency of this
    // key.
    for (const char* k : {"hasNameConflict", "sourceResolutionName", "targetResolutionName"}) cases.push_back({k, key(k), {nameConflict}});
    for (const char* k : {"hasNameError", "nameResolutionError"}) cases.push_back({k, key(k), {nameConflict, nameError}});
    // The first dependency is itself a derived key. The table gives direct dependencies and does
    // not expand `hasNameConflict` into the field behind it.
    cases.push_back({"hasNameConflictOrConflictWithOtherFile", key("hasNameConflictOrConflictWithOtherFile"), {key("hasNameConflict"), nameError}});
    for (const char* k : {"isResolvedWithSourceName", "isResolvedWithTargetName", "isResolvedWithCustomName"})
        cases.push_back({k, key(k), {resolution}});
    // A stored field depends on nothing but itself, so its list is empty; the same holds for the
    // `error` key below.
    cases.push_back({"a stored field", state, {}});
    cases.push_back({"the error", key("error"), {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_MergeItem::kvcKeyPathsAffecting(c.keyPath), c.affectedBy);
    }
}

// Keeps the new values in the order they arrive, so a missing, repeated or extra notification
// shows up as a different list.
struct Watcher final : store::KeyValueObserver {
    std::vector<Json> heard;
    void observeValue(const std::string&, const store::KeyValueObject&, const store::KVChange& change, void*) override {
        heard.push_back(jsonOf(change.newValue));
    }
};

// The throttle clock is shared by the whole process. The destructor takes the manual one out
// again, so later tests do not wait on a clock that nobody moves.
struct ManualThrottle {
    std::shared_ptr<fundix::ManualClock> clock = std::make_shared<fundix::ManualClock>();
    ManualThrottle() { store::setThrottleClock(clock); }
    ~ManualThrottle() { store::setThrottleClock(nullptr); }
    void elapse() {
        // The clock moves first, so that what the throttle held back is due when the main executor
        // is drained.
        clock->advance(std::chrono::milliseconds(150));
        fundix::MainExecutor::runUntilIdle();
    }
};

TEST(MergeItemBindings, ObserversHearTheWritesTheirKeysDependOn) {
    ManualThrottle throttle;
    const Rename clash(FilePath("x.sketch"), FilePath("t/x.sketch"));
    struct Case {
        const char* key;
        ScreenAction write;
        // An empty list means that the observer must not be called at all.
        std::vector<Json> heard;
    };
    // The same write is heard or not depending on the key: setting the state to `conflict` turns
    // `isModifiedAndDeleted` from true to false, but leaves `fileName` silent, as that depends on
    // the path and the rename only.
    const Case cases[] = {
        {"isModifiedAndDeleted", ScreenAction::setState{MergeItemState::conflict}, {Json(false)}},
        {"actions", ScreenAction::setState{MergeItemState::conflict}, {Json{"resolve", "resolveMine", "resolveTheirs"}}},
        // A loaded row without a diff that gets an error is a failed source diff: it offers a reload.
        {"actions", ScreenAction::setError{SyncError::aborted()}, {Json{"info", "reload"}}},
        {"hasNameConflict", ScreenAction::setNameConflict{clash}, {Json(true)}},
        {"targetResolutionName", ScreenAction::setNameConflict{clash}, {Json(" Use \u201Ct/x.sketch\u201D in main")}},
        // Through the derived `hasNameConflict` down to the field it depends on.
        {"hasNameConflictOrConflictWithOtherFile", ScreenAction::setNameConflict{clash}, {Json(true)}},
        {"isResolvedWithSourceName", ScreenAction::setResolution{RenameConflictResolution::takeSource()}, {Json(true)}},
        {"fileName", ScreenAction::setState{MergeItemState::conflict}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " after " + store::caseName(c.write));
        // A new store for each case, so no write of an earlier case has changed the row.
        auto root = makeRoot();
        auto object = rowObject(root);
        auto watcher = std::make_shared<Watcher>();
        // Registering must not deliver the current value: the expected lists hold only what
        // follows the write.
        object->addObserver(watcher, c.key, store::kvoNew, nullptr);
        root->dispatchAction(c.write);
        // Has to come before the comparison, because the throttle may still be holding the
        // notification back.
        throttle.elapse();
        EXPECT_EQ(watcher->heard, c.heard);
        object->removeObserver(watcher.get(), c.key);
    }
}

TEST(MergeBranchModelBindings, SevenKeysAndNoDependencies) {
    // Checked at compile time: the screen model declares no dependent keys, unlike the row.
    static_assert(!store::KVCDependentKeys<_MergeBranchModel>);
    for (const char* key : {"isLoading", "isUpToDate", "isMerging", "error", "defaultComment", "isDefaultCommentEditingEnabled", "isUploadEnabled"})
        EXPECT_TRUE(_MergeBranchModel::kvcKeyPath(key)) << key;
    for (const char* key : {"projectName", "items", "uploadProgress", "", "IsLoading"}) EXPECT_FALSE(_MergeBranchModel::kvcKeyPath(key)) << key;
}

}  // namespace merge_binding_tests
