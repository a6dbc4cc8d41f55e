/*
 * Applies project actions to the stored state. reduce selects the handling by the action's type
 * and either writes one project field or calls a helper. A project maps branch names to ids only;
 * the branch and file records sit in tables of the parent TesselState, so the branch helpers reach
 * up to the parent and have to keep both levels in step. Some changes in update are dispatched as
 * further actions instead of being written directly.
 */
#include "tesselcore/ProjectActionReducer.h"

#include <map>
#include <string>
#include <vector>

#include <fundix/Assert.h>
#include <fundix/Text.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>
#include <tesselmodel/TesselState.h>

namespace tesselcore {

using fundix::Box;
using store::entryOf;
using tessel::_Branch;
using tessel::_File;
using tessel::_Project;
using tessel::BranchId;
using tessel::FileId;
using tessel::TesselState;

namespace {

using ProjectView = store::DispatchingMutatingStore<Box<_Project>, ProjectAction>;
using BranchTable = std::map<BranchId, Box<_Branch>>;
using FileTable = std::map<FileId, Box<_File>>;
using BranchNames = std::map<std::string, BranchId>;

// Gives a store for one field of the boxed project; V is deduced from the member pointer.
template <class V>
store::MutatingStore<V> projectField(const ProjectView& project, V _Project::*member) {
    return project[store::boxed(member)];
}

// The entry for one name in the project's branch table. Its value is optional: addBranch writes an
// id, and removeBranch writes nullopt to drop the name.
store::MutatingStore<std::optional<BranchId>> branchName(const ProjectView& project, const std::string& name) {
    return projectField(project, &_Project::branches)[entryOf<BranchNames>(name)];
}

// The rounded form of a web-service date; a date without one is stored as none, and reported.
std::optional<fundix::RoundedDate> roundedUpdate(const std::optional<fundix::Date>& date) {
    if (!date) return std::nullopt;
    auto rounded = fundix::RoundedDate::checked(*date);
    FUNDIX_ASSERT(rounded, "");  // a date without a rounded form
    return rounded;
}

// Takes over the data of a remote project. Plain fields are written at once, while a new name and
// moved branches go through actions of their own.
void update(const tessel::_RemoteProject& remote, const ProjectView& project) {
    // Taken before the writes; the later tests of fetch error, name and branches use this earlier
    // value.
    const Box<_Project> current = project.value();
    projectField(project, &_Project::user).setIfNeeded(remote.user);
    projectField(project, &_Project::owner).setIfNeeded(remote.owner);
    projectField(project, &_Project::createdAt).setIfNeeded(remote.createdAt);
    projectField(project, &_Project::webURL).setIfNeeded(remote.url);
    projectField(project, &_Project::relativeWebURL).setIfNeeded(remote.relativeUrl);
    projectField(project, &_Project::htmlURL).setIfNeeded(remote.htmlUrl);
    projectField(project, &_Project::privilege).set(remote.privilege);
    projectField(project, &_Project::updatedAt).setIfNeeded(roundedUpdate(remote.updatedAt));
    // A remote project without a main branch keeps the name already stored.
    projectField(project, &_Project::mainBranch).setIfNeeded(remote.mainBranch ? remote.mainBranch->name : current->mainBranch);
    projectField(project, &_Project::project).setIfNeeded(remote.project);
    // Only an error of kind provider is cleared here; other kinds stay until fetched() resets
    // them.
    if (current->fetchError && current->fetchError->kind == tessel::FetchError::Kind::provider)
        projectField(project, &_Project::fetchError).set(std::nullopt);
    // Sent as an action so that the change takes the same way as any other setName, and skipped
    // when the texts are equal.
    if (!fundix::textEquals(current->name, remote.name))
        project.dispatch(store::EffectDispatchMethod::inCurrentScope(), ProjectAction::setName{remote.name});

    // Branches whose head moved away from their origin have the origin set again, without download.
    struct Moved {
        BranchId id;
        std::optional<tessel::Commit> origin;
    };
    // Filled while the state is being read and dispatched only afterwards, so no action runs
    // inside the read callback. Each entry holds its own copy of the origin.
    std::vector<Moved> moved;
    int missing = 0;
    project.template parent<TesselState>().withValue([&](const TesselState& state) {
        for (const auto& [name, id] : current->branches) {
            auto branch = state.branches.find(id);
            if (branch == state.branches.end()) {
                ++missing;
                continue;
            }
            const auto& origin = branch->second->origin;
            // A branch without an origin, or whose head equals the origin's hash, needs nothing.
            // With head "a1" and origin "b2" the branch is collected.
            if (!origin || branch->second->head == origin->hash) continue;
            moved.push_back({id, origin});
        }
    });
    for (int i = 0; i < missing; ++i) FUNDIX_ASSERT(false, "");  // a branch of the project has no record
    for (auto& m : moved)
        project.dispatch(store::EffectDispatchMethod::inCurrentScope(),
                         ProjectAction::branchAction{m.id, BranchAction::setOrigin{std::move(m.origin), false}});
}

// Records a successful fetch, but only if its date equals the project's updatedAt; a match also
// clears the fetch error and the failure count.
void fetched(const fundix::Date& date, const ProjectView& project) {
    if (!(project.value()->updatedAt == date)) return;  // a fetch of another listing is not recorded
    projectField(project, &_Project::lastFetch).setIfNeeded(fundix::RoundedDate::checked(date));
    projectField(project, &_Project::fetchError).setIfNeeded(std::nullopt);
    projectField(project, &_Project::fetchFailures).setIfNeeded(0);
}

// Writes the files first, then the branch that lists them, then the name that points to the
// branch, so each reference is written after the record it refers to.
void addBranch(const ProjectAction::addBranch& action, const ProjectView& project) {
    auto state = project.template parent<TesselState>();
    Box<_Branch> branch = action.branch;
    const BranchId id = branch->id();
    // Id and name are read now because the branch is moved into the table before the name entry is
    // written.
    const std::string name = branch->name();
    bool branchTaken = false;
    // Parallel to action.files: element i tells whether the id of file i is already taken. All
    // checks share one read of the state.
    std::vector<bool> fileTaken;
    state.withValue([&](const TesselState& s) {
        branchTaken = s.branches.count(id) > 0;
        for (const auto& file : action.files) fileTaken.push_back(s.files.count(file->id()) > 0);
    });
    FUNDIX_ASSERT(!branchTaken, "");  // a branch of this id is in the state
    FUNDIX_ASSERT(!project.value()->branches.count(name), "");  // the project has a branch of this name
    std::vector<std::pair<FileId, std::optional<Box<_File>>>> files;
    files.reserve(action.files.size());
    for (std::size_t i = 0; i < action.files.size(); ++i) {
        FUNDIX_ASSERT(!fileTaken[i], "");  // a file of this id is in the state
        const auto& file = action.files[i];
        files.emplace_back(file->id(), file);
        // Adds the file's id to the branch record, so the stored branch lists the files that came
        // with the action.
        branch.mutate().fileIds.insert(file->id());
    }
    if (!files.empty()) state[&TesselState::files].setValues(std::move(files));
    state[&TesselState::branches][entryOf<BranchTable>(id)].set(std::move(branch));
    branchName(project, name).set(id);
}

// Drops a branch from the project's name table and from the state's branch table. The active
// branch must not be passed; another has to be made active first.
void removeBranch(const BranchId& id, const ProjectView& project) {
    const Box<_Project> current = project.value();
    // Points into current, so it is valid only as long as that value lives. It is null when the
    // project's branch has no id.
    const BranchId* active = current->branch.id();
    FUNDIX_ASSERT(!(active && *active == id), "");  // removing the active branch
    auto state = project.template parent<TesselState>();
    auto record = state[&TesselState::branches][entryOf<BranchTable>(id)];
    if (auto branch = record.value()) {
        branchName(project, (*branch)->name()).set(std::nullopt);
        record.set(std::nullopt);
        return;
    }
    FUNDIX_ASSERT(false, "");  // removing a branch without a record
    // Without a record the branch's name is unknown, so the names are searched by id and each one
    // that points to it is dropped. The loop runs over the earlier value, not over the table being
    // changed.
    for (const auto& [name, branchId] : current->branches)
        if (branchId == id) branchName(project, name).set(std::nullopt);
}

// Merges the problem with those already held, or stores it as the first one. The project's URL is
// cleared in either case.
void addProblem(const tessel::ProjectProblem& problem, const ProjectView& project) {
    const auto& problems = project.value()->problems;
    projectField(project, &_Project::problems).set(problems ? problems->united(problem) : problem);
    projectField(project, &_Project::url).set(std::nullopt);
}

}  // namespace

// Shares ownership of ravelin, api and server with the caller through their shared pointers; no
// call is made on the services here.
ProjectActionReducer::ProjectActionReducer(tessel::FilePathFilter filter, std::shared_ptr<ravelin::Ravelin> ravelin,
                                           FileManagerServicePtr fileManager, std::shared_ptr<tesselapi::API> api,
                                           std::shared_ptr<TC_ServerProtocol> server, fundix::OperationQueuePtr queue)
    : ravelin(std::move(ravelin)),
      fileManager(std::move(fileManager)),
      queue(std::move(queue)),
      api(std::move(api)),
      server(std::move(server)),
      filter(std::move(filter)) {}

// Changes are made through the project view; the reducer itself is const and keeps no state
// between actions.
void ProjectActionReducer::reduce(const ProjectAction& action, const ProjectView& project) const {
    std::visit(
        [&](const auto& c) {
            using Case = std::remove_cvref_t<decltype(c)>;
            // The branches are chosen at compile time, once for each action type. A type without a
            // branch compiles and leaves the project unchanged, so a new action that should have
            // an effect here needs its own entry.
            if constexpr (std::is_same_v<Case, ProjectAction::update>)
                update(*c.remote, project);
            else if constexpr (std::is_same_v<Case, ProjectAction::setFavorite>)
                projectField(project, &_Project::isFavorited).set(c.favorite);
            else if constexpr (std::is_same_v<Case, ProjectAction::setName>)
                projectField(project, &_Project::name).set(c.name);
            else if constexpr (std::is_same_v<Case, ProjectAction::setRepoName>)
                projectField(project, &_Project::repo).setIfNeeded(c.name);
            else if constexpr (std::is_same_v<Case, ProjectAction::fetched>)
                fetched(c.updatedAt, project);
            else if constexpr (std::is_same_v<Case, ProjectAction::setActiveBranch>)
                projectField(project, &_Project::branch).set(c.branch);
            else if constexpr (std::is_same_v<Case, ProjectAction::addBranch>)
                addBranch(c, project);
            else if constexpr (std::is_same_v<Case, ProjectAction::removeBranch>)
                removeBranch(c.id, project);
            else if constexpr (std::is_same_v<Case, ProjectAction::updateURL>)
                projectField(project, &_Project::url).setIfNeeded(c.url);
            else if constexpr (std::is_same_v<Case, ProjectAction::addProblem>)
                addProblem(c.problem, project);
            else if constexpr (std::is_same_v<Case, ProjectAction::setProviderWantsAnonymizedUpload>)
                projectField(project, &_Project::anonymizedUpload).set(true);
            // switchToBranch, mergeBranchIntoMaster, pullBranchFromMaster, routing, branchAction and
            // projectAdded are for other reducers.
        },
        action.value);
}

}  // namespace tesselcore
