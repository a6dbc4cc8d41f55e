/*
 * Applies project-level actions to the shared state: it inserts a project with its branches and
 * files, deletes one with what hangs on it, and turns some actions into file actions. The helpers
 * first read what they need in one pass over the state, then write table by table through key-path
 * views. Adding a project ends with a dispatched projectAdded, which comes back through reduce and
 * looks the new records up again, so the writes have to come before that dispatch.
 */
#include "tesselcore/ProjectsActionReducer.h"

#include <map>
#include <unordered_map>
#include <vector>

#include <fundix/Assert.h>
#include <fundix/Text.h>
#include <store/KeyPath.h>
#include <tesselmodel/IdentifierHash.h>

namespace tesselcore {

using fundix::Box;
using store::entryOf;
using tessel::_Branch;
using tessel::_File;
using tessel::_Project;
using tessel::BranchId;
using tessel::FileId;
using tessel::ProjectId;
using tessel::TesselState;

namespace {

using ProjectsView = store::DispatchingMutatingStore<TesselState, ProjectsAction>;
using ProjectTable = std::map<ProjectId, Box<_Project>>;
// One batch for setValues, shared by adding and removing: a pair with a value writes that entry, a
// pair with nullopt deletes it.
template <class K, class V>
using Removals = std::vector<std::pair<K, std::optional<V>>>;

// Expects ids that are new to the state, branches the project lists, and files whose branch lists
// them back. The asserts check each of these against facts gathered before the first write.
void addProject(const ProjectsAction::addProject& action, const ProjectsView& state) {
    Box<_Project> project = action.project;
    // Copied out, because the project is moved into the state before the id is used for the last
    // time.
    const ProjectId id = project->id();

    // What the state holds under the ids being added, read in place.
    bool projectTaken = false;
    std::vector<bool> branchTaken, fileTaken;
    std::unordered_map<BranchId, const _Branch*, tessel::KeyedIdentifierHash> added;  // the server's ids
    // The pointers lead into action.branches, which outlives this call, so no branch is copied.
    for (const auto& b : action.branches) added[b->id()] = &b.get();
    std::vector<int> fileBranchOk;  // 1 when the file's branch exists and lists the file
    state.withValue([&](const TesselState& s) {
        projectTaken = s.projects.count(id) > 0;
        for (const auto& b : action.branches) branchTaken.push_back(s.branches.count(b->id()) > 0);
        for (const auto& f : action.files) {
            fileTaken.push_back(s.files.count(f->id()) > 0);
            const _Branch* branch = nullptr;
            // A branch that arrives with the action wins over the state's record. The new branches
            // are not written yet, so looking only in the state would reject their files.
            if (auto a = added.find(f->branchId); a != added.end())
                branch = a->second;
            else if (auto e = s.branches.find(f->branchId); e != s.branches.end())
                branch = &e->second.get();
            fileBranchOk.push_back(branch && branch->fileIds.count(f->id()) ? 1 : 0);
        }
    });
    FUNDIX_ASSERT(!projectTaken, "");  // a project of this id is in the state

    if (!action.branches.empty()) {
        // The first branch is the fallback when no name matches mainBranch. With branches dev and
        // main and mainBranch "main" the second becomes active; with mainBranch "trunk" it is dev.
        const Box<_Branch>* active = &action.branches.front();
        for (const auto& b : action.branches)
            if (fundix::textEquals(b->name(), project->mainBranch)) {
                active = &b;
                break;
            }
        project.mutate().branch = tessel::ActiveBranch::branch((*active)->id());
    }

    Removals<BranchId, Box<_Branch>> branches;
    branches.reserve(action.branches.size());
    for (std::size_t i = 0; i < action.branches.size(); ++i) {
        const auto& b = action.branches[i];
        bool listed = false;
        for (const auto& [name, branchId] : project->branches) listed = listed || branchId == b->id();
        FUNDIX_ASSERT(listed, "");              // the project does not list the branch
        FUNDIX_ASSERT(!branchTaken[i], "");     // a branch of this id is in the state
        branches.emplace_back(b->id(), b);
    }
    if (!branches.empty()) state[&TesselState::branches].setValues(std::move(branches));

    // Read after the choice above, which may have replaced the active branch. The pointer leads
    // into project and must not be used once project is moved below.
    const BranchId* activeId = project->branch.id();
    Removals<FileId, Box<_File>> files;
    files.reserve(action.files.size());
    for (std::size_t i = 0; i < action.files.size(); ++i) {
        Box<_File> file = action.files[i];
        FUNDIX_ASSERT(fileBranchOk[i], "");  // the file's branch is missing or does not list it
        FUNDIX_ASSERT(!fileTaken[i], "");    // a file of this id is in the state
        // Only files of the active branch are marked for automatic download; the others keep the
        // flag they came with.
        if (activeId && *activeId == file->branchId) file.mutate().setShouldAutoGet(true);
        files.emplace_back(file->id(), std::move(file));
    }
    if (!files.empty()) state[&TesselState::files].setValues(std::move(files));

    // Written after the branches and files, so the project never refers to records of this action
    // that are still to come.
    state[&TesselState::projects][entryOf<ProjectTable>(id)].set(std::move(project));
    state.dispatch(store::EffectDispatchMethod::inCurrentScope(), ProjectsAction::projectAction{id, ProjectAction::projectAdded{}});
}

// Collects the ids first and deletes after the read is over. Files go first, then branches, then
// the project.
void removeProject(const ProjectId& id, const ProjectsView& state) {
    Removals<BranchId, Box<_Branch>> branches;
    Removals<FileId, Box<_File>> files;
    bool nothing = false;
    state.withValue([&](const TesselState& s) {
        std::vector<BranchId> ids;
        if (auto project = s.projects.find(id); project != s.projects.end()) {
            for (const auto& [name, branchId] : project->second->branches) ids.push_back(branchId);
        } else if (!s.user) {
            nothing = true;
            return;
        } else {
            // Branches left behind by a project record that is already gone.
            for (const auto& [branchId, branch] : s.branches)
                if (branch->projectId() == id) ids.push_back(branchId);
        }
        for (const auto& branchId : ids) {
            if (auto branch = s.branches.find(branchId); branch != s.branches.end()) {
                for (const auto& fileId : branch->second->fileIds) files.emplace_back(fileId, std::nullopt);
            } else {
                // Without a branch record there is no list of file ids, so the files are found by
                // the branch they name, at the cost of a scan over the whole table.
                for (const auto& [fileId, file] : s.files)
                    if (file->branchId == branchId) files.emplace_back(fileId, std::nullopt);
            }
            branches.emplace_back(branchId, std::nullopt);
        }
    });
    if (nothing) return;
    if (!files.empty()) state[&TesselState::files].setValues(std::move(files));
    if (!branches.empty()) state[&TesselState::branches].setValues(std::move(branches));
    state[&TesselState::projects][entryOf<ProjectTable>(id)].set(std::nullopt);
}

// Asks for a state update of each file on the active branch. A project without an active branch is
// valid and yields no work, which is why branchFound starts as true.
void projectAdded(const ProjectId& id, const ProjectsView& state) {
    std::vector<FileId> files;
    bool projectFound = false, branchFound = true;
    state.withValue([&](const TesselState& s) {
        auto project = s.projects.find(id);
        if (project == s.projects.end()) return;
        projectFound = true;
        const BranchId* active = project->second->branch.id();
        if (!active) return;
        auto branch = s.branches.find(*active);
        if (branch == s.branches.end()) {
            branchFound = false;
            return;
        }
        // The ids are copied so that the dispatches below run after the read has ended.
        files.assign(branch->second->fileIds.begin(), branch->second->fileIds.end());
    });
    FUNDIX_ASSERT(projectFound, "");  // an added project without a record
    FUNDIX_ASSERT(branchFound, "");   // its active branch has no record
    for (auto& fileId : files)
        state.dispatch(store::EffectDispatchMethod::inCurrentScope(),
                       ProjectsAction::fileAction{std::move(fileId), FileAction::fileStateUpdateNeeded{}});
}

}  // namespace

void ProjectsActionReducer::reduce(const ProjectsAction& action, const ProjectsView& state) const {
    if (auto* a = action.as<ProjectsAction::addProject>()) return addProject(*a, state);
    if (auto* a = action.as<ProjectsAction::removeProject>()) return removeProject(a->id, state);
    if (auto* a = action.as<ProjectsAction::projectAction>()) {
        // Other project actions change nothing here.
        if (a->action.is<ProjectAction::projectAdded>()) projectAdded(a->id, state);
        return;
    }
    if (auto* a = action.as<ProjectsAction::revertFiles>()) {
        // Each file gets its own revert with the same postflight. The last argument is the flag
        // that a sync download fills with userInitiated.
        for (const auto& id : a->ids)
            state.dispatch(store::EffectDispatchMethod::inCurrentScope(),
                           ProjectsAction::fileAction{id, FileAction::chained{ChainedFileAction::revert(), a->postflight, true}});
    }
    // fileAction: the file lifters take it.
}

}  // namespace tesselcore
