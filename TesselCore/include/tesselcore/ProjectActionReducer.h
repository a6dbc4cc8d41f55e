#pragma once
// Applies one project action to one project record. It runs on the project's own store; branch and
// file records are reached through the store of the whole state. Purely synchronous: it reads and
// writes the state and dispatches nested project actions in the current scope.

#include <store/MutatingStore.h>

#include "tesselcore/ProjectAction.h"

namespace tesselcore {

struct ProjectActionReducer {
    void reduce(const ProjectAction& action, const store::DispatchingMutatingStore<fundix::Box<tessel::_Project>, ProjectAction>& project) const;
    void operator()(const ProjectAction& action,
                    const store::DispatchingMutatingStore<fundix::Box<tessel::_Project>, ProjectAction>& project) const {
        reduce(action, project);
    }
};

}  // namespace tesselcore
