#pragma once
// Applies one decision to every change of a document diff with the document diff tool and gives the
// tool's answer: the changes turned on and off and the resulting decision per change.

#include <optional>

#include <cli/CLIContext.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselcore/Loaders/CheckmarksReducer.h>
#include <tesselmodel/CheckmarkState.h>

namespace marbrel {

class CheckmarksService final : public tesselcore::TC_CheckmarksServiceProtocol {
public:
    explicit CheckmarksService(cli::ContextPtr context);

    const cli::ContextPtr context;

    // A "checkmarks" run with no change id (the whole document), the decisions so far (none: none),
    // the local raw diff and the remote one when given; run again on an unreadable answer only.
    fundix::ResultOperationPtr<tessel::CheckmarkResponse> batchResolve(
        tessel::CheckmarkState action, const std::optional<tessel::ConflictMap>& state, const fundix::URL& localRawDiffUrl,
        const std::optional<fundix::URL>& remoteRawDiffUrl) const override;
};

}  // namespace marbrel
