#pragma once
// A one-shot or repeating timer that runs its callback on a queue. Scheduling again replaces the
// pending callback; invalidation drops it.
#include <functional>
#include <memory>
#include <optional>

#include "fundix/Clock.h"
#include "fundix/DispatchQueue.h"

namespace fundix {

class DispatchTimer {
public:
    explicit DispatchTimer(std::shared_ptr<Clock> clock = Clock::system());
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    void schedule(DispatchQueuePtr on, Duration after, std::optional<Duration> repeating,
                  std::function<void()> callback);
    void invalidate();
    bool isScheduled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace fundix
