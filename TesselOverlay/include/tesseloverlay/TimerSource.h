#pragma once
// One-shot timers for the heartbeat. A seam, so tests drive a manual clock and never sleep.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tesseloverlay {

class Timer {
public:
    virtual ~Timer() = default;
    // The handler does not start after this returns (one already running finishes).
    virtual void cancel() = 0;
};

class TimerSource {
public:
    virtual ~TimerSource() = default;
    // Runs `handler` once, `seconds` from now, on the source's own thread.
    virtual std::shared_ptr<Timer> schedule(double seconds, std::function<void()> handler) = 0;
};

// Real time: one thread that fires every timer of the source.
class ThreadTimerSource final : public TimerSource {
public:
    ThreadTimerSource();
    ~ThreadTimerSource() override;
    std::shared_ptr<Timer> schedule(double seconds, std::function<void()> handler) override;

    // The process-wide source the clients use unless given another; it lives until the process ends.
    static std::shared_ptr<TimerSource> shared();

private:
    struct Entry;
    void run();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<Entry>> due_;
    bool stopping_ = false;
    std::thread thread_;
};

// A clock that moves only when told: `advance` fires the due timers in time order on the caller's
// thread, including timers that handlers schedule within the advanced span.
class ManualTimerSource final : public TimerSource {
public:
    std::shared_ptr<Timer> schedule(double seconds, std::function<void()> handler) override;
    void advance(double seconds);
    double now() const;
    std::size_t pending() const;  // timers scheduled and not yet fired or cancelled

private:
    struct Entry;
    mutable std::mutex mutex_;
    double now_ = 0;
    std::multimap<double, std::shared_ptr<Entry>> due_;
};

}  // namespace tesseloverlay
