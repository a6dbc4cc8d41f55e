#pragma once
// One project with two branches and a handful of files, as the scripts of the project, projects,
// login and user reducers use it, and a state that holds such projects.

#include <string>
#include <vector>

#include <fundix/Box.h>
#include <fundix/URL.h>
#include <tesselmodel/Account.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/File.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/TesselState.h>
#include <tesselmodel/User.h>

namespace project_fixtures {

using fundix::Box;
using tessel::_Branch;
using tessel::_File;
using tessel::_Project;
using tessel::BranchId;
using tessel::FileId;
using tessel::ProjectId;
using tessel::UserId;

struct ProjectRecords {
    Box<_Project> project;
    std::vector<Box<_Branch>> branches;  // "main" (three files), then "feature" (two files)
    std::vector<Box<_File>> files;       // the files of "main", then those of "feature"
};

inline Box<_File> fileRecord(const std::string& id, const BranchId& branch) {
    return tessel::makeFile({.id = FileId(id),
                             .branchId = branch,
                             .head = tessel::RepoFilePtr{fundix::FilePath(id + ".sketch"), fundix::SHA("1111111"), std::nullopt, std::nullopt}});
}

// Project `id` of `user`: branch ids "<id>-main" and "<id>-feature", file ids "<id>-m1".."<id>-m3"
// and "<id>-f1", "<id>-f2". The project record maps both branch names and is on no branch yet.
inline ProjectRecords projectRecords(const std::string& id, const std::string& user = "U") {
    ProjectRecords r;
    const BranchId main(id + "-main"), feature(id + "-feature");
    for (int i = 1; i <= 3; ++i) r.files.push_back(fileRecord(id + "-m" + std::to_string(i), main));
    for (int i = 1; i <= 2; ++i) r.files.push_back(fileRecord(id + "-f" + std::to_string(i), feature));
    std::set<FileId> mainFiles, featureFiles;
    for (const auto& f : r.files) (f->branchId == main ? mainFiles : featureFiles).insert(f->id());
    r.branches.push_back(tessel::makeBranch({.id = main, .projectId = ProjectId(id), .name = "main",
                                             .displayName = std::nullopt, .discussionId = std::nullopt,
                                             .remoteId = std::nullopt, .fileIds = mainFiles, .head = fundix::SHA(),
                                             .origin = std::nullopt}));
    r.branches.push_back(tessel::makeBranch({.id = feature, .projectId = ProjectId(id), .name = "feature",
                                             .displayName = std::nullopt, .discussionId = std::nullopt,
                                             .remoteId = std::nullopt, .fileIds = featureFiles, .head = fundix::SHA(),
                                             .origin = std::nullopt}));
    r.project = tessel::makeProject({.id = ProjectId(id), .remoteId = tessel::RemoteProjectId("R" + id),
                                     .userId = UserId(user), .branches = r.branches, .mainBranch = "main", .name = id,
                                     .folderURL = fundix::URL::fileURL("/projects/" + id, true),
                                     .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                     .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                     .repo = std::nullopt, .provider = tessel::VCSProvider::tessel,
                                     .createdAt = std::nullopt, .updatedAt = std::nullopt, .user = std::nullopt,
                                     .owner = std::nullopt, .project = std::nullopt});
    return r;
}

// The records written as they stand; the project is made active on its first branch.
inline void insert(tessel::TesselState& state, ProjectRecords r) {
    r.project.mutate().branch = tessel::ActiveBranch::branch(r.branches.front()->id());
    state.projects.insert_or_assign(r.project->id(), r.project);
    for (const auto& b : r.branches) state.branches.insert_or_assign(b->id(), b);
    for (const auto& f : r.files) state.files.insert_or_assign(f->id(), f);
}

inline tessel::Account account(const std::string& user, const std::string& email = "") {
    tessel::Account a;
    a.id = UserId(user);
    a.email = email.empty() ? user + "@example.com" : email;
    return a;
}

inline Box<tessel::_User> userRecord(const std::string& user) {
    return tessel::makeUser(UserId(user), account(user), std::nullopt, std::nullopt);
}

}  // namespace project_fixtures
