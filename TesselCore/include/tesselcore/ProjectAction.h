#pragma once
// The changes of one project record, a project's requests for a dialog, and the error such a dialog
// shows. A dialog's buttons carry project actions and a project action can carry a dialog request,
// so `routing` holds its request in an immutable shared box: a project action stays one small value.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Box.h>
#include <fundix/Date.h>
#include <fundix/Error.h>
#include <fundix/Pairs.h>
#include <fundix/URL.h>
#include <store/Action.h>
#include <tesselmodel/ActiveBranch.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/DialogButton.h>
#include <tesselmodel/File.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/ProjectProblem.h>
#include <tesselmodel/RemoteProject.h>

#include "tesselcore/BranchAction.h"
#include "tesselcore/RoutingBox.h"

namespace tesselcore {

// What a project dialog shows. It has no coding and no text of its own: the host words it.
class ProjectError final : public fundix::ErrorImpl<ProjectError> {
public:
    enum class Kind { other, currentBranchRemovedRemotely };

    static ProjectError other(fundix::Error error) { return ProjectError(Kind::other, std::move(error)); }
    static ProjectError currentBranchRemovedRemotely() { return ProjectError(Kind::currentBranchRemovedRemotely, std::nullopt); }

    Kind kind() const { return kind_; }
    // The wrapped error of `other`.
    const std::optional<fundix::Error>& underlying() const { return underlying_; }

    std::string description() const override;
    std::string domain() const override { return "ProjectError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const ProjectError& a, const ProjectError& b) {
        return a.kind_ == b.kind_ && a.underlying_ == b.underlying_;
    }

private:
    ProjectError(Kind kind, std::optional<fundix::Error> underlying) : kind_(kind), underlying_(std::move(underlying)) {}
    Kind kind_;
    std::optional<fundix::Error> underlying_;
};

struct ProjectRoutingAction;

using ProjectRoutingBox = RoutingBox<ProjectRoutingAction>;

struct ProjectAction {
    struct update {
        fundix::Box<tessel::_RemoteProject> remote;
    };
    struct setFavorite {
        bool favorite = false;
    };
    struct setName {
        std::string name;
    };
    struct setRepoName {
        std::string name;
    };
    struct fetched {
        fundix::Date updatedAt;
    };
    struct switchToBranch {
        std::string named;
        tessel::BranchSwitchOptions options = tessel::BranchSwitchOptions::none;
    };
    struct setActiveBranch {
        tessel::ActiveBranch branch;
    };
    struct addBranch {
        fundix::Box<tessel::_Branch> branch;
        std::vector<fundix::Box<tessel::_File>> files;
    };
    struct removeBranch {
        tessel::BranchId id;
    };
    struct updateURL {
        std::optional<fundix::URL> url;
    };
    struct addProblem {
        tessel::ProjectProblem problem;
    };
    struct mergeBranchIntoMaster {
        tessel::BranchId id;
    };
    struct pullBranchFromMaster {
        tessel::BranchId id;
    };
    struct routing {
        ProjectRoutingBox action;
    };
    struct branchAction {
        tessel::BranchId id;
        BranchAction action;
    };
    struct projectAdded {};
    struct setProviderWantsAnonymizedUpload {};
    STORE_ACTION(ProjectAction, fundix::Box<tessel::_Project>, update, setFavorite, setName, setRepoName, fetched, switchToBranch,
                 setActiveBranch, addBranch, removeBranch, updateURL, addProblem, mergeBranchIntoMaster, pullBranchFromMaster,
                 routing, branchAction, projectAdded, setProviderWantsAnonymizedUpload);

    // `routing` with the request boxed.
    static ProjectAction route(ProjectRoutingAction request);
};

// The buttons of a dialog in order, each with the project action bound to it, if any.
using ProjectDialogButtons = fundix::Pairs<tessel::DialogButton, std::optional<ProjectAction>>;

struct ProjectRoutingAction {
    struct dialog {
        std::string title;
        std::string message;
        std::optional<ProjectDialogButtons> buttons;
    };
    struct displayError {
        ProjectError error;
        std::optional<ProjectDialogButtons> buttons;
    };
    STORE_ACTION(ProjectRoutingAction, fundix::Box<tessel::_Project>, dialog, displayError);
};

inline ProjectAction ProjectAction::route(ProjectRoutingAction request) {
    return ProjectAction::routing{ProjectRoutingBox(std::move(request))};
}

}  // namespace tesselcore
