#pragma once
// Writes a compressed copy of a document with the document diff tool's "compress" command.

#include <optional>

#include <fundix/Replicatable.h>

#include "cli/CLIContext.h"
#include "cli/RunTaskOperation.h"

namespace cli {

class CompressPrettifyOperation final : public RunTaskOperationBase<fundix::URL>, public fundix::Replicatable {
public:
    // Both locations must be set by the time the operation runs.
    CompressPrettifyOperation(std::optional<fundix::URL> url, std::optional<fundix::URL> outputURL, ContextPtr context);

    ContextPtr context;
    std::optional<fundix::URL> url;
    std::optional<fundix::URL> outputURL;

    // `outputURL`, once the tool has written it.
    fundix::URL processOutput(Bytes output) override;
    fundix::OperationPtr replicateBase() const override;
    // At most `maxConcurrentRuns()` at once: the cores the reading runs' places leave, at least two. A
    // download of many documents compresses each, and all of them at once ran a process per document
    // side by side.
    std::vector<fundix::ConditionPtr> conditions() const override;
    static int maxConcurrentRuns();

protected:
    void execute() override;
};

}  // namespace cli
