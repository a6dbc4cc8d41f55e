#pragma once
// The root action of the state core. Every domain action travels to the root store wrapped in its
// case and comes back down to its reducer in the same wrapping; the core's own lifters route the user,
// projects and revert cases, the host routes the others. Four cases are the action's own:
// `cancelGetBranchFiles`, `revertFiles`, `report` and `started`.
//
// It encodes as every action does (a bare name, {"name","arg"} or {"name","args"}); a payload without
// a coding of its own is written as {"value","error"}. It decodes by name; a case whose payload has no
// decoding fails with a decoding error naming the case.

#include <set>
#include <vector>

#include <fundix/Error.h>
#include <fundix/URL.h>
#include <store/Action.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/AutoGetActions.h"
#include "tesselcore/Sync/BranchHeadReducer.h"
#include "tesselcore/Loaders/CheckmarksReducer.h"
#include "tesselcore/FileActions/ChainedFileAction.h"
#include "tesselcore/Folders/DirObservingAction.h"
#include "tesselcore/Folders/FSEventAction.h"
#include "tesselcore/FileState/FileStateAction.h"
#include "tesselcore/Ghosts/GhostFileModel.h"
#include "tesselcore/Loaders/LoaderActions.h"
#include "tesselcore/LogInAction.h"
#include "tesselcore/Merge/MergeBranchAction.h"
#include "tesselcore/Loaders/PreviewReducer.h"
#include "tesselcore/ProjectLifters.h"
#include "tesselcore/ProjectsAction.h"
#include "tesselcore/Sync/SyncActions.h"
#include "tesselcore/UserAction.h"

namespace tesselcore {

// An error carried to be reported. It is written in its own JSON form when its type has one; an
// error without one is not encodable, so the action writes a description in its place. It reads
// back as the error type its marker names, else as a platform error.
struct ReportedError {
    fundix::Error error;
    friend bool operator==(const ReportedError&, const ReportedError&) = default;
};
void encodeJson(fundix::Encoder& e, const ReportedError& value);
ReportedError decodeJson(const fundix::Decoder& d, fundix::Tag<ReportedError>);

struct TesselAction {
    struct logInAction {
        LogInAction action;
    };
    struct userAction {
        tessel::UserId id;
        UserAction action;
    };
    struct projectsAction {
        ProjectsAction action;
    };
    struct fsEventAction {
        FSEventAction action;
    };
    struct dirObservingAction {
        DirObservingAction action;
    };
    struct fileInfoAction {
        FileInfoAction action;
    };
    struct fastDiffAction {
        FastDiffAction action;
    };
    struct diffAction {
        DiffAction action;
    };
    struct threeWayDiffAction {
        ThreeWayDiffAction action;
    };
    struct previewAction {
        PreviewAction action;
    };
    struct checkmarksAction {
        CheckmarksAction action;
    };
    struct branchHeadAction {
        BranchHeadAction action;
    };
    struct cancelGetBranchFiles {
        tessel::BranchId id;
    };
    struct fileStateAction {
        FileStateAction action;
    };
    struct ghostFileAction {
        GhostFileAction action;
    };
    struct syncAction {
        SyncAction action;
    };
    struct mergeBranchAction {
        MergeBranchAction action;
    };
    struct autoGetAction {
        AutoGetReducerAction action;
    };
    struct revertFiles {
        std::set<tessel::FileId> ids;
        std::vector<fundix::URL> ghosts;
        DownloadFilesPostflightAction postflight;
    };
    struct report {
        ReportedError error;
    };
    struct started {};
    STORE_ACTION(TesselAction, tessel::TesselState, logInAction, userAction, projectsAction, fsEventAction, dirObservingAction,
                 fileInfoAction, fastDiffAction, diffAction, threeWayDiffAction, previewAction, checkmarksAction, branchHeadAction,
                 cancelGetBranchFiles, fileStateAction, ghostFileAction, syncAction, mergeBranchAction, autoGetAction, revertFiles,
                 report, started);
};

// The core's lifters between the root action and the user, projects and project actions.
using ProjectsActionLifter = ProjectsActionLifterFor<TesselAction>;
using ProjectActionLifter = ProjectActionLifterFor<TesselAction>;
using UserActionLifter = UserActionLifterFor<TesselAction>;

}  // namespace tesselcore

// A store of the shared state dispatches root actions.
template <>
struct store::DefaultActionOf<tessel::TesselState> {
    using type = tesselcore::TesselAction;
};
