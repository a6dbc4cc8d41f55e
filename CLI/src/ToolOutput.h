#pragma once
// Shared pieces of the document diff tool's operations: their start conditions and the decoding of
// what the tool prints.

#include <fundix/Coding.h>
#include <fundix/OperationCondition.h>
#include <fundix/ResultOperationBase.h>

#include "cli/RunTaskOperation.h"

namespace cli::detail {

// The identifier that low-priority diffs are locked by; made once for the process.
const fundix::UniqueIdentifier& lowPriorityDiff();
fundix::UniqueIdentifier maxConcurrentDiff();
// Blocking "lowPriorityDiff", then one of 5 places in "maxConcurrentDiff": the reading runs.
std::vector<fundix::ConditionPtr> readingRunConditions();
// Blocking both identifiers: the writing runs.
std::vector<fundix::ConditionPtr> writingRunConditions();

// Logs a data-corrupted decoding failure on the operation and gives the unreadable-output error;
// any other error comes back unchanged.
fundix::Error decodingFailure(const fundix::ResultOperationBase& operation, const fundix::Error& error);

template <class T>
T decodeToolOutput(const fundix::ResultOperationBase& operation, const Bytes& output) {
    try {
        return fundix::decodeFromString<T>(output);
    } catch (const fundix::DecodingError&) {
        decodingFailure(operation, fundix::Error::current()).raise();
    }
}

// "--verbose" when the logger tells everything.
bool wantsVerbose(const std::shared_ptr<fundix::LoggerProtocol>& logger);

}  // namespace cli::detail
