/*
 * Applies signing in and out to the shared state. Signing in names the current user and makes or
 * refreshes the user's record; signing out clears the current user and, on request, removes the
 * record with the projects, branches and files that hang from it. The outcome is announced through
 * an effect dispatched with `syncAfter`.
 */
#include <vector>

#include <fundix/Assert.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>

#include "tesselcore/LogInAction.h"

namespace tesselcore {

using fundix::Box;
using store::entryOf;
using tessel::_Branch;
using tessel::_File;
using tessel::_Project;
using tessel::_User;
using tessel::BranchId;
using tessel::FileId;
using tessel::ProjectId;
using tessel::TesselState;
using tessel::UserId;

namespace {

using UserTable = std::map<UserId, Box<_User>>;
using LogInView = store::DispatchingMutatingStore<TesselState, LogInEffect>;

// A first sign-in creates the record. For a known user the record is kept, and the new account
// data goes out as an `updateAccount` effect instead.
void logIn(const LogInAction::logIn& action, const LogInView& state) {
    const UserId& id = action.account.id;
    state[&TesselState::user].set(id);
    auto entry = state[&TesselState::users][entryOf<UserTable>(id)];
    if (!entry.value())
        entry.set(tessel::makeUser(id, action.account, std::nullopt, std::nullopt));
    else
        state.dispatch(store::EffectDispatchMethod::inCurrentScope(), LogInEffect::updateAccount{action.account});
    // The two values are written together or not at all.
    if (action.sloURL && action.canCreatePersonalProjects) {
        if (auto record = entry.unwrapped()) {
            (*record)[store::boxed(&_User::sloURL)].set(action.sloURL);
            (*record)[store::boxed(&_User::canCreatePersonalProjects)].set(action.canCreatePersonalProjects);
        }
    }
    state.dispatch(store::EffectDispatchMethod::syncAfter(), LogInEffect::loggedIn{id});
}

void logOut(const LogInAction::logOut& action, const LogInView& state) {
    auto current = state[&TesselState::user].value();
    // Signing out with nobody signed in changes nothing and announces nothing.
    if (!current) return;
    // Done before the record is looked up, so the user is signed out even when the record turns
    // out to be missing.
    state[&TesselState::user].set(std::nullopt);
    state.dispatch(store::EffectDispatchMethod::syncAfter(), LogInEffect::loggedOut{});

    std::optional<UserId> recordId;
    std::vector<ProjectId> projects;
    std::vector<BranchId> branches;
    std::vector<FileId> files;
    int missingBranches = 0;
    // This pass only collects ids; the tables are written after it, so none changes while it is
    // being walked.
    state.withValue([&](const TesselState& s) {
        auto user = s.users.find(*current);
        if (user == s.users.end()) return;
        recordId = user->second->id();
        if (!action.deleteData) return;
        for (const auto& [projectId, project] : s.projects) {
            // Projects of other users stay.
            if (project->userId() != *recordId) continue;
            for (const auto& [name, branchId] : project->branches) {
                auto branch = s.branches.find(branchId);
                if (branch == s.branches.end()) {
                    // Counted here and reported after the read. A project with one recorded branch
                    // of 3 files and one unrecorded branch gives 3 files, 1 branch and 1 report,
                    // and is still removed itself.
                    ++missingBranches;
                    continue;
                }
                files.insert(files.end(), branch->second->fileIds.begin(), branch->second->fileIds.end());
                branches.push_back(branchId);
            }
            projects.push_back(project->id());
        }
    });
    if (!recordId) {
        FUNDIX_ASSERT(false, "");  // a signed-in user without a record
        return;
    }
    // Without `deleteData` the user's record and projects remain for a later sign-in.
    if (!action.deleteData) return;
    for (int i = 0; i < missingBranches; ++i) FUNDIX_ASSERT(false, "");  // a project names a branch without a record

    // One write per table, naming exactly the removed entries.
    auto removeAll = [](const auto& table, const auto& ids) {
        using Table = typename std::remove_cvref_t<decltype(table)>::Value;
        // An id paired with an empty value marks that entry for removal.
        std::vector<std::pair<typename Table::key_type, std::optional<typename Table::mapped_type>>> entries;
        entries.reserve(ids.size());
        for (const auto& id : ids) entries.emplace_back(id, std::nullopt);
        if (!entries.empty()) table.setValues(std::move(entries));
    };
    removeAll(state[&TesselState::files], files);
    removeAll(state[&TesselState::branches], branches);
    removeAll(state[&TesselState::projects], projects);
    state[&TesselState::users][entryOf<UserTable>(*current)].set(std::nullopt);
}

}  // namespace

void LogInActionReducer::reduce(const LogInAction& action, const LogInView& state) const {
    if (auto* a = action.as<LogInAction::logIn>()) return logIn(*a, state);
    if (auto* a = action.as<LogInAction::logOut>()) return logOut(*a, state);
    // loggedIn: nothing here.
}

}  // namespace tesselcore
