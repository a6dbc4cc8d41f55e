#include "cli/CompressPrettifyOperation.h"

#include <algorithm>
#include <thread>

#include <fundix/Condition.h>
#include <fundix/FileError.h>

#include "ToolOutput.h"

namespace cli {

using fundix::URL;

CompressPrettifyOperation::CompressPrettifyOperation(std::optional<URL> url, std::optional<URL> outputURL, ContextPtr context)
    : RunTaskOperationBase(context->diffToolPath(), {}, std::nullopt, {}, {}, std::nullopt, std::nullopt,
                           context->watchdog(), QualityOfService::defaultClass, true),
      context(context), url(std::move(url)), outputURL(std::move(outputURL)) {
    descr = "CompressPrettifyOperation";
    reportOnFailure(context, this->url);
    logger = context->logger();
}

// The compressions run beside the reading runs (a download has both at once) and take the cores those
// leave, at least two: more processes than cores made every run slower and the whole slower too.
int CompressPrettifyOperation::maxConcurrentRuns() {
    return std::max(2, static_cast<int>(std::thread::hardware_concurrency()) - detail::readingRunPlaces);
}

std::vector<fundix::ConditionPtr> CompressPrettifyOperation::conditions() const {
    return {fundix::Condition::maxConcurrent(maxConcurrentRuns(), fundix::UniqueIdentifier("compress"))};
}

void CompressPrettifyOperation::execute() {
    if (!url) return reject(fundix::RunError::requirementNotSet("url", __FILE__, __LINE__));
    if (fundix::fileExists(*url) == fundix::FileExistence::none) return reject(fundix::FileError::fileNotFound(*url));
    if (!outputURL) return reject(fundix::RunError::requirementNotSet("outputURL", __FILE__, __LINE__));
    args = {"compress", url->path(), "-o", outputURL->path()};
    reportFiles = {{"document", *url}};
    fileNames = {url->lastPathComponent()};
    RunTaskOperationBase::execute();
}

URL CompressPrettifyOperation::processOutput(Bytes) {
    detail::requireOutput(*outputURL);
    detail::requireKeptEntries("compress", *outputURL, std::nullopt, {*url});
    return *outputURL;
}

fundix::OperationPtr CompressPrettifyOperation::replicateBase() const {
    return std::make_shared<CompressPrettifyOperation>(url, outputURL, context);
}

}  // namespace cli
