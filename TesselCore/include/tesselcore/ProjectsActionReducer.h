#pragma once
// Keeps the collection of projects in step with the projects actions: writes a new project with its
// branch and file records, removes one with every record that belongs to it, announces an added
// project, and turns a revert request into one chained file action per file.

#include <store/MutatingStore.h>

#include "tesselcore/ProjectsAction.h"

namespace tesselcore {

struct ProjectsActionReducer {
    void reduce(const ProjectsAction& action, const store::DispatchingMutatingStore<tessel::TesselState, ProjectsAction>& state) const;
    void operator()(const ProjectsAction& action, const store::DispatchingMutatingStore<tessel::TesselState, ProjectsAction>& state) const {
        reduce(action, state);
    }
};

}  // namespace tesselcore
