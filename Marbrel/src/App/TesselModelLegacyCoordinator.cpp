/*
 * Answers lookups between users, projects, branches and files from one process-wide registered
 * store; activeUser alone reads the store it is given. registerStore must come first:
 * registeredStore asserts that a store is there, and a lookup that still gets null returns an
 * empty result. Some overloads return the records found at the call, others child stores of single
 * table entries. Such a child store is bound to the id found at the call.
 */
#include "marbrel/TesselModelLegacyCoordinator.h"

#include <fundix/Assert.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>

namespace marbrel {

using tessel::TesselState;
using CoreStore = store::Store<TesselState>;
using StorePtr = std::shared_ptr<const CoreStore>;

TesselModelLegacyCoordinator& TesselModelLegacyCoordinator::shared() {
    // A function-local static, so it is constructed at first use, and once even when threads race.
    static TesselModelLegacyCoordinator instance;
    return instance;
}

void TesselModelLegacyCoordinator::registerStore(store::Store<TesselState> store) {
    // The store replaced is released after the lock, wherever its last holder is.
    auto replaced = store_.exchange(std::make_shared<const CoreStore>(std::move(store)));
}

StorePtr TesselModelLegacyCoordinator::registeredStore() const {
    // The shared pointer keeps this store alive for the caller even if registerStore replaces it
    // meanwhile.
    auto store = store_.value();
    FUNDIX_ASSERT(store != nullptr, "No store is registered with the legacy coordinator");
    return store;
}

namespace {

StorePtr coordinatorStore() {
    return TesselModelLegacyCoordinator::shared().registeredStore();
}

// The child store of one table entry.
template <class Id, class Record>
store::Store<std::optional<fundix::Box<Record>>> tableEntry(const CoreStore& store, std::map<Id, fundix::Box<Record>> TesselState::*table,
                                                          const Id& id) {
    using Map = std::map<Id, fundix::Box<Record>>;
    // The path goes through the table and then the id, so the entry's value is an optional, empty
    // when the table has no such record.
    return store[table][store::KeyPath<Map, std::optional<fundix::Box<Record>>>::entry(id)];
}

template <class Id, class Record>
std::optional<fundix::Box<Record>> lookUp(const CoreStore& store, std::map<Id, fundix::Box<Record>> TesselState::*table, const Id& id) {
    return tableEntry(store, table, id).value();
}

// The branch a project is on; none while switching or without a branch.
std::optional<tessel::BranchId> currentBranchId(const tessel::_Project& project) {
    if (auto* id = project.branch.id()) return *id;
    return std::nullopt;
}

bool projectHoldsFolder(const tessel::_Project& project, const fundix::URL& folder) {
    // A project without a URL holds no folder; otherwise the folder must have a path relative to
    // that URL.
    return project.url && folder.relativePath(*project.url).has_value();
}

std::optional<ProjectBox> findProjectForFolder(const CoreStore& store, const UserBox& user, const fundix::URL& folder) {
    auto projects = store[&TesselState::projects].value();
    // Projects are tried in id order and the first match wins, so when two of the user's projects
    // hold the folder, the lower id is returned.
    for (const auto& [id, project] : projects)
        if (project->userId() == user->id() && projectHoldsFolder(*project, folder)) return project;
    return std::nullopt;
}

}  // namespace

std::optional<BranchBox> branch(const FileBox& file) {
    auto store = coordinatorStore();
    if (!store) return std::nullopt;
    return lookUp(*store, &TesselState::branches, file->branchId);
}

std::optional<ProjectBox> project(const BranchBox& branch) {
    auto store = coordinatorStore();
    if (!store) return std::nullopt;
    return lookUp(*store, &TesselState::projects, branch->projectId());
}

std::vector<FileBox> files(const BranchBox& branch) {
    std::vector<FileBox> out;
    // A branch without files is answered before the store is asked for, so it needs no
    // registration.
    if (branch->fileIds.empty()) return out;
    auto store = coordinatorStore();
    if (!store) return out;
    // Ids without a record are skipped: three ids with one missing give two files, in the order of
    // fileIds.
    for (const auto& id : branch->fileIds)
        if (auto file = lookUp(*store, &TesselState::files, id)) out.push_back(std::move(*file));
    return out;
}

std::optional<FileBox> file(const BranchBox& branch, const fundix::FilePath& path) {
    // All files of the branch are looked up before the first comparison, so the cost grows with
    // their number; a file without a local path never matches.
    for (auto& file : files(branch)) {
        auto local = file->local().path();
        if (local && *local == path) return file;
    }
    return std::nullopt;
}

std::optional<BranchBox> activeBranch(const ProjectBox& project) {
    auto id = currentBranchId(*project);
    if (!id) return std::nullopt;
    // Does not go through coordinatorStore, which asserts; a null store here just means no active
    // branch.
    auto store = TesselModelLegacyCoordinator::shared().registeredStoreIfAny();
    if (!store) return std::nullopt;
    return lookUp(*store, &TesselState::branches, *id);
}

std::vector<BranchBox> localBranches(const ProjectBox& project) {
    std::vector<BranchBox> out;
    if (project->branches.empty()) return out;
    auto store = coordinatorStore();
    if (!store) return out;
    for (const auto& [name, id] : project->branches)
        if (auto branch = lookUp(*store, &TesselState::branches, id)) out.push_back(std::move(*branch));
    return out;
}

std::optional<BranchBox> getBranch(const ProjectBox& project, const std::string& name) {
    // The name is matched in the project's own table, so a branch of the same name in another
    // project is not returned.
    auto entry = project->branches.find(name);
    if (entry == project->branches.end()) return std::nullopt;
    auto store = coordinatorStore();
    if (!store) return std::nullopt;
    return lookUp(*store, &TesselState::branches, entry->second);
}

std::optional<FileBox> file(const ProjectBox& project, const fundix::URL& url) {
    if (!project->url) return std::nullopt;
    auto relative = url.relativePath(*project->url);
    if (!relative) return std::nullopt;
    // Only the active branch is searched: a file known just on another branch gives nothing, and
    // neither does a project that is switching.
    auto active = activeBranch(project);
    if (!active) return std::nullopt;
    return file(*active, fundix::FilePath(*relative));
}

std::vector<ProjectBox> getProjects(const UserBox& user) {
    std::vector<ProjectBox> out;
    auto store = coordinatorStore();
    if (!store) return out;
    for (const auto& [id, project] : (*store)[&TesselState::projects].value())
        if (project->userId() == user->id()) out.push_back(project);
    return out;
}

std::optional<ProjectBox> projectForFolderAt(const UserBox& user, const fundix::URL& folder) {
    auto store = coordinatorStore();
    if (!store) return std::nullopt;
    return findProjectForFolder(*store, user, folder);
}

store::Store<std::optional<UserBox>> activeUser(const store::Store<TesselState>& store) {
    // With no user set, the store points at the entry under the empty id, so callers get a store
    // in both cases and must check its optional value.
    auto id = store[&TesselState::user].value().value_or(tessel::UserId::empty());
    return tableEntry(store, &TesselState::users, id);
}

std::optional<store::Store<std::optional<ProjectBox>>> project(const store::Store<std::optional<BranchBox>>& branch) {
    auto store = coordinatorStore();
    if (!store) return std::nullopt;
    // The branch is read once: the returned store stays on this project id even if the branch
    // store's value changes later.
    auto current = branch.value();
    auto id = current ? (*current)->projectId() : tessel::ProjectId::empty();
    return tableEntry(*store, &TesselState::projects, id);
}

std::optional<ProjectBox> projectForFolderAt(const store::Store<UserBox>& user, const fundix::URL& folder) {
    return projectForFolderAt(user.value(), folder);
}

std::optional<ProjectBox> projectForFolderAt(const store::Store<std::optional<UserBox>>& user, const fundix::URL& folder) {
    auto current = user.value();
    if (!current) return std::nullopt;
    return projectForFolderAt(*current, folder);
}

namespace {
store::Store<std::optional<BranchBox>> branchStoreFor(const CoreStore& store, const std::optional<ProjectBox>& project) {
    std::optional<tessel::BranchId> id;
    // The id is fixed here, so the returned store keeps pointing at this branch after the project
    // moves to another.
    if (project) id = currentBranchId(**project);
    return tableEntry(store, &TesselState::branches, id.value_or(tessel::BranchId::empty()));
}

std::vector<store::Store<std::optional<BranchBox>>> branchStores(const CoreStore& store, const std::map<std::string, tessel::BranchId>& names) {
    std::vector<store::Store<std::optional<BranchBox>>> out;
    out.reserve(names.size());
    // One store per name, in name order, even for an id without a record, whereas localBranches
    // leaves such ids out.
    for (const auto& [name, id] : names) out.push_back(tableEntry(store, &TesselState::branches, id));
    return out;
}
}  // namespace

std::optional<store::Store<std::optional<BranchBox>>> activeBranch(const store::Store<ProjectBox>& project) {
    auto store = coordinatorStore();
    if (!store) return std::nullopt;
    return branchStoreFor(*store, project.value());
}

std::optional<store::Store<std::optional<BranchBox>>> activeBranch(const store::Store<std::optional<ProjectBox>>& project) {
    auto store = coordinatorStore();
    if (!store) return std::nullopt;
    return branchStoreFor(*store, project.value());
}

std::optional<BranchBox> getBranch(const store::Store<ProjectBox>& project, const std::string& name) {
    return getBranch(project.value(), name);
}

std::optional<BranchBox> getBranch(const store::Store<std::optional<ProjectBox>>& project, const std::string& name) {
    auto current = project.value();
    if (!current) return std::nullopt;
    return getBranch(*current, name);
}

std::vector<store::Store<std::optional<BranchBox>>> getBranches(const store::Store<ProjectBox>& project) {
    auto store = coordinatorStore();
    if (!store) return {};
    return branchStores(*store, project[store::boxed(&tessel::_Project::branches)].value());
}

std::optional<std::vector<store::Store<std::optional<BranchBox>>>> getBranches(const store::Store<std::optional<ProjectBox>>& project) {
    auto store = coordinatorStore();
    if (!store) return std::nullopt;
    auto names = project[store::boxed(&tessel::_Project::branches)].value();
    // Nullopt means no project or no registered store, while a project without branches gives an
    // empty vector.
    if (!names) return std::nullopt;
    return branchStores(*store, *names);
}

}  // namespace marbrel
