#pragma once
// The checkmarks loader: resolves one checkmark decision over a file's document diff in the
// background, one job per file, through the host's checkmarks service. It keeps no results: the
// response and the failure travel in its result actions, and the items that asked apply them.
//
// A newer decision for a file cancels the earlier job. A result ends only the job that sent it (see
// `LoaderResultTag`): the response to an older decision never lands after a newer one's.

#include <memory>
#include <optional>

#include <fundix/ResultOperation.h>
#include <fundix/ResultOperationQueue.h>
#include <fundix/URL.h>
#include <store/Action.h>
#include <store/MutatingStore.h>
#include <tesselmodel/CheckmarkState.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Identifier.h>

#include "tesselcore/Folders/FileManagerService.h"
#include "tesselcore/Loaders/CheckmarksError.h"
#include "tesselcore/Loaders/LoaderActions.h"
#include "tesselcore/Loaders/LoaderJobs.h"

namespace tesselcore {

// The host's resolver of checkmark decisions. `state` holds decisions per change id; the operation is
// returned unstarted, and a cancelled one fails with the cancellation value of `fundix::RunError`.
class TC_CheckmarksServiceProtocol {
public:
    virtual ~TC_CheckmarksServiceProtocol() = default;
    virtual fundix::ResultOperationPtr<tessel::CheckmarkResponse> batchResolve(tessel::CheckmarkState using_,
                                                                               const std::optional<tessel::ConflictMap>& state,
                                                                               const fundix::URL& localRawDiffUrl,
                                                                               const std::optional<fundix::URL>& remoteRawDiffUrl) const = 0;
};

using CheckmarksServicePtr = std::shared_ptr<const TC_CheckmarksServiceProtocol>;

struct CheckmarksAction : LoaderResultTag {
    struct resolve {
        tessel::FileId id;
        tessel::DocumentDiff diff;
        tessel::CheckmarkState state;
    };
    struct resolved {
        tessel::FileId id;
        tessel::CheckmarkResponse response;
    };
    struct resolveFailed {
        tessel::FileId id;
        CheckmarksError error;
    };
    STORE_ACTION(CheckmarksAction, CheckmarksModel, resolve, resolved, resolveFailed);
};

class CheckmarksReducer {
public:
    using View = store::DispatchingMutatingStore<CheckmarksModel, CheckmarksAction>;

    // The file service is kept for the host's sake; no step of this loader uses it.
    CheckmarksReducer(FileManagerServicePtr fileManager, CheckmarksServicePtr checkmarksService, fundix::OperationQueuePtr queue);
    void reduce(const CheckmarksAction& action, View view) const;

    const FileManagerServicePtr fileManager;
    const CheckmarksServicePtr checkmarksService;
    const fundix::OperationQueuePtr queue;
};

}  // namespace tesselcore
