/*
 * Builds the root reducer the scripts run on: a recorder, then the projects, project and user
 * reducers, each lifted onto `ScriptAction`.
 */
#include "ProjectScriptSupport.h"

#include <store/ActionCoding.h>

namespace project_scripts {

STORE_ACTION_DEFINE(ScriptAction)

store::Reducer<ScriptAction> scriptReducer(const Journal& journal) {
    using namespace tesselcore;
    using View = store::DispatchingMutatingStore<tessel::TesselState, ScriptAction>;
    // Stays first in the chain, so an action is journalled before the nested ones its reduction
    // causes. The captured pointer shares the caller's vector.
    store::Reducer<ScriptAction> record([journal](const ScriptAction& a, View) { journal->push_back(entry(a)); });
    // The reduction reads none of the host's services: the scripts run without them.
    const ProjectActionReducer project(tessel::FilePathFilter({tessel::FSOType::folder}, "^(.*\\.sketch)/.*$"), nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
    return record | (store::Reducer<ProjectsAction>(ProjectsActionReducer()) ^ ProjectsActionLifterFor<ScriptAction>()) |
           (store::Reducer<ProjectAction>(project) ^ ProjectActionLifterFor<ScriptAction>()) |
           (store::Reducer<UserAction>(UserActionReducer()) ^ UserActionLifterFor<ScriptAction>());
}

}  // namespace project_scripts
