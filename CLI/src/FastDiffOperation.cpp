#include "cli/FastDiffOperation.h"

#include "ToolOutput.h"

namespace cli {

namespace {
struct FastDiffResponse {
    bool changed = false;
};
[[maybe_unused]] FastDiffResponse decodeJson(const fundix::Decoder& d, fundix::Tag<FastDiffResponse>) {
    return {d.decode<bool>("changed")};
}
}  // namespace

FastDiffOperation::FastDiffOperation(fundix::URL baseUrl, fundix::URL localUrl, ContextPtr context)
    : RunTaskOperationBase(context->diffToolPath(), {}, std::nullopt, {}, {}, std::nullopt, std::nullopt,
                           context->watchdog(), QualityOfService::defaultClass, true),
      context(context), baseUrl(std::move(baseUrl)), localUrl(std::move(localUrl)) {
    descr = "FastDiffOperation";
    reportOnFailure(context);
    logger = context->logger();
}

std::vector<fundix::ConditionPtr> FastDiffOperation::conditions() const { return detail::readingRunConditions(); }

void FastDiffOperation::execute() {
    args = {"diff", "-ff", baseUrl.path(), localUrl.path(), "--output=std"};
    if (detail::wantsVerbose(context->logger())) args.push_back("--verbose");
    reportFiles = {{"base", baseUrl}, {"edited", localUrl}};
    fileNames = {localUrl.lastPathComponent()};
    RunTaskOperationBase::execute();
}

tessel::FileDiffState FastDiffOperation::processOutput(Bytes output) {
    auto response = detail::decodeToolOutput<FastDiffResponse>(*this, output);
    return response.changed ? tessel::FileDiffState::modified : tessel::FileDiffState::same;
}

fundix::OperationPtr FastDiffOperation::replicateBase() const {
    return std::make_shared<FastDiffOperation>(baseUrl, localUrl, context);
}

}  // namespace cli
