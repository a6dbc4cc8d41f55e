/*
 * Models one file row of a merge: its state drives which flags, actions and resolution labels the
 * row shows, and most of those answers are computed on demand from the row's fields. The same
 * values are published twice, as plain getters on _MergeItem and as string keys that kvcKeyPath
 * turns into key paths, while kvcKeyPathsAffecting names what to watch for a computed key. States,
 * actions and resolutions travel through JSON as text, looked up in name tables indexed by enum
 * value. Two replaceable hooks, guarded by one mutex, supply the text of name errors and decide
 * whether a row error can be reported. renameTo stands apart and works on the merge input rather
 * than on a row.
 */
#include "tesselcore/Model/MergeItem.h"

#include <array>
#include <bitset>
#include <mutex>

#include <fundix/Assert.h>


namespace tesselcore {

namespace merge_item_detail {

// Indexed by the enum's numeric value, so the order has to follow MergeItemState exactly:
// "diffLoaded" sits at 8 and "conflict" at 23. The numeric ranges further down depend on the same
// order. Too many names fail to compile, but a missing one does not.
constexpr std::array<std::string_view, kMergeItemStateCount> kStateNames{
    "unknown",          "added",
    "removed",          "renamed",
    "nameConflict",     "loadingDiff",
    "loadingDiffCancelled", "loadingDiffFailed",
    "diffLoaded",       "modifiedOnSourceRemoved",
    "loadingTargetDiff", "loadingTargetDiffCancelled",
    "loadingTargetDiffFailed", "removedOnSourceModified",
    "generatingPreviews", "generatingPreviewsFailed",
    "previewsLoaded",   "loading3wayDiff",
    "loading3wayDiffCancelled", "loading3wayDiffFailed",
    "resolvingMine",    "resolvingTheirs",
    "resolvingFailed",  "conflict",
    "conflictResolved", "invalid"};
// Same rule as for the state names: position equals the value of the MergeItemAction.
constexpr std::array<std::string_view, kMergeItemActionCount> kActionNames{"reload",  "info",        "inspect",       "report",
                                                                           "resolve", "resolveMine", "resolveTheirs", "restartMerge"};

// Linear, case-sensitive search whose index becomes the enum value: "removed" is found at 2 and
// yields the state numbered 2. Text that matches no name gives nullopt instead of a fallback case.
template <class E, std::size_t N>
std::optional<E> mergeCaseOfText(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// Turns unknown text into a decoding error that carries the type name. The final dereference
// relies on throwDataCorrupted leaving by exception.
template <class E, std::size_t N>
E decodeMergeTextCase(const fundix::Decoder& d, const std::array<std::string_view, N>& names, std::string_view type) {
    auto text = d.decode<std::string>();
    auto value = mergeCaseOfText<E>(names, text);
    if (!value) d.throwDataCorrupted("Cannot initialize " + std::string(type) + " from an invalid String value");
    return *value;
}

std::size_t number(MergeItemState state) { return static_cast<std::size_t>(state); }

// States 5 to 8, 10 to 12 and 14 to 24: the files modified on the source whose diff the row shows.
const std::bitset<kMergeItemStateCount> kModifiedStates = [] {
    std::bitset<kMergeItemStateCount> set;
    // 9 and 13 are left out: there one side removed the file, and isModifiedAndDeleted answers for
    // them. A state inserted into the enum shifts these numbers, so they have to be renumbered
    // together with the name table.
    for (std::size_t s : {5, 6, 7, 8, 10, 11, 12}) set.set(s);
    for (std::size_t s = 14; s <= 24; ++s) set.set(s);
    return set;
}();

// Picks the states in which an error may add the report action. A failed source diff that sits in
// diffLoaded or modifiedOnSourceRemoved is not seen here; sourceDiffFailed covers it.
bool isFailureState(MergeItemState state) {
    switch (state) {
        case MergeItemState::loadingDiffFailed:
        case MergeItemState::loadingTargetDiffFailed:
        case MergeItemState::loading3wayDiffFailed:
        case MergeItemState::generatingPreviewsFailed:
        case MergeItemState::resolvingFailed:
            return true;
        default:
            return false;
    }
}

// Gives the actions that follow from the state alone, in a fixed order; actions() may replace the
// list or append to it. States without a case, such as added or loadingDiff, offer nothing.
std::vector<MergeItemAction> stateActions(MergeItemState state) {
    using A = MergeItemAction;
    using S = MergeItemState;
    switch (state) {
        case S::loadingDiffCancelled:
        case S::loadingTargetDiffCancelled:
        case S::loading3wayDiffCancelled:
            return {A::reload};
        case S::loadingDiffFailed:
        case S::loadingTargetDiffFailed:
        case S::loading3wayDiffFailed:
            return {A::info, A::reload};
        case S::diffLoaded:
        case S::modifiedOnSourceRemoved:
        case S::removedOnSourceModified:
        case S::previewsLoaded:
            return {A::inspect};
        // Just the previews failed here, so inspect stays available, unlike in the failed loads
        // above.
        case S::generatingPreviewsFailed:
            return {A::inspect, A::reload, A::info};
        case S::resolvingMine:
        case S::resolvingTheirs:
        case S::resolvingFailed:
        case S::conflict:
            return {A::resolve, A::resolveMine, A::resolveTheirs};
        case S::conflictResolved:
            return {A::inspect, A::restartMerge};
        default:
            return {};
    }
}

// Guards both hooks below. Setters and readers take it around the access to the stored function,
// not around the call of that function.
std::mutex hooksLock;
// A function-local static is built on first use, so a hook can be installed even while other
// globals are still being initialized. The reference points at the shared object: hold hooksLock
// while using it.
MergeItemNameErrorText& nameErrorText() {
    static MergeItemNameErrorText text;
    return text;
}
// A row error is reportable when it carries a failed tool run, as for the sync rows.
bool carriesReportableErrors(const SyncError& error) { return error.reportableErrors().has_value(); }
// Starts out with the built-in test, so reporting works before anyone calls
// setMergeItemReportableTest. Needs hooksLock like the accessor above.
MergeItemReportableTest& reportableTest() {
    static MergeItemReportableTest test = carriesReportableErrors;
    return test;
}

// The label begins with a space and puts curly quotes around the path: a path a/b.txt and the
// title main give " Use “a/b.txt” in main".
std::string resolutionLabel(const fundix::FilePath& to, const std::string& title) {
    return " Use \u201C" + to.text() + "\u201D in " + title;
}

// The condition is constantly false, so reaching this is itself the failure. The line comes in as
// a parameter because __LINE__ written here would name this helper instead of the caller.
void reportUnknownKey(int line) {
    fundix::AssertFundix::assertClosure([] { return false; }, [] { return std::string(); }, __FILE__, line);
}

// Pairs a tag with the function that computes the value from a const item. Key paths are rebuilt
// on each lookup, so comparing them in kvcKeyPathsAffecting needs two paths built for the same key
// to be equal.
template <class F>
store::KVCKeyPath derived(const char* tag, F compute) {
    return store::kvcComputed<_MergeItem>(tag, compute);
}

// The derived keys by key, in the order the bindings look them up.
std::optional<store::KVCKeyPath> derivedKey(std::string_view key) {
    using I = _MergeItem;
    if (key == "fileName") return derived("fileName", [](const I& i) { return i.fileName(); });
    // Two spellings lead to one property, and both carry the tag "isDeleted", so
    // kvcKeyPathsAffecting needs no separate entry for "isRemoved".
    if (key == "isDeleted" || key == "isRemoved") return derived("isDeleted", [](const I& i) { return i.isDeleted(); });
    if (key == "isAdded") return derived("isAdded", [](const I& i) { return i.isAdded(); });
    if (key == "isModified") return derived("isModified", [](const I& i) { return i.isModified(); });
    if (key == "isBothModified") return derived("isBothModified", [](const I& i) { return i.isBothModified(); });
    if (key == "isRenamed") return derived("isRenamed", [](const I& i) { return i.isRenamed(); });
    if (key == "renamedFrom") return derived("renamedFrom", [](const I& i) { return i.renamedFrom(); });
    if (key == "isFileFormatMigrated") return derived("isFileFormatMigrated", [](const I& i) { return i.isFileFormatMigrated(); });
    if (key == "migratedFileFormatDescription")
        return derived("migratedFileFormatDescription", [](const I& i) { return i.migratedFileFormatDescription(); });
    if (key == "hasConflict") return derived("hasConflict", [](const I& i) { return i.hasConflict(); });
    if (key == "hasNameConflict") return derived("hasNameConflict", [](const I& i) { return i.hasNameConflict(); });
    if (key == "hasNameConflictOrConflictWithOtherFile")
        return derived("hasNameConflictOrConflictWithOtherFile", [](const I& i) { return i.hasNameConflictOrConflictWithOtherFile(); });
    if (key == "modifiedResolutionName") return derived("modifiedResolutionName", [](const I& i) { return i.modifiedResolutionName(); });
    if (key == "isResolvedWithModified") return derived("isResolvedWithModified", [](const I& i) { return i.isResolvedWithModified(); });
    if (key == "isModifiedAndDeleted") return derived("isModifiedAndDeleted", [](const I& i) { return i.isModifiedAndDeleted(); });
    if (key == "deletedResolutionName") return derived("deletedResolutionName", [](const I& i) { return i.deletedResolutionName(); });
    if (key == "isResolvedWithDeleted") return derived("isResolvedWithDeleted", [](const I& i) { return i.isResolvedWithDeleted(); });
    if (key == "sourceResolutionName") return derived("sourceResolutionName", [](const I& i) { return i.sourceResolutionName(); });
    if (key == "isResolvedWithSourceName") return derived("isResolvedWithSourceName", [](const I& i) { return i.isResolvedWithSourceName(); });
    if (key == "targetResolutionName") return derived("targetResolutionName", [](const I& i) { return i.targetResolutionName(); });
    if (key == "isResolvedWithTargetName") return derived("isResolvedWithTargetName", [](const I& i) { return i.isResolvedWithTargetName(); });
    if (key == "isResolvedWithCustomName") return derived("isResolvedWithCustomName", [](const I& i) { return i.isResolvedWithCustomName(); });
    if (key == "hasNameError") return derived("hasNameError", [](const I& i) { return i.hasNameError(); });
    if (key == "nameResolutionError") return derived("nameResolutionError", [](const I& i) { return i.nameResolutionError(); });
    if (key == "actions") return derived("actions", [](const I& i) { return i.actions(); });
    if (key == "defaultAction") return derived("defaultAction", [](const I& i) { return i.defaultAction(); });
    // Not bindable, but their dependencies are named like the others'.
    if (key == "checkboxHidden") return derived("checkboxHidden", [](const I& i) { return i.checkboxHidden(); });
    if (key == "isSelectable") return derived("isSelectable", [](const I& i) { return i.isSelectable(); });
    return std::nullopt;
}

// Dereferences the lookup without a check, so the key must be one that derivedKey knows; a
// misspelled key is undefined behaviour, not an error result.
store::AnyKeyPath derivedPath(std::string_view key) { return derivedKey(key)->keyPath; }

template <class M>
store::AnyKeyPath field(M _MergeItem::*member) {
    return store::kvcKey(member).keyPath;
}

}  // namespace merge_item_detail


// Indexes the table without a bounds check, so the value has to be a declared state, as the values
// returned by mergeItemState are.
std::string_view rawValue(MergeItemState state) { return merge_item_detail::kStateNames[merge_item_detail::number(state)]; }
std::string_view rawValue(MergeItemAction action) { return merge_item_detail::kActionNames[static_cast<std::size_t>(action)]; }
int rawValue(MergeItemSection section) { return static_cast<int>(section); }

std::optional<MergeItemState> mergeItemState(std::string_view text) { return merge_item_detail::mergeCaseOfText<MergeItemState>(merge_item_detail::kStateNames, text); }
std::optional<MergeItemAction> mergeItemAction(std::string_view text) { return merge_item_detail::mergeCaseOfText<MergeItemAction>(merge_item_detail::kActionNames, text); }
// Accepts 0 and 1 explicitly, so an unexpected number becomes nullopt instead of being cast to a
// section that does not exist.
std::optional<MergeItemSection> mergeItemSection(int raw) {
    if (raw == 0) return MergeItemSection::onSource;
    if (raw == 1) return MergeItemSection::bothModified;
    return std::nullopt;
}

// Writes the name, not the number. Reordering the enum along with its table leaves encoded data
// readable, while changing a name makes older data fail to decode.
void encodeJson(fundix::Encoder& e, MergeItemState state) { e.encode(std::string(rawValue(state))); }
MergeItemState decodeJson(const fundix::Decoder& d, fundix::Tag<MergeItemState>) {
    return merge_item_detail::decodeMergeTextCase<MergeItemState>(d, merge_item_detail::kStateNames, "MergeItemState");
}
void encodeJson(fundix::Encoder& e, MergeItemAction action) { e.encode(std::string(rawValue(action))); }
MergeItemAction decodeJson(const fundix::Decoder& d, fundix::Tag<MergeItemAction>) {
    return merge_item_detail::decodeMergeTextCase<MergeItemAction>(d, merge_item_detail::kActionNames, "MergeItemAction");
}

void encodeJson(fundix::Encoder& e, RemovedModifiedResolution resolution) {
    e.encode(std::string(resolution == RemovedModifiedResolution::remove ? "remove" : "modify"));
}
RemovedModifiedResolution decodeJson(const fundix::Decoder& d, fundix::Tag<RemovedModifiedResolution>) {
    auto text = d.decode<std::string>();
    if (text == "remove") return RemovedModifiedResolution::remove;
    if (text == "modify") return RemovedModifiedResolution::modify;
    // Must not return, since no value follows it; the same holds for the string branch of
    // RenameConflictResolution below.
    d.throwDataCorrupted("Cannot initialize RemovedModifiedResolution from an invalid String value");
}

// Uses two shapes. The cases without a payload are bare strings such as "takeSource", while a
// custom name becomes an object: {"name": "takeCustom", "arg": "b.txt"}. The decoder has to accept
// both.
void encodeJson(fundix::Encoder& e, const RenameConflictResolution& resolution) {
    if (auto* text = resolution.customText()) {
        e.encode("name", std::string("takeCustom"));
        e.encode("arg", *text);
    } else {
        e.encode(std::string(resolution.isTakeSource() ? "takeSource" : "takeTarget"));
    }
}
RenameConflictResolution decodeJson(const fundix::Decoder& d, fundix::Tag<RenameConflictResolution>) {
    // The JSON type picks the shape before anything is decoded. A bare "takeCustom" is rejected
    // here because it would lack its text.
    if (d.json().is_string()) {
        auto text = d.decode<std::string>();
        if (text == "takeSource") return RenameConflictResolution::takeSource();
        if (text == "takeTarget") return RenameConflictResolution::takeTarget();
        d.throwDataCorrupted("Cannot initialize RenameConflictResolution from an invalid String value");
    }
    auto name = d.decode<std::string>("name");
    // The error is raised on the nested "name" so that it points at the bad value rather than at
    // the whole object. "takeSource" inside an object is refused too.
    if (name != "takeCustom") d.nested("name").throwDataCorrupted("Unknown case of RenameConflictResolution");
    return RenameConflictResolution::takeCustom(d.decode<std::string>("arg"));
}

// The conflictsWithOtherFile case reads other_ unchecked, so an error of that kind must carry the
// other item's id.
std::string MergeItemNameError::description() const {
    switch (kind_) {
        case Kind::conflictsWithOtherFile:
            return "conflictsWithOtherFile(" + other_->rawValue + ")";
        case Kind::invalid:
            return "invalid";
        case Kind::invalidCharacters:
            return "invalidCharacters";
    }
    return {};
}

std::string MergeBranchError::description() const {
    // Ordered like MergeBranchError::Kind, whose value is the index; a new kind needs its name at
    // the same position.
    static constexpr std::array<std::string_view, 7> names{"noMaster", "invalidPtr", "noFileOrigin", "noTo", "noDiff", "noSourceRef", "noFile"};
    return "MergeBranchError." + std::string(names[static_cast<std::size_t>(kind_)]);
}

// Replaces the hook for all rows. An empty function is accepted and makes nameResolutionError
// return nullopt.
void setMergeItemNameErrorText(MergeItemNameErrorText text) {
    std::lock_guard lock(merge_item_detail::hooksLock);
    merge_item_detail::nameErrorText() = std::move(text);
}

void setMergeItemReportableTest(MergeItemReportableTest test) {
    std::lock_guard lock(merge_item_detail::hooksLock);
    // An empty test restores the default instead of being stored, so passing one does not switch
    // reporting off.
    merge_item_detail::reportableTest() = test ? std::move(test) : merge_item_detail::carriesReportableErrors;
}

bool _MergeItem::isModified() const { return merge_item_detail::kModifiedStates.test(merge_item_detail::number(state)); }
// 17 to 24 runs from loading3wayDiff to conflictResolved, the states in which both sides changed
// the file.
bool _MergeItem::isBothModified() const { return merge_item_detail::number(state) >= 17 && merge_item_detail::number(state) <= 24; }
// 20 to 23 runs from resolvingMine to conflict. A row that is being resolved, or whose resolving
// failed, still counts as conflicting; conflictResolved at 24 does not.
bool _MergeItem::hasConflict() const { return merge_item_detail::number(state) >= 20 && merge_item_detail::number(state) <= 23; }
bool _MergeItem::isModifiedAndDeleted() const {
    return state == MergeItemState::modifiedOnSourceRemoved || state == MergeItemState::removedOnSourceModified;
}

// An error alone is not enough: with a diff present the source load did succeed, and the row keeps
// its normal actions.
bool _MergeItem::sourceDiffFailed() const {
    return (state == MergeItemState::diffLoaded || state == MergeItemState::modifiedOnSourceRemoved) && error && !diff;
}

std::vector<MergeItemAction> _MergeItem::actions() const {
    // A failed source diff shows in the state a loaded one reaches, without a diff: it is offered as a
    // failed load (nothing to inspect, a reload to try again).
    auto list = sourceDiffFailed() ? std::vector<MergeItemAction>{MergeItemAction::info, MergeItemAction::reload}
                                   : merge_item_detail::stateActions(state);
    // The error is tested last but must be present before the hook is called, because the hook
    // receives it dereferenced. A failure state without an error simply gets no report action.
    if ((merge_item_detail::isFailureState(state) || sourceDiffFailed()) && error) {
        // The hook is copied under the lock and called after its release. Calling it while locked
        // would deadlock if it installed another hook, since std::mutex is not recursive.
        MergeItemReportableTest test;
        {
            std::lock_guard lock(merge_item_detail::hooksLock);
            test = merge_item_detail::reportableTest();
        }
        // Report goes to the end of the list: loadingDiffFailed with a reportable error gives
        // info, reload, report.
        if (test && test(*error)) list.push_back(MergeItemAction::report);
    }
    return list;
}

// The result, when there is one, is also contained in actions() for the same row. Keep this switch
// in step with stateActions, or a row could default to an action it does not offer.
std::optional<MergeItemAction> _MergeItem::defaultAction() const {
    using S = MergeItemState;
    // Has to come before the switch, where diffLoaded and modifiedOnSourceRemoved would answer
    // inspect although there is no diff to inspect.
    if (sourceDiffFailed()) return MergeItemAction::reload;
    switch (state) {
        case S::loadingDiffCancelled:
        case S::loadingDiffFailed:
        case S::loadingTargetDiffCancelled:
        case S::loadingTargetDiffFailed:
        case S::loading3wayDiffCancelled:
        case S::loading3wayDiffFailed:
            return MergeItemAction::reload;
        case S::diffLoaded:
        case S::modifiedOnSourceRemoved:
        case S::removedOnSourceModified:
        case S::generatingPreviewsFailed:
        case S::previewsLoaded:
        case S::conflictResolved:
            return MergeItemAction::inspect;
        case S::resolvingMine:
        case S::resolvingTheirs:
        case S::resolvingFailed:
        case S::conflict:
            return MergeItemAction::resolve;
        default:
            return std::nullopt;
    }
}


// A renamed file is shown under its new path; renamedFrom supplies the old one.
std::string _MergeItem::fileName() const { return rowDisplayPath(rename ? rename->to() : filePath); }
std::optional<std::string> _MergeItem::renamedFrom() const {
    if (!rename) return std::nullopt;
    return rowDisplayPath(rename->from());
}

// A rename counts as plain only while nothing is disputed about the name. An open conflict, a
// chosen resolution or a name error each turn this off even though rename is still set.
bool _MergeItem::isRenamed() const {
    if (nameConflict) return false;
    if (nameConflictResolution) return false;
    if (nameError) return false;
    return rename.has_value();
}
// A chosen resolution is enough by itself, so the row keeps counting as a name conflict after the
// user has picked a name.
bool _MergeItem::hasNameConflict() const { return nameConflict.has_value() || nameConflictResolution.has_value(); }
bool _MergeItem::hasNameConflictOrConflictWithOtherFile() const {
    if (nameConflict || nameConflictResolution) return true;
    return nameError.has_value();
}

// Copies the hook under the lock and calls it outside, as actions() does. Without a name error the
// hook is not called at all.
std::optional<std::string> _MergeItem::nameResolutionError() const {
    if (!nameError) return std::nullopt;
    MergeItemNameErrorText text;
    {
        std::lock_guard lock(merge_item_detail::hooksLock);
        text = merge_item_detail::nameErrorText();
    }
    return text ? text(*nameError) : std::nullopt;
}

bool _MergeItem::isFileFormatMigrated() const { return diff && (*diff)->fileFormatMigration().has_value(); }
std::optional<std::string> _MergeItem::migratedFileFormatDescription() const {
    if (!diff) return std::nullopt;
    auto migration = (*diff)->fileFormatMigration();
    if (!migration) return std::nullopt;
    return migration->description();
}

// Forms a pair with deletedResolutionName, and the two name opposite sides. For
// modifiedOnSourceRemoved with the titles dev and main they give "modified on dev" and "removed on
// main"; for removedOnSourceModified the titles swap. In other states both are nullopt.
std::optional<std::string> _MergeItem::modifiedResolutionName() const {
    if (state == MergeItemState::modifiedOnSourceRemoved) return "modified on " + sourceTitle;
    if (state == MergeItemState::removedOnSourceModified) return "modified on " + targetTitle;
    return std::nullopt;
}
std::optional<std::string> _MergeItem::deletedResolutionName() const {
    if (state == MergeItemState::modifiedOnSourceRemoved) return "removed on " + targetTitle;
    if (state == MergeItemState::removedOnSourceModified) return "removed on " + sourceTitle;
    return std::nullopt;
}

// The source's new name comes from rename, while the target's comes from nameConflict. A row with
// a rename but no conflict therefore has a source label and no target label.
std::optional<std::string> _MergeItem::sourceResolutionName() const {
    if (!rename) return std::nullopt;
    return merge_item_detail::resolutionLabel(rename->to(), sourceTitle);
}
std::optional<std::string> _MergeItem::targetResolutionName() const {
    if (!nameConflict) return std::nullopt;
    return merge_item_detail::resolutionLabel(nameConflict->to(), targetTitle);
}

// Looks among the computed keys first, then tries the one stored field offered by name. The two
// excluded keys exist in derivedKey just for dependency lookup, so asking for them here ends as an
// unknown key.
std::optional<store::KVCKeyPath> _MergeItem::kvcKeyPath(std::string_view key) {
    if (key != "checkboxHidden" && key != "isSelectable")
        if (auto derivedKeyPath = merge_item_detail::derivedKey(key)) return derivedKeyPath;
    if (key == "error") return store::kvcKey(&_MergeItem::error);
    merge_item_detail::reportUnknownKey(__LINE__);
    return std::nullopt;
}

// Finds the key by building the path of each candidate and comparing it with the given one, group
// by group; the first match wins. Names used in these groups must exist in derivedKey, because
// derivedPath does not check.
std::vector<store::AnyKeyPath> _MergeItem::kvcKeyPathsAffecting(const store::AnyKeyPath& keyPath) {
    auto isOneOf = [&](std::initializer_list<std::string_view> keys) {
        for (auto key : keys)
            if (keyPath == merge_item_detail::derivedPath(key)) return true;
        return false;
    };
    using I = _MergeItem;
    // error and diff belong here because sourceDiffFailed reads them: a diff arriving in an
    // unchanged state can turn reload into inspect.
    if (isOneOf({"actions", "defaultAction"}))
        return {merge_item_detail::field(&I::state), merge_item_detail::field(&I::error), merge_item_detail::field(&I::diff)};
    if (isOneOf({"isDeleted", "isAdded", "isModified", "isBothModified", "hasConflict", "checkboxHidden", "isSelectable"}))
        return {merge_item_detail::field(&I::state)};
    if (isOneOf({"fileName"})) return {merge_item_detail::field(&I::filePath), merge_item_detail::field(&I::rename)};
    if (isOneOf({"isRenamed"})) return {merge_item_detail::field(&I::state), merge_item_detail::field(&I::rename)};
    if (isOneOf({"renamedFrom"})) return {merge_item_detail::field(&I::rename)};
    if (isOneOf({"isFileFormatMigrated", "migratedFileFormatDescription"})) return {merge_item_detail::field(&I::diff)};
    if (isOneOf({"isModifiedAndDeleted", "modifiedResolutionName", "deletedResolutionName"})) return {merge_item_detail::field(&I::state)};
    if (isOneOf({"isResolvedWithModified", "isResolvedWithDeleted"})) return {merge_item_detail::field(&I::removedModifiedResolution)};
    if (isOneOf({"hasNameConflict", "sourceResolutionName", "targetResolutionName"})) return {merge_item_detail::field(&I::nameConflict)};
    if (isOneOf({"hasNameError", "nameResolutionError"})) return {merge_item_detail::field(&I::nameConflict), merge_item_detail::field(&I::nameError)};
    // Names another computed key instead of a field; that key's own entry leads on to
    // nameConflict.
    if (isOneOf({"hasNameConflictOrConflictWithOtherFile"})) return {merge_item_detail::derivedPath("hasNameConflict"), merge_item_detail::field(&I::nameError)};
    if (isOneOf({"isResolvedWithSourceName", "isResolvedWithTargetName", "isResolvedWithCustomName"}))
        return {merge_item_detail::field(&I::nameConflictResolution)};
    // Stored fields end up here, as they depend on nothing else. A computed key added to
    // derivedKey without a group above would also get an empty list, so add both together.
    return {};
}

// The id, state, section and path are always printed; optional parts appear only when set, and
// bulky ones such as diff and selection just by name. A plain row reads like _MergeItem(7, added,
// section 0, a.txt).
std::string debugDescription(const _MergeItem& item) {
    std::string out = "_MergeItem(" + item.id().rawValue + ", " + std::string(rawValue(item.state)) + ", section " +
                      std::to_string(rawValue(item.section)) + ", " + item.filePath.text();
    if (item.progress) out += ", progress";
    if (item.error) out += ", error " + item.error->description();
    if (item.rename) out += ", rename " + item.rename->from().text() + " -> " + item.rename->to().text();
    if (item.nameConflict) out += ", nameConflict " + item.nameConflict->from().text() + " -> " + item.nameConflict->to().text();
    if (item.nameError) out += ", nameError " + item.nameError->description();
    if (item.removedModifiedResolution)
        out += item.isResolvedWithDeleted() ? ", resolved with remove" : ", resolved with modify";
    if (item.nameConflictResolution) {
        if (auto* text = item.nameConflictResolution->customText())
            out += ", takeCustom \"" + *text + "\"";
        else
            out += item.nameConflictResolution->isTakeSource() ? ", takeSource" : ", takeTarget";
    }
    if (item.diff) out += ", diff";
    if (item.selection) out += ", selection";
    if (item.previews) out += ", " + std::to_string(item.previews->size()) + " preview sections";
    if (item.cancellationHandler) out += ", cancellable";
    return out + ")";
}

// Tells which path the file should end up with. nullopt means the input holds no rename to settle,
// whereas a rename lacking the chosen side is an error and throws noTo.
std::optional<fundix::FilePath> renameTo(const tessel::MergeBranchInput& input, const RenameConflictResolution& resolution) {
    // Custom text is checked first and wins even if the input has no rename; it is used as given,
    // without validation here.
    if (auto* text = resolution.customText()) return fundix::FilePath(*text);
    const auto& rename = input.rename();
    if (!rename) return std::nullopt;
    const auto& side = resolution.isTakeSource() ? rename->source() : rename->target();
    if (!side) throw MergeBranchError(MergeBranchError::Kind::noTo);
    return side->to();
}

}  // namespace tesselcore
