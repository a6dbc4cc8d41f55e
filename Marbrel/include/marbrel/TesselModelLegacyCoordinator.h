#pragma once
// Navigation between the core's entity records for host code that is handed no store: one
// process-wide coordinator holds the core's store that the host registers at start, and the queries
// below look records up in it. Queries read the registered state at the time of the call and change
// nothing.
//
// A query that needs the registered state while none is registered reports the misuse through the
// assertion hook and answers nothing (or an empty list); it never stops the program. The store is held
// behind a lock, so registering another one while queries run on other threads is safe: each query
// reads the store that was registered when it started.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Atomic.h>
#include <fundix/Box.h>
#include <fundix/FilePath.h>
#include <fundix/URL.h>
#include <store/Store.h>
#include <tesselmodel/TesselState.h>

namespace marbrel {

class TesselModelLegacyCoordinator {
public:
    static TesselModelLegacyCoordinator& shared();

    // Keeps the store; a store registered before is released.
    void registerStore(store::Store<tessel::TesselState> store);
    // The registered store; none (after a report through the assertion hook) when none is registered.
    std::shared_ptr<const store::Store<tessel::TesselState>> registeredStore() const;
    // The same without the report, for the one query whose absence answer is defined.
    std::shared_ptr<const store::Store<tessel::TesselState>> registeredStoreIfAny() const { return store_.value(); }

    TesselModelLegacyCoordinator(const TesselModelLegacyCoordinator&) = delete;
    TesselModelLegacyCoordinator& operator=(const TesselModelLegacyCoordinator&) = delete;

private:
    TesselModelLegacyCoordinator() = default;
    // Behind a lock rather than in the library's atomic shared pointer: ours releases that pointer's
    // lock after a read without ordering the read before the next store (the thread checker's report).
    fundix::Atomic<std::shared_ptr<const store::Store<tessel::TesselState>>> store_;
};

using UserBox = fundix::Box<tessel::_User>;
using ProjectBox = fundix::Box<tessel::_Project>;
using BranchBox = fundix::Box<tessel::_Branch>;
using FileBox = fundix::Box<tessel::_File>;

// Queries on records, against the registered state.
std::optional<BranchBox> branch(const FileBox& file);
std::optional<ProjectBox> project(const BranchBox& branch);
std::vector<FileBox> files(const BranchBox& branch);
std::optional<FileBox> file(const BranchBox& branch, const fundix::FilePath& path);
// Nothing while switching, without a branch, or when no store is registered (no report).
std::optional<BranchBox> activeBranch(const ProjectBox& project);
std::vector<BranchBox> localBranches(const ProjectBox& project);
std::optional<BranchBox> getBranch(const ProjectBox& project, const std::string& name);
// The record of the file at `url` inside the project's folder on its active branch.
std::optional<FileBox> file(const ProjectBox& project, const fundix::URL& url);
std::vector<ProjectBox> getProjects(const UserBox& user);
// The user's project whose folder is `folder` or holds it, compared by whole path components after
// "." and ".." are resolved (letter case kept, no symbolic link resolved, no file touched).
std::optional<ProjectBox> projectForFolderAt(const UserBox& user, const fundix::URL& folder);

// Queries on stores. The stores returned by `project` and the `activeBranch`/`getBranches` forms are
// children of the registered store; `activeUser` is a child of the receiving store. A returned store
// keeps following the id it was made for.
store::Store<std::optional<UserBox>> activeUser(const store::Store<tessel::TesselState>& store);
// A store of the registered state; none (after a report) when no store is registered.
std::optional<store::Store<std::optional<ProjectBox>>> project(const store::Store<std::optional<BranchBox>>& branch);
std::optional<ProjectBox> projectForFolderAt(const store::Store<UserBox>& user, const fundix::URL& folder);
std::optional<ProjectBox> projectForFolderAt(const store::Store<std::optional<UserBox>>& user, const fundix::URL& folder);
std::optional<store::Store<std::optional<BranchBox>>> activeBranch(const store::Store<ProjectBox>& project);
std::optional<store::Store<std::optional<BranchBox>>> activeBranch(const store::Store<std::optional<ProjectBox>>& project);
std::optional<BranchBox> getBranch(const store::Store<ProjectBox>& project, const std::string& name);
std::optional<BranchBox> getBranch(const store::Store<std::optional<ProjectBox>>& project, const std::string& name);
std::vector<store::Store<std::optional<BranchBox>>> getBranches(const store::Store<ProjectBox>& project);
std::optional<std::vector<store::Store<std::optional<BranchBox>>>> getBranches(const store::Store<std::optional<ProjectBox>>& project);

}  // namespace marbrel
