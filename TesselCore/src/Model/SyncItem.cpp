/*
 * Derives what a sync row shows and offers from its stored fields. Flags such as selectable or
 * deleted come from a table indexed by the row's state, texts come from the path and the rename,
 * and the action list and default action come from switches over the state, with the diff and the
 * error adjusting some cases. No result is cached, so a change to a stored field shows at the next
 * call. The second half publishes the same queries under string keys: kvcKeyPath turns a key into
 * a key path, and kvcKeyPathsAffecting turns such a key path back into the stored fields whose
 * change should refresh it. Both walk one shared key table.
 */
#include "tesselcore/Model/SyncItem.h"

#include <array>
#include <sstream>

#include <fundix/Assert.h>


namespace tesselcore {

using tessel::FileId;

namespace {

using SyncRowState = SyncItemState;
using SyncRowCommand = SyncItemAction;

// The flags of a row by state, in the order of the states.
struct SyncRowFlags {
    bool selectable;
    // Kept apart from selectable because it is not always the opposite: an uploading row has both
    // false, so its checkbox is visible but cannot be changed.
    bool checkboxHidden;
    bool added;
    bool deleted;
    bool modifiedByDiff;  // else never modified
    bool bothModified;
    // In the table each row with this flag also has bothModified, but not the reverse:
    // conflictResolved, merge3way and the 3-way loading states have bothModified alone.
    bool conflict;
};

// The row's position is the numeric value of the state, so a new state needs its row at the same
// position here and its name at the same position in kSyncItemStateNames. Example:
// disabledLocalDiff is value 1 and reads the second row, which makes it selectable, with a visible
// checkbox, and modified subject to its diff. A surplus row does not compile, but a missing one
// does: the last states would then silently read as all false.
constexpr std::array<SyncRowFlags, kSyncItemStateCount> kSyncRowFlags{{
    {false, true, false, false, false, false, false},  // processing
    {true, false, false, false, true, false, false},   // disabledLocalDiff
    {true, false, false, false, true, false, false},   // loadingLocalDiff
    {true, false, false, false, true, false, false},   // loadingLocalDiffCancelled
    {true, false, false, false, true, false, false},   // loadingLocalDiffFailed
    {true, false, false, false, true, false, false},   // localDiffLoaded
    {false, true, false, false, true, false, false},   // disabledRemoteDiff
    {false, true, false, false, true, false, false},   // loadingRemoteDiff
    {false, true, false, false, true, false, false},   // loadingRemoteDiffCancelled
    {false, true, false, false, true, false, false},   // loadingRemoteDiffFailed
    {false, true, false, false, true, false, false},   // remoteDiffLoaded
    {false, true, false, false, false, true, false},   // loading3wayDiff
    {false, true, false, false, false, true, false},   // loading3wayDiffCancelled
    {false, true, false, false, false, true, false},   // loading3wayDiffFailed
    {true, false, false, false, true, false, false},   // generatingLocalPreviews
    {true, false, false, false, true, false, false},   // generatingLocalPreviewsFailed
    {true, false, false, false, true, false, false},   // localPreviewsLoaded
    {false, true, false, false, false, true, true},    // resolvingMine
    {false, true, false, false, false, true, true},    // resolvingTheirs
    {false, true, false, false, false, true, true},    // resolvingFailed
    {false, false, false, false, false, false, false}, // uploading: shown, not changeable
    {false, true, false, false, false, false, false},  // downloading
    {true, false, true, false, false, false, false},   // added
    {false, true, true, false, false, false, false},   // remote
    {false, true, false, false, false, true, true},    // conflict
    {false, true, false, false, false, true, false},   // conflictResolved
    {false, true, false, false, true, true, false},    // merge3way
    {true, false, false, true, false, false, false},   // removedLocally
    {false, true, false, true, false, false, false},   // removedRemotely
    {true, false, false, false, false, false, false},  // renamedLocally
    {false, true, false, false, false, false, false},  // renamedRemotely
    {false, true, false, false, false, false, false},  // fix
    {false, true, false, false, false, false, false},  // fixRemote
    {false, true, false, false, false, false, false},  // oldFileFormat
    {false, true, false, false, false, false, false},  // fileContentNotReadable
    {false, true, false, false, false, false, false},  // versionMismatch
    {false, true, false, false, false, false, false},  // broken
    {false, true, false, false, false, false, false},  // invalid
    {false, true, false, false, false, false, false},  // done
}};

// The index is not range-checked, so the state must be a declared enumerator. The reference points
// into the constant table and stays valid for the whole run.
const SyncRowFlags& syncRowFlags(SyncRowState state) { return kSyncRowFlags[static_cast<std::size_t>(state)]; }

// A row without a diff yields false: as long as nothing is known about the changes, they count as
// visual and inspect stays on offer.
bool syncRowShowsNoVisualChanges(const _SyncItem& item) { return item.diff && (*item.diff)->visualChangesIsEmpty(); }

// Having an error is not enough; it must also carry reportable errors. This decides whether
// actions() appends report for the failed states.
bool syncRowErrorIsReportable(const _SyncItem& item) { return item.error && item.error->reportableErrors().has_value(); }


}  // namespace

// Puts a space on both sides of each slash, so "icons/home.txt" becomes "icons / home.txt". The
// result is for showing only and no longer works as a path. Going byte by byte is fine for UTF-8,
// where the byte of '/' never occurs inside a longer character.
std::string rowDisplayPath(const fundix::FilePath& path) {
    std::string out;
    for (char c : path.text()) {
        if (c == '/')
            out += " / ";
        else
            out += c;
    }
    return out;
}

// Inside each initializer the name in parentheses is the parameter, which hides the field of the
// same name. Renaming a parameter without its initializer would make the field initialize from
// itself. Fields not listed here, such as previews and isCollapsed, start as their declarations
// say.
_SyncItem::_SyncItem(FileId id, std::optional<fundix::FilePath> filePath, SyncItemState state, SyncItemSection section,
                     std::optional<SyncItemProgress> progress, SyncItemSelectionState selectionState, std::optional<SyncError> error,
                     std::optional<tessel::Rename> rename, std::optional<fundix::Box<tessel::_DocumentDiff>> diff,
                     std::optional<fundix::Box<tessel::_SelectionModel>> selection)
    : filePath(std::move(filePath)),
      state(state),
      section(section),
      progress(std::move(progress)),
      selectionState(selectionState),
      error(std::move(error)),
      rename(std::move(rename)),
      diff(std::move(diff)),
      selection(std::move(selection)),
      id_(std::move(id)) {}

// Short form for a row known only by its id and state. The path, progress, error, rename, diff and
// selection are left to their declarations, so fileName() has no text to give until a path or
// rename is set.
_SyncItem::_SyncItem(FileId id, SyncItemState state, SyncItemSection section, SyncItemSelectionState selectionState)
    : state(state), section(section), selectionState(selectionState), id_(std::move(id)) {}

// Builds the row with the short constructor and wraps it in a SyncItem.
SyncItem makeSyncItem(FileId id, SyncItemState state, SyncItemSection section, SyncItemSelectionState selectionState) {
    return SyncItem(_SyncItem(std::move(id), state, section, selectionState));
}

// Argument order matches the long constructor, and the by-value arguments are moved on rather than
// copied again.
SyncItem makeSyncItem(FileId id, std::optional<fundix::FilePath> filePath, SyncItemState state, SyncItemSection section,
                      std::optional<SyncItemProgress> progress, SyncItemSelectionState selectionState, std::optional<SyncError> error,
                      std::optional<tessel::Rename> rename, std::optional<fundix::Box<tessel::_DocumentDiff>> diff,
                      std::optional<fundix::Box<tessel::_SelectionModel>> selection) {
    return SyncItem(_SyncItem(std::move(id), std::move(filePath), state, section, std::move(progress), selectionState, std::move(error),
                              std::move(rename), std::move(diff), std::move(selection)));
}

// This and the five queries after it read one column of the flag table, so they depend on the
// state and on no other field.
bool _SyncItem::isSelectable() const { return syncRowFlags(state).selectable; }
bool _SyncItem::checkboxHidden() const { return syncRowFlags(state).checkboxHidden; }
// True for both directions: a file added locally and one that exists only as remote.
bool _SyncItem::isAdded() const { return syncRowFlags(state).added; }
bool _SyncItem::isDeleted() const { return syncRowFlags(state).deleted; }
// Covers the 3-way loading states, the conflict and resolving states, conflictResolved and
// merge3way.
bool _SyncItem::isBothModified() const { return syncRowFlags(state).bothModified; }
// True for conflict and the three resolving states, so a failed resolution still counts as a
// conflict. It turns false once the state is conflictResolved.
bool _SyncItem::hasConflict() const { return syncRowFlags(state).conflict; }

// The state decides first whether the row can be modified at all; only then may the diff overrule
// it. An added row is therefore not modified, whatever its diff holds.
bool _SyncItem::isModified() const {
    if (!syncRowFlags(state).modifiedByDiff) return false;
    // Until a diff arrives the row is assumed to be modified. A row in loadingLocalDiff without a
    // diff returns true, and can change to false when the loaded diff has only file format
    // changes.
    if (!diff) return true;
    // A diff whose only change is the file format's migration is not a modification of the row.
    return !(*diff)->hasOnlyFileFormatChanges();
}

// A row in transfer is not marked as renamed even while it holds a rename. The states
// renamedLocally and renamedRemotely do not count by themselves: the rename field has to be set.
bool _SyncItem::isRenamed() const {
    if (state == SyncRowState::uploading || state == SyncRowState::downloading) return false;
    return rename.has_value();
}

// Reads the rename alone and ignores the state, so an uploading row can still give its old path
// while isRenamed() is false.
std::optional<std::string> _SyncItem::renamedFrom() const {
    if (!rename) return std::nullopt;
    return rowDisplayPath(rename->from());
}

// The new name wins over filePath, so a row renamed from "a.txt" to "b/c.txt" shows "b / c.txt".
// Without a rename or a path the result is an empty string, not an absent value.
std::string _SyncItem::fileName() const {
    if (rename) return rowDisplayPath(rename->to());
    if (filePath) return rowDisplayPath(*filePath);
    return {};
}

bool _SyncItem::isFileFormatMigrated() const { return diff && (*diff)->fileFormatMigration().has_value(); }

// Absent in two cases, no diff yet or a diff without a migration. It has a value exactly when
// isFileFormatMigrated() is true.
std::optional<std::string> _SyncItem::migratedFileFormatDescription() const {
    if (!diff) return std::nullopt;
    auto migration = (*diff)->fileFormatMigration();
    if (!migration) return std::nullopt;
    return migration->description();
}

// The list is built anew at each call, in the order written here. Most states have a fixed list;
// the two helpers below add the entries that depend on the diff or the error.
std::vector<SyncItemAction> _SyncItem::actions() const {
    const bool visual = !syncRowShowsNoVisualChanges(*this);
    // Appends report at the end, and only if the error can be reported. Used by the failed states
    // alone.
    auto withReport = [this](std::vector<SyncRowCommand> list) {
        if (syncRowErrorIsReportable(*this)) list.push_back(SyncRowCommand::report);
        return list;
    };
    // Puts inspect at the front unless the diff is known to have no visual changes. A row that has
    // no diff gets inspect too.
    auto localLoaded = [visual](std::vector<SyncRowCommand> list) {
        if (visual) list.insert(list.begin(), SyncRowCommand::inspect);
        return list;
    };
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a state is added.
    switch (state) {
        case SyncRowState::processing: return {SyncRowCommand::reveal, SyncRowCommand::open};
        case SyncRowState::disabledLocalDiff:
        case SyncRowState::loadingLocalDiff: return {SyncRowCommand::upload, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::revert};
        case SyncRowState::loadingLocalDiffCancelled: return {SyncRowCommand::upload, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::reload, SyncRowCommand::revert};
        case SyncRowState::loadingLocalDiffFailed: return withReport({SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::reload, SyncRowCommand::revert, SyncRowCommand::info});
        case SyncRowState::localDiffLoaded:
        case SyncRowState::generatingLocalPreviews:
        case SyncRowState::localPreviewsLoaded: return localLoaded({SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::revert});
        // Both helpers apply. With visual changes and a reportable error the list is inspect,
        // reveal, open, revert, report; with neither it is reveal, open, revert.
        case SyncRowState::generatingLocalPreviewsFailed: return withReport(localLoaded({SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::revert}));
        case SyncRowState::disabledRemoteDiff: return {SyncRowCommand::get, SyncRowCommand::reveal, SyncRowCommand::open};
        case SyncRowState::loadingRemoteDiff: return {SyncRowCommand::get, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::revert};
        case SyncRowState::loadingRemoteDiffCancelled: return {SyncRowCommand::get, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::reload};
        case SyncRowState::loadingRemoteDiffFailed: return withReport({SyncRowCommand::get, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::reload, SyncRowCommand::info});
        // Unlike for a loaded local diff, inspect is offered here without looking at the visual
        // changes.
        case SyncRowState::remoteDiffLoaded: return {SyncRowCommand::inspect, SyncRowCommand::get, SyncRowCommand::reveal, SyncRowCommand::open};
        case SyncRowState::loading3wayDiff: return {SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::revert};
        case SyncRowState::loading3wayDiffCancelled: return {SyncRowCommand::reload, SyncRowCommand::reveal, SyncRowCommand::open};
        case SyncRowState::loading3wayDiffFailed: return withReport({SyncRowCommand::reload, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::info});
        case SyncRowState::resolvingMine:
        case SyncRowState::resolvingTheirs:
        case SyncRowState::conflict: return {SyncRowCommand::resolve, SyncRowCommand::resolveMine, SyncRowCommand::resolveTheirs, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::revert};
        case SyncRowState::resolvingFailed: return withReport({SyncRowCommand::resolve, SyncRowCommand::resolveMine, SyncRowCommand::resolveTheirs, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::revert});
        case SyncRowState::uploading: return {SyncRowCommand::reveal, SyncRowCommand::open};
        // An empty list means that nothing can be done with the row in this state; fixRemote below
        // does the same.
        case SyncRowState::downloading: return {};
        case SyncRowState::added: return {SyncRowCommand::upload, SyncRowCommand::reveal, SyncRowCommand::open};
        case SyncRowState::remote: return {SyncRowCommand::download};
        case SyncRowState::conflictResolved: return {SyncRowCommand::apply, SyncRowCommand::inspect, SyncRowCommand::restartMerge, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::revert};
        case SyncRowState::merge3way: return {SyncRowCommand::inspect, SyncRowCommand::apply, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::revert};
        case SyncRowState::removedLocally: return {SyncRowCommand::upload, SyncRowCommand::revert};
        case SyncRowState::removedRemotely: return {SyncRowCommand::remove, SyncRowCommand::reveal, SyncRowCommand::open};
        case SyncRowState::renamedLocally: return {SyncRowCommand::upload, SyncRowCommand::revert, SyncRowCommand::reveal, SyncRowCommand::open};
        case SyncRowState::renamedRemotely: return {SyncRowCommand::rename, SyncRowCommand::reveal, SyncRowCommand::open};
        case SyncRowState::fix: return {SyncRowCommand::fix, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::info};
        case SyncRowState::fixRemote: return {};
        case SyncRowState::oldFileFormat: return {SyncRowCommand::migrate, SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::info};
        case SyncRowState::fileContentNotReadable: return {SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::info};
        case SyncRowState::versionMismatch: return {SyncRowCommand::reveal, SyncRowCommand::open, SyncRowCommand::info};
        case SyncRowState::broken:
        // Here report is a fixed entry and does not depend on the row's error, unlike in the lists
        // built through withReport.
        case SyncRowState::invalid: return {SyncRowCommand::report, SyncRowCommand::info, SyncRowCommand::reload, SyncRowCommand::reveal, SyncRowCommand::open};
        case SyncRowState::done: return {SyncRowCommand::reveal, SyncRowCommand::open};
    }
    // Reached only if the state holds a value outside the enumerators.
    return {};
}

// Picks a single action by state. An absent default does not mean an empty list: loading3wayDiff,
// resolvingMine and resolvingTheirs have none here, yet actions() still offers several.
std::optional<SyncItemAction> _SyncItem::defaultAction() const {
    switch (state) {
        case SyncRowState::processing: return SyncRowCommand::reveal;
        case SyncRowState::disabledLocalDiff:
        case SyncRowState::loadingLocalDiff:
        case SyncRowState::loadingLocalDiffCancelled: return SyncRowCommand::upload;
        case SyncRowState::loadingLocalDiffFailed: return SyncRowCommand::reload;
        case SyncRowState::localDiffLoaded:
        case SyncRowState::generatingLocalPreviews:
        case SyncRowState::generatingLocalPreviewsFailed:
        // Uses the same test as localLoaded in actions(), so inspect is the default in these
        // states only when the list contains it. With a diff that has no visual changes, open
        // takes its place. The two have to change together.
        case SyncRowState::localPreviewsLoaded: return syncRowShowsNoVisualChanges(*this) ? SyncRowCommand::open : SyncRowCommand::inspect;
        case SyncRowState::disabledRemoteDiff:
        case SyncRowState::loadingRemoteDiff:
        case SyncRowState::loadingRemoteDiffCancelled:
        case SyncRowState::loadingRemoteDiffFailed: return SyncRowCommand::get;
        case SyncRowState::remoteDiffLoaded: return SyncRowCommand::inspect;
        case SyncRowState::loading3wayDiff: return std::nullopt;
        case SyncRowState::loading3wayDiffCancelled:
        case SyncRowState::loading3wayDiffFailed: return SyncRowCommand::reload;
        case SyncRowState::resolvingMine:
        case SyncRowState::resolvingTheirs: return std::nullopt;
        case SyncRowState::resolvingFailed: return SyncRowCommand::info;
        case SyncRowState::uploading: return SyncRowCommand::open;
        case SyncRowState::downloading: return std::nullopt;
        case SyncRowState::added: return SyncRowCommand::upload;
        case SyncRowState::remote: return SyncRowCommand::download;
        case SyncRowState::conflict: return SyncRowCommand::resolve;
        case SyncRowState::conflictResolved: return SyncRowCommand::apply;
        case SyncRowState::merge3way: return SyncRowCommand::inspect;
        case SyncRowState::removedLocally: return SyncRowCommand::upload;
        case SyncRowState::removedRemotely: return SyncRowCommand::remove;
        case SyncRowState::renamedLocally: return SyncRowCommand::upload;
        case SyncRowState::renamedRemotely: return SyncRowCommand::rename;
        case SyncRowState::fix: return SyncRowCommand::fix;
        case SyncRowState::fixRemote: return std::nullopt;
        case SyncRowState::oldFileFormat: return SyncRowCommand::migrate;
        case SyncRowState::fileContentNotReadable: return SyncRowCommand::open;
        case SyncRowState::versionMismatch: return SyncRowCommand::info;
        case SyncRowState::broken:
        case SyncRowState::invalid:
        case SyncRowState::done: return SyncRowCommand::open;
    }
    return std::nullopt;
}

namespace {

// The derived keys, each computed from the row on every read, and the stored fields each depends on.
enum class SyncRowDependency { state, path, stateAndRename, diff };

// One published key. The text is a view, so it must refer to storage that outlives the table, as
// the string literals of the macro do.
struct SyncRowKey {
    std::string_view key;
    // A function rather than a finished key path, so the path is built when asked for and not
    // while the table is initialized.
    store::KVCKeyPath (*keyPath)();
    SyncRowDependency dependsOn;
};

// The member function is a template argument, so the lambda captures nothing and each property
// gets a function of its own that fits the plain function pointer in SyncRowKey.
template <auto Property>
store::KVCKeyPath syncRowComputedKey(std::string_view tag) {
    return store::kvcComputed<_SyncItem>(std::string(tag), [](const _SyncItem& item) { return (item.*Property)(); });
}

// One name produces the key text, the tag and the member pointer, so the three cannot drift apart;
// a misspelled name fails to compile. The lambda has no captures, which lets it convert to a
// function pointer.
#define TESSEL_SYNC_ROW_KEY(name, dependency) \
    {#name, [] { return syncRowComputedKey<&_SyncItem::name>(#name); }, SyncRowDependency::dependency}

// The size is written out and must equal the number of entries. One entry too many does not
// compile, while one too few leaves an element with a null keyPath, which kvcKeyPathsAffecting
// would call during its walk.
const std::array<SyncRowKey, 14> kSyncRowKeys{{
    TESSEL_SYNC_ROW_KEY(fileName, path),
    TESSEL_SYNC_ROW_KEY(isDeleted, state),
    TESSEL_SYNC_ROW_KEY(isAdded, state),
    TESSEL_SYNC_ROW_KEY(isModified, state),
    TESSEL_SYNC_ROW_KEY(isBothModified, state),
    TESSEL_SYNC_ROW_KEY(isRenamed, stateAndRename),
    TESSEL_SYNC_ROW_KEY(renamedFrom, stateAndRename),
    TESSEL_SYNC_ROW_KEY(isFileFormatMigrated, diff),
    TESSEL_SYNC_ROW_KEY(migratedFileFormatDescription, diff),
    TESSEL_SYNC_ROW_KEY(hasConflict, state),
    TESSEL_SYNC_ROW_KEY(checkboxHidden, state),
    TESSEL_SYNC_ROW_KEY(isSelectable, state),
    TESSEL_SYNC_ROW_KEY(actions, state),
    TESSEL_SYNC_ROW_KEY(defaultAction, state),
}};

#undef TESSEL_SYNC_ROW_KEY

}  // namespace

// Compares the key with each table entry in turn and builds the path only for the match.
std::optional<store::KVCKeyPath> _SyncItem::kvcKeyPath(std::string_view key) {
    for (const auto& k : kSyncRowKeys)
        if (k.key == key) return k.keyPath();
    // The error is a stored field, so it gets a direct key path and has no entry among the derived
    // keys.
    if (key == "error") return store::kvcKey(&_SyncItem::error);
    FUNDIX_ASSERT(false, "");  // a key the row does not offer
    return std::nullopt;
}

// Goes the opposite way to kvcKeyPath: it finds the derived key by its path and names the stored
// fields to watch. Since each candidate path is built afresh, the match relies on two paths made
// for the same property comparing equal.
std::vector<store::AnyKeyPath> _SyncItem::kvcKeyPathsAffecting(const store::AnyKeyPath& keyPath) {
    for (const auto& k : kSyncRowKeys) {
        if (k.keyPath().keyPath != keyPath) continue;
        switch (k.dependsOn) {
            case SyncRowDependency::state: return {store::kvcKey(&_SyncItem::state).keyPath};
            // fileName() takes the rename's target first and filePath second, so a change to
            // either can alter the text.
            case SyncRowDependency::path: return {store::kvcKey(&_SyncItem::filePath).keyPath, store::kvcKey(&_SyncItem::rename).keyPath};
            case SyncRowDependency::stateAndRename:
                // isRenamed() also reads the state, because it is false during a transfer.
                return {store::kvcKey(&_SyncItem::state).keyPath, store::kvcKey(&_SyncItem::rename).keyPath};
            case SyncRowDependency::diff: return {store::kvcKey(&_SyncItem::diff).keyPath};
        }
    }
    // A path outside the table, such as that of the stored error, depends on no other field.
    return {};
}

// Text for logs and debugging. Diff, selection and cancellation handler appear only as present or
// nil, and previews as a count, which keeps the line short. State is printed as its name, section
// and selection state as numbers, progress and error as JSON.
std::string debugDescription(const _SyncItem& item) {
    std::ostringstream out;
    out << "_SyncItem(id: " << item.id().rawValue << ", filePath: " << (item.filePath ? item.filePath->text() : "nil")
        << ", state: " << rawValue(item.state) << ", section: " << rawValue(item.section)
        << ", progress: " << (item.progress ? fundix::toJson(*item.progress).dump() : "nil")
        << ", selectionState: " << rawValue(item.selectionState)
        << ", error: " << (item.error ? fundix::toJson(*item.error).dump() : "nil")
        << ", rename: " << (item.rename ? item.rename->from().text() + " -> " + item.rename->to().text() : "nil")
        << ", diff: " << (item.diff ? "present" : "nil") << ", selection: " << (item.selection ? "present" : "nil")
        << ", previews: " << (item.previews ? std::to_string(item.previews->size()) : "nil") << ", isCollapsed: " << item.isCollapsed
        << ", shouldAutoGet: " << item.shouldAutoGet << ", cancellationHandler: " << (item.cancellationHandler ? "present" : "nil") << ")";
    return out.str();
}

}  // namespace tesselcore
