#include "fundix/DispatchQueue.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "fundix/Assert.h"
#include "fundix/Error.h"
#include "fundix/Log.h"
#include "fundix/WorkerPool.h"

namespace fundix {
namespace {

thread_local DispatchQueue* tlsCurrent = nullptr;

std::atomic<std::thread::id>& mainThreadId() {
    static std::atomic<std::thread::id> id{std::this_thread::get_id()};
    return id;
}
// The thread that loads the library is the main thread unless the host names another one.
[[maybe_unused]] const bool mainThreadRecorded = (mainThreadId(), true);

// A block that throws must not take a worker thread (or the host's main loop) down with it.
void runGuarded(DispatchQueue* queue, const std::function<void()>& block) {
    try {
        block();
    } catch (...) {
        log(Error::current(), "uncaught failure in a block on " + queue->label());
    }
}

struct CurrentScope {
    explicit CurrentScope(DispatchQueue* queue) : saved(tlsCurrent) { tlsCurrent = queue; }
    ~CurrentScope() { tlsCurrent = saved; }
    DispatchQueue* saved;
};

struct MainContext {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
};
MainContext& mainContext() {
    static auto* main = new MainContext();  // never destroyed: blocks may be posted during exit
    return *main;
}

// The threads of each pool: twice the processors, at least 8 (a block may wait for another's).
std::size_t poolThreads() { return std::max<std::size_t>(8, 2 * std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

struct QueueAccess {
    static void post(DispatchQueue& queue, std::function<void()> block) { queue.post(std::move(block)); }
};

asio::thread_pool& WorkerPool::pool() {
    static auto* pool = new asio::thread_pool(poolThreads());
    return *pool;
}

void WorkerPool::post(std::function<void()> block) { asio::post(pool(), std::move(block)); }

namespace {

// Background work yields to the rest: its threads run this much below the process's priority.
constexpr int backgroundNiceIncrement = 10;
constexpr int lowestPriorityNice = 19;

// The process's scheduling priority (its nice value) when the library was loaded.
int processNice() {
    static const int nice = [] {
        errno = 0;
        int n = ::getpriority(PRIO_PROCESS, 0);
        return errno == 0 ? n : 0;
    }();
    return nice;
}
[[maybe_unused]] const bool processNiceRecorded = (processNice(), true);

// The threads of the serial queues, apart from the shared pool. A serial queue carries the store's
// notifications and the hand-overs between the program's parts: behind the shared pool's line of bulk
// work (thousands of document steps at once) each of them waited for the whole line ahead of it.
// As large as the shared pool: a serial queue's block may wait for another's, as it could there.
asio::thread_pool& serialPool() {
    static auto* pool = new asio::thread_pool(poolThreads());
    return *pool;
}

// The threads of background queues, apart from the shared pool: a thread's priority can be lowered
// but never raised again without privileges, so the threads that run background work run nothing else.
asio::thread_pool& backgroundPool() {
    static auto* pool = [] {
        // The other pools first: threads inherit the priority of the thread that makes them.
        WorkerPool::pool();
        serialPool();
        return new asio::thread_pool(poolThreads());
    }();
    return *pool;
}

}  // namespace

bool DispatchQueue::currentThreadAtProcessPriority() {
    errno = 0;
    const int thread = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    return errno == 0 && thread == processNice();
}

namespace {

// Lowers the calling background thread's priority, once.
void runInBackground() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    const int target = std::min(lowestPriorityNice, processNice() + backgroundNiceIncrement);
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && current >= target) return;
    if (::setpriority(PRIO_PROCESS, thread, target) != 0)
        log(LogLevel::error, std::string("cannot lower the priority of a background thread: ") + std::strerror(errno));
}

class SerialQueue final : public DispatchQueue {
public:
    SerialQueue(std::string label, QualityOfService qos)
        : DispatchQueue(Kind::serial, std::move(label), qos),
          strand_(asio::make_strand(qos == QualityOfService::background ? backgroundPool() : serialPool())) {}

private:
    void post(std::function<void()> block) override {
        asio::post(strand_, [self = shared_from_this(), block = std::move(block)] {
            if (self->qualityOfService() == QualityOfService::background) runInBackground();
            CurrentScope scope(self.get());
            runGuarded(self.get(), block);
        });
    }
    asio::strand<asio::thread_pool::executor_type> strand_;
};

class ConcurrentQueue final : public DispatchQueue {
public:
    ConcurrentQueue() : DispatchQueue(Kind::concurrent, "fundix.concurrent") {}

private:
    void post(std::function<void()> block) override {
        asio::post(WorkerPool::pool(), [this, block = std::move(block)] {
            CurrentScope scope(this);
            runGuarded(this, block);
        });
    }
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue(Kind::main, "fundix.main") {}

private:
    void post(std::function<void()> block) override {
        asio::post(mainContext().context, [this, block = std::move(block)] {
            CurrentScope scope(this);
            runGuarded(this, block);
        });
    }
};

}  // namespace

DispatchQueue::DispatchQueue(Kind kind, std::string label, QualityOfService qos) : kind_(kind), label_(std::move(label)), qos_(qos) {}
DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label, QualityOfService qos) {
    return std::make_shared<SerialQueue>(std::move(label), qos);
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<ConcurrentQueue>());
    return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainQueue>());
    return *queue;
}

bool DispatchQueue::isCurrent() const {
    if (kind_ == Kind::main) return MainExecutor::isMainThread();
    return tlsCurrent == this;
}

DispatchQueue* DispatchQueue::current() { return tlsCurrent; }

void DispatchQueue::async(std::function<void()> block) { post(std::move(block)); }

void DispatchQueue::asyncAfter(Duration delay, std::function<void()> block) {
    if (delay <= Duration::zero()) return post(std::move(block));
    auto timer = std::make_shared<asio::steady_timer>(WorkerPool::pool(), delay);
    timer->async_wait([timer, self = shared_from_this(), block = std::move(block)](const std::error_code&) mutable {
        self->post(std::move(block));
    });
}

void DispatchQueue::nowOrAsync(std::function<void()> block) {
    if (isCurrent()) return block();
    post(std::move(block));
}

void DispatchQueue::syncErased(FunctionRef<void()> run) {
    if (isCurrent()) {
        FUNDIX_ASSERT(false, "sync on the queue that is running the caller: " + label_);
        return run();
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    post([&] {
        run();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
}

// MARK: - Main executor

namespace {
std::size_t pumpReady() {
    auto& ctx = mainContext().context;
    std::size_t total = 0;
    for (;;) {
        if (ctx.stopped()) ctx.restart();
        std::size_t n = ctx.poll();
        total += n;
        if (n == 0) return total;
    }
}
}  // namespace

std::size_t MainExecutor::runUntilIdle() {
    FUNDIX_ASSERT(isMainThread(), "the main queue is pumped from another thread than the main thread");
    return pumpReady();
}

std::size_t MainExecutor::runFor(Duration duration) {
    FUNDIX_ASSERT(isMainThread(), "the main queue is pumped from another thread than the main thread");
    auto& ctx = mainContext().context;
    if (ctx.stopped()) ctx.restart();
    return ctx.run_for(duration);
}

bool MainExecutor::runUntil(FunctionRef<bool()> done, Duration timeout) {
    FUNDIX_ASSERT(isMainThread(), "the main queue is pumped from another thread than the main thread");
    auto& ctx = mainContext().context;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pumpReady();
        if (done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        if (ctx.stopped()) ctx.restart();
        ctx.run_one_for(std::min<Duration>(deadline - now, std::chrono::milliseconds(5)));
    }
}

bool MainExecutor::isMainThread() { return mainThreadId().load() == std::this_thread::get_id(); }

void MainExecutor::adoptCurrentThread() { mainThreadId().store(std::this_thread::get_id()); }

}  // namespace fundix
