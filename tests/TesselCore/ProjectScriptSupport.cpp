#include "ProjectScriptSupport.h"

#include <store/ActionCoding.h>

namespace project_scripts {

STORE_ACTION_DEFINE(ScriptAction)

store::Reducer<ScriptAction> scriptReducer(const Journal& journal) {
    using namespace tesselcore;
    using View = store::DispatchingMutatingStore<tessel::TesselState, ScriptAction>;
    store::Reducer<ScriptAction> record([journal](const ScriptAction& a, View) { journal->push_back(entry(a)); });
    return record | (store::Reducer<ProjectsAction>(ProjectsActionReducer()) ^ ProjectsActionLifterFor<ScriptAction>()) |
           (store::Reducer<ProjectAction>(ProjectActionReducer()) ^ ProjectActionLifterFor<ScriptAction>()) |
           (store::Reducer<UserAction>(UserActionReducer()) ^ UserActionLifterFor<ScriptAction>());
}

}  // namespace project_scripts
