#pragma once
// The reducer of one row of the merge screen, its handlers, the context they see the rest of the merge
// through, and the small functions several handlers share.
//
// Every change of a row's state goes through `enterItemState`, which performs what the state implies
// (requests, progress, cleared fields), derives the rename fields and the section, and re-checks the
// row's name against the other rows. Loader results are taken only in the state that waits for them:
// a late answer (after a cancel, a reset or a decision) changes nothing.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/FilePath.h>
#include <store/MutatingStore.h>
#include <tesselmodel/CheckmarkState.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/MergeModification.h>
#include <tesselmodel/PendingRecords.h>
#include <tesselmodel/ResolvedFileRevision.h>
#include <tesselmodel/SelectionModel.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Merge/MergeBranchAction.h"
#include "tesselcore/Merge/MergeBranchModel.h"
#include "tesselcore/Merge/MergeItemReducerAction.h"

namespace tesselcore {

struct MergePathIndex;

class MergeBranchItemReducer {
public:
    // Made once per action and handed to every handler the action reaches. It refers to the shared
    // record in place and shares the model's box, so making one copies no table.
    struct Context {
        Context(const tessel::TesselState& tesselState, MergeBranchModel merge) : tesselState(tesselState), merge(std::move(merge)) {}

        const tessel::TesselState& tesselState;  // valid for the one action
        const MergeBranchModel merge;

        // The rows' resulting paths of `merge`, built on the second name check that shares this
        // context (a single check walks the rows instead).
        const MergePathIndex& pathIndex() const;
        bool hasPathIndex() const { return pathIndex_ != nullptr; }

    private:
        friend class MergeBranchItemReducer;
        mutable std::shared_ptr<const MergePathIndex> pathIndex_;
        mutable int pathChecks_ = 0;
    };

    using View = store::DispatchingMutatingStore<MergeItem, MergeItemEffect>;
    using BranchView = store::DispatchingMutatingStore<MergeBranchModel, MergeBranchAction>;
    using GetContext = std::function<Context(const View&)>;
    using Reduce = std::function<void(const MergeItemReducerAction&, View)>;

    MergeBranchItemReducer() = default;

    // The reduce function; `getContext` is asked once for every action.
    Reduce reducer(GetContext getContext) const;

    // Resets the listed rows of the model in one pass that shares `context` (and so its path index):
    // for a screen that sets up or restarts all of its rows in one dispatch. Rows not in the model are
    // skipped. The row lifter must be registered (its effects are lifted to branch actions).
    static void resetItems(const std::vector<tessel::FileId>& ids, const BranchView& model, const Context& context);

    // Handlers: the action's values, then the row's view and the context.
    static void resetItemState(const View& item, const Context& context);
    static void cancelItemProgress(const View& item, const Context& context);
    static void reloadItem(const View& item, const Context& context);
    static void resolveItemWholeFile(MergeItemState resolving, tessel::CheckmarkState decision, const View& item, const Context& context);
    static void restartItemMerge(const View& item, const Context& context);
    static void itemDiffLoaded(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to, const tessel::DocumentDiff& diff,
                               const View& item, const Context& context);
    static void itemDiffFailed(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to, const tessel::DiffError& error,
                               const View& item, const Context& context);
    static void itemThreeWayDiffLoaded(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                       const tessel::RepoFilePtr& remote, const tessel::DocumentDiff& diff, const View& item,
                                       const Context& context);
    static void itemThreeWayDiffFailed(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                       const tessel::RepoFilePtr& remote, const tessel::DiffError& error, const View& item,
                                       const Context& context);
    static void enterItemState(MergeItemState state, const View& item, const Context& context);
    static void applyItemSelectionModel(const tessel::DocumentDiff& diff, const std::optional<tessel::SelectionModel>& selection,
                                        const View& item, const Context& context);
    static void resolveItemNameConflict(const std::optional<RenameConflictResolution>& resolution, const View& item, const Context& context);
    static void updateItemCustomName(const std::optional<std::string>& name, const View& item, const Context& context);
    static void resolveItemRemovedModified(const std::optional<RemovedModifiedResolution>& resolution, const View& item,
                                           const Context& context);
    // The name check: the row's path after the merge against the other rows and the target's files.
    static void updateNameConflict(const View& item, const Context& context);
};

// The two revisions whose diff shows what the source branch changed in a file.
struct SourceDiffRevisions {
    tessel::RepoFilePtr base;   // the side the change is measured from
    tessel::RepoFilePtr local;  // the side that carries the source branch's change

    friend bool operator==(const SourceDiffRevisions&, const SourceDiffRevisions&) = default;
};

// `modifiedOnSource` and `sourceModifiedTargetRemoved`: their base and local; `bothModified`: its base
// and source revision; every other case: none.
std::optional<SourceDiffRevisions> sourceDiffRevisions(const tessel::MergeModification& modification);

// The entries still in conflict.
tessel::ConflictMap conflictingEntries(const tessel::ConflictMap& checkmarks);

// The path a row's file has after the merge: the chosen side's new name, a custom name, or (no choice)
// the source's new name, else the target's, else the row's own path.
fundix::FilePath resultingPath(const tessel::MergeBranchInput* input, const _MergeItem& item);

// What is wrong with a custom name: `invalid` (a hidden or dot component, no extension, a leading or
// trailing "/") before `invalidCharacters` (one of < > : * ? " \ |, a line break, a control or an
// unassigned character); none for a good name.
std::optional<MergeItemNameError> customNameError(std::string_view name);

// A typed name made a relative path: "~", ".", ".." and "/" components dropped, and the row's own
// extension (that of `itemPath`) added when the name has another or none. Never fails.
std::string normalizedCustomName(std::string_view name, const fundix::FilePath& itemPath);

// The resulting paths of a model's rows that take part in name checks, in the rows' order per path.
struct MergePathIndex {
    std::map<fundix::FilePath, std::vector<tessel::FileId>> rows;
    static MergePathIndex make(const _MergeBranchModel& model);
};

}  // namespace tesselcore
