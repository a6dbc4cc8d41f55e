/*
 * Turns the changes of two branches into merge input: one decision per file changed on the source,
 * found by a table of source change against target change. Paths that fail the containment rule
 * take their file out first. Each decision names the kind of modification, the file's path and the
 * renames on either side, which are tidied before the entry is stored. When the target is master,
 * files changed there alone become commit items for the pullback list.
 */
#include "ravelin/MergeInputConversion.h"

#include <set>

#include <fundix/Assert.h>
#include <fundix/ContainedPath.h>
#include <fundix/Log.h>

namespace ravelin {
namespace {

using tessel::MergeModification;
using tessel::MergeModificationRef;
using tessel::RepoFilePtr;
using tessel::Rename;
using Name = MergeModificationRef::Name;
using fundix::FilePath;

std::optional<FilePath> lookUp(const tessel::MergeModificationChangeSet::Paths& paths, const tessel::FileId& id) {
    auto it = paths.find(id);
    if (it == paths.end()) return std::nullopt;
    return it->second;
}

RepoFilePtr ptr(const FilePath& path, const fundix::SHA& revision) { return RepoFilePtr{path, revision, {}, {}}; }

// Marks a combination the table does not expect. Callers have code behind it: a fallback
// modification, or none, which leaves the file without an entry.
void report(const char* message = "") { FUNDIX_ASSERT(false, message); }

// The decision for one file: no modification means no entry.
struct Decision {
    std::optional<MergeModification> modification;
    FilePath filePath;
    std::optional<Rename> sourceRename;
    std::optional<Rename> targetRename;
};

// Takes the path from the file pointer if the change has one, otherwise from the change itself;
// the result can be null, which refusedFiles allows for.
const FilePath* pathOf(const MergeModificationRef& change) {
    if (const auto* p = change.ptr()) return &p->path;
    return change.path();
}

// The files any of whose paths fail the containment rule, each logged once: the merge acts on these
// paths in the working folder, so such a file is left out of the merge altogether.
std::set<tessel::FileId> refusedFiles(const tessel::MergeModificationChangeSet& cs) {
    std::set<tessel::FileId> refused;
    auto check = [&](const tessel::FileId& id, const FilePath* path) {
        if (path == nullptr || refused.contains(id)) return;
        try {
            fundix::checkedComponents(path->text());
        } catch (const fundix::PathEscapesFolderError& e) {
            refused.insert(id);
            fundix::log(fundix::LogLevel::error, "Merge input: file \"" + path->text() + "\" left out: " + e.reason());
        }
    };
    // All four maps are tested, since a decision can take a path from any of them, for instance
    // the original path of a file whose new path passes.
    for (const auto* changes : {&cs.source(), &cs.target()})
        for (const auto& [id, change] : *changes) check(id, pathOf(change));
    for (const auto* paths : {&cs.originalSourceFiles(), &cs.originalTargetFiles()})
        for (const auto& [id, path] : *paths) check(id, &path);
    return refused;
}

}  // namespace

tessel::MergeInput mergeInput(const tessel::MergeModificationChangeSet& cs, const std::string& source,
                              const std::string& master, const std::string& target) {
    std::map<tessel::FileId, tessel::MergeBranchInput> input;
    std::optional<std::vector<tessel::CommitItem>> pullbackItems;
    const bool intoMaster = target == master;
    const bool fromMaster = source == master;
    // The base path and base revision come from the same side, as they are combined into one file
    // pointer below: the source's if the source is master, otherwise the target's.
    const auto& baseFiles = fromMaster ? cs.originalSourceFiles() : cs.originalTargetFiles();
    const auto& baseParent = fromMaster ? cs.sourceParent() : cs.targetParent();
    const std::set<tessel::FileId> refused = refusedFiles(cs);

    for (const auto& [id, sourceChange] : cs.source()) {
        if (refused.contains(id)) continue;
        auto targetIt = cs.target().find(id);
        const MergeModificationRef* targetChange = targetIt == cs.target().end() ? nullptr : &targetIt->second;
        // Paths before each side's own changes. None means the side had no such file at its
        // starting point.
        const auto origS = lookUp(cs.originalSourceFiles(), id);
        const auto origT = lookUp(cs.originalTargetFiles(), id);
        const auto baseP = lookUp(baseFiles, id);
        // Null when the change carries no file pointer. The added, modified and renamed cases
        // dereference S or T without a test, so those changes must carry one.
        const RepoFilePtr* S = sourceChange.ptr();
        const RepoFilePtr* T = targetChange ? targetChange->ptr() : nullptr;
        const auto& sP = cs.sourceParent();
        const auto& tP = cs.targetParent();
        Decision d;

        // With an original path on the target the file exists there, so the source's version is a
        // modification of it; otherwise it is an addition at the source's path.
        auto addedOrModifiedOnSource = [&] {
            d.modification = origT ? MergeModification::modifiedOnSource(ptr(*origT, tP), *S)
                                   : MergeModification::addedOnSource(*S);
            d.filePath = origT ? *origT : S->path;
        };
        // With an original "a", target "b" and source "c", this records a to b for the target and
        // a to c for the source. If both sides now agree on the path, no rename is recorded.
        auto renamesAgainstTargetOrigin = [&] {  // rows 9 and 10
            if (origT && S->path != T->path) {
                if (T->path != *origT) d.targetRename = Rename(*origT, T->path);
                if (S->path != *origT) d.sourceRename = Rename(*origT, S->path);
            }
        };

        // The outer case is the source's change, the inner one the target's. A pair that leaves
        // d.modification empty gives no entry.
        switch (sourceChange.name()) {
            case Name::deleted:
                if (!targetChange) {
                    // Without an original path the target has no such file, so there is nothing to
                    // remove.
                    if (origT) {
                        d.modification = MergeModification::removedOnSource();
                        d.filePath = *origT;
                    }
                    break;
                }
                switch (targetChange->name()) {
                    case Name::deleted:
                        break;
                    case Name::added:
                        if (origS) {
                            d.modification = MergeModification::sourceRemovedTargetModified(ptr(*origS, sP), *T);
                        } else {
                            report();
                            d.modification = MergeModification::removedOnSource();
                        }
                        d.filePath = T->path;
                        break;
                    case Name::modified:
                        if (origT) {
                            d.modification = MergeModification::sourceRemovedTargetModified(ptr(*origT, tP), *T);
                            if (T->path != *origT) d.targetRename = Rename(*origT, T->path);
                        } else {
                            report();
                            d.modification = MergeModification::removedOnSource();
                        }
                        d.filePath = T->path;
                        break;
                    case Name::renamed:
                        // The target changed just the name, so the removal wins, at the path the
                        // target gave the file.
                        d.modification = MergeModification::removedOnSource();
                        d.filePath = T->path;
                        break;
                }
                break;

            case Name::added:
                if (!targetChange || targetChange->name() == Name::deleted) {
                    if (targetChange) report("unexpected flow");
                    addedOrModifiedOnSource();
                    if (origT && S->path != *origT) d.sourceRename = Rename(*origT, S->path);
                    break;
                }
                d.filePath = T->path;
                switch (targetChange->name()) {
                    case Name::added:
                        // Without a base there is nothing for a three-way comparison, so the
                        // target's file takes the base's place and the source's version counts as
                        // a change to it.
                        d.modification = baseP ? MergeModification::bothModified(ptr(*baseP, baseParent), *S, *T)
                                               : MergeModification::modifiedOnSource(*T, *S);
                        if (S->path != T->path) d.sourceRename = Rename(T->path, S->path);
                        if (origT && T->path != *origT) d.targetRename = Rename(*origT, T->path);
                        break;
                    case Name::modified:
                        if (!baseP) {
                            report();
                            break;
                        }
                        d.modification = MergeModification::bothModified(ptr(*baseP, baseParent), *S, *T);
                        renamesAgainstTargetOrigin();
                        break;
                    case Name::renamed:
                        // The target only renamed the file, so its version can stand as the base
                        // for the source's change.
                        d.modification = MergeModification::modifiedOnSource(*T, *S);
                        renamesAgainstTargetOrigin();
                        break;
                    case Name::deleted:
                        break;
                }
                break;

            case Name::modified:
                if (!targetChange) {
                    addedOrModifiedOnSource();
                    if (origT && origS && S->path != *origS) d.sourceRename = Rename(*origS, S->path);
                    break;
                }
                switch (targetChange->name()) {
                    case Name::deleted:
                        if (!origS) {
                            report();
                            break;
                        }
                        d.modification = MergeModification::sourceModifiedTargetRemoved(ptr(*origS, sP), *S);
                        // The path comes from the deletion itself, as no target file is left to
                        // name it.
                        d.filePath = *targetChange->path();
                        if (S->path != *origS) d.sourceRename = Rename(*origS, S->path);
                        break;
                    case Name::added:
                        if (!origS) {
                            report();
                            break;
                        }
                        d.modification = MergeModification::bothModified(ptr(*origS, sP), *S, *T);
                        d.filePath = T->path;
                        if (S->path != *origS) d.sourceRename = Rename(*origS, S->path);
                        break;
                    case Name::modified:
                        if (!baseP) {
                            report();
                            break;
                        }
                        d.modification = MergeModification::bothModified(ptr(*baseP, baseParent), *S, *T);
                        d.filePath = T->path;
                        if (origS && S->path != *origS) d.sourceRename = Rename(*origS, S->path);
                        if (origT && T->path != *origT) d.targetRename = Rename(*origT, T->path);
                        break;
                    case Name::renamed:
                        d.modification = MergeModification::modifiedOnSource(*T, *S);
                        d.filePath = T->path;
                        if (origS && S->path != *origS) d.sourceRename = Rename(*origS, S->path);
                        if (origT) d.targetRename = Rename(*origT, T->path);
                        break;
                }
                break;

            case Name::renamed:
                if (!targetChange) {
                    // No original on the source: the file appeared there after the starting point,
                    // so the rename amounts to an addition.
                    if (!origS) {
                        d.modification = MergeModification::addedOnSource(*S);
                        d.filePath = S->path;
                    } else if (!(origT && *origT == S->path)) {
                        // Reached unless the target's original path is already the new one. With a
                        // to b on the source and an original b on the target, nothing is left to
                        // do.
                        d.modification = MergeModification::rename();
                        d.filePath = *origS;
                        d.sourceRename = Rename(*origS, S->path);
                    }
                    break;
                }
                switch (targetChange->name()) {
                    case Name::deleted:
                        // No merge entry: the source only renamed a file the target deleted. With
                        // master as the target, the removal goes to the pullback list, under the
                        // source's path.
                        if (intoMaster) {
                            if (!pullbackItems) pullbackItems.emplace();
                            pullbackItems->push_back(tessel::CommitItem::Removed{id, S->path, true});
                        }
                        break;
                    case Name::added:
                        if (!origS) {
                            report();
                            break;
                        }
                        // The target has the content change and the source the new name, so the
                        // base is paired with T alone.
                        d.modification = MergeModification::renamedOnSourceModifiedOnTarget(ptr(*origS, sP), *T);
                        d.filePath = T->path;
                        d.sourceRename = Rename(*origS, S->path);
                        break;
                    case Name::modified:
                        if (!origT) {
                            report();
                            break;
                        }
                        d.modification = MergeModification::renamedOnSourceModifiedOnTarget(ptr(*origT, tP), *T);
                        d.filePath = T->path;
                        if (origS) d.sourceRename = Rename(*origS, S->path);
                        if (T->path != *origT) d.targetRename = Rename(*origT, T->path);
                        break;
                    case Name::renamed:
                        if (origS) d.sourceRename = Rename(*origS, S->path);
                        if (origT) d.targetRename = Rename(*origT, T->path);
                        // Equal renames on both sides need no entry. With a to b on the source and
                        // a to c on the target they differ, and the entry sits at the target's
                        // path c.
                        if (d.sourceRename != d.targetRename) {
                            d.modification = MergeModification::rename();
                            d.filePath = T->path;
                        }
                        break;
                }
                break;
        }

        if (!d.modification) continue;
        // A target rename that ends where the source rename starts is dropped: of a to b and b to
        // c, just b to c stays. This must come before the next check: with a to b on the target
        // and b to a on the source, both go, while in the other order the target's rename would
        // remain.
        if (d.targetRename && d.sourceRename && d.targetRename->to() == d.sourceRename->from()) d.targetRename.reset();
        // The target's original path is already the one the source ends at.
        if (d.sourceRename && origT && d.sourceRename->to() == *origT) d.sourceRename.reset();
        tessel::RepoFileRef sourceRef = S ? tessel::RepoFileRef(*S) : tessel::RepoFileRef::none();
        input.insert_or_assign(id, tessel::MergeBranchInput(d.filePath, std::move(*d.modification),
                                                            tessel::MergeRename::make(d.sourceRename, d.targetRename),
                                                            std::move(sourceRef)));
    }

    if (intoMaster) {
        // Present for a merge into master even if no item follows; for other targets it stays
        // absent.
        if (!pullbackItems) pullbackItems.emplace();
        for (const auto& [id, change] : cs.target()) {
            // Files changed on the source as well were decided above, so this loop takes the
            // changes made on the target alone.
            if (cs.source().contains(id) || refused.contains(id)) continue;
            const auto origT = lookUp(cs.originalTargetFiles(), id);
            const RepoFilePtr* T = change.ptr();
            switch (change.name()) {
                case Name::added:
                    pullbackItems->push_back(tessel::CommitItem::Added{id, *T, T->path});
                    break;
                case Name::modified:
                    if (!origT) {
                        report();
                        break;
                    }
                    // A file both moved and edited gives two items, the rename first.
                    if (T->path != *origT) pullbackItems->push_back(tessel::CommitItem::Renamed{id, *origT, T->path});
                    pullbackItems->push_back(tessel::CommitItem::Modified{id, *T, *origT, true});
                    break;
                case Name::renamed:
                    if (!origT) {
                        report();
                        break;
                    }
                    pullbackItems->push_back(tessel::CommitItem::Renamed{id, *origT, T->path});
                    break;
                case Name::deleted:
                    // Without an original the file came and went on the target, so there is
                    // nothing to pull back.
                    if (origT) pullbackItems->push_back(tessel::CommitItem::Removed{id, *origT, true});
                    break;
            }
        }
    }
    return tessel::MergeInput(std::move(input), std::move(pullbackItems));
}

}  // namespace ravelin
