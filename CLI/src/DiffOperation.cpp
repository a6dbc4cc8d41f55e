#include "cli/DiffOperation.h"

#include <fundix/Condition.h>
#include <fundix/DelayCondition.h>

#include "ToolOutput.h"
#include "cli/SketchDiffMapper.h"

namespace cli {

using fundix::URL;

DiffOperation::DiffOperation(URL base, tessel::_DocumentDiff::Info baseInfo, URL local,
                             tessel::_DocumentDiff::Info localInfo, const URL& outputDir, bool lowPriority,
                             ContextPtr context)
    : RunTaskOperationBase(context->diffToolPath(), {}, std::nullopt, {}, {}, std::nullopt, std::nullopt,
                           context->watchdog(), lowPriority ? QualityOfService::background : QualityOfService::defaultClass,
                           true),
      context(context), base(std::move(base)), baseInfo(std::move(baseInfo)), local(std::move(local)),
      localInfo(std::move(localInfo)), rawUrl(outputDir.appendingPathComponent("raw.json")),
      niceUrl(outputDir.appendingPathComponent("data.json")),
      summaryUrl(outputDir.appendingPathComponent("summary.json")), lowPriority(lowPriority) {
    descr = "DiffOperation";
    reportOnFailure(context);
    logger = context->logger();
}

std::vector<fundix::ConditionPtr> DiffOperation::conditions() const {
    if (lowPriority) return {fundix::delayCondition(std::chrono::seconds(5), clock), fundix::Condition::lockedBy(detail::lowPriorityDiff())};
    return detail::readingRunConditions();
}

void DiffOperation::execute() {
    args = {"diff", base.path(), local.path(), "-o", rawUrl.path(), "-on", niceUrl.path(), "-sf", summaryUrl.path()};
    if (detail::wantsVerbose(context->logger())) args.push_back("--verbose");
    if (lowPriority) args.push_back("--one-thread");
    fileNames = {local.lastPathComponent()};
    reportFiles = {{"base", base}, {"local", local}};
    RunTaskOperationBase::execute();
}

tessel::DocumentDiff DiffOperation::processOutput(Bytes) {
    return SketchDiffMapper().map(niceUrl, rawUrl, summaryUrl, std::nullopt, std::nullopt, std::nullopt, std::nullopt, baseInfo,
                                  localInfo, tessel::_DocumentDiff::Info::none());
}

fundix::OperationPtr DiffOperation::replicateBase() const {
    auto copy = std::make_shared<DiffOperation>(base, baseInfo, local, localInfo, rawUrl.deletingLastPathComponent(),
                                                lowPriority, context);
    copy->clock = clock;
    return copy;
}

}  // namespace cli
