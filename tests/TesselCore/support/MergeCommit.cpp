/*
 * Turns the rows of a prepared branch merge into commit items, writes them as one commit and
 * pushes it. The items are built when the operation runs, not when it is made, so an unresolved
 * row surfaces as an error of the running operation. The push needs the hash of the finished
 * commit, hence the two steps run strictly one after the other.
 */
#include "MergeCommit.h"

#include <chrono>

#include <fundix/BlockResultOperation.h>
#include <fundix/Error.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <tesselcore/Merge/MergeBranchItemReducer.h>
#include <tesselmodel/RefName.h>

namespace sync_host {

using tessel::CommitItem;
using tessel::MergeModification;

namespace {

// Runs one repository operation to its end. It throws if the operation takes longer than 120
// seconds or ended with an error, so the code after a call can rely on the step having succeeded.
template <class Op>
void runMergeStep(const Op& op, const char* what) {
    op->run();
    if (!op->waitUntilFinished(std::chrono::seconds(120))) throw fundix::GenericError(std::string(what) + " did not finish");
    if (auto error = op->error()) error->raise();
}

}  // namespace

std::vector<CommitItem> mergeCommitItems(const tesselcore::MergeBranchReducer::MergeCommitInput& input) {
    using K = MergeModification::Kind;
    std::vector<CommitItem> out;
    for (const auto& [item, file] : input.items) {
        const auto id = item->id();
        const auto path = tesselcore::resultingPath(&file, *item);
        // May be empty; the cases that take the document's content test it before dereferencing,
        // the removals and renames do not need it.
        const auto& source = file.sourceRef().ptr();
        switch (file.modification().kind()) {
            case K::addedOnSource:
            case K::sourceModifiedTargetRemoved:
                // Choosing removal for a document the target already lacks leaves nothing to
                // commit, so the row adds no item.
                if (item->removedModifiedResolution == tesselcore::RemovedModifiedResolution::remove) break;
                if (!source) throw fundix::GenericError("no source revision of " + path.text());
                out.push_back(CommitItem::Added{id, *source, path});
                break;
            case K::modifiedOnSource:
                if (!source) throw fundix::GenericError("no source revision of " + path.text());
                // The rename goes first, because the modification names the new path: a.sketch
                // becoming b.sketch gives a rename from a to b, then a change at b.
                if (path != file.filePath()) out.push_back(CommitItem::Renamed{id, file.filePath(), path});
                out.push_back(CommitItem::Modified{id, *source, path});
                break;
            case K::sourceRemovedTargetModified:
                // The target still has this document, so it takes an explicit removal. With
                // another resolution no item is added and the target's version stays.
                if (item->removedModifiedResolution == tesselcore::RemovedModifiedResolution::remove) out.push_back(CommitItem::Removed{id, file.filePath()});
                break;
            case K::removedOnSource:
                out.push_back(CommitItem::Removed{id, file.filePath()});
                break;
            case K::rename:
                if (path != file.filePath()) out.push_back(CommitItem::Renamed{id, file.filePath(), path});
                break;
            case K::bothModified:
            case K::renamedOnSourceModifiedOnTarget:
                throw fundix::GenericError("no merged copy of " + path.text());
        }
    }
    return out;
}

fundix::ResultOperationPtr<fundix::Unit> mergeCommitOperation(std::shared_ptr<ravelin::Ravelin> ravelin, tessel::GitProjectInfo project,
                                                              tesselcore::MergeBranchReducer::MergeCommitInput input, MergeCommitAuthor author) {
    // The block owns its inputs by value, since it may run long after this function has returned.
    return fundix::BlockResultOperation<fundix::Unit>::make(
        "merge commit", [ravelin = std::move(ravelin), project = std::move(project), input = std::move(input), author = std::move(author)] {
            auto service = ravelin->repo(project);
            // The parent order counts: the target's head is the first parent, so the target
            // branch's own line continues through the merge.
            auto put = service->put(mergeCommitItems(input), input.targetBranch, std::vector<fundix::SHA>{input.targetHash, input.sourceHash},
                                    author.name, author.email, input.message);
            runMergeStep(put, "the merge commit");
            const auto made = put->getResult();
            auto push = service->push({tessel::RemoteRefItem::push(made.hash, tessel::RefName::branch(input.targetBranch), false)});
            runMergeStep(push, "the push of the merge commit");
            return fundix::Unit{};
        });
}

}  // namespace sync_host
