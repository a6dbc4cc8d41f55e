/*
 * Runs a callback on a queue after a delay, once or repeatedly. Scheduling and invalidating both
 * raise a generation number under the mutex, and a firing carries the number it was armed with, so
 * one that has been replaced is recognised and dropped. That check is made when the clock fires
 * and again on the queue, just before the callback runs.
 */
#include "fundix/DispatchTimer.h"

#include <mutex>

namespace fundix {

struct DispatchTimer::State : std::enable_shared_from_this<State> {
    std::shared_ptr<Clock> clock;
    mutable std::mutex mutex;
    std::uint64_t generation = 0;
    bool scheduled = false;
    std::shared_ptr<ScheduledFire> pending;
    DispatchQueuePtr queue;
    std::optional<Duration> repeating;
    std::function<void()> callback;

    // Called with the mutex held, so the clock must not run the closure before schedule() returns:
    // fired() takes the same mutex. The weak reference keeps a pending firing from prolonging the
    // life of the state.
    void arm(Duration after, std::uint64_t gen) {
        pending = clock->schedule(after, [weak = weak_from_this(), gen] {
            if (auto self = weak.lock()) self->fired(gen);
        });
    }

    void fired(std::uint64_t gen) {
        DispatchQueuePtr target;
        std::function<void()> block;
        {
            std::lock_guard lock(mutex);
            if (gen != generation) return;
            target = queue;
            block = callback;
            if (repeating) {
                // Armed again before the callback is handed over, so the interval counts from this
                // firing and not from the callback's end.
                arm(*repeating, gen);
            } else {
                scheduled = false;
                pending.reset();
            }
        }
        // Checked again on the queue: a rescheduling after this firing was handed over replaces it.
        target->async([weak = weak_from_this(), gen, block = std::move(block)] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard lock(self->mutex);
                if (gen != self->generation) return;
            }
            // Runs with the mutex released, so the callback may itself reschedule or invalidate
            // the timer.
            block();
        });
    }

    // Needs the mutex. The new generation stops a firing that is already under way, which cancel()
    // may be too late for.
    void dropPending() {
        ++generation;
        scheduled = false;
        if (pending) pending->cancel();
        pending.reset();
    }
};

DispatchTimer::DispatchTimer(std::shared_ptr<Clock> clock) : state_(std::make_shared<State>()) {
    state_->clock = std::move(clock);
}

DispatchTimer::~DispatchTimer() { invalidate(); }

void DispatchTimer::schedule(DispatchQueuePtr on, Duration after, std::optional<Duration> repeating,
                             std::function<void()> callback) {
    std::lock_guard lock(state_->mutex);
    state_->dropPending();
    state_->queue = std::move(on);
    state_->repeating = repeating;
    state_->callback = std::move(callback);
    state_->scheduled = true;
    state_->arm(after, state_->generation);
}

void DispatchTimer::invalidate() {
    std::lock_guard lock(state_->mutex);
    state_->dropPending();
}

bool DispatchTimer::isScheduled() const {
    std::lock_guard lock(state_->mutex);
    return state_->scheduled;
}

}  // namespace fundix
