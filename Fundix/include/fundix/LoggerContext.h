#pragma once
// The context that hands operations the host's logger, which may be absent.

#include <memory>

#include "fundix/Log.h"

namespace fundix {

class LoggerContext {
public:
    virtual ~LoggerContext() = default;
    virtual std::shared_ptr<LoggerProtocol> logger() const = 0;
};

// Hands out the logger it was given.
class FixedLoggerContext : public LoggerContext {
public:
    explicit FixedLoggerContext(std::shared_ptr<LoggerProtocol> logger = nullptr) : logger_(std::move(logger)) {}
    std::shared_ptr<LoggerProtocol> logger() const override { return logger_; }

private:
    std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace fundix
