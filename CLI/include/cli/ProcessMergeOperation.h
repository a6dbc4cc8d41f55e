#pragma once
// Merges a base, a local and possibly a remote document with the user's decisions per layer, with the
// document diff tool's "merge" command.

#include <optional>

#include <fundix/Replicatable.h>
#include <tesselmodel/CheckmarkState.h>

#include "cli/CLIContext.h"
#include "cli/CheckmarkOperations.h"
#include "cli/RunTaskOperation.h"

namespace cli {

class ProcessMergeOperation final : public RunTaskOperationBase<fundix::URL>, public fundix::Replicatable {
public:
    ProcessMergeOperation(std::optional<fundix::URL> base, std::optional<fundix::URL> local,
                          std::optional<fundix::URL> remote, fundix::URL localRawUrl,
                          std::optional<fundix::URL> remoteRawUrl, std::optional<CheckmarkStates> state,
                          bool compressedPretty, fundix::URL output, std::optional<tessel::CheckmarkState> defaultResolution,
                          ContextPtr context);

    ContextPtr context;
    std::optional<fundix::URL> base;
    std::optional<fundix::URL> local;
    std::optional<fundix::URL> remote;
    fundix::URL localRawUrl;
    std::optional<fundix::URL> remoteRawUrl;
    std::optional<CheckmarkStates> checkmarkState;
    bool compressedPretty;
    fundix::URL output;
    // The decision for every conflict that has none.
    std::optional<tessel::CheckmarkState> defaultResolution;

    std::vector<fundix::ConditionPtr> conditions() const override;
    // `output`, once the tool has written it.
    fundix::URL processOutput(Bytes output) override;
    fundix::OperationPtr replicateBase() const override;

protected:
    void execute() override;
    // Removes this run's decision file.
    void didFinish(const fundix::OperationResult<fundix::URL>& result) override;

private:
    std::optional<fundix::URL> stateFile_;
};

}  // namespace cli
