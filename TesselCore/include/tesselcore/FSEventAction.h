#pragma once
// The folder-event reducer's vocabulary: the actions it reduces, the effects it sends out, and its
// state, the branch scans that are running.

#include <functional>
#include <map>
#include <set>

#include <fundix/URL.h>
#include <store/Action.h>
#include <tesselmodel/Identifier.h>

#include "tesselcore/DirObservingAction.h"
#include "tesselcore/FileAction.h"
#include "tesselcore/LogInAction.h"
#include "tesselcore/ProjectAction.h"
#include "tesselcore/UpdateLocalFilesResult.h"

namespace tesselcore {

struct FSEventState {
    struct UpdateState {
        std::set<fundix::URL> urls;    // empty: the whole folder of the branch
        std::function<void()> cancel;  // signals the running scan's cancellation
    };
    std::map<tessel::BranchId, UpdateState> runningScans;  // "running"

    // By the branches that have a running scan (the URL sets and callbacks never reach JSON).
    friend bool operator==(const FSEventState& a, const FSEventState& b);
};

// Without the thread's "EncodingFullState" flag: {}. With it: {"running": [branch ids]}. Decoding
// reads nothing and never fails: scans in flight never survive a decoding.
void encodeJson(fundix::Encoder& e, const FSEventState& state);
FSEventState decodeJson(const fundix::Decoder& d, fundix::Tag<FSEventState>);

// The cases carrying a sign-in, project or file action cannot be read back (those actions have no
// reading of their own): decoding one fails with an error naming the case.
struct FSEventAction {
    struct started {};
    struct rescan {
        tessel::ProjectId id;
    };
    struct localFilesUpdated {
        tessel::BranchId id;
        std::set<fundix::URL> urls;
        UpdateLocalFilesResult result;
    };
    struct logInAction {
        LogInAction action;
    };
    struct projectAction {
        tessel::ProjectId id;
        ProjectAction action;
    };
    struct dirAction {
        DirObservingAction action;
    };
    STORE_ACTION(FSEventAction, FSEventState, started, rescan, localFilesUpdated, logInAction, projectAction, dirAction);
};

struct FSEventEffect {
    struct rescan {
        tessel::ProjectId id;
    };
    struct localFilesUpdated {
        tessel::BranchId id;
        std::set<fundix::URL> urls;
        UpdateLocalFilesResult result;
    };
    struct projectAction {
        tessel::ProjectId id;
        ProjectAction action;
    };
    struct fileAction {
        tessel::FileId id;
        FileAction action;
    };
    STORE_ACTION(FSEventEffect, FSEventState, rescan, localFilesUpdated, projectAction, fileAction);
};

}  // namespace tesselcore
