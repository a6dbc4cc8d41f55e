#include "fundix/Throttler.h"

#include <mutex>

namespace fundix {

struct Throttler::State {
    Duration interval;
    DispatchQueuePtr queue;
    bool sync = false;
    std::shared_ptr<Clock> clock;
    std::mutex mutex;
    std::function<void()> latest;
    bool pending = false;

    void run() {
        std::function<void()> block;
        {
            std::lock_guard lock(mutex);
            block = std::move(latest);
            latest = nullptr;
            pending = false;
        }
        if (!block) return;
        if (sync) {
            queue->nowOrSync(block);
        } else {
            queue->async(std::move(block));
        }
    }
};

Throttler::Throttler(Duration interval, DispatchQueuePtr queue, bool sync, std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>()) {
    state_->interval = interval;
    state_->queue = std::move(queue);
    state_->sync = sync;
    state_->clock = std::move(clock);
}

// A call already made still gets its run: the pending firing keeps the state alive.
Throttler::~Throttler() = default;

void Throttler::throttle(std::function<void()> block) {
    std::lock_guard lock(state_->mutex);
    state_->latest = std::move(block);
    if (state_->pending) return;
    state_->pending = true;
    state_->clock->schedule(state_->interval, [state = state_] { state->run(); });
}

}  // namespace fundix
