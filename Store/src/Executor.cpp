/*
 * Runs blocks in order on a queue with its own worker thread, or on the main thread. Each serial
 * queue starts its worker at the first `async`. The main queue and the main run loop share one
 * list, whose blocks wait until `runMainPending` is called. Blocks run with no queue lock held, so
 * they may post further ones.
 */
#include "store/Executor.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace store {

namespace {

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label) : label_(std::move(label)) {}
    ~SerialQueue() override {
        {
            // Set under the mutex so that the worker can't miss it between testing its condition
            // and going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) {
            if (worker_.get_id() == std::this_thread::get_id())
                worker_.detach();
            else
                worker_.join();
        }
    }
    const std::string& label() const override { return label_; }
    void async(std::function<void()> block) override {
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
            // Started while the mutex is held, so `worker_` is assigned before the new thread can
            // take its first block, and concurrent callers start only one.
            if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }
    void sync(std::function<void()> block) override {
        // Waiting here on the worker itself would never end, as the block could not start. Before
        // the first `async` the stored id matches no running thread, so the block is queued.
        if (std::this_thread::get_id() == workerId()) return block();
        std::promise<void> done;
        async([&] {
            block();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    std::thread::id workerId() {
        std::lock_guard lock(mutex_);
        return worker_.get_id();
    }
    void run() {
        for (;;) {
            std::function<void()> block;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !blocks_.empty(); });
                // Tested on the list rather than on `stopping_`: blocks still queued at shutdown
                // are run before the worker ends.
                if (blocks_.empty()) return;
                block = std::move(blocks_.front());
                blocks_.pop_front();
            }
            block();
        }
    }
    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    bool stopping_ = false;
    std::thread worker_;
};

struct MainExecutor {
    std::mutex mutex;
    std::deque<std::function<void()>> blocks;
    std::thread::id mainThread = std::this_thread::get_id();

    void post(std::function<void()> block) {
        std::lock_guard lock(mutex);
        blocks.push_back(std::move(block));
    }
};
// A function-local static is built on first use, so the list also works for other static
// initialisers, whatever their order.
MainExecutor& mainExecutor() {
    static MainExecutor e;
    return e;
}
// Taken while the library is loaded, on the loading (main) thread.
[[maybe_unused]] const bool mainThreadNoted = (mainExecutor(), true);

class MainQueue final : public DispatchQueue {
public:
    const std::string& label() const override { return label_; }
    void async(std::function<void()> block) override { mainExecutor().post(std::move(block)); }
    // From another thread this waits until `runMainPending` reaches the block, so the main thread
    // must not be waiting for the caller meanwhile.
    void sync(std::function<void()> block) override {
        if (isMainThread()) return block();
        std::promise<void> done;
        async([&] {
            block();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    std::string label_ = "main";
};

class MainRunLoop final : public RunLoop {
public:
    // The first argument is ignored: the block runs in its turn among those of the main queue.
    void perform(std::vector<std::string>, std::function<void()> block) override { mainExecutor().post(std::move(block)); }
};

}  // namespace

std::shared_ptr<DispatchQueue> makeSerialQueue(std::string label) { return std::make_shared<SerialQueue>(std::move(label)); }

const std::shared_ptr<DispatchQueue>& mainQueue() {
    static const std::shared_ptr<DispatchQueue> q = std::make_shared<MainQueue>();
    return q;
}

const std::shared_ptr<RunLoop>& mainRunLoop() {
    static const std::shared_ptr<RunLoop> r = std::make_shared<MainRunLoop>();
    return r;
}

bool isMainThread() {
    auto& e = mainExecutor();
    std::lock_guard lock(e.mutex);
    return e.mainThread == std::this_thread::get_id();
}

// Moves the main role to the calling thread, which changes where `MainQueue::sync` runs a block in
// place.
void setMainThread() {
    auto& e = mainExecutor();
    std::lock_guard lock(e.mutex);
    e.mainThread = std::this_thread::get_id();
}

// The list is read anew after each block, so blocks posted meanwhile run too: two queued blocks,
// the first of which posts a third, give 3. A block that always posts another keeps this from
// returning.
std::size_t runMainPending() {
    auto& e = mainExecutor();
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(e.mutex);
            if (e.blocks.empty()) return ran;
            block = std::move(e.blocks.front());
            e.blocks.pop_front();
        }
        block();
        ++ran;
    }
}

}  // namespace store
