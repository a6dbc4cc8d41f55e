#include "fundix/ConcurrentPerform.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "fundix/DispatchQueue.h"

namespace fundix {

namespace {

// What the calling thread and its helpers share. A helper that starts after every chunk was taken
// finds nothing to do; the state outlives the call for such late helpers.
struct Chunks {
    Chunks(std::size_t count, std::size_t chunk, FunctionRef<void(std::size_t)> step) : count(count), chunk(chunk), step(step) {}
    const std::size_t count;
    const std::size_t chunk;
    FunctionRef<void(std::size_t)> step;  // valid while the call runs; read only for a taken chunk
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = 0;  // helpers between their start and their end

    // Runs chunks until none is left.
    void work() {
        for (;;) {
            std::size_t from = next.fetch_add(chunk);
            if (from >= count) return;
            for (std::size_t i = from, end = std::min(count, from + chunk); i < end; ++i) step(i);
        }
    }
    // A helper counts itself as running before it takes a chunk: once the caller has seen every
    // chunk taken and no helper running, a helper that comes later finds nothing to take and never
    // calls `step`, whose target is gone by then.
    void help() {
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        work();
        std::lock_guard lock(mutex);
        if (--running == 0) done.notify_all();
    }
};

}  // namespace

void concurrentPerform(std::size_t count, std::size_t chunk, std::size_t helpers, FunctionRef<void(std::size_t)> step) {
    chunk = std::max<std::size_t>(chunk, 1);
    const std::size_t chunks = (count + chunk - 1) / chunk;
    helpers = std::min(helpers, chunks > 0 ? chunks - 1 : 0);
    if (helpers == 0) {
        for (std::size_t i = 0; i < count; ++i) step(i);
        return;
    }
    auto shared = std::make_shared<Chunks>(count, chunk, step);
    auto pool = DispatchQueue::concurrent();
    for (std::size_t h = 0; h < helpers; ++h) pool->async([shared] { shared->help(); });
    shared->work();
    // Every chunk is taken: what is left is the chunks helpers are running.
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->running == 0; });
}

}  // namespace fundix
