#pragma once
// Runs the blocks handed to it on a queue, not more often than once per interval: every call is
// followed, within the interval, by exactly one run (of the latest block), and the calls of one
// interval share that run.
#include <functional>
#include <memory>

#include "fundix/Clock.h"
#include "fundix/DispatchQueue.h"

namespace fundix {

class Throttler {
public:
    // `sync`: the run waits on the queue for the block (the timer's thread is held), rather than
    // only submitting it.
    Throttler(Duration interval, DispatchQueuePtr queue, bool sync, std::shared_ptr<Clock> clock = Clock::system());
    ~Throttler();
    Throttler(const Throttler&) = delete;
    Throttler& operator=(const Throttler&) = delete;

    void throttle(std::function<void()> block);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace fundix
