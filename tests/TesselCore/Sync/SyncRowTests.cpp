/*
 * Pins what a sync row shows and offers in each state, how its bindings announce changes, what the
 * project's screen model exposes, and which errors can be reported. A table in the order of the
 * state enum drives the flag and command checks, and a second one varies the diff and the error.
 * The binding tests put a row into a real root store, watch its keys through the key-value bridge
 * and move a manual clock to let throttled notifications out. The last tests cover the shared
 * empty model and how wrapped errors are searched for reportable ones.
 */
#include <tesselcore/Sync/ProjectSyncModel.h>
#include <tesselcore/Sync/SyncItem.h>

#include <fundix/PlatformError.h>
#include <gtest/gtest.h>

#include <fundix/ReportableError.h>
#include <store/ActionCoding.h>
#include <store/RootStore.h>
#include <store/StoreObject.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/FileStateError.h>

#include "AssertCapture.h"
#include "SyncFixtures.h"
#include "tesselcore/Loaders/CheckmarksError.h"
#include "tesselcore/Loaders/PreviewError.h"

namespace sync_row_tests {

using namespace tesselcore;
using fundix::Json;
using S = SyncItemState;
using A = SyncItemAction;

// One state with its expected flags and commands. The position of a character in flags is its
// meaning, so the string has to follow the order of the flag array in the test that reads it.
struct RowCase {
    S state;
    // selectable, checkboxHidden, added, deleted, modified, bothModified, conflict: '1' yes, '0' no,
    // 'd' by diff (a row without a diff is modified).
    const char* flags;
    std::vector<A> actions;  // without a diff and without an error
    // Empty when the row has no default. It need not be one of the listed actions: resolvingFailed
    // defaults to info, which its list does not hold.
    std::optional<A> defaultAction;
};

// Entries stand in the declaration order of the enum, so a new state needs its entry at the
// matching place. To read one: conflict has "0100011", so it is not selectable, hides its
// checkbox, is neither added, deleted nor modified, and is both bothModified and in conflict.
const std::vector<RowCase>& rowTable() {
    static const std::vector<RowCase> table{
        {S::processing, "0100000", {A::reveal, A::open}, A::reveal},
        {S::disabledLocalDiff, "1000d00", {A::upload, A::reveal, A::open, A::revert}, A::upload},
        {S::loadingLocalDiff, "1000d00", {A::upload, A::reveal, A::open, A::revert}, A::upload},
        {S::loadingLocalDiffCancelled, "1000d00", {A::upload, A::reveal, A::open, A::reload, A::revert}, A::upload},
        {S::loadingLocalDiffFailed, "1000d00", {A::reveal, A::open, A::reload, A::revert, A::info}, A::reload},
        {S::localDiffLoaded, "1000d00", {A::inspect, A::reveal, A::open, A::revert}, A::inspect},
        {S::disabledRemoteDiff, "0100d00", {A::get, A::reveal, A::open}, A::get},
        {S::loadingRemoteDiff, "0100d00", {A::get, A::reveal, A::open, A::revert}, A::get},
        {S::loadingRemoteDiffCancelled, "0100d00", {A::get, A::reveal, A::open, A::reload}, A::get},
        {S::loadingRemoteDiffFailed, "0100d00", {A::get, A::reveal, A::open, A::reload, A::info}, A::get},
        {S::remoteDiffLoaded, "0100d00", {A::inspect, A::get, A::reveal, A::open}, A::inspect},
        {S::loading3wayDiff, "0100010", {A::reveal, A::open, A::revert}, std::nullopt},
        {S::loading3wayDiffCancelled, "0100010", {A::reload, A::reveal, A::open}, A::reload},
        {S::loading3wayDiffFailed, "0100010", {A::reload, A::reveal, A::open, A::info}, A::reload},
        {S::generatingLocalPreviews, "1000d00", {A::inspect, A::reveal, A::open, A::revert}, A::inspect},
        {S::generatingLocalPreviewsFailed, "1000d00", {A::inspect, A::reveal, A::open, A::revert}, A::inspect},
        {S::localPreviewsLoaded, "1000d00", {A::inspect, A::reveal, A::open, A::revert}, A::inspect},
        {S::resolvingMine, "0100011", {A::resolve, A::resolveMine, A::resolveTheirs, A::reveal, A::open, A::revert}, std::nullopt},
        {S::resolvingTheirs, "0100011", {A::resolve, A::resolveMine, A::resolveTheirs, A::reveal, A::open, A::revert}, std::nullopt},
        {S::resolvingFailed, "0100011", {A::resolve, A::resolveMine, A::resolveTheirs, A::reveal, A::open, A::revert}, A::info},
        {S::uploading, "0000000", {A::reveal, A::open}, A::open},
        {S::downloading, "0100000", {}, std::nullopt},
        {S::added, "1010000", {A::upload, A::reveal, A::open}, A::upload},
        {S::remote, "0110000", {A::download}, A::download},
        {S::conflict, "0100011", {A::resolve, A::resolveMine, A::resolveTheirs, A::reveal, A::open, A::revert}, A::resolve},
        {S::conflictResolved, "0100010", {A::apply, A::inspect, A::restartMerge, A::reveal, A::open, A::revert}, A::apply},
        {S::merge3way, "0100d10", {A::inspect, A::apply, A::reveal, A::open, A::revert}, A::inspect},
        {S::removedLocally, "1001000", {A::upload, A::revert}, A::upload},
        {S::removedRemotely, "0101000", {A::remove, A::reveal, A::open}, A::remove},
        {S::renamedLocally, "1000000", {A::upload, A::revert, A::reveal, A::open}, A::upload},
        {S::renamedRemotely, "0100000", {A::rename, A::reveal, A::open}, A::rename},
        {S::fix, "0100000", {A::fix, A::reveal, A::open, A::info}, A::fix},
        {S::fixRemote, "0100000", {}, std::nullopt},
        {S::oldFileFormat, "0100000", {A::migrate, A::reveal, A::open, A::info}, A::migrate},
        {S::fileContentNotReadable, "0100000", {A::reveal, A::open, A::info}, A::open},
        {S::versionMismatch, "0100000", {A::reveal, A::open, A::info}, A::info},
        {S::broken, "0100000", {A::report, A::info, A::reload, A::reveal, A::open}, A::open},
        {S::invalid, "0100000", {A::report, A::info, A::reload, A::reveal, A::open}, A::open},
        {S::done, "0100000", {A::reveal, A::open}, A::open},
    };
    return table;
}

// Turns a command list into one string, so that a failed comparison prints readable names. Order
// counts, and an empty list gives an empty string.
std::string names(const std::vector<A>& actions) {
    std::string out;
    for (auto a : actions) out += std::string(rawValue(a)) + " ";
    return out;
}

TEST(SyncRow, FlagsAndCommandsOfEveryState) {
    // Together with the index check below this proves full coverage: as many entries as states,
    // with entry i holding state i, leaves no room for a gap or a duplicate.
    ASSERT_EQ(rowTable().size(), kSyncItemStateCount);
    for (std::size_t i = 0; i < rowTable().size(); ++i) {
        const auto& c = rowTable()[i];
        SCOPED_TRACE(std::string(rawValue(c.state)));
        ASSERT_EQ(static_cast<std::size_t>(c.state), i) << "table out of declaration order";
        auto item = sync_fixtures::row("F", c.state);
        // The order has to match the characters of RowCase::flags, since the loop below pairs them
        // by index.
        const bool flags[] = {item->isSelectable(), item->checkboxHidden(), item->isAdded(),    item->isDeleted(),
                              item->isModified(),   item->isBothModified(), item->hasConflict()};
        // The row has no diff yet, so 'd' counts as yes here. For localDiffLoaded, "1000d00"
        // expects isSelectable and isModified and nothing else.
        for (int f = 0; f < 7; ++f) EXPECT_EQ(flags[f], c.flags[f] != '0') << "flag #" << f;
        EXPECT_EQ(names(item->actions()), names(c.actions));
        EXPECT_EQ(item->defaultAction(), c.defaultAction);

        // A diff whose only change is a format migration makes a by-diff row unmodified; no other
        // flag reads the diff.
        auto migratedOnly = item;
        // The first argument stands for visual changes, the second for a format migration. The
        // write goes to the copy, so item keeps its missing diff.
        migratedOnly.mutate().diff = sync_fixtures::diff(false, true);
        // Now 'd' counts as no: localDiffLoaded, modified a moment ago without a diff, is expected
        // to be unmodified with this one.
        EXPECT_EQ(migratedOnly->isModified(), c.flags[4] == '1');
        EXPECT_TRUE(migratedOnly->isFileFormatMigrated());
    }
}

// The states whose commands depend on the diff's visual changes or on the error's reportability.
TEST(SyncRow, CommandsWithoutVisualChangesAndWithReportableErrors) {
    // Wraps a tool failure, which can be reported; noItems below carries nothing reportable, so
    // the pair separates having an error from having one worth a report command.
    const SyncError reportable = SyncError(sync_fixtures::toolFailure());
    const SyncError plain = SyncError::noItems();
    struct Case {
        S state;
        bool visualChanges;
        std::optional<SyncError> error;
        std::vector<A> actions;
        std::optional<A> defaultAction;
    };
    // Two effects are told apart. Without visual changes localDiffLoaded loses inspect, and its
    // default moves from inspect to open. A reportable error appends report at the end, but only
    // in the failed states: generatingLocalPreviews with the same error gets none, while
    // generatingLocalPreviewsFailed does.
    const Case cases[] = {
        {S::localDiffLoaded, true, std::nullopt, {A::inspect, A::reveal, A::open, A::revert}, A::inspect},
        {S::localDiffLoaded, false, std::nullopt, {A::reveal, A::open, A::revert}, A::open},
        {S::generatingLocalPreviews, false, reportable, {A::reveal, A::open, A::revert}, A::open},
        {S::localPreviewsLoaded, false, std::nullopt, {A::reveal, A::open, A::revert}, A::open},
        {S::generatingLocalPreviewsFailed, false, reportable, {A::reveal, A::open, A::revert, A::report}, A::open},
        {S::generatingLocalPreviewsFailed, true, reportable, {A::inspect, A::reveal, A::open, A::revert, A::report}, A::inspect},
        {S::loadingLocalDiffFailed, true, plain, {A::reveal, A::open, A::reload, A::revert, A::info}, A::reload},
        {S::loadingLocalDiffFailed, true, reportable, {A::reveal, A::open, A::reload, A::revert, A::info, A::report}, A::reload},
        {S::loadingRemoteDiffFailed, true, reportable, {A::get, A::reveal, A::open, A::reload, A::info, A::report}, A::get},
        {S::loading3wayDiffFailed, true, reportable, {A::reload, A::reveal, A::open, A::info, A::report}, A::reload},
        {S::resolvingFailed, true, reportable,
         {A::resolve, A::resolveMine, A::resolveTheirs, A::reveal, A::open, A::revert, A::report}, A::info},
        // Other states never append it, and "broken" lists it whatever the error.
        {S::conflict, true, reportable, {A::resolve, A::resolveMine, A::resolveTheirs, A::reveal, A::open, A::revert}, A::resolve},
        {S::broken, true, plain, {A::report, A::info, A::reload, A::reveal, A::open}, A::open},
        // Only the local-diff states look at visual changes.
        {S::remoteDiffLoaded, false, std::nullopt, {A::inspect, A::get, A::reveal, A::open}, A::inspect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)) + (c.visualChanges ? " with" : " without") + " visual changes" +
                     (c.error ? ", error " + c.error->description() : ""));
        auto item = sync_fixtures::row("F", c.state);
        // The diff is set in each case, even where visualChanges is false, so these rows differ
        // from the diffless ones of the table above.
        item.mutate().diff = sync_fixtures::diff(c.visualChanges);
        item.mutate().error = c.error;
        EXPECT_EQ(names(item->actions()), names(c.actions));
        EXPECT_EQ(item->defaultAction(), c.defaultAction);
    }
}

TEST(SyncRow, NamesRenamesAndMigrations) {
    auto item = sync_fixtures::row("F", S::uploading, fundix::FilePath("a/b/c.sketch"));
    // Path separators are shown with a space on either side.
    EXPECT_EQ(item->fileName(), "a / b / c.sketch");
    EXPECT_FALSE(item->renamedFrom());

    // The rename takes over the displayed name: its new path replaces a/b/c.sketch, although the
    // row's own path was not changed.
    item.mutate().rename = tessel::Rename(fundix::FilePath("old/x.sketch"), fundix::FilePath("new/y.sketch"));
    // An uploading row is not shown as renamed, yet names both sides of its rename.
    EXPECT_FALSE(item->isRenamed());
    EXPECT_EQ(item->renamedFrom(), "old / x.sketch");
    EXPECT_EQ(item->fileName(), "new / y.sketch");
    // Only the state changes here, which shows that isRenamed follows the state and not the mere
    // presence of a rename.
    item.mutate().state = S::renamedLocally;
    EXPECT_TRUE(item->isRenamed());

    // A row without a path or a diff: the name is an empty string, while the migration description
    // is absent altogether.
    auto bare = sync_fixtures::row("G", S::added);
    EXPECT_EQ(bare->fileName(), "");
    EXPECT_FALSE(bare->isFileFormatMigrated());
    EXPECT_FALSE(bare->migratedFileFormatDescription());

    bare.mutate().diff = sync_fixtures::diff(true, true);
    EXPECT_TRUE(bare->isFileFormatMigrated());
    // The text joins the old and the new format version of the fixture's diff with an arrow.
    EXPECT_EQ(bare->migratedFileFormatDescription(), "52.1 \u2192 99.0");
}

// Rows start collapsed and do not fetch by themselves; previews and the cancellation handler are
// unset until something supplies them.
TEST(SyncRow, NewRowsTakeTheirDefaults) {
    auto item = sync_fixtures::row("F", S::processing);
    EXPECT_TRUE(item->isCollapsed);
    EXPECT_FALSE(item->shouldAutoGet);
    EXPECT_FALSE(item->previews);
    EXPECT_FALSE(item->cancellationHandler);
}

// Row bindings through the key-value bridge on a real root store.
struct RowHost {
    static constexpr std::string_view typeName = "RowHost";
    SyncItem item;
};

// One action per field, so that a test can write a single field and see which keys answer. The
// diff and the error are optional, so an action can also clear them.
struct RowHostAction {
    struct setState {
        S state;
    };
    struct setDiff {
        std::optional<fundix::Box<tessel::_DocumentDiff>> diff;
    };
    struct setError {
        std::optional<SyncError> error;
    };
    STORE_ACTION(RowHostAction, RowHost, setState, setDiff, setError);
};
STORE_ACTION_DEFINE(RowHostAction)

struct KeyWatcher final : store::KeyValueObserver {
    // Keeps arrival order and repeats; a test that cares only about which keys were heard turns it
    // into a set.
    std::vector<std::string> heard;
    // Each key is observed with its own text as the context.
    void observeValue(const std::string&, const store::KeyValueObject&, const store::KVChange&, void* context) override {
        // The context is the address of the key string given at registration, so that string has
        // to outlive the observation.
        heard.push_back(*static_cast<const std::string*>(context));
    }
};

// Puts a manual clock under the store's throttling for as long as the object lives, and takes it
// out again on destruction so that later tests do not run on it. It has to exist before the writes
// whose notifications are to be held back.
struct ManualThrottle {
    std::shared_ptr<fundix::ManualClock> clock = std::make_shared<fundix::ManualClock>();
    ManualThrottle() { store::setThrottleClock(clock); }
    ~ManualThrottle() { store::setThrottleClock(nullptr); }
    // Time moves first and the main executor is drained second; the other way round, work that
    // falls due through the advance would still be waiting when the test looks.
    void elapse() {
        clock->advance(std::chrono::milliseconds(150));
        fundix::MainExecutor::runUntilIdle();
    }
};

// Serves both as the list of keys to watch and as the storage behind the observers' contexts,
// which is why it lives at namespace scope. The key fileName is watched but expected in none of
// the cases, so a needless announcement of it would fail the test.
const std::vector<std::string> kRowKeys{"fileName",   "isDeleted",      "isAdded",        "isModified",
                                        "isBothModified", "isRenamed",  "renamedFrom",    "isFileFormatMigrated",
                                        "migratedFileFormatDescription", "hasConflict", "checkboxHidden", "isSelectable",
                                        "actions",    "defaultAction",  "error"};

TEST(SyncRowBindings, WritesAnnounceTheKeysThatDependOnThem) {
    ManualThrottle throttle;
    struct Case {
        const char* what;
        RowHostAction write;
        // The exact set: a missing key fails the case, and so does a surplus one.
        std::set<std::string> announced;
    };
    // Announcements follow dependency, not a changed result. Going from localDiffLoaded to added
    // leaves isDeleted false and isSelectable true, yet both keys are expected because they are
    // computed from the state.
    const Case cases[] = {
        {"state",
         RowHostAction::setState{S::added},
         {"isDeleted", "isAdded", "isModified", "isBothModified", "isRenamed", "renamedFrom", "hasConflict", "checkboxHidden", "isSelectable",
          "actions", "defaultAction"}},
        {"diff", RowHostAction::setDiff{sync_fixtures::diff(false, true)}, {"isFileFormatMigrated", "migratedFileFormatDescription"}},
        {"error", RowHostAction::setError{SyncError::offline()}, {"error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh store that starts in localDiffLoaded, with neither diff nor
        // error, so no write leaks into the next case.
        auto root = store::RootStore<RowHostAction>::make(
            RowHost{sync_fixtures::row("F", S::localDiffLoaded, fundix::FilePath("a.sketch"))},
            [](const RowHostAction& a, store::DispatchingMutatingStore<RowHost, RowHostAction> s) {
                // Narrows the store to the row; each write below then reaches one field inside the
                // box. An action holds one alternative, so at most one of the three conditions is
                // met.
                auto item = s[&RowHost::item];
                if (auto* x = a.as<RowHostAction::setState>()) item[store::boxed(&_SyncItem::state)] <<= x->state;
                if (auto* x = a.as<RowHostAction::setDiff>()) item[store::boxed(&_SyncItem::diff)] <<= x->diff;
                if (auto* x = a.as<RowHostAction::setError>()) item[store::boxed(&_SyncItem::error)] <<= x->error;
            });
        // The object exposes the row alone, so the keys are plain names such as "isAdded" with no
        // prefix for the host.
        auto object = store::StoreObject::make(store::Store<RowHost>(root, store::StorePath())[&RowHost::item]);
        auto watcher = std::make_shared<KeyWatcher>();
        // Watching begins before the dispatch, since only changes made from then on are of
        // interest. The cast drops const to fit the void* parameter, and the watcher reads the key
        // back as const.
        for (const auto& key : kRowKeys)
            object->addObserver(watcher, key, store::kvoNew, const_cast<std::string*>(&key));
        root->dispatchAction(c.write);
        throttle.elapse();
        // Read after the throttle has elapsed; the set folds repeated notices of one key into one.
        EXPECT_EQ(std::set<std::string>(watcher->heard.begin(), watcher->heard.end()), c.announced);
        // Observers are taken off by the watcher's address while watcher and object are both still
        // alive.
        for (const auto& key : kRowKeys) object->removeObserver(watcher.get(), key);
    }
}

TEST(SyncRowBindings, ValuesReadThroughTheBox) {
    // The reducer does nothing, as this test only reads; the values come from the row the store
    // was made with.
    auto root = store::RootStore<RowHostAction>::make(RowHost{sync_fixtures::row("F", S::added, fundix::FilePath("d/a.sketch"))},
                                                      [](const RowHostAction&, store::DispatchingMutatingStore<RowHost, RowHostAction>) {});
    auto object = store::StoreObject::make(store::Store<RowHost>(root, store::StorePath())[&RowHost::item]);
    // The bridge answers with the computed name, separators spaced out, and not with the stored
    // path "d/a.sketch".
    EXPECT_EQ(*object->valueForKeyPath("fileName").json(), Json("d / a.sketch"));
    EXPECT_EQ(*object->valueForKeyPath("isAdded").json(), Json(true));
}

// A row reports a key outside its table; the screen's model only answers none.
TEST(SyncRowBindings, UnknownKeysGiveNoPathARowsAreReported) {
    struct Case {
        const char* key;
        // Both lookups have the same signature, so a plain function pointer lets one loop serve
        // the row and the screen's model.
        std::optional<store::KVCKeyPath> (*lookup)(std::string_view);
        const char* reportedIn;  // none: no report
    };
    // A key may name a real field and still be refused, as with isActive and items on the screen's
    // model. Case counts too: "IsUpToDate" finds nothing, while "isUpToDate" is accepted further
    // down.
    const Case cases[] = {
        {"state", &_SyncItem::kvcKeyPath, "SyncItem.cpp"},
        {"isActive", &_ProjectSyncModel::kvcKeyPath, nullptr},
        {"items", &_ProjectSyncModel::kvcKeyPath, nullptr},
        {"IsUpToDate", &_ProjectSyncModel::kvcKeyPath, nullptr},
        {"", &_ProjectSyncModel::kvcKeyPath, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A new capture for each case, so the count below covers this lookup alone.
        testsupport::AssertCapture capture;
        EXPECT_FALSE(c.lookup(c.key));
        if (!c.reportedIn) {
            EXPECT_TRUE(capture.failures().empty()) << capture.describe();
            continue;
        }
        // Stops the test unless there is exactly one failure, which makes reading element 0 below
        // valid.
        ASSERT_EQ(capture.failures().size(), 1u);
        EXPECT_EQ(capture.failures()[0].file, c.reportedIn);
        EXPECT_EQ(capture.failures()[0].message, "");
    }
    // Covers the accepted keys: each must give a path, and none may leave a report behind.
    testsupport::AssertCapture capture;
    for (const char* key : {"isUpToDate", "error", "defaultComment", "isDefaultCommentEditingEnabled", "isUploadEnabled"})
        EXPECT_TRUE(_ProjectSyncModel::kvcKeyPath(key)) << key;
    EXPECT_TRUE(capture.failures().empty());
}

TEST(ProjectSyncModel, HostModelsAndTheSharedEmptyModel) {
    auto model = makeProjectSyncModel(tessel::ProjectId("P"), true, "Shop", std::string("Fix"), false, false,
                                      {{tessel::FileId("F"), sync_fixtures::row("F", S::added)}});
    EXPECT_TRUE(model->isActive);
    EXPECT_EQ(model->defaultComment, "Fix");
    EXPECT_FALSE(model->isUpToDate);
    EXPECT_TRUE(model->isUploadEnabled);
    EXPECT_FALSE(model->isLoading);
    // A row in state added was passed in and the sum is still 0, so building a model this way does
    // not count its rows.
    EXPECT_EQ(model->localChanges + model->remoteChanges, 0);
    EXPECT_FALSE(model->error);
    EXPECT_FALSE(model->uploadProgress);

    const auto& empty = ProjectSyncModel::empty();
    // Two calls hand out the same underlying value, not two equal ones.
    EXPECT_TRUE(empty.sharesValue(ProjectSyncModel::empty()));
    EXPECT_FALSE(empty->isDefaultCommentEditingEnabled);
    // The contrast to the check above: a newly constructed model allows editing the default
    // comment, and only the shared empty one has it turned off.
    EXPECT_TRUE(_ProjectSyncModel(tessel::ProjectId("P"), "Shop").isDefaultCommentEditingEnabled);
    EXPECT_TRUE(empty->isUpToDate);
    EXPECT_TRUE(empty->items.empty());
    // Stops here when there is no error, because the next check dereferences it.
    ASSERT_TRUE(empty->error);
    EXPECT_TRUE(empty->error->is<EmptyModelError>());
    // A write through a copy leaves the shared value as it was.
    auto copy = ProjectSyncModel::empty();
    copy.mutate().projectName = "changed";
    EXPECT_EQ(ProjectSyncModel::empty()->projectName, "");
}

// Each error type answers for itself; a wrapper answers from its one wrapped error.
TEST(ReportableErrors, NestingsAnswerFromOneSource) {
    using tessel::DiffError;
    using tessel::FileStateError;
    // The two failures carry different texts, so a combined answer in the wrong order would not
    // compare equal.
    const auto m = sync_fixtures::toolFailure("one");
    const auto n = sync_fixtures::toolFailure("two");
    // An error that cannot be reported, used to show that wrapping or combining does not make it
    // so.
    const fundix::Error platform = fundix::PlatformError{"NSCocoaErrorDomain", 4, Json::object()};
    using List = std::optional<std::vector<tessel::SketchMergeError>>;
    struct Case {
        const char* what;
        fundix::Error error;
        List expected;
    };
    // The path matters as much as the content. In "four levels" the search passes through a
    // SyncError, a FileStateError and a DiffError and answers with m. A PreviewError held as
    // previewError is opened, but the same error inside other is not. A CombinedError takes only
    // members that are reportable themselves, so {m, platform, n} gives m and n, while a SyncError
    // around m gives nothing.
    const Case cases[] = {
        {"the tool's failure itself", m, std::vector{m}},
        {"sync mergeError", SyncError(m), std::vector{m}},
        {"sync noItems", SyncError::noItems(), std::nullopt},
        {"sync other of a plain platform error", SyncError::other(platform), std::nullopt},
        {"sync other of a sync mergeError", SyncError::other(SyncError(m)), std::vector{m}},
        {"sync diffError broken", SyncError(DiffError::broken()), std::nullopt},
        {"sync diffError other of the failure", SyncError(DiffError::other(m)), std::vector{m}},
        {"sync fileInfoError", SyncError(tessel::FileInfoError(tessel::FileInfoError::Kind::broken)), std::nullopt},
        {"sync previewError of the failure", SyncError(PreviewError::other(m)), std::vector{m}},
        {"sync other of a preview error (no reportable type)", SyncError::other(PreviewError::other(m)), std::nullopt},
        {"four levels", SyncError::other(FileStateError::diff(DiffError::other(m))), std::vector{m}},
        {"file state other", FileStateError::other(m), std::vector{m}},
        {"file state file info", FileStateError::fileInfo(tessel::FileInfoError(tessel::FileInfoError::Kind::broken)), std::nullopt},
        {"checkmarks of file state of the failure", CheckmarksError::other(FileStateError::other(m)), std::vector{m}},
        {"checkmarks of a plain platform error", CheckmarksError::other(platform), std::nullopt},
        {"combined: the reportable members in order", fundix::CombinedError({m, platform, n}), std::vector{m, n}},
        {"combined without reportable members", fundix::CombinedError({platform, SyncError::noItems()}), std::nullopt},
        {"combined does not open a sync error", fundix::CombinedError({SyncError(m)}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = fundix::reportableErrors(c.error);
        // Once both sides agree on whether there is an answer, skipping the empty case also makes
        // it valid to dereference c.expected below.
        ASSERT_EQ(answer.has_value(), c.expected.has_value());
        if (!answer) continue;
        ASSERT_EQ(answer->size(), c.expected->size());
        for (std::size_t i = 0; i < answer->size(); ++i) {
            // The list holds the reportable errors themselves, with their report material.
            const fundix::ReportableError& reportable = *(*answer)[i];
            // The pointer form of the cast gives null for another type, so a mismatch ends in a
            // failed check and not in an exception.
            const auto* merge = dynamic_cast<const tessel::SketchMergeError*>(&reportable);
            ASSERT_NE(merge, nullptr);
            EXPECT_EQ(*merge, (*c.expected)[i]);
            // Read through the ReportableError interface, so message, url and file names have to
            // survive without knowing the concrete type.
            EXPECT_EQ(reportable.message(), (*c.expected)[i].message());
            EXPECT_EQ(reportable.url(), (*c.expected)[i].url());
            EXPECT_EQ(reportable.fileNames(), (*c.expected)[i].fileNames());
        }
    }
    // The types answer through their own interface too.
    EXPECT_TRUE(SyncError(m).reportableErrors());
    // The member function agrees with the table, where the same file info error inside a SyncError
    // has no answer either.
    EXPECT_FALSE(tessel::FileInfoError(tessel::FileInfoError::Kind::broken).reportableErrors());
    EXPECT_EQ(fundix::reportableErrors(fundix::GenericError("plain")), std::nullopt);
}

}  // namespace sync_row_tests
