/*
 * Runs the tool as one child process over two document locations and turns its standard output
 * into a `FileDiffState`.
 */
#pragma once
// Asks the document diff tool only whether two documents differ.

#include <fundix/Replicatable.h>
#include <tesselmodel/ConflictState.h>

#include "cli/CLIContext.h"
#include "cli/RunTaskOperation.h"

namespace cli {

class FastDiffOperation final : public RunTaskOperationBase<tessel::FileDiffState>, public fundix::Replicatable {
public:
    FastDiffOperation(fundix::URL baseUrl, fundix::URL localUrl, ContextPtr context);

    ContextPtr context;
    fundix::URL baseUrl;
    fundix::URL localUrl;

    std::vector<fundix::ConditionPtr> conditions() const override;
    // Reached only when the tool exited with 0; an exception thrown here rejects the operation.
    tessel::FileDiffState processOutput(Bytes output) override;
    fundix::OperationPtr replicateBase() const override;

protected:
    // Arguments must be complete before the base version is called, since that starts the child.
    void execute() override;
};

}  // namespace cli
