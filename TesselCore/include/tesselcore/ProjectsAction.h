#pragma once
// The collection of projects: adding a project with its branch and file records, removing one with
// everything that belongs to it, one change of one project or file record, and reverting files.
// Records travel in the state's own boxes, so an action carries shared references, not copies.

#include <set>
#include <vector>

#include <fundix/Box.h>
#include <store/Action.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/File.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/FileActions/ChainedFileAction.h"
#include "tesselcore/FileActions/FileAction.h"
#include "tesselcore/ProjectAction.h"

namespace tesselcore {

struct ProjectsAction {
    struct addProject {
        fundix::Box<tessel::_Project> project;
        std::vector<fundix::Box<tessel::_Branch>> branches;
        std::vector<fundix::Box<tessel::_File>> files;
    };
    struct removeProject {
        tessel::ProjectId id;
    };
    struct projectAction {
        tessel::ProjectId id;
        ProjectAction action;
    };
    struct fileAction {
        tessel::FileId id;
        FileAction action;
    };
    struct revertFiles {
        std::set<tessel::FileId> ids;
        DownloadFilesPostflightAction postflight;
    };
    STORE_ACTION(ProjectsAction, tessel::TesselState, addProject, removeProject, projectAction, fileAction, revertFiles);
};

}  // namespace tesselcore
