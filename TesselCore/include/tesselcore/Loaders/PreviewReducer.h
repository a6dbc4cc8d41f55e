#pragma once
// The preview loader: renders the previews of a file's document diff in the background, one job per
// file, through the host's preview service, into a scratch folder the host's file service names. It
// keeps no results: the sections and the failure travel in its result actions.
//
// A newer request for a file cancels the earlier job. A result ends only the job that sent it (see
// `LoaderResultTag`): a replaced job's late result neither forgets the newer job nor reports.

#include <functional>
#include <memory>
#include <vector>

#include <fundix/ResultOperation.h>
#include <fundix/ResultOperationQueue.h>
#include <fundix/URL.h>
#include <store/Action.h>
#include <store/MutatingStore.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Folders/FileManagerService.h"
#include "tesselcore/Loaders/LoaderActions.h"
#include "tesselcore/Loaders/LoaderJobs.h"
#include "tesselcore/Loaders/PreviewError.h"
#include "tesselcore/Loaders/PreviewSection.h"

namespace tesselcore {

// The host's renderer of previews. The operation is returned unstarted; whatever it writes, it writes
// under `output`. A cancelled operation fails with the cancellation value of `fundix::RunError`.
class TC_PreviewServiceProtocol {
public:
    virtual ~TC_PreviewServiceProtocol() = default;
    virtual fundix::ResultOperationPtr<std::vector<PreviewSection>> preview(const tessel::DocumentDiff& diff,
                                                                            const tessel::GitProjectInfo& project,
                                                                            const fundix::URL& output) const = 0;
};

using PreviewServicePtr = std::shared_ptr<const TC_PreviewServiceProtocol>;

struct PreviewAction : LoaderResultTag {
    struct localPreview {
        tessel::FileId id;
        tessel::DocumentDiff diff;
        tessel::ProjectId projectId;
    };
    struct localPreviewLoaded {
        tessel::FileId id;
        std::vector<PreviewSection> previews;
    };
    struct localPreviewLoadingFailed {
        tessel::FileId id;
        PreviewError error;
    };
    STORE_ACTION(PreviewAction, PreviewModel, localPreview, localPreviewLoaded, localPreviewLoadingFailed);
};

class PreviewReducer {
public:
    using View = store::DispatchingMutatingStore<PreviewModel, PreviewAction>;
    struct Context {
        // The shared state (borrowed in place or owned); its projects are looked up for requests.
        std::shared_ptr<const tessel::TesselState> tesselState;
    };
    using GetContext = std::function<Context(const View&)>;
    using Reduce = std::function<void(const PreviewAction&, View)>;

    PreviewReducer(FileManagerServicePtr fileManager, PreviewServicePtr previewService, fundix::OperationQueuePtr queue);
    // The reducer function; `getContext` is asked once for every action, results included.
    Reduce reducer(GetContext getContext) const;

    const FileManagerServicePtr fileManager;
    const PreviewServicePtr previewService;
    const fundix::OperationQueuePtr queue;
};

}  // namespace tesselcore
