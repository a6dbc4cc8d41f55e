/*
 * Arms a timer when an operation starts and cancels it when the operation finishes. If the timer
 * fires first, it calls the given block, or rejects the operation with a timeout error when there
 * is none.
 */
#include "fundix/OperationObserver.h"

namespace fundix {

TimeoutObserver::TimeoutObserver(Duration by, Block block, std::shared_ptr<Clock> clock)
    : timeout_(by), block_(std::move(block)), clock_(std::move(clock)) {}

std::shared_ptr<TimeoutObserver> TimeoutObserver::make(double seconds, Block block) {
    return std::make_shared<TimeoutObserver>(
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)), std::move(block));
}

void TimeoutObserver::operationDidStart(const OperationPtr& operation) {
    std::weak_ptr<ResultOperationBase> weakOp = operation;
    // Weak references keep a waiting timer from prolonging the life of the observer or the
    // operation.
    auto fire = clock_->schedule(timeout_, [weakSelf = weak_from_this(), weakOp] {
        auto self = weakSelf.lock();
        auto op = weakOp.lock();
        if (!self || !op || op->isFinished()) return;
        if (self->block_) {
            self->block_(*self, *op);
        } else {
            op->log(LogLevel::warning, "timed out");
            op->reject(RunError::timedOut());
        }
    });
    std::lock_guard lock(mutex_);
    pending_ = std::move(fire);
}

void TimeoutObserver::operationDidFinish(const OperationPtr&, const std::optional<Error>&) {
    std::shared_ptr<ScheduledFire> pending;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock but cancelled after it, so the mutex is not held during the
        // call.
        pending.swap(pending_);
    }
    if (pending) pending->cancel();
}

}  // namespace fundix
