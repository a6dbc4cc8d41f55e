/*
 * Runs one tool operation as the only child of a group and yields the output path it was given. A
 * two-way request with nothing selected needs no merge, so the local document is merely
 * compressed; otherwise the merge tool runs on the base, local and optional remote files.
 */
#include "marbrel/DiffManager/MergeOperation.h"

#include <cli/CompressPrettifyOperation.h>
#include <cli/ProcessMergeOperation.h>
#include <cli/ToolRetry.h>

namespace marbrel {

using fundix::URL;

MergeOperation::MergeOperation(URL base_, URL local_, std::optional<URL> remote_, tessel::DocumentDiff diff_,
                               std::optional<tessel::SelectionModel> selection_, URL output_, cli::ContextPtr context_)
    : fundix::GroupOperation<URL>({}, nullptr, "group"), context(std::move(context_)), base(std::move(base_)),
      local(std::move(local_)), remote(std::move(remote_)), output(std::move(output_)), diff(std::move(diff_)),
      selection(std::move(selection_)) {}

bool MergeOperation::isCompression() const { return !remote && (!selection || (*selection)->state.empty()); }

void MergeOperation::execute() {
    fundix::ResultOperationPtr<URL> run;
    if (isCompression()) {
        run = std::make_shared<cli::CompressPrettifyOperation>(local, output, context);
    } else {
        std::optional<cli::CheckmarkStates> state;
        // A missing selection is passed on as no states at all, which differs from a selection
        // whose states are empty.
        if (selection) state = cli::CheckmarkStates((*selection)->state.begin(), (*selection)->state.end());
        run = std::make_shared<cli::ProcessMergeOperation>(base, local, remote, diff->localRawDiffUrl, diff->remoteRawDiffUrl,
                                                           std::move(state), true, output, std::nullopt, context);
    }
    // The child is added before the group starts, and its retry wrapper covers both kinds of run.
    add(cli::retryOnCorruptedOutput(std::move(run)));
    fundix::GroupOperation<URL>::execute();
}

URL MergeOperation::groupFinished() {
    auto errors = aggregatedErrors();
    // Errors of the child surface here, so the output URL is returned only when there were none.
    if (!errors.empty()) throw fundix::CombinedError(std::move(errors));
    return output;
}

}  // namespace marbrel
