#pragma once
// Resolving a merge change by change: one decision applied with the decisions taken so far, and the
// list of conflicting changes of two raw diffs.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <fundix/Replicatable.h>
#include <tesselmodel/CheckmarkState.h>

#include "cli/CLIContext.h"
#include "cli/RunTaskOperation.h"

namespace cli {

using CheckmarkStates = std::map<std::string, tessel::CheckmarkState>;

// How the decisions so far reach the tool: "--state" with "id:state" pairs joined by ",", or a
// "state.json" file of their own for many decisions or identifiers that hold ":" or ",".
struct StateArguments {
    std::vector<std::string> args;
    // The state file written for the run, when one was.
    std::optional<fundix::URL> stateFile;
};
// Writes the state file into a folder of its own inside the one `folder()` gives, asked for only when
// a file is needed.
StateArguments stateArguments(const CheckmarkStates& states, const std::function<fundix::URL()>& folder);
// Removes the state file's own folder and gives back the one the context gave around it.
void removeStateFile(const std::optional<fundix::URL>& stateFile, fundix::DirectoryContext& context);

class CheckmarksOperation final : public RunTaskOperationBase<tessel::CheckmarkResponse>, public fundix::Replicatable {
public:
    CheckmarksOperation(std::string id, tessel::CheckmarkState action, CheckmarkStates state, fundix::URL localRawDiffUrl,
                        std::optional<fundix::URL> remoteRawDiffUrl, ContextPtr context);

    ContextPtr context;
    std::string id;
    tessel::CheckmarkState action;
    CheckmarkStates checkmarkState;
    fundix::URL localRawDiffUrl;
    std::optional<fundix::URL> remoteRawDiffUrl;

    std::vector<fundix::ConditionPtr> conditions() const override;
    tessel::CheckmarkResponse processOutput(Bytes output) override;
    fundix::OperationPtr replicateBase() const override;

protected:
    void execute() override;
    void didFinish(const fundix::OperationResult<tessel::CheckmarkResponse>& result) override;

private:
    std::optional<fundix::URL> stateFile_;
};

class ConflictListOperation final : public RunTaskOperationBase<CheckmarkStates>, public fundix::Replicatable {
public:
    ConflictListOperation(fundix::URL localRaw, fundix::URL remoteRaw, ContextPtr context);

    ContextPtr context;
    fundix::URL localRaw;
    fundix::URL remoteRaw;

    std::vector<fundix::ConditionPtr> conditions() const override;
    // Every change whose state is not "auto".
    CheckmarkStates processOutput(Bytes output) override;
    fundix::OperationPtr replicateBase() const override;

protected:
    void execute() override;
};

}  // namespace cli
