#pragma once
// Time as the timers and the throttler see it: the system's steady clock, or a manual clock that
// tests advance by hand.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "fundix/DispatchQueue.h"

namespace fundix {

// A scheduled firing that can still be called off.
class ScheduledFire {
public:
    virtual ~ScheduledFire() = default;
    virtual void cancel() = 0;
};

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Calls `fire` once `after` has passed (the system clock calls it on a worker thread).
    virtual std::shared_ptr<ScheduledFire> schedule(Duration after, std::function<void()> fire) = 0;
    static std::shared_ptr<Clock> system();
};

// A clock that stands still until `advance` is called; due firings run on the advancing thread, in
// time order (equal times in scheduling order).
class ManualClock final : public Clock, public std::enable_shared_from_this<ManualClock> {
public:
    TimePoint now() const override;
    std::shared_ptr<ScheduledFire> schedule(Duration after, std::function<void()> fire) override;
    void advance(Duration by);
    std::size_t pendingCount() const;

private:
    struct Entry;
    mutable std::mutex mutex_;
    TimePoint now_{};
    std::uint64_t nextSeq_ = 0;
    std::map<std::pair<TimePoint, std::uint64_t>, std::shared_ptr<Entry>> pending_;
};

}  // namespace fundix
