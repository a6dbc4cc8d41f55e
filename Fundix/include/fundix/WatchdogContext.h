#pragma once
// The context that hands long-running operations the host's watchdog, which may be absent.

#include <functional>
#include <memory>

#include "fundix/OperationObserver.h"

namespace fundix {

class WatchdogContext {
public:
    virtual ~WatchdogContext() = default;
    // An observer to add to long-running operations (such as a `TimeoutObserver`), or none.
    virtual std::shared_ptr<OperationObserver> watchdog() const = 0;
};

// Hands out a fresh watchdog from its factory for each operation, or none without a factory
// (a watchdog watches one operation at a time).
class FactoryWatchdogContext : public WatchdogContext {
public:
    using Factory = std::function<std::shared_ptr<OperationObserver>()>;
    explicit FactoryWatchdogContext(Factory factory = {}) : factory_(std::move(factory)) {}
    // A timeout after `seconds` for every operation.
    static std::shared_ptr<FactoryWatchdogContext> timeout(double seconds);
    std::shared_ptr<OperationObserver> watchdog() const override { return factory_ ? factory_() : nullptr; }

private:
    Factory factory_;
};

}  // namespace fundix
