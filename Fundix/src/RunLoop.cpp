/*
 * Runs blocks on a dispatch queue, but only once the loop's mode is one they accept; the others
 * wait in `parked_`. perform() and setMode() both go through `queue_` to runOrPark(), which checks
 * the mode on arrival, so a block released by one mode change can be parked again by the next.
 * `mutex_` guards `mode_` and `parked_`.
 */
#include "fundix/RunLoop.h"

#include <algorithm>

namespace fundix {

RunLoop::RunLoop(DispatchQueuePtr queue) : queue_(std::move(queue)) {}

std::shared_ptr<RunLoop> RunLoop::main() {
    static auto* loop = new std::shared_ptr<RunLoop>(std::make_shared<RunLoop>(DispatchQueue::main()));
    return *loop;
}

bool RunLoop::allows(const std::vector<RunLoopMode>& modes, RunLoopMode mode) {
    return std::any_of(modes.begin(), modes.end(),
                       [&](RunLoopMode m) { return m == mode || m == RunLoopMode::common; });
}

void RunLoop::perform(std::function<void()> block, std::vector<RunLoopMode> modes) {
    queue_->async([self = shared_from_this(), entry = Parked{std::move(block), std::move(modes)}]() mutable {
        self->runOrPark(std::move(entry));
    });
}

void RunLoop::runOrPark(Parked entry) {
    {
        std::lock_guard lock(mutex_);
        if (!allows(entry.modes, mode_)) {
            parked_.push_back(std::move(entry));
            return;
        }
    }
    // Called with the mutex released, since a block that calls setMode() or currentMode() would
    // otherwise lock it twice.
    entry.block();
}

RunLoopMode RunLoop::currentMode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

void RunLoop::setMode(RunLoopMode mode) {
    std::vector<Parked> ready;
    {
        std::lock_guard lock(mutex_);
        mode_ = mode;
        // Entries that must keep waiting move to the front and released ones behind them, both in
        // parking order.
        auto split = std::stable_partition(parked_.begin(), parked_.end(),
                                           [&](const Parked& p) { return !allows(p.modes, mode); });
        std::move(split, parked_.end(), std::back_inserter(ready));
        parked_.erase(split, parked_.end());
    }
    for (auto& entry : ready) {
        queue_->async([self = shared_from_this(), entry = std::move(entry)]() mutable {
            self->runOrPark(std::move(entry));
        });
    }
}

}  // namespace fundix
