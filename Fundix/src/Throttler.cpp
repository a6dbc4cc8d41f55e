#include "fundix/Throttler.h"

#include <mutex>

namespace fundix {

namespace {

// What a scheduled firing needs. It holds no clock: the clock holds the firing until it is due, and
// a firing that held its clock would keep a clock that never fires it (a manual one that is not
// advanced again) alive with itself.
struct Firing {
    DispatchQueuePtr queue;
    bool sync = false;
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

}  // namespace

struct Throttler::State {
    Duration interval;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<Firing> firing = std::make_shared<Firing>();
};

Throttler::Throttler(Duration interval, DispatchQueuePtr queue, bool sync, std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>()) {
    state_->interval = interval;
    state_->clock = std::move(clock);
    state_->firing->queue = std::move(queue);
    state_->firing->sync = sync;
}

// A call already made still gets its run: the pending firing keeps what it runs alive.
Throttler::~Throttler() = default;

void Throttler::throttle(std::function<void()> block) {
    auto& firing = *state_->firing;
    std::lock_guard lock(firing.mutex);
    firing.latest = std::move(block);
    if (firing.pending) return;
    firing.pending = true;
    state_->clock->schedule(state_->interval, [firing = state_->firing] { firing->run(); });
}

}  // namespace fundix
