#include "cli/ProcessMergeOperation.h"

#include <filesystem>

#include "ToolOutput.h"

namespace cli {

namespace fs = std::filesystem;
using fundix::URL;

ProcessMergeOperation::ProcessMergeOperation(std::optional<URL> base, std::optional<URL> local, std::optional<URL> remote,
                                             URL localRawUrl, std::optional<URL> remoteRawUrl,
                                             std::optional<CheckmarkStates> state, bool compressedPretty, URL output,
                                             std::optional<tessel::CheckmarkState> defaultResolution, ContextPtr context)
    : RunTaskOperationBase(context->diffToolPath(), {}, std::nullopt, {}, {}, std::nullopt, std::nullopt,
                           context->watchdog(), QualityOfService::defaultClass, true),
      context(context), base(std::move(base)), local(std::move(local)), remote(std::move(remote)),
      localRawUrl(std::move(localRawUrl)), remoteRawUrl(std::move(remoteRawUrl)), checkmarkState(std::move(state)),
      compressedPretty(compressedPretty), output(std::move(output)), defaultResolution(defaultResolution) {
    descr = "ProcessMergeOperation";
    reportOnFailure(context, this->output);
    logger = context->logger();
}

std::vector<fundix::ConditionPtr> ProcessMergeOperation::conditions() const { return detail::writingRunConditions(); }

void ProcessMergeOperation::execute() {
    if (!base) return reject(fundix::RunError::requirementNotSet("base", __FILE__, __LINE__));
    if (!local) return reject(fundix::RunError::requirementNotSet("local", __FILE__, __LINE__));
    args = {"merge", "-o", output.path(), "-b", base->path(), local->path()};
    if (remote) args.push_back(remote->path());
    args.insert(args.end(), {"--ld", localRawUrl.path()});
    if (remoteRawUrl) args.insert(args.end(), {"--rd", remoteRawUrl->path()});
    if (compressedPretty) args.push_back("--cp");
    if (defaultResolution) args.insert(args.end(), {"--default-resolution", std::string(rawValue(*defaultResolution))});
    if (detail::wantsVerbose(context->logger())) args.push_back("--verbose");

    reportFiles = {{"base", *base}, {"local", *local}, {"local.raw.json", localRawUrl}};
    if (remote && remoteRawUrl) {
        reportFiles.emplace("remote", *remote);
        reportFiles.emplace("remote.raw.json", *remoteRawUrl);
    }
    fileNames = {local->lastPathComponent()};
    if (checkmarkState) {
        try {
            auto state = stateArguments(*checkmarkState, [this] { return context->directory(std::nullopt); });
            args.insert(args.end(), state.args.begin(), state.args.end());
            if (state.stateFile) {
                stateFile_ = state.stateFile;
                reportFiles.insert_or_assign("state.json", *state.stateFile);
                fileNames.push_back("state.json");
            }
        } catch (...) {
            return reject(fundix::Error::current());
        }
    }
    RunTaskOperationBase::execute();
}

URL ProcessMergeOperation::processOutput(Bytes) {
    detail::requireOutput(output, true);
    std::vector<URL> sides{*local};
    if (remote) sides.push_back(*remote);
    detail::requireKeptEntries("merge", output, base, sides);
    return output;
}

void ProcessMergeOperation::didFinish(const fundix::OperationResult<URL>&) {
    removeStateFile(stateFile_, *context);
}

fundix::OperationPtr ProcessMergeOperation::replicateBase() const {
    return std::make_shared<ProcessMergeOperation>(base, local, remote, localRawUrl, remoteRawUrl, checkmarkState,
                                                   compressedPretty, output, defaultResolution, context);
}

}  // namespace cli
