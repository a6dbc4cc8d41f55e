/*
 * Turns the application state into the status rows of one project's documents, each with its path,
 * reduced state, error text and badge. The listing goes from the project to its branch and from
 * there to the file records, and folds each file's state into the smaller set of overlay badges.
 * It reads the state it is given and changes nothing in it.
 */
#include "tesselhost/DocumentStatus.h"

#include <algorithm>

#include "tesselhost/Wording.h"

namespace tesselhost {

using tessel::ReducedFileState;
using tesseloverlay::Badge;

// Several states share a badge, so a badge cannot be turned back into a state: a local rename
// shows as modified, a remote one as outdated. There is no default case, which lets the compiler
// warn when the enumeration gains a value.
Badge badgeOf(ReducedFileState state) {
    switch (state) {
        case ReducedFileState::ok: return Badge::ok;
        case ReducedFileState::added: return Badge::notTracked;
        case ReducedFileState::remote: return Badge::ghost;
        case ReducedFileState::localChanged:
        case ReducedFileState::localDeleted:
        case ReducedFileState::localRenamed: return Badge::modified;
        case ReducedFileState::remoteChanged:
        case ReducedFileState::remoteRenamed: return Badge::outdated;
        case ReducedFileState::bothChanged: return Badge::bothChanged;
        case ReducedFileState::conflict: return Badge::conflict;
        case ReducedFileState::deleted: return Badge::deleted;
        case ReducedFileState::problem: return Badge::broken;
        case ReducedFileState::processing: return Badge::processing;
    }
    return Badge::processing;
}

Badge badgeOf(const std::optional<tessel::FileStateLoadable>& state) {
    // A file whose state has not been recorded counts as processing, so it is not shown as up to
    // date before it has been looked at.
    if (!state) return Badge::processing;
    return badgeOf(tessel::reduced(*state));
}

std::vector<DocumentStatus> documentStatus(const marbrel::AppState& state, const tessel::ProjectId& project) {
    std::vector<DocumentStatus> out;
    const auto& tessel = state.tesselState;
    auto record = tessel.projects.find(project);
    // An unknown project, a project without a branch id and a branch missing from the records all
    // give an empty list, which a caller cannot tell from a branch without files.
    if (record == tessel.projects.end()) return out;
    const tessel::BranchId* branchId = record->second->branch.id();
    if (!branchId) return out;
    auto branch = tessel.branches.find(*branchId);
    if (branch == tessel.branches.end()) return out;
    for (const auto& id : branch->second->fileIds) {
        auto file = tessel.files.find(id);
        // An id without a file record is passed over, so the list can be shorter than the branch's
        // `fileIds`.
        if (file == tessel.files.end()) continue;
        DocumentStatus status;
        status.id = id;
        // The local path wins, so a document is listed under the name it has on this machine. With
        // neither path the text stays as it was initialised.
        if (auto local = file->second->local().path()) status.path = local->text();
        else if (auto path = file->second->path()) status.path = path->text();
        std::optional<tessel::FileStateLoadable> loadable;
        if (auto it = tessel.fileStates.fileStates.find(id); it != tessel.fileStates.fileStates.end()) loadable = it->second;
        if (loadable) {
            status.state = tessel::reduced(*loadable);
            if (const auto& result = loadable->result(); result && result->error()) status.error = inWords(fundix::Error(*result->error()));
            // Added here and by a teammate under one name (in either Unicode form): the pair is one
            // document, and the designer keeps one version or the other.
            if (*status.state == tessel::ReducedFileState::bothChanged && !file->second->head.ptr() && file->second->origin().ptr() &&
                file->second->local().ptrIfPresent())
                status.error = "added here and by a teammate under one name; keep one with \"tessel resolve " + commandWord(record->second->name) +
                               " " + commandWord(status.path) + " --mine|--theirs\"";
        }
        // Set outside the block above, so a document without a recorded state still gets a badge
        // while its `state` stays unset.
        status.badge = badgeOf(loadable);
        out.push_back(std::move(status));
    }
    std::sort(out.begin(), out.end(), [](const DocumentStatus& a, const DocumentStatus& b) { return a.path < b.path; });
    return out;
}

}  // namespace tesselhost
