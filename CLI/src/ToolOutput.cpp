#include "ToolOutput.h"

#include <fundix/Condition.h>

namespace cli::detail {

const fundix::UniqueIdentifier& lowPriorityDiff() {
    static const fundix::UniqueIdentifier id("lowPriorityDiff");
    return id;
}

fundix::UniqueIdentifier maxConcurrentDiff() { return fundix::UniqueIdentifier("maxConcurrentDiff"); }

std::vector<fundix::ConditionPtr> readingRunConditions() {
    return {fundix::Condition::blocking(lowPriorityDiff()), fundix::Condition::maxConcurrent(5, maxConcurrentDiff())};
}

std::vector<fundix::ConditionPtr> writingRunConditions() {
    return {fundix::Condition::blocking(lowPriorityDiff()), fundix::Condition::blocking(maxConcurrentDiff())};
}

fundix::Error decodingFailure(const fundix::ResultOperationBase& operation, const fundix::Error& error) {
    auto* decoding = error.as<fundix::DecodingError>();
    if (!decoding || decoding->kind() != fundix::DecodingError::Kind::dataCorrupted) return error;
    if (operation.logger && operation.logger->isEnabled(fundix::LogLevel::inconsistency)) {
        std::string path = "[";
        for (std::size_t i = 0; i < decoding->codingPath().size(); ++i)
            path += (i ? ", " : "") + decoding->codingPath()[i].stringValue;
        path += "]";
        operation.logger->write(fundix::LogLevel::inconsistency,
                                operation.dd() + " processOutput() failed to decode data: " + decoding->debugDescription() +
                                    " (codingPath = " + path + ", underlyingError = nil)");
    }
    if (operation.logger) operation.logger->decodingFailureLogged();
    return fundix::RunError::corruptedOutput();
}

bool wantsVerbose(const std::shared_ptr<fundix::LoggerProtocol>& logger) {
    return logger && logger->level() == fundix::LogLevel::verbose;
}

}  // namespace cli::detail
