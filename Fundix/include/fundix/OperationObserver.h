#pragma once
// Watchers of an operation's start and finish.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "fundix/Clock.h"
#include "fundix/ResultOperationBase.h"

namespace fundix {

class OperationObserver {
public:
    virtual ~OperationObserver() = default;
    virtual void operationDidStart(const OperationPtr& operation) { (void)operation; }
    virtual void operationDidFinish(const OperationPtr& operation, const std::optional<Error>& error) {
        (void)operation;
        (void)error;
    }
};

// A watchdog: when the time is up and the operation still runs, calls the block (without one, fails
// the operation with `RunError::timedOut()`). The time counts from the start of the work.
class TimeoutObserver final : public OperationObserver, public std::enable_shared_from_this<TimeoutObserver> {
public:
    using Block = std::function<void(TimeoutObserver& observer, ResultOperationBase& operation)>;
    TimeoutObserver(Duration by, Block block = {}, std::shared_ptr<Clock> clock = Clock::system());
    static std::shared_ptr<TimeoutObserver> make(double seconds, Block block = {});
    Duration timeout() const { return timeout_; }

    void operationDidStart(const OperationPtr& operation) override;
    void operationDidFinish(const OperationPtr& operation, const std::optional<Error>& error) override;

private:
    Duration timeout_;
    Block block_;
    std::shared_ptr<Clock> clock_;
    std::mutex mutex_;
    std::shared_ptr<ScheduledFire> pending_;
};

}  // namespace fundix
