#pragma once
// The folder-event reducer's vocabulary: the actions it reduces, the effects it sends out, and its
// state, the branch scans that are running.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fundix/CaseTexts.h>
#include <fundix/DelayedCancellation.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/URL.h>
#include <store/Action.h>
#include <tesselmodel/Identifier.h>

#include "tesselcore/FileActions/FileAction.h"
#include "tesselcore/Folders/DirObservingAction.h"
#include "tesselcore/Folders/UpdateLocalFilesResult.h"
#include "tesselcore/LogInAction.h"
#include "tesselcore/ProjectAction.h"

namespace tesselcore {

struct FSEventState {
    struct UpdateState {
        std::set<fundix::URL> urls;    // empty: the whole folder of the branch
        std::function<void()> cancel;  // signals the running scan's cancellation
        // The scan the entry stands for: only its own result is taken.
        std::shared_ptr<fundix::DelayedCancellation> scan;
    };
    std::map<tessel::BranchId, UpdateState> runningScans;  // coded as "running"

    enum class CodingKeys { running };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("running"); }

    // By the branches that have a running scan (the URL sets and callbacks never reach JSON).
    friend bool operator==(const FSEventState& a, const FSEventState& b);
};

// Without the thread's "EncodingFullState" flag: {}. With it: {"running": [branch ids]}. Decoding
// reads nothing and never fails: scans in flight never survive a decoding.
void encodeJson(fundix::Encoder& e, const FSEventState& state);
FSEventState decodeJson(const fundix::Decoder& d, fundix::Tag<FSEventState>);

// The scan a result came from (never coded, no part of equality). A scan replaced just as it
// finished may still send its result; the reducer takes a result only from the scan its branch's
// entry stands for, so a stale one never lands, even when both asked for the same URLs.
struct FolderScanTag {
    std::shared_ptr<fundix::DelayedCancellation> scan;
    // The local side that each record the result changes or drops had in the copy of the records the
    // scan worked from. A record written since (a download, a rename) keeps what it was written to:
    // the scan's word on it is out of date. None: the result is taken whole.
    std::shared_ptr<const std::map<tessel::FileId, fundix::LocalFileRef>> seen;
};

// Every case reads back by name; a nested sign-in, project or file action in its own name form.
struct FSEventAction : FolderScanTag {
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

struct FSEventEffect : FolderScanTag {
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
    // `rescan` and `localFilesUpdated` as the reducer's own action (with the scan tag), as the host
    // routes them back; none for the other cases.
    std::optional<FSEventAction> asAction() const;
};

}  // namespace tesselcore
