/*
 * Builds the tool run that applies one checkmark state to a given conflict map, and wraps it in
 * the retry for corrupted output.
 */
#include "marbrel/CheckmarksService.h"

#include <cli/CheckmarkOperations.h>
#include <cli/ToolRetry.h>

namespace marbrel {

CheckmarksService::CheckmarksService(cli::ContextPtr context) : context(std::move(context)) {}

fundix::ResultOperationPtr<tessel::CheckmarkResponse> CheckmarksService::batchResolve(
    tessel::CheckmarkState action, const std::optional<tessel::ConflictMap>& state, const fundix::URL& localRawDiffUrl,
    const std::optional<fundix::URL>& remoteRawDiffUrl) const {
    // Without a state the run starts from an empty conflict map.
    return cli::retryOnCorruptedOutput<tessel::CheckmarkResponse>(std::make_shared<cli::CheckmarksOperation>(
        "", action, state.value_or(tessel::ConflictMap{}), localRawDiffUrl, remoteRawDiffUrl, context));
}

}  // namespace marbrel
