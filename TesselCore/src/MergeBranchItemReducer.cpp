/*
 * Moves one row of a branch merge through its states: an action arrives, fields of the row change,
 * and effects ask for diffs, previews, conflict decisions or routing. Most paths end in
 * enterItemState, which clears what a state can't keep or starts the load it stands for, then
 * refreshes rename, section and name check. Answers of loaders come back as actions and are
 * compared with the revisions in the merge's input table before they touch the row. The kind of
 * modification in that table decides which load a row needs and where its result leads. Name
 * collisions run beside this: a row that finds another on its path tells it through an effect, so
 * that both carry the error.
 */
#include "tesselcore/MergeBranchItemReducer.h"

#include <fundix/Assert.h>
#include <fundix/Overload.h>
#include <fundix/Text.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>

namespace tesselcore {

using namespace tessel;
using store::EffectDispatchMethod;
using S = MergeItemState;
using View = MergeBranchItemReducer::View;
using Context = MergeBranchItemReducer::Context;
using Reducer = MergeBranchItemReducer;

namespace merge_item_reducer {

// Internal inconsistencies of a row: reported with the row reducer's own tag, then the step goes on
// as its caller says.
void reportInconsistency(int line, std::string_view message = {}) {
    // The condition is fixed to false, so every call is a report. The line comes in as a parameter
    // because __LINE__ expands where it is written; used in here it would name this helper instead
    // of the failing step.
    fundix::AssertFundix::assertClosure([] { return false; }, [message] { return std::string(message); }, "Reducers/MergeBranchItemReducer",
                                        line);
}

// Gives write access to a single field, so a step changes one member without putting a whole row
// back. Later reads rely on seeing such a write: resolveItemNameConflict sets the resolution here,
// and the name check then picks it up through current().
template <class V>
store::MutatingStore<V> field(const View& item, V _MergeItem::*member) {
    return item[store::boxed(member)];
}

// The row as it stands now (a shared copy of its box: keep it no longer than the reads need).
MergeItem current(const View& item) { return item.value(); }

// Reads the one value in place instead of through current(), so no shared copy of the row's box is
// around while the caller goes on to write fields.
FileId idOf(const View& item) {
    return *item.withValue([](const MergeItem& row) { return row->id(); });
}

MergeItemState stateOf(const View& item) {
    return *item.withValue([](const MergeItem& row) { return row->state; });
}

// The pointer leads into the merge's input table, so it must not outlive the context. Null means
// the id has no input: most steps then stop, findConflict skips the row, and resultingPath falls
// back to the row's own path.
const MergeBranchInput* inputOf(const Context& context, const FileId& id) {
    const auto& table = *context.merge->input;
    auto found = table.find(id);
    return found == table.end() ? nullptr : &found->second;
}

ProgressModel indeterminate() { return ProgressModel(-1.0); }
SyncItemProgress twoWayProgress() { return {SyncItemProgressKind::diff, false, indeterminate()}; }
SyncItemProgress threeWayProgress() { return {SyncItemProgressKind::diff, true, indeterminate()}; }
SyncItemProgress previewProgress() { return {SyncItemProgressKind::preview, true, indeterminate()}; }
SyncItemProgress resolutionProgress() { return {SyncItemProgressKind::resolving, true, indeterminate()}; }

void clearProgress(const View& item) { field(item, &_MergeItem::progress).setIfNeeded(std::nullopt); }
void clearDiff(const View& item) { field(item, &_MergeItem::diff).set(std::nullopt); }
void clearSelection(const View& item) { field(item, &_MergeItem::selection).set(std::nullopt); }
void clearError(const View& item) { field(item, &_MergeItem::error).setIfNeeded(std::nullopt); }
void setError(const View& item, SyncError error) { field(item, &_MergeItem::error).set(std::move(error)); }

// A side of a held diff covers a repository revision when its revision matches it; a side without
// revision covers nothing.
bool sideCovers(const _DocumentDiff::Info& side, const RepoFilePtr& revision) {
    auto own = side.revision();
    return own && own->matches(ResolvedFileRevision::remote(revision));
}

// The held two-way diff of exactly these revisions, if the row has one.
std::optional<DocumentDiff> heldTwoWayDiff(const View& item, const RepoFilePtr& base, const RepoFilePtr& local) {
    auto row = current(item);
    if (!row->diff) return std::nullopt;
    const auto& diff = **row->diff;
    // The remote side has to be without revision. That tells a two-way diff from a three-way one,
    // which may well match on base and local too and would then be shown as the wrong kind of
    // diff.
    if (sideCovers(diff.base, base) && sideCovers(diff.local, local) && !diff.remote.revision()) return row->diff;
    return std::nullopt;
}

// The target is looked for on the local side and the source on the remote side, the same layout in
// which enterItemState requests the diff. A two-way diff can't pass, because its remote side has
// no revision and so covers nothing.
std::optional<DocumentDiff> heldThreeWayDiff(const View& item, const RepoFilePtr& base, const RepoFilePtr& target, const RepoFilePtr& source) {
    auto row = current(item);
    if (!row->diff) return std::nullopt;
    const auto& diff = **row->diff;
    if (sideCovers(diff.base, base) && sideCovers(diff.local, target) && sideCovers(diff.remote, source)) return row->diff;
    return std::nullopt;
}

// A diff with nothing changed on the source side: the row is shown as renamed when the file moves,
// and otherwise leaves the merge.
void nothingToMerge(const View& item, const FileId& id) {
    // The rename tested here is the one enterItemState stored from the source branch's rename, so
    // a file moved by the target branch alone doesn't keep its row.
    if (current(item)->rename) {
        clearDiff(item);
        clearSelection(item);
        field(item, &_MergeItem::progress).set(std::nullopt);
        // Written straight to the field, without enterItemState, so section, rename and name check
        // stay as the last full entry left them.
        field(item, &_MergeItem::state).set(S::renamed);
        return;
    }
    // Nothing on the row is changed here. Taking it out of the table is left to the handler of the
    // effect, so the caller must return at once and not enter another state.
    item.dispatch(EffectDispatchMethod::inCurrentScope(), MergeItemEffect::removeItem{id});
}

// Says whose change a two-way diff shows. The answer decides the state that follows: a source diff
// can let the row drop out of the merge, while a target diff belongs to a file the source branch
// removed.
enum class TwoWaySide { source, target, neither };

TwoWaySide sideOf(const MergeModification& modification, const RepoFilePtr& from, const RepoFilePtr& to) {
    // A row modified on both sides has a source pair as well. With base b1, target t2 and source
    // s3, the diff b1 to s3 counts as source, but b1 to t2 is neither, because the target side is
    // accepted just for a file removed on the source.
    if (auto pair = sourceDiffRevisions(modification); pair && from == pair->base && to == pair->local) return TwoWaySide::source;
    if (modification.kind() == MergeModification::Kind::sourceRemovedTargetModified && from == *modification.base() &&
        to == *modification.local())
        return TwoWaySide::target;
    return TwoWaySide::neither;
}

// The state a source diff (loaded or failed) leads to.
S afterSourceDiff(const MergeModification& modification) {
    // Success, failure and a cancelled preview run all lead here, so the state alone doesn't tell
    // whether a diff is there. reloadItem asks sourceDiffFailed to find out.
    return modification.kind() == MergeModification::Kind::sourceModifiedTargetRemoved ? S::modifiedOnSourceRemoved : S::diffLoaded;
}

// A two-way result for the row, in whatever state it is: a loader's answer (a stale one never gets
// here) or a diff the row already holds.
void takeTwoWayDiff(const RepoFilePtr& from, const ResolvedFileRevision& to, const DocumentDiff& diff, const View& item,
                    const Context& context) {
    auto id = idOf(item);
    const auto* input = inputOf(context, id);
    if (!input) return;
    // A revision that isn't a repository one can't be compared with the row's input, so the answer
    // is dropped quietly. Repository revisions that fit neither side are reported below.
    const auto* to_ = to.remotePtr();
    if (!to_) return;
    auto side = sideOf(input->modification(), from, *to_);
    if (side == TwoWaySide::neither) return reportInconsistency(__LINE__);
    // The check for local modifications further down doesn't apply to this side. Even a target
    // diff without changes keeps the row, since the removal on the source still has to be weighed
    // against the target's file.
    if (side == TwoWaySide::target) {
        field(item, &_MergeItem::diff).set(diff);
        clearSelection(item);
        return Reducer::enterItemState(S::removedOnSourceModified, item, context);
    }
    // In a source diff the local side is the source branch's revision, so no local modifications
    // means that the source brings no change of content to merge.
    if (!diff->hasLocalModifications) return nothingToMerge(item, id);
    field(item, &_MergeItem::diff).set(diff);
    // A selection refers to the changes of one diff and would be meaningless next to a new one.
    // The diff is stored before the state is entered because the states reached from here keep it.
    clearSelection(item);
    Reducer::enterItemState(afterSourceDiff(input->modification()), item, context);
}

// The three revisions of the row's three-way diff, if the answer is about them.
bool isOwnThreeWay(const MergeBranchInput& input, const RepoFilePtr& base, const ResolvedFileRevision& local, const RepoFilePtr& remote) {
    // The kind is tested before base, source and target are dereferenced, since the input is
    // relied on to have all three just for a row modified on both sides. A mismatch yields false
    // without a report, and both callers then leave the row as it is.
    const auto* target = local.remotePtr();
    if (!target) return false;
    const auto& modification = input.modification();
    if (modification.kind() != MergeModification::Kind::bothModified) return false;
    return base == *modification.base() && remote == *modification.source() && *target == *modification.target();
}

// The checks run from least to most work for the user. An empty diff ends the row. If the local
// side, the target, has no changes, the row enters loadingDiff: with base b1 and source s3 it then
// asks for b1 to s3 and ends in diffLoaded, with no conflict to settle. Otherwise the three-way
// diff is kept, and its open conflicts choose between conflictResolved and conflict.
void takeThreeWayDiff(const RepoFilePtr& base, const ResolvedFileRevision& local, const RepoFilePtr& remote, const DocumentDiff& diff,
                      const View& item, const Context& context) {
    auto id = idOf(item);
    const auto* input = inputOf(context, id);
    if (!input || !isOwnThreeWay(*input, base, local, remote)) return;
    if (diff->isEmpty()) return nothingToMerge(item, id);
    // Only the source changed the document: its two-way diff shows the change.
    if (!diff->hasLocalModifications) return Reducer::enterItemState(S::loadingDiff, item, context);
    clearError(item);
    field(item, &_MergeItem::diff).set(diff);
    // The diff may list entries in its conflict map that are not open. What counts is whether any
    // is still marked as a conflict; with none, the row needs no selection and is resolved from
    // the start.
    if (conflictingEntries(diff->conflicts).empty()) {
        clearSelection(item);
        return Reducer::enterItemState(S::conflictResolved, item, context);
    }
    // A repeated load keeps the decisions made so far.
    if (!current(item)->selection)
        field(item, &_MergeItem::selection).set(makeSelectionModel({.changes = diff->changes(), .conflicts = diff->conflicts, .state = {}}));
    // The selection must be in place by now, as entering conflict neither creates nor clears one.
    // Decisions survive when the diff was already held; a load that was really started has dropped
    // them in enterItemState.
    Reducer::enterItemState(S::conflict, item, context);
}

// The first custom-name rule a name breaks.
bool isForbidden(char32_t c) {
    // Built on the first call and kept, because the test runs for each character of a name. The
    // slash isn't in the list: a custom name may contain folders, and customNameError refuses a
    // slash just at its ends.
    static const fundix::CharacterSet forbidden = fundix::CharacterSet::characters("<>:*?\"\\|")
                                                      .united(fundix::CharacterSet::newlines())
                                                      .united(fundix::CharacterSet::illegalCharacters())
                                                      .united(fundix::CharacterSet::controlCharacters());
    return forbidden.contains(c);
}

// The first code point of a text and its length in bytes; none for a malformed sequence (overlong
// forms, surrogates and values past U+10FFFF included).
std::optional<std::pair<char32_t, std::size_t>> firstScalar(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    // The high bits of the lead byte give the length: 0xC3 shifted by 5 is 0x6, so two bytes; 0xE2
    // shifted by 4 is 0xE, so three. A continuation byte such as 0x82 fits no pattern and gives 0,
    // which is refused next, as is a text that ends inside a sequence.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || text.size() < length) return std::nullopt;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // Each continuation byte adds six bits. For E2 82 AC the lead leaves 2, the second byte makes
    // it 0x82 and the third 0x20AC.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length, so entry 0 is just a filler. A value below the entry was written with
    // more bytes than it needs: C0 AF decodes to 0x2F, which is less than 0x80, and is refused.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return std::pair{c, length};
}
// This and firstCodePoint share one decoder, so the pass that measures a name and the pass that
// inspects its characters agree on what is malformed. A length that is returned is at least 1,
// which lets a loop advance by it.
std::optional<std::size_t> utf8Length(std::string_view text) {
    auto scalar = firstScalar(text);
    if (!scalar) return std::nullopt;
    return scalar->second;
}
std::optional<char32_t> firstCodePoint(std::string_view text) {
    auto scalar = firstScalar(text);
    if (!scalar) return std::nullopt;
    return scalar->first;
}

// The conflict of a row's path with another row or with a target file that is no row.
std::optional<FileId> findConflict(const FileId& id, const fundix::FilePath& path, const Context& context) {
    const auto& merge = *context.merge;
    const auto& items = *merge.items;
    std::optional<FileId> found;
    // Index and scan must leave out the same rows: those resolved as removed, those without input
    // and those removed on the source. If one filter changes and the other doesn't, the result
    // depends on how many checks the context has already served.
    if (context.hasPathIndex()) {
        const auto& rows = context.pathIndex().rows;
        if (auto entry = rows.find(path); entry != rows.end())
            for (const auto& other : entry->second)
                if (!(other == id)) {
                    found = other;
                    break;
                }
    } else {
        // Rows are compared by the path they will have after the merge, not by their present one.
        // A file moved to docs/b therefore collides with one added at docs/b, while its old path
        // is free for others.
        for (const auto& [otherId, other] : items) {
            if (otherId == id || other->removedModifiedResolution == RemovedModifiedResolution::remove) continue;
            const auto* otherInput = inputOf(context, otherId);
            if (!otherInput || otherInput->modification().kind() == MergeModification::Kind::removedOnSource) continue;
            if (resultingPath(otherInput, *other) == path) {
                found = otherId;
                break;
            }
        }
    }
    if (found) return found;
    // A target file that is also a row was already judged by its resulting path, so it doesn't
    // count again under its present path. This also keeps a row from colliding with its own file
    // on the target branch.
    const auto& targetFiles = *merge.targetFiles;
    if (auto target = targetFiles.find(path); target != targetFiles.end() && !items.contains(target->second)) return target->second;
    return std::nullopt;
}

bool isConflictWith(const std::optional<MergeItemNameError>& error, const FileId& id) {
    return error && error->kind() == MergeItemNameError::Kind::conflictsWithOtherFile && error->otherFile() == id;
}

}  // namespace merge_item_reducer

using namespace merge_item_reducer;

// ---------------------------------------------------------------------------------------------------
// Shared functions

std::optional<SourceDiffRevisions> sourceDiffRevisions(const tessel::MergeModification& modification) {
    using K = tessel::MergeModification::Kind;
    // The accessor for the source's revision depends on the kind: local() for the first two,
    // source() when both sides changed. For a file removed on the source, local() is the target's
    // revision instead, so that kind must not be added here. No value means the row has no source
    // diff, which callers report as an inconsistency.
    switch (modification.kind()) {
        case K::modifiedOnSource:
        case K::sourceModifiedTargetRemoved:
            return SourceDiffRevisions{*modification.base(), *modification.local()};
        case K::bothModified:
            return SourceDiffRevisions{*modification.base(), *modification.source()};
        default:
            return std::nullopt;
    }
}

// Keeps the entries still marked as open conflicts. The input is walked in the map's own order, so
// each kept entry belongs at the end, and the hint saves the search. takeThreeWayDiff and
// restartItemMerge only ask whether the result is empty.
tessel::ConflictMap conflictingEntries(const tessel::ConflictMap& checkmarks) {
    tessel::ConflictMap kept;
    for (const auto& [id, state] : checkmarks)
        if (rawValue(state) == "conflict") kept.emplace_hint(kept.end(), id, state);
    return kept;
}

// An explicit resolution comes first, then the source's rename, then the target's, then the
// present path. If the source moves a.txt to b.txt and the target moves it to c.txt, the result is
// b.txt without a resolution, c.txt when the target is taken, and the typed text for a custom one.
// Taking a side that has no rename means the present path.
fundix::FilePath resultingPath(const MergeBranchInput* input, const _MergeItem& item) {
    const Rename* source = input && input->rename() && input->rename()->source() ? &*input->rename()->source() : nullptr;
    const Rename* target = input && input->rename() && input->rename()->target() ? &*input->rename()->target() : nullptr;
    const auto& resolution = item.nameConflictResolution;
    if (resolution) {
        if (const auto* custom = resolution->customText()) return fundix::FilePath(*custom);
        if (resolution->isTakeSource()) return source ? source->to() : item.filePath;
        return target ? target->to() : item.filePath;
    }
    if (source) return source->to();
    if (target) return target->to();
    return item.filePath;
}

// Reports the first rule a name breaks, with the rules on path shape before those on characters.
// docs/.plan.txt is invalid for its leading dot and docs/plan for its missing extension, while
// docs/pl?n.txt has a good shape and fails on its characters.
std::optional<MergeItemNameError> customNameError(std::string_view name) {
    // An empty name would put the file at no path at all.
    if (name.empty()) return MergeItemNameError::invalid();
    auto components = fundix::FilePath(std::string(name)).components();
    for (const auto& component : components)
        if (!component.empty() && component.front() == '.') return MergeItemNameError::invalid();
    if (!components.empty() && fundix::pathExtension(components.back()).empty()) return MergeItemNameError::invalid();
    // A custom name is a relative path to a file, so neither a leading nor a trailing slash is
    // accepted. front() and back() need the check for an empty name at the top.
    if (name.front() == '/' || name.back() == '/') return MergeItemNameError::invalid();
    // Malformed text is refused before it is split into characters.
    for (std::size_t at = 0; at < name.size();) {
        auto length = utf8Length(name.substr(at));
        if (!length) return MergeItemNameError::invalidCharacters();
        at += *length;
    }
    for (const auto& character : fundix::graphemes(name)) {
        auto first = firstCodePoint(character);
        if (!first || isForbidden(*first)) return MergeItemNameError::invalidCharacters();
    }
    return std::nullopt;
}

// Brings typed text into the form of a relative path with the file's extension. For a file
// old.txt, ~/docs/../plan becomes docs/plan.txt: the parent step is dropped, not followed. The
// result may still be unacceptable; customNameError decides on that later.
std::string normalizedCustomName(std::string_view name, const fundix::FilePath& itemPath) {
    std::string joined;
    for (const auto& component : fundix::pathComponents(name)) {
        if (component == "~" || component == "." || component == ".." || component == "/") continue;
        if (!joined.empty()) joined += '/';
        joined += component;
    }
    const fundix::FilePath path(joined);
    // Joining the components loses a trailing slash, so it is noted from the original text and put
    // back. The name then still reads as a folder and is refused by customNameError, where it
    // would otherwise pass as a file.
    const bool folder = !name.empty() && name.back() == '/';
    std::string text = path.text();
    if (folder) text += '/';
    // An extension that differs is kept and the file's own is added: plan.md for old.txt gives
    // plan.md.txt. A folder, an empty name, a matching extension and a name that is nothing but
    // the extension stay as they are, so .txt is left alone and later refused for its leading dot.
    const auto ext = itemPath.pathExtension();
    const auto last = path.lastComponent();
    if (folder || last.empty() || path.pathExtension() == ext || last == "." + ext) return text;
    return path.appendingPathExtension(ext).text();
}

// Maps each resulting path to the rows that will end there, using the same exclusions as the scan
// in findConflict.
MergePathIndex MergePathIndex::make(const _MergeBranchModel& model) {
    MergePathIndex index;
    const auto& inputs = *model.input;
    for (const auto& [id, row] : *model.items) {
        if (row->removedModifiedResolution == RemovedModifiedResolution::remove) continue;
        auto input = inputs.find(id);
        if (input == inputs.end() || input->second.modification().kind() == MergeModification::Kind::removedOnSource) continue;
        // Several rows can claim one path, hence a list. The ids are added in the order of the row
        // table, so the first one that isn't the asking row is the same row a scan would have
        // found.
        index.rows[resultingPath(&input->second, *row)].push_back(id);
    }
    return index;
}

// Built on first use from the rows as they stand then, and kept for the context. Changes made to
// rows afterwards are not entered into it here.
const MergePathIndex& MergeBranchItemReducer::Context::pathIndex() const {
    if (!pathIndex_) pathIndex_ = std::make_shared<const MergePathIndex>(MergePathIndex::make(*merge));
    return *pathIndex_;
}

// ---------------------------------------------------------------------------------------------------
// The reduce function

MergeBranchItemReducer::Reduce MergeBranchItemReducer::reducer(GetContext getContext) const {
    return [getContext = std::move(getContext)](const MergeItemReducerAction& action, View item) {
        // Fetched once per action, so all steps of one action work with the same context. The
        // handlers below capture it and the view by reference, which holds because visit runs them
        // before this call returns.
        const Context context = getContext(item);
        using A = MergeItemReducerAction;
        std::visit(
            fundix::Overload{
                [&](const A::inspect& a) {
                    auto row = current(item);
                    if (!row->diff) return reportInconsistency(__LINE__);
                    // With nothing visual to show, the user gets an error message instead of an
                    // empty inspector.
                    if ((*row->diff)->visualChangesIsEmpty()) {
                        return item.dispatch(EffectDispatchMethod::syncAfter(),
                                             MergeItemEffect::routing{MergeRoutingAction::displayError{SyncError::noVisualChangeset(), std::nullopt}});
                    }
                    item.dispatch(EffectDispatchMethod::inCurrentScope(),
                                  MergeItemEffect::routing{MergeRoutingAction::inspect{row->id(), context.merge->projectId(), *row->diff, row->selection,
                                                                                       a.id, row->sourceTitle, row->targetTitle}});
                },
                [&](const A::itemAction& a) {
                    switch (a.action) {
                        case MergeItemAction::reload:
                            return reloadItem(item, context);
                        case MergeItemAction::info:
                        case MergeItemAction::report: {
                            auto row = current(item);
                            if (!row->error) return reportInconsistency(__LINE__);
                            if (a.action == MergeItemAction::info)
                                return item.dispatch(EffectDispatchMethod::syncAfter(),
                                                     MergeItemEffect::routing{MergeRoutingAction::displayError{*row->error, std::nullopt}});
                            return item.dispatch(EffectDispatchMethod::syncAfter(), MergeItemEffect::routing{MergeRoutingAction::report{*row->error}});
                        }
                        // Both menu actions open the same screen as the inspect action above, but
                        // with no particular entry chosen and without the check for visual
                        // changes.
                        case MergeItemAction::inspect:
                        case MergeItemAction::resolve: {
                            auto row = current(item);
                            if (!row->diff) return reportInconsistency(__LINE__);
                            return item.dispatch(EffectDispatchMethod::inCurrentScope(),
                                                 MergeItemEffect::routing{MergeRoutingAction::inspect{row->id(), context.merge->projectId(), *row->diff,
                                                                                                      row->selection, std::nullopt, row->sourceTitle,
                                                                                                      row->targetTitle}});
                        }
                        // Mine goes with the batchLocal decision and theirs with batchRemote. In
                        // the row's three-way diff the local side is the target branch and the
                        // remote side the source branch, so swapping the two would keep the wrong
                        // branch's work.
                        case MergeItemAction::resolveMine:
                            return resolveItemWholeFile(S::resolvingMine, CheckmarkState::batchLocal, item, context);
                        case MergeItemAction::resolveTheirs:
                            return resolveItemWholeFile(S::resolvingTheirs, CheckmarkState::batchRemote, item, context);
                        case MergeItemAction::restartMerge:
                            return restartItemMerge(item, context);
                    }
                },
                [&](const A::diffAction& a) {
                    // The answer of a load cancelled or replaced meanwhile is stale; any other answer
                    // about the row's revisions is taken in whatever state the row is.
                    if (a.action.isStale()) return;
                    // Just the two answers are handled. A request or a cancel, which have the same
                    // action type and are sent by this reducer itself, fall through and leave the
                    // row alone.
                    if (const auto* loaded = a.action.as<DiffAction::diffLoaded>())
                        return itemDiffLoaded(loaded->from, loaded->to, loaded->diff, item, context);
                    if (const auto* failed = a.action.as<DiffAction::diffLoadingFailed>())
                        return itemDiffFailed(failed->from, failed->to, failed->error, item, context);
                },
                [&](const A::threeWayDiffAction& a) {
                    if (a.action.isStale()) return;
                    if (const auto* loaded = a.action.as<ThreeWayDiffAction::diffLoaded>())
                        return itemThreeWayDiffLoaded(loaded->base, loaded->local, loaded->remote, loaded->diff, item, context);
                    if (const auto* failed = a.action.as<ThreeWayDiffAction::diffLoadingFailed>())
                        return itemThreeWayDiffFailed(failed->base, failed->local, failed->remote, failed->error, item, context);
                },
                [&](const A::previewAction& a) {
                    if (a.action.isStale() || a.action.is<PreviewAction::localPreview>()) return;
                    // Only a row still waiting for its previews takes them: a late answer must not move
                    // a row that went on (a conflict, say) back to a state that no longer blocks.
                    if (stateOf(item) != S::generatingPreviews) return;
                    // A failed preview run doesn't hold up the merge. The error is stored, and the
                    // row goes on to the same state as with previews; neither of the two states
                    // below clears the error.
                    if (const auto* loaded = a.action.as<PreviewAction::localPreviewLoaded>())
                        field(item, &_MergeItem::previews).set(loaded->previews);
                    else if (const auto* failed = a.action.as<PreviewAction::localPreviewLoadingFailed>())
                        setError(item, SyncError(failed->error));
                    const auto* input = inputOf(context, idOf(item));
                    enterItemState(input && input->modification().kind() == MergeModification::Kind::sourceModifiedTargetRemoved
                                       ? S::modifiedOnSourceRemoved
                                       : S::diffLoaded,
                                   item, context);
                },
                [&](const A::checkmarksAction& a) {
                    // The request itself arrives with the same action type as its answers and
                    // needs no work here.
                    if (a.action.isStale() || a.action.is<CheckmarksAction::resolve>()) return;
                    // Only a row still resolving takes the answer: after a cancel the user's later
                    // decisions stand.
                    auto state = stateOf(item);
                    if (state != S::resolvingMine && state != S::resolvingTheirs) return;
                    if (const auto* failed = a.action.as<CheckmarksAction::resolveFailed>()) {
                        setError(item, SyncError(failed->error));
                        return enterItemState(S::resolvingFailed, item, context);
                    }
                    // The dereference relies on resolved being the one kind left after stale,
                    // resolve and resolveFailed have returned above.
                    const auto& response = a.action.as<CheckmarksAction::resolved>()->response;
                    auto selection = current(item)->selection;
                    // The answer is laid over the decisions made so far, so entries it doesn't
                    // name keep theirs. The three parts apply in order and a later one wins: an id
                    // found in both act and res ends with the decision from res.
                    ConflictMap decisions = selection ? (*selection)->state : ConflictMap{};
                    if (response.act)
                        for (const auto& id : *response.act) decisions[id] = CheckmarkState::activate;
                    if (response.deact)
                        for (const auto& id : *response.deact) decisions[id] = CheckmarkState::cancel;
                    if (response.res)
                        for (const auto& [id, decision] : *response.res) decisions[id] = decision;
                    // Without a selection there is nowhere to keep the decisions, so the row goes
                    // back to conflict as it was.
                    if (!selection) return enterItemState(S::conflict, item, context);
                    // The decisions go in before numberOfConflicts is asked, so the count that
                    // picks the next state already reflects the answer.
                    selection->mutate().state = std::move(decisions);
                    field(item, &_MergeItem::selection).set(selection);
                    enterItemState((*selection)->numberOfConflicts() == 0 ? S::conflictResolved : S::conflict, item, context);
                },
                [&](const A::applySelectionModel& a) { applyItemSelectionModel(a.diff, a.selection, item, context); },
                [&](const A::resolveNameConflict& a) { resolveItemNameConflict(a.resolution, item, context); },
                [&](const A::updateCustomNameResolution& a) { updateItemCustomName(a.name, item, context); },
                [&](const A::resolveRemovedModifiedConflict& a) { resolveItemRemovedModified(a.resolution, item, context); },
                [&](const A::reset&) { resetItemState(item, context); },
                [&](const A::teardown&) {
                    // Every job the row still waits for is stopped, so that none answers a closed screen.
                    switch (stateOf(item)) {
                        case S::loadingDiff:
                        case S::loadingTargetDiff:
                        case S::loading3wayDiff:
                        case S::generatingPreviews:
                        case S::resolvingMine:
                        case S::resolvingTheirs:
                            cancelItemProgress(item, context);
                            break;
                        default:
                            break;
                    }
                    // The fields are emptied after the cancel because the cancel enters another
                    // state, and some of those, such as conflict or diffLoaded, keep diff and
                    // selection. The state itself is left as it is.
                    field(item, &_MergeItem::progress).set(std::nullopt);
                    clearDiff(item);
                    clearSelection(item);
                    field(item, &_MergeItem::error).set(std::nullopt);
                    field(item, &_MergeItem::previews).set(std::nullopt);
                },
                [&](const A::updateNameConflict&) { updateNameConflict(item, context); },
                [&](const A::cancelProgress&) { cancelItemProgress(item, context); },
            },
            action.value);
    };
}

void MergeBranchItemReducer::resetItems(const std::vector<FileId>& ids, const BranchView& model, const Context& context) {
    // One context serves all the ids, so the second name check that has to look up a path already
    // uses the index instead of scanning the rows again.
    auto items = model[store::boxed(&_MergeBranchModel::items)][store::boxed<MergeItemTable>()];
    for (const auto& id : ids) {
        auto entry = items[store::entryOf<MergeItemTable>(id)].unwrapped();
        // An id whose row has left the table in the meantime is skipped.
        if (!entry) continue;
        resetItemState(entry->template dispatching<MergeItemEffect>(), context);
    }
}

// ---------------------------------------------------------------------------------------------------
// Reset, cancel and reload

void MergeBranchItemReducer::resetItemState(const View& item, const Context& context) {
    // Starts the row over from its input alone, whatever state it was in. A held diff isn't
    // dropped first: if it still covers the revisions, the load state uses it at once. Name and
    // removal resolutions aren't cleared either, so the user's choices outlast a reset.
    const auto* input = inputOf(context, idOf(item));
    if (!input) return reportInconsistency(__LINE__);
    using K = MergeModification::Kind;
    S state = S::unknown;
    switch (input->modification().kind()) {
        case K::addedOnSource:
            state = S::added;
            break;
        case K::modifiedOnSource:
        case K::sourceModifiedTargetRemoved:
            state = S::loadingDiff;
            break;
        case K::sourceRemovedTargetModified:
            state = S::loadingTargetDiff;
            break;
        case K::bothModified:
            state = S::loading3wayDiff;
            break;
        case K::renamedOnSourceModifiedOnTarget:
            state = S::renamed;
            break;
        case K::removedOnSource:
            state = S::removed;
            break;
        case K::rename:
            // A pure rename needs a decision when the target branch renamed the file too;
            // otherwise the source's new name can simply be taken.
            state = input->rename() && input->rename()->target() ? S::nameConflict : S::renamed;
            break;
    }
    enterItemState(state, item, context);
}

void MergeBranchItemReducer::cancelItemProgress(const View& item, const Context& context) {
    auto id = idOf(item);
    const auto* input = inputOf(context, id);
    if (!input) return reportInconsistency(__LINE__);
    const auto& modification = input->modification();
    using K = MergeModification::Kind;
    // A cancel has to carry the same id and revisions that enterItemState put into the request, in
    // the same places. Whoever changes one of them must change the other, or the cancel no longer
    // describes the running load.
    switch (stateOf(item)) {
        case S::loading3wayDiff:
            if (modification.kind() != K::bothModified) return reportInconsistency(__LINE__);
            item.dispatch(EffectDispatchMethod::syncAfter(),
                          MergeItemEffect::threeWayDiffAction{ThreeWayDiffAction::cancel{
                              id, *modification.base(), ResolvedFileRevision::remote(*modification.target()), *modification.source()}});
            return enterItemState(S::loading3wayDiffCancelled, item, context);
        case S::loadingDiff: {
            auto pair = sourceDiffRevisions(modification);
            if (!pair) return reportInconsistency(__LINE__);
            item.dispatch(EffectDispatchMethod::syncAfter(),
                          MergeItemEffect::diffAction{DiffAction::cancel{id, pair->base, ResolvedFileRevision::remote(pair->local)}});
            return enterItemState(S::loadingDiffCancelled, item, context);
        }
        case S::loadingTargetDiff:
            if (modification.kind() != K::sourceRemovedTargetModified) return reportInconsistency(__LINE__);
            item.dispatch(EffectDispatchMethod::syncAfter(),
                          MergeItemEffect::diffAction{
                              DiffAction::cancel{id, *modification.base(), ResolvedFileRevision::remote(*modification.local())}});
            return enterItemState(S::loadingTargetDiffCancelled, item, context);
        // No cancel effect is sent for previews. The row leaves generatingPreviews, and the
        // handler for previews ignores an answer that finds the row in another state. The diff
        // stays, so the row is as usable as before.
        case S::generatingPreviews:
            return enterItemState(afterSourceDiff(modification), item, context);
        case S::resolvingMine:
        case S::resolvingTheirs:
            // The checkmark job has no cancel; its late answer is dropped (only resolving rows take it).
            return enterItemState(S::conflict, item, context);
        // No other state has work running, so a cancel doesn't fit there; it is reported and the
        // row is rebuilt from its input.
        default:
            reportInconsistency(__LINE__);
            return resetItemState(item, context);
    }
}

void MergeBranchItemReducer::reloadItem(const View& item, const Context& context) {
    // Enters the load state that was cancelled or failed. Cancelled and failed diff loads have
    // cleared the diff, so a new request really goes out. The failed preview state keeps its diff,
    // because the previews are made from it.
    switch (stateOf(item)) {
        case S::loadingDiffCancelled:
        case S::loadingDiffFailed:
            return enterItemState(S::loadingDiff, item, context);
        case S::loadingTargetDiffCancelled:
        case S::loadingTargetDiffFailed:
            return enterItemState(S::loadingTargetDiff, item, context);
        case S::loading3wayDiffCancelled:
        case S::loading3wayDiffFailed:
            return enterItemState(S::loading3wayDiff, item, context);
        case S::generatingPreviewsFailed:
            // Like the other failed loads: the work that failed runs again.
            return enterItemState(S::generatingPreviews, item, context);
        case S::diffLoaded:
        case S::modifiedOnSourceRemoved:
            // A failed source diff is tried again; a loaded one has nothing to reload.
            if (current(item)->sourceDiffFailed()) return enterItemState(S::loadingDiff, item, context);
            [[fallthrough]];
        default:
            reportInconsistency(__LINE__);
            return resetItemState(item, context);
    }
}

// ---------------------------------------------------------------------------------------------------
// Whole-file resolution and restart

void MergeBranchItemReducer::resolveItemWholeFile(MergeItemState resolving, CheckmarkState decision, const View& item,
                                                  const Context& context) {
    // The optional lets the shared copy go before the row is written, as current() asks. row
    // refers into it, so it must not be used after the reset().
    std::optional<MergeItem> held = current(item);
    const MergeItem& row = *held;
    if (!row->diff) return reportInconsistency(__LINE__);
    // The answer comes back as a checkmarksAction and is accepted only while the row is in one of
    // the two resolving states, which is why the state is entered right after the request.
    item.dispatch(EffectDispatchMethod::defaultBackground(), MergeItemEffect::checkmarksAction{CheckmarksAction::resolve{row->id(), *row->diff, decision}});
    held.reset();
    enterItemState(resolving, item, context);
}

void MergeBranchItemReducer::restartItemMerge(const View& item, const Context& context) {
    std::optional<MergeItem> held = current(item);
    const MergeItem& row = *held;
    // A merge can be restarted just where decisions are made: with a diff, in conflict or
    // conflictResolved. The diff is copied out first because the row's copy is released before the
    // writes.
    if (row->diff && (row->state == S::conflict || row->state == S::conflictResolved)) {
        const auto diff = *row->diff;
        held.reset();
        // An empty state means no decision has been made. The diff stays, so restarting discards
        // the decisions without loading anything.
        field(item, &_MergeItem::selection).set(makeSelectionModel({.changes = diff->changes(), .conflicts = diff->conflicts, .state = {}}));
        return enterItemState(conflictingEntries(diff->conflicts).empty() ? S::conflictResolved : S::conflict, item, context);
    }
    held.reset();
    reportInconsistency(__LINE__);
    // Cleared by hand because the reset may pick up a held three-way diff, and takeThreeWayDiff
    // keeps any selection it finds. The old decisions would then survive the restart.
    clearSelection(item);
    resetItemState(item, context);
}

// ---------------------------------------------------------------------------------------------------
// Diff results

void MergeBranchItemReducer::itemDiffLoaded(const RepoFilePtr& from, const ResolvedFileRevision& to, const DocumentDiff& diff, const View& item,
                                            const Context& context) {
    takeTwoWayDiff(from, to, diff, item, context);
}

void MergeBranchItemReducer::itemDiffFailed(const RepoFilePtr& from, const ResolvedFileRevision& to, const DiffError& error, const View& item,
                                            const Context& context) {
    const auto* input = inputOf(context, idOf(item));
    if (!input) return;
    const auto* to_ = to.remotePtr();
    if (!to_) return;
    // The same matching as for a loaded diff, so a failure for other revisions can't wipe what the
    // row holds.
    auto side = sideOf(input->modification(), from, *to_);
    if (side == TwoWaySide::neither) return reportInconsistency(__LINE__);
    setError(item, SyncError(error));
    clearDiff(item);
    clearSelection(item);
    // A failed source diff goes on to the state a loaded one would reach, with an error and no
    // diff. A failed target diff has a state of its own, because the row then still lacks what the
    // decision about the removal is based on. None of these states clears the error set above.
    enterItemState(side == TwoWaySide::source ? afterSourceDiff(input->modification()) : S::loadingTargetDiffFailed, item, context);
}

void MergeBranchItemReducer::itemThreeWayDiffLoaded(const RepoFilePtr& base, const ResolvedFileRevision& local, const RepoFilePtr& remote,
                                                    const DocumentDiff& diff, const View& item, const Context& context) {
    takeThreeWayDiff(base, local, remote, diff, item, context);
}

void MergeBranchItemReducer::itemThreeWayDiffFailed(const RepoFilePtr& base, const ResolvedFileRevision& local, const RepoFilePtr& remote,
                                                    const DiffError& error, const View& item, const Context& context) {
    const auto* input = inputOf(context, idOf(item));
    // An answer about other revisions is dropped without a report, just as takeThreeWayDiff does.
    if (!input || !isOwnThreeWay(*input, base, local, remote)) return;
    setError(item, SyncError(error));
    clearDiff(item);
    clearSelection(item);
    enterItemState(S::loading3wayDiffFailed, item, context);
}

// ---------------------------------------------------------------------------------------------------
// State entry

void MergeBranchItemReducer::enterItemState(MergeItemState state, const View& item, const Context& context) {
    // Works in three parts: clear fields or start a load for the state, write the state, then
    // derive rename, section and name check from the input. An early return in the switch has
    // handed the row to another step, so after a call the row may be in a different state than the
    // one asked for.
    auto id = idOf(item);
    const auto* input = inputOf(context, id);
    if (!input) return reportInconsistency(__LINE__);
    const auto& modification = input->modification();
    using K = MergeModification::Kind;
    // The default for rows that just bring the source's change. Cases that need a decision between
    // the branches override it, and so does a name conflict at the end.
    auto section = MergeItemSection::onSource;
    // The failed states passed in start no load, so this nested call ends there and can't come
    // back to the lambda.
    auto invalidInput = [&](S failed) {
        reportInconsistency(__LINE__);
        setError(item, SyncError::invalidState());
        enterItemState(failed, item, context);
    };
    auto clearLoaded = [&] {
        clearProgress(item);
        clearDiff(item);
        clearSelection(item);
    };
    switch (state) {
        // Diff and selection are left alone: in conflict and conflictResolved they are what the
        // user's decisions are made on and stored in.
        case S::unknown:
        case S::conflict:
        case S::conflictResolved:
        case S::invalid:
            clearProgress(item);
            section = MergeItemSection::bothModified;
            break;
        case S::added:
        case S::removed:
        case S::renamed:
        case S::loadingDiffFailed:
            clearLoaded();
            break;
        case S::nameConflict:
        case S::loadingTargetDiffFailed:
        case S::loading3wayDiffFailed:
            clearLoaded();
            section = MergeItemSection::bothModified;
            break;
        // Unlike the failed states above, which keep the error so that it can be shown, a
        // cancelled load also drops it: stopping a load is no failure.
        case S::loadingDiffCancelled:
            clearLoaded();
            clearError(item);
            break;
        case S::loadingTargetDiffCancelled:
        case S::loading3wayDiffCancelled:
            clearLoaded();
            clearError(item);
            section = MergeItemSection::bothModified;
            break;
        case S::diffLoaded:
        case S::previewsLoaded:
        case S::generatingPreviewsFailed:
        case S::resolvingFailed:
            clearProgress(item);
            break;
        // The diff stays so that the change can still be inspected, but a selection of single
        // changes has no use when the target no longer has the file.
        case S::modifiedOnSourceRemoved:
            clearProgress(item);
            clearSelection(item);
            break;
        case S::removedOnSourceModified:
            clearProgress(item);
            section = MergeItemSection::bothModified;
            break;
        case S::resolvingMine:
        case S::resolvingTheirs:
            // Diff and selection stay, because the decisions in the answer are merged into the
            // selection held here.
            field(item, &_MergeItem::progress).setIfNeeded(resolutionProgress());
            break;
        case S::loadingDiff: {
            // A row modified on both sides also gets here, after its three-way diff showed no
            // change on the target. Its pair is then base to source.
            auto pair = sourceDiffRevisions(modification);
            if (!pair) return invalidInput(S::loadingDiffFailed);
            // A diff already held goes on as a fresh answer would, instead of waiting for nothing.
            if (auto held = heldTwoWayDiff(item, pair->base, pair->local))
                return takeTwoWayDiff(pair->base, ResolvedFileRevision::remote(pair->local), *held, item, context);
            item.dispatch(EffectDispatchMethod::defaultBackground(),
                          MergeItemEffect::diffAction{
                              DiffAction::diff{id, pair->base, ResolvedFileRevision::remote(pair->local), context.merge->projectId(), false}});
            field(item, &_MergeItem::progress).setIfNeeded(twoWayProgress());
            // A diff that is still here didn't cover the revisions asked for, so it goes together
            // with the selection made on it and the error of an earlier attempt.
            clearDiff(item);
            clearError(item);
            clearSelection(item);
            break;
        }
        case S::loadingTargetDiff: {
            if (modification.kind() != K::sourceRemovedTargetModified) return invalidInput(S::loadingTargetDiffFailed);
            const auto& base = *modification.base();
            const auto& target = *modification.local();
            // Leads straight to removedOnSourceModified, so a reset of such a row doesn't load the
            // same diff twice.
            if (auto held = heldTwoWayDiff(item, base, target))
                return takeTwoWayDiff(base, ResolvedFileRevision::remote(target), *held, item, context);
            item.dispatch(EffectDispatchMethod::defaultBackground(),
                          MergeItemEffect::diffAction{DiffAction::diff{id, base, ResolvedFileRevision::remote(target), context.merge->projectId(), false}});
            field(item, &_MergeItem::progress).setIfNeeded(twoWayProgress());
            clearDiff(item);
            clearError(item);
            clearSelection(item);
            section = MergeItemSection::bothModified;
            break;
        }
        case S::loading3wayDiff: {
            if (modification.kind() != K::bothModified) return invalidInput(S::loadingDiffFailed);
            const auto& base = *modification.base();
            const auto& source = *modification.source();
            const auto& target = *modification.target();
            // Mind the order of the arguments: base, target, source. The target stands for the
            // local side here, in takeThreeWayDiff and in the request below.
            if (auto held = heldThreeWayDiff(item, base, target, source))
                return takeThreeWayDiff(base, ResolvedFileRevision::remote(target), source, *held, item, context);
            // The target branch is the local side and the source branch the remote side.
            item.dispatch(EffectDispatchMethod::defaultBackground(),
                          MergeItemEffect::threeWayDiffAction{ThreeWayDiffAction::diff{id, base, ResolvedFileRevision::remote(target), source,
                                                                                       context.merge->projectId(), false}});
            field(item, &_MergeItem::progress).setIfNeeded(threeWayProgress());
            clearDiff(item);
            clearError(item);
            clearSelection(item);
            section = MergeItemSection::bothModified;
            break;
        }
        case S::generatingPreviews: {
            // Previews need the held diff and the source branch's entry, from which the project id
            // is taken; the diff requests use the merge's project id instead. Should either be
            // missing, the row fails here, before any job is started.
            auto diff = current(item)->diff;
            auto branch = context.tesselState.branches.find(context.merge->source());
            if (!diff || branch == context.tesselState.branches.end()) {
                reportInconsistency(__LINE__);
                setError(item, SyncError::invalidState());
                clearProgress(item);
                return enterItemState(S::generatingPreviewsFailed, item, context);
            }
            item.dispatch(EffectDispatchMethod::defaultBackground(),
                          MergeItemEffect::previewAction{PreviewAction::localPreview{id, *diff, branch->second->projectId()}});
            field(item, &_MergeItem::progress).setIfNeeded(previewProgress());
            // A run started again no longer shows the failure of the last one.
            clearError(item);
            break;
        }
    }
    // Up to this line the row still shows its former state, and so it stays if a case above
    // returned early.
    field(item, &_MergeItem::state).setIfNeeded(state);

    std::optional<Rename> rename;
    std::optional<Rename> nameConflict;
    // Renames are read from the input on each entry and not from the row, so they can't go out of
    // date. If the source moves a file to b.txt and the target to c.txt, rename leads to b.txt,
    // nameConflict to c.txt, and the section becomes bothModified. If both chose b.txt, there is
    // no name conflict.
    if (const auto& renames = input->rename()) {
        rename = renames->source();
        if (renames->source() && renames->target() && !(renames->source()->to() == renames->target()->to())) {
            nameConflict = renames->target();
            section = MergeItemSection::bothModified;
        }
    }
    field(item, &_MergeItem::rename).setIfNeeded(std::move(rename));
    field(item, &_MergeItem::nameConflict).setIfNeeded(std::move(nameConflict));
    field(item, &_MergeItem::section).setIfNeeded(section);
    // Has to come last: the check reads the rename that was just stored to decide whether the row
    // can collide at all.
    updateNameConflict(item, context);
}

// ---------------------------------------------------------------------------------------------------
// Selection model and resolutions

void MergeBranchItemReducer::applyItemSelectionModel(const DocumentDiff& diff, const std::optional<SelectionModel>& selection,
                                                     const View& item, const Context& context) {
    std::optional<MergeItem> held = current(item);
    const MergeItem& row = *held;
    // Everything needed from the row is read before the copy is released. If the diffs don't
    // match, the selection is discarded, because its decisions belong to changes the row no longer
    // shows.
    const bool sameDiff = row->diff && (*row->diff)->matches(*diff);
    const auto state = row->state;
    held.reset();
    // Decisions made on a diff the row no longer holds.
    if (!sameDiff) return resetItemState(item, context);
    if (!selection) return;
    // The number of open conflicts moves the row both ways. With three conflicts and one decided,
    // 2 are open and the row stays in conflict; deciding the last gives 0 and conflictResolved;
    // taking one back gives 1 and conflict again.
    const int open = (*selection)->numberOfConflicts();
    if (state == S::conflictResolved) {
        if (open > 0) enterItemState(S::conflict, item, context);
    } else if (state == S::conflict) {
        if (open == 0) enterItemState(S::conflictResolved, item, context);
    } else {
        reportInconsistency(__LINE__, "Shouldn't apply selection model to non-conflicting file merge");
        return resetItemState(item, context);
    }
    // Stored even if the state didn't change, or a decision that leaves other conflicts open would
    // be lost. Neither of the two states clears the selection, so entering one first does no harm.
    field(item, &_MergeItem::selection).set(selection);
}

void MergeBranchItemReducer::resolveItemNameConflict(const std::optional<RenameConflictResolution>& resolution, const View& item,
                                                     const Context& context) {
    // The current state is entered again so that the name check runs against the path the new
    // resolution gives. An empty resolution brings back the default order in resultingPath.
    field(item, &_MergeItem::nameConflictResolution).set(resolution);
    enterItemState(stateOf(item), item, context);
}

void MergeBranchItemReducer::updateItemCustomName(const std::optional<std::string>& name, const View& item, const Context& context) {
    // No name means the resolution stays as it is and just the checks run again.
    if (name) {
        auto path = current(item)->filePath;
        // The text is stored even when it breaks a rule. The name check that follows puts the
        // reason into nameError, so the user can go on editing what was typed. The row's path
        // supplies the extension.
        field(item, &_MergeItem::nameConflictResolution).set(RenameConflictResolution::takeCustom(normalizedCustomName(fundix::trimmed(*name), path)));
    }
    enterItemState(stateOf(item), item, context);
}

void MergeBranchItemReducer::resolveItemRemovedModified(const std::optional<RemovedModifiedResolution>& resolution, const View& item,
                                                        const Context& context) {
    // A row resolved as removed no longer takes up a path in findConflict, so this choice can free
    // a name for another row.
    field(item, &_MergeItem::removedModifiedResolution).set(resolution);
    enterItemState(stateOf(item), item, context);
}

// ---------------------------------------------------------------------------------------------------
// Name check

void MergeBranchItemReducer::updateNameConflict(const View& item, const Context& context) {
    std::optional<MergeItem> held = current(item);
    const MergeItem& row = *held;
    const auto id = row->id();
    const auto* input = inputOf(context, id);
    if (!input) return reportInconsistency(__LINE__);

    std::optional<FileId> conflict;
    // Just a file that the source adds or moves can arrive on a path someone else uses. The other
    // rows stay where they are and skip the lookup.
    if (input->modification().kind() == MergeModification::Kind::addedOnSource || row->rename) {
        // A context that serves several checks indexes the rows' paths once.
        if (++context.pathChecks_ >= 2) context.pathIndex();
        conflict = findConflict(id, resultingPath(input, *row), context);
    }

    std::optional<MergeItemNameError> error;
    if (conflict) {
        // This ends the exchange between two partners. Without it, a repeated check of A would
        // notify B as former partner, B would notify A in turn, and the two would never stop.
        if (isConflictWith(row->nameError, *conflict)) return;
        error = MergeItemNameError::conflictsWithOtherFile(*conflict);
    } else if (row->nameConflictResolution && row->nameConflictResolution->customText()) {
        // The rules for custom names are tried only when there is no collision, so a collision
        // hides a badly formed name until it is settled.
        error = customNameError(*row->nameConflictResolution->customText());
    }
    // The former partner checks itself again.
    if (row->nameError && row->nameError->kind() == MergeItemNameError::Kind::conflictsWithOtherFile)
        item.dispatch(EffectDispatchMethod::inCurrentScope(), MergeItemEffect::updateNameConflict{*row->nameError->otherFile()});
    // From here on row is gone. The former partner had to be read and notified before this, since
    // the next line overwrites the error that names it.
    held.reset();
    field(item, &_MergeItem::nameError).set(error);
    if (conflict) {
        // Makes the error mutual. If A and B are both added at docs/a.txt, A stores the conflict
        // and notifies B, which has no error yet; B finds A and stores its own. A partner that
        // already has an error isn't notified again.
        const auto& items = *context.merge->items;
        auto partner = items.find(*conflict);
        if (partner == items.end() || !partner->second->nameError)
            item.dispatch(EffectDispatchMethod::inCurrentScope(), MergeItemEffect::updateNameConflict{*conflict});
    }
}

}  // namespace tesselcore
