#pragma once
// A root action of the scripts' own with the cases the project lifters read, the reducers of the
// projects collection, one project and one user lifted onto it, and a record of every root action
// reduced, nested ones included, in the order they were reduced.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <store/Lifter.h>
#include <tesselcore/ProjectActionReducer.h>
#include <tesselcore/ProjectLifters.h>
#include <tesselcore/ProjectsActionReducer.h>
#include <tesselcore/UserAction.h>

#include "ProjectFixtures.h"

namespace project_scripts {

struct ScriptAction {
    struct projectsAction {
        tesselcore::ProjectsAction action;
    };
    struct revertFiles {
        std::set<tessel::FileId> ids;
        std::vector<fundix::URL> ghosts;
        tesselcore::DownloadFilesPostflightAction postflight;
    };
    struct userAction {
        tessel::UserId id;
        tesselcore::UserAction action;
    };
    struct other {};
    STORE_ACTION(ScriptAction, tessel::TesselState, projectsAction, revertFiles, userAction, other);
};

inline ScriptAction projects(tesselcore::ProjectsAction a) { return ScriptAction::projectsAction{std::move(a)}; }
inline ScriptAction project(const std::string& id, tesselcore::ProjectAction a) {
    return projects(tesselcore::ProjectsAction::projectAction{tessel::ProjectId(id), std::move(a)});
}

// Every root action the reducers saw, as JSON text, in order.
using Journal = std::shared_ptr<std::vector<std::string>>;

store::Reducer<ScriptAction> scriptReducer(const Journal& journal);
inline std::string entry(const ScriptAction& a) { return fundix::toJson(a).dump(); }

}  // namespace project_scripts
