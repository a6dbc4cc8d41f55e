/*
 * Runs handlers after a delay, either in real time on a thread of its own or on a manual clock
 * that moves only when told to. Both sources keep their entries sorted by due time and remove an
 * entry before running it. A handler is claimed under its timer's own mutex but runs with no lock
 * held, so it may schedule or cancel timers itself.
 */
#include "tesseloverlay/TimerSource.h"

#include <atomic>

namespace tesseloverlay {

namespace {

// A timer's handler and whether it may still run; cancelling waits for a running handler only
// when called from another thread.
struct TimerState final : Timer {
    std::mutex mutex;
    std::function<void()> handler;
    // Set by cancel() and also by take(), so it means that the handler is no longer available,
    // whichever came first.
    bool cancelled = false;

    void cancel() override {
        std::lock_guard lock(mutex);
        cancelled = true;
        // Frees what the handler captured now, although the entry itself stays queued until its
        // due time.
        handler = nullptr;
    }
    // Gives the handler to one caller at most; after a cancel or an earlier take the result is
    // empty and tests false. The caller runs it after the mutex is released, so a later cancel()
    // neither stops it nor waits for it.
    std::function<void()> take() {
        std::lock_guard lock(mutex);
        if (cancelled) return nullptr;
        cancelled = true;
        return std::move(handler);
    }
};

}  // namespace

struct ThreadTimerSource::Entry {
    std::shared_ptr<TimerState> state;
};
struct ManualTimerSource::Entry {
    std::shared_ptr<TimerState> state;
};

// The new thread uses the mutex, the queue and the stop flag at once, so thread_ has to be
// declared after them.
ThreadTimerSource::ThreadTimerSource() : thread_([this] { run(); }) {}

ThreadTimerSource::~ThreadTimerSource() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so that the thread can't miss it between checking the flag and
        // starting to wait. Timers not yet due are dropped unrun; a running handler is waited for
        // by the join.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::shared_ptr<TimerSource> ThreadTimerSource::shared() {
    // Never destroyed: a timer may still be due while static objects go away at exit.
    static auto* source = new std::shared_ptr<TimerSource>(std::make_shared<ThreadTimerSource>());
    return *source;
}

std::shared_ptr<Timer> ThreadTimerSource::schedule(double seconds, std::function<void()> handler) {
    auto state = std::make_shared<TimerState>();
    state->handler = std::move(handler);
    auto when = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    {
        std::lock_guard lock(mutex_);
        due_.emplace(when, std::make_shared<Entry>(Entry{state}));
    }
    changed_.notify_all();
    return state;
}

void ThreadTimerSource::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (due_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto first = due_.begin();
        if (first->first > std::chrono::steady_clock::now()) {
            // A new timer may be due sooner, so after any wake-up the loop starts over and looks
            // at the first entry again.
            changed_.wait_until(lock, first->first);
            continue;
        }
        auto entry = first->second;
        due_.erase(first);
        // Handlers run one at a time on this thread, so a slow one delays those due after it.
        lock.unlock();
        if (auto handler = entry->state->take()) handler();
        lock.lock();
    }
}

std::shared_ptr<Timer> ManualTimerSource::schedule(double seconds, std::function<void()> handler) {
    auto state = std::make_shared<TimerState>();
    state->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    due_.emplace(now_ + seconds, std::make_shared<Entry>(Entry{state}));
    return state;
}

// Runs due handlers in time order up to a fixed end. From 0, advance(10) runs a timer due at 3; if
// that handler schedules another in 4 seconds, it is due at 7 and runs in the same call.
void ManualTimerSource::advance(double seconds) {
    double end;
    {
        std::lock_guard lock(mutex_);
        end = now_ + seconds;
    }
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(mutex_);
            auto first = due_.begin();
            if (first == due_.end() || first->first > end) {
                now_ = end;
                return;
            }
            // The clock stands at the timer's due time while its handler runs; max keeps it from
            // going back when a timer was scheduled with a negative delay.
            now_ = std::max(now_, first->first);
            entry = first->second;
            due_.erase(first);
        }
        if (auto handler = entry->state->take()) handler();
    }
}

double ManualTimerSource::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualTimerSource::pending() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [when, entry] : due_) {
        std::lock_guard stateLock(entry->state->mutex);
        // Cancelled entries remain queued until their time comes, so the queue's size would count
        // too many.
        if (!entry->state->cancelled) ++n;
    }
    return n;
}

}  // namespace tesseloverlay
