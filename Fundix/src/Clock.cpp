/*
 * Offers two clocks behind one interface: one fires callbacks from steady timers on the shared
 * worker pool, the other queues them by due time until advance moves its time by hand. Both return
 * a handle whose cancel sets a flag that is checked just before the callback would run.
 */
#include "fundix/Clock.h"

#include <atomic>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "fundix/WorkerPool.h"

namespace fundix {
namespace {

// Each timer lives on a strand of its own, so a cancel from any thread never races its wait.
class SystemFire final : public ScheduledFire {
public:
    explicit SystemFire(Duration after) : timer(asio::make_strand(WorkerPool::pool()), after) {}
    void cancel() override {
        // Set at once, because the posted cancel may arrive after the wait has completed without
        // an error; the flag still stops the callback then.
        cancelled.store(true);
        asio::post(timer.get_executor(), [keep = keepAlive.lock()] {
            if (keep) keep->timer.cancel();
        });
    }
    asio::steady_timer timer;
    std::atomic<bool> cancelled{false};
    std::weak_ptr<SystemFire> keepAlive;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::shared_ptr<ScheduledFire> schedule(Duration after, std::function<void()> fire) override {
        auto handle = std::make_shared<SystemFire>(after);
        handle->keepAlive = handle;
        // The handler holds the handle, so the timer survives a caller that drops the returned
        // pointer.
        handle->timer.async_wait([handle, fire = std::move(fire)](const std::error_code& ec) {
            if (!ec && !handle->cancelled.load()) fire();
        });
        return handle;
    }
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
    // Never freed, so threads still running at process exit can use the clock.
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

struct ManualClock::Entry final : ScheduledFire {
    std::function<void()> fire;
    std::atomic<bool> cancelled{false};
    void cancel() override { cancelled.store(true); }
};

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::shared_ptr<ScheduledFire> ManualClock::schedule(Duration after, std::function<void()> fire) {
    auto entry = std::make_shared<Entry>();
    entry->fire = std::move(fire);
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero, and the sequence number keeps entries due at the same time
    // in scheduling order.
    pending_.emplace(std::make_pair(now_ + std::max(after, Duration::zero()), nextSeq_++), entry);
    return entry;
}

void ManualClock::advance(Duration by) {
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    for (;;) {
        std::shared_ptr<Entry> due;
        {
            std::lock_guard lock(mutex_);
            auto it = pending_.begin();
            if (it == pending_.end() || it->first.first > target) {
                now_ = target;
                return;
            }
            now_ = it->first.first;
            due = it->second;
            pending_.erase(it);
        }
        // Runs without the lock, so a callback may use this clock. From time 0, advance(10) runs a
        // callback due at 4, and one it schedules 3 later fires at 7 in the same call.
        if (!due->cancelled.load()) due->fire();
    }
}

std::size_t ManualClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, entry] : pending_) n += entry->cancelled.load() ? 0 : 1;
    return n;
}

}  // namespace fundix
