#pragma once
// The merged document of one file from its base, local and (optionally) remote documents, their
// diff and the user's decisions, in one run of the document diff tool. With no remote side and no
// decision there is nothing to merge: the local document is only rewritten in compressed form.

#include <optional>

#include <cli/CLIContext.h>
#include <fundix/GroupOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/SelectionModel.h>

namespace marbrel {

class MergeOperation final : public fundix::GroupOperation<fundix::URL> {
public:
    MergeOperation(fundix::URL base, fundix::URL local, std::optional<fundix::URL> remote, tessel::DocumentDiff diff,
                   std::optional<tessel::SelectionModel> selection, fundix::URL output, cli::ContextPtr context);

    const cli::ContextPtr context;
    const fundix::URL base;
    const fundix::URL local;
    const std::optional<fundix::URL> remote;
    const fundix::URL output;
    const tessel::DocumentDiff diff;
    const std::optional<tessel::SelectionModel> selection;

    // No remote side and no decision (no selection, or one without entries).
    bool isCompression() const;

protected:
    void execute() override;
    // `output`, or the combined error of the failed tool run.
    fundix::URL groupFinished() override;
};

}  // namespace marbrel
