/*
 * Runs the diff tool's "restore" command on one path and returns the URL the tool was told to
 * write to. execute() settles the output place and the arguments; processOutput() ignores what the
 * tool printed and checks for the result at that place.
 */
#include "cli/RestoreOperation.h"

#include "ToolOutput.h"

namespace cli {

using fundix::URL;

RestoreOperation::RestoreOperation(URL url, std::optional<URL> outputURL, ContextPtr context)
    : RunTaskOperationBase(context->diffToolPath(), {}, std::nullopt, {}, {}, std::nullopt, std::nullopt,
                           context->watchdog(), QualityOfService::defaultClass, true),
      context(context), url(std::move(url)), outputURL(std::move(outputURL)) {
    descr = "RestoreOperation";
    reportOnFailure(context);
    logger = context->logger();
}

std::vector<fundix::ConditionPtr> RestoreOperation::conditions() const { return detail::writingRunConditions(); }

void RestoreOperation::execute() {
    try {
        // The context may throw here, which becomes a rejection. The chosen folder is kept in the
        // member, so processOutput() checks the same place and a later replica is given it too.
        if (!outputURL) outputURL = context->directory(url);
    } catch (...) {
        return reject(fundix::Error::current());
    }
    args = {"restore", url.path(), outputURL->path()};
    if (detail::wantsVerbose(context->logger())) args.push_back("--verbose");
    reportFiles = {{"document", url}};
    fileNames = {url.lastPathComponent()};
    RunTaskOperationBase::execute();
}

URL RestoreOperation::processOutput(Bytes) {
    detail::requireOutput(*outputURL, true);
    return *outputURL;
}

fundix::OperationPtr RestoreOperation::replicateBase() const {
    return std::make_shared<RestoreOperation>(url, outputURL, context);
}

}  // namespace cli
