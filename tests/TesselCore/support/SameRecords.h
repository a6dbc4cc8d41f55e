/*
 * Gives the tests a deep comparison built from overloads of one function name, chosen by type.
 * Records list their fields, containers recurse into their elements, and whatever has no overload
 * of its own falls to the generic template. A comparison starts at a screen's state and descends
 * through optionals, boxes, maps and vectors to single fields. A field added to a record must also
 * be added to its overload, or two records differing just there compare as the same.
 */
#pragma once
// The records of the sync and merge screens and the preview records have no equality of their own.
// Tests compare them here, field by field: boxes and tables by their values, a document diff (which
// has no equality) and a cancellation handle by identity, pictures as the same object. The reducer
// test store takes `sameState` (found by argument lookup) for the screens' states.

#include <map>
#include <optional>
#include <vector>

#include <fundix/Box.h>
#include <tesselcore/Loaders/PreviewSection.h>
#include <tesselcore/Merge/MergeBranchModel.h>
#include <tesselcore/Merge/MergeItem.h>
#include <tesselcore/Sync/ProjectSyncModel.h>
#include <tesselcore/Sync/SyncActions.h>
#include <tesselcore/Sync/SyncItem.h>
#include <tesselcore/Sync/SyncRows.h>

namespace tesselcore {

namespace same_records {

// Declared ahead of the definitions because the templates call one another and the record
// overloads. Argument lookup searches the records' namespace, not this nested one, so an overload
// must be visible where a template is defined. Otherwise an element could silently fall to the
// generic template and be compared by address.
template <class T>
bool same(const T& a, const T& b);
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b);
template <class T>
bool same(const fundix::Box<T>& a, const fundix::Box<T>& b);
template <class K, class V, class C>
bool same(const std::map<K, V, C>& a, const std::map<K, V, C>& b);
template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b);
inline bool same(const PreviewItemColor& a, const PreviewItemColor& b);
inline bool same(const PreviewItem& a, const PreviewItem& b);
inline bool same(const PreviewSection& a, const PreviewSection& b);
inline bool same(const _SyncItem& a, const _SyncItem& b);
inline bool same(const SyncRows& a, const SyncRows& b);
inline bool same(const _ProjectSyncModel& a, const _ProjectSyncModel& b);
inline bool same(const _MergeItem& a, const _MergeItem& b);
inline bool same(const _MergeBranchModel& a, const _MergeBranchModel& b);

// A value's own equality; a value without one is the same only as itself.
template <class T>
bool same(const T& a, const T& b) {
    // Decided at compile time, so a type without == still compiles. For such a type two equal
    // copies at different addresses count as different.
    if constexpr (std::equality_comparable<T>)
        return a == b;
    else
        return &a == &b;
}

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
    // Once both sides are known to agree on having a value, testing one of them is enough before
    // dereferencing both. Two empty optionals are the same.
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

template <class T>
bool same(const fundix::Box<T>& a, const fundix::Box<T>& b) {
    // Boxes sharing one value are the same at once, without walking the record. This also settles
    // the matter for a value that has no equality, where a copy in another box would differ.
    return a.sharesValue(b) || same(a.get(), b.get());
}

template <class K, class V, class C>
bool same(const std::map<K, V, C>& a, const std::map<K, V, C>& b) {
    // Equal sizes let the second iterator advance without an end check of its own.
    if (a.size() != b.size()) return false;
    // Both maps are sorted, so equal maps meet the same keys at the same step: keys {1, 2} against
    // {1, 3} part at the second step.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (!(i->first == j->first) || !same(i->second, j->second)) return false;
    return true;
}

template <class T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
    // Checked first, as the loop indexes both vectors up to the size of the first. Order counts:
    // the same elements in another order are not the same.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

// The components are compared exactly, with no tolerance for rounding.
inline bool same(const PreviewItemColor& a, const PreviewItemColor& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// Title, flags, image address and size use their own equality; the background colour goes through
// the overloads here.
inline bool same(const PreviewItem& a, const PreviewItem& b) {
    return a.id() == b.id() && a.title == b.title && a.preview == b.preview && a.isAdded == b.isAdded && a.isDeleted == b.isDeleted &&
           a.isModified == b.isModified && a.imageUrl == b.imageUrl && a.width() == b.width() && a.height() == b.height() &&
           same(a.backgroundColor(), b.backgroundColor());
}

// Items are compared in order, so a section whose items were merely rearranged differs.
inline bool same(const PreviewSection& a, const PreviewSection& b) {
    return a.title == b.title && a.isAdded == b.isAdded && a.isDeleted == b.isDeleted && a.isModified == b.isModified &&
           same(a.items, b.items);
}

// The diff, selection and previews go through the overloads, since they may hold values without an
// equality. The remaining fields use ==.
inline bool same(const _SyncItem& a, const _SyncItem& b) {
    return a.id() == b.id() && a.filePath == b.filePath && a.state == b.state && a.section == b.section && a.progress == b.progress &&
           a.selectionState == b.selectionState && a.error == b.error && a.rename == b.rename && same(a.diff, b.diff) &&
           same(a.selection, b.selection) && same(a.previews, b.previews) && a.isCollapsed == b.isCollapsed &&
           a.shouldAutoGet == b.shouldAutoGet && a.cancellationHandler == b.cancellationHandler;
}

// Compares the underlying tables, so the rows' ids and contents both count.
inline bool same(const SyncRows& a, const SyncRows& b) { return same(a.map(), b.map()); }

// Covers the flags, change counters and errors of the screen as well as its rows, so a reducer
// that alters just the loading flag is noticed.
inline bool same(const _ProjectSyncModel& a, const _ProjectSyncModel& b) {
    return a.id() == b.id() && a.isActive == b.isActive && a.projectName == b.projectName && a.defaultComment == b.defaultComment &&
           a.isDefaultCommentEditingEnabled == b.isDefaultCommentEditingEnabled && a.isUploadEnabled == b.isUploadEnabled &&
           a.isLoading == b.isLoading && a.isUpToDate == b.isUpToDate && a.localChanges == b.localChanges &&
           a.remoteChanges == b.remoteChanges && same(a.items, b.items) && a.error == b.error && a.uploadProgress == b.uploadProgress;
}

// Beyond the row's state this takes in both resolutions and the name conflict and its error,
// because a merge's outcome depends on them.
inline bool same(const _MergeItem& a, const _MergeItem& b) {
    return a.id() == b.id() && a.filePath == b.filePath && a.state == b.state && a.section == b.section && a.progress == b.progress &&
           a.error == b.error && a.rename == b.rename && a.nameConflict == b.nameConflict && a.nameError == b.nameError &&
           a.removedModifiedResolution == b.removedModifiedResolution && a.nameConflictResolution == b.nameConflictResolution &&
           same(a.diff, b.diff) && same(a.selection, b.selection) && same(a.previews, b.previews) && a.sourceTitle == b.sourceTitle &&
           a.targetTitle == b.targetTitle && a.cancellationHandler == b.cancellationHandler;
}

// Both branch heads are part of the comparison: the same rows prepared from another source or
// target commit make a different model.
inline bool same(const _MergeBranchModel& a, const _MergeBranchModel& b) {
    return a.projectId() == b.projectId() && a.source() == b.source() && a.target() == b.target() && a.sourceSHA() == b.sourceSHA() &&
           a.targetSHA() == b.targetSHA() && a.projectName == b.projectName && a.defaultComment == b.defaultComment &&
           a.isDefaultCommentEditingEnabled == b.isDefaultCommentEditingEnabled && a.isUploadEnabled == b.isUploadEnabled &&
           a.isLoading == b.isLoading && a.isMerging == b.isMerging && a.isUpToDate == b.isUpToDate && a.error == b.error &&
           same(a.input, b.input) && same(a.items, b.items) && a.pullbackItems == b.pullbackItems && same(a.targetFiles, b.targetFiles) &&
           a.cancellationHandler == b.cancellationHandler && a.uploadProgress == b.uploadProgress && a.job == b.job;
}

}  // namespace same_records

// The states of the reducers of the two screens, for the reducer test store.
inline bool sameState(const std::optional<MergeBranchModel>& a, const std::optional<MergeBranchModel>& b) { return same_records::same(a, b); }
// These overloads sit in the outer namespace, because argument lookup finds them through the model
// types named in the optional's template argument; inside the nested namespace it would miss them.
inline bool sameState(const std::optional<ProjectSyncModel>& a, const std::optional<ProjectSyncModel>& b) { return same_records::same(a, b); }
inline bool sameState(const ProjectSyncModel& a, const ProjectSyncModel& b) { return same_records::same(a, b); }
inline bool sameState(const SyncModels& a, const SyncModels& b) { return same_records::same(a, b); }

}  // namespace tesselcore
