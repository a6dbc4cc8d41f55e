#include "ravelin/GitBaseOperation.h"

#include <fundix/Error.h>
#include <fundix/Redaction.h>

#include "ravelin/GitResources.h"

namespace ravelin {

struct GitBaseOperation::Launch {
    std::string command;
    std::optional<cli::Environment> environment;
    std::optional<fundix::Error> failure;
};

GitBaseOperation::Launch GitBaseOperation::launchFor(const std::vector<tessel::GitConfigEntry>& config) {
    auto resources = GitResources::current();
    if (!resources)
        return {"git", std::nullopt, fundix::RunError::message("no git executable: none is configured and none is on PATH")};
    cli::Environment env{{"PATH", resources->binDirectory}, {"GIT_EXEC_PATH", resources->execPath}};
    if (!config.empty())
        for (auto& [name, value] : tessel::gitConfigEnvironment(config)) env[name] = value;
    return {resources->executable, std::move(env), std::nullopt};
}

namespace {

// Stands in for the git operation while the runner drives the child, so that the outcome passes
// through the operation's own failure mapping before the operation finishes.
class RunRelay final : public fundix::ResultOperation<cli::Bytes> {
protected:
    void execute() override {}
};

}  // namespace

std::optional<fundix::URL> workingFolder(git_repository* repo) {
    const char* folder = repo ? git_repository_workdir(repo) : nullptr;
    if (!folder) return std::nullopt;
    return fundix::URL::fileURL(folder, true);
}

GitBaseOperation::GitBaseOperation(std::vector<std::string> args, fundix::URL repositoryURL)
    : GitBaseOperation(Setup{std::move(args), std::move(repositoryURL), std::nullopt, {}, {}, {}, {}}) {}

GitBaseOperation::GitBaseOperation(Setup setup) : GitBaseOperation(launchFor(setup.environmentConfig), std::move(setup)) {}

GitBaseOperation::GitBaseOperation(Launch launch, Setup&& setup)
    : RunTaskOperationBase(std::move(launch.command), std::move(setup.args), std::move(launch.environment), {}, {},
                           std::move(setup.folder)),
      setupFailure_(std::move(setup.failure)), secrets_(std::move(setup.secrets)) {
    if (!setupFailure_) setupFailure_ = std::move(launch.failure);
    if (environment)
        for (auto& [name, value] : setup.environment) (*environment)[name] = value;
    withheldPrefixes = std::move(setup.withheldPrefixes);
    if (!launchDirectory && !setupFailure_) setupFailure_ = fundix::RunError::message("git run without a folder");
    descr = "git";
    logger = fundix::defaultLogger();
}

fundix::Error GitBaseOperation::redacted(const fundix::Error& error) const {
    const auto* shell = error.as<cli::ShellError>();
    if (secrets_.empty() || !shell || !shell->output) return error;
    auto copy = *shell;
    copy.output = fundix::redactSecrets(*shell->output, secrets_);
    return copy;
}

void GitBaseOperation::execute() {
    if (setupFailure_) return reject(*setupFailure_);
    auto relay = std::make_shared<RunRelay>();
    relay->descr = descr;
    relay->setLogsResult(false);  // the operation itself reports the outcome
    if (logger) relay->logger = std::make_shared<fundix::RedactingLogger>(logger, secrets_);
    auto self = std::static_pointer_cast<GitBaseOperation>(shared_from_this());
    relay->addCompletionBlock([self](const fundix::OperationResult<cli::Bytes>& result) {
        self->runEnded();
        if (auto* value = result.value()) return self->resolve(*value);
        self->reject(self->runFailure(self->redacted(*result.error())));
    });
    runStarting();
    // The run keeps the relay alive to its end, not this operation: the relay's completion may drop
    // the last hold on this operation while the run still finishes with its own members, so the
    // delivery, which the run holds to its end, holds this operation too.
    startRun(*relay, [relay = relay.get(), self](cli::Bytes&& output) { relay->resolve(std::move(output)); });
}

}  // namespace ravelin
