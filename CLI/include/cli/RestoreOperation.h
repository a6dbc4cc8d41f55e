#pragma once
// Writes a restored copy of a document with the document diff tool's "restore" command.

#include <optional>

#include <fundix/Replicatable.h>

#include "cli/CLIContext.h"
#include "cli/RunTaskOperation.h"

namespace cli {

class RestoreOperation final : public RunTaskOperationBase<fundix::URL>, public fundix::Replicatable {
public:
    // Without an output location the copy goes into the context's working folder for the document.
    RestoreOperation(fundix::URL url, std::optional<fundix::URL> outputURL, ContextPtr context);

    ContextPtr context;
    fundix::URL url;
    // Kept once chosen, so that a replica writes to the same place.
    std::optional<fundix::URL> outputURL;

    std::vector<fundix::ConditionPtr> conditions() const override;
    // `outputURL`, once the tool has written it.
    fundix::URL processOutput(Bytes output) override;
    fundix::OperationPtr replicateBase() const override;

protected:
    void execute() override;
};

}  // namespace cli
