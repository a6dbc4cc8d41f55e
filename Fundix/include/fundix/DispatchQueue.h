#pragma once
// Executors: serial queues with a label, the shared concurrent pool and the main queue that the host
// pumps. Every queue knows whether the current thread is running one of its blocks.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "fundix/FunctionRef.h"

namespace fundix {

using Duration = std::chrono::steady_clock::duration;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { serial, concurrent, main };
    // How urgent a queue's work is. Background work runs on threads of their own whose scheduling
    // priority is lowered (nice 10 above the process's), so it yields to everything else.
    enum class QualityOfService { unspecified, background };

    // A serial queue: blocks run one at a time, in submission order, on the serial queues' own
    // threads, never behind the shared pool's work (background: on the background threads).
    static std::shared_ptr<DispatchQueue> serial(std::string label, QualityOfService qos = QualityOfService::unspecified);
    // The process's shared concurrent queue (the worker pool).
    static std::shared_ptr<DispatchQueue> concurrent();
    // The main queue: runs only while the host (or a test) pumps it; see `MainExecutor`.
    static std::shared_ptr<DispatchQueue> main();

    virtual ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    QualityOfService qualityOfService() const { return qos_; }
    // True while the current thread runs a block of this queue (the main queue: on the main thread).
    bool isCurrent() const;
    // The queue whose block the current thread is running, if any.
    static DispatchQueue* current();
    // Whether the calling thread runs at the process's priority: not a background thread, nor one
    // that background work made (which took its lowered priority).
    static bool currentThreadAtProcessPriority();

    void async(std::function<void()> block);
    void asyncAfter(Duration delay, std::function<void()> block);

    // Runs the block on this queue and waits for it; a failure is passed on to the caller.
    template <class F>
    auto sync(F&& f) -> std::invoke_result_t<F&> {
        return callWith(f, [this](FunctionRef<void()> run) { syncErased(run); });
    }
    // At once when the caller already runs on this queue, otherwise like `sync`.
    template <class F>
    auto nowOrSync(F&& f) -> std::invoke_result_t<F&> {
        if (isCurrent()) return f();
        return sync(std::forward<F>(f));
    }
    // At once when the caller already runs on this queue, otherwise submitted asynchronously.
    void nowOrAsync(std::function<void()> block);

protected:
    DispatchQueue(Kind kind, std::string label, QualityOfService qos = QualityOfService::unspecified);

private:
    friend struct QueueAccess;
    virtual void post(std::function<void()> block) = 0;
    void syncErased(FunctionRef<void()> run);

    template <class F, class Sync>
    static auto callWith(F& f, Sync&& doSync) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        std::exception_ptr failure;
        if constexpr (std::is_void_v<R>) {
            doSync([&] {
                try {
                    f();
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure) std::rethrow_exception(failure);
        } else {
            std::optional<R> out;
            doSync([&] {
                try {
                    out.emplace(f());
                } catch (...) {
                    failure = std::current_exception();
                }
            });
            if (failure) std::rethrow_exception(failure);
            return std::move(*out);
        }
    }

    Kind kind_;
    std::string label_;
    QualityOfService qos_;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

// The main executor: nothing runs on the main queue until the host pumps it. Pumping is meant for
// the main thread (the thread that loaded the library, or the one named by `adoptCurrentThread`).
struct MainExecutor {
    // Runs every ready block, including those the blocks submit, until none is left. Returns the
    // number of blocks run.
    static std::size_t runUntilIdle();
    // Runs blocks as they arrive for the given time.
    static std::size_t runFor(Duration duration);
    // Runs blocks until `done()` holds or the time is up; true when `done()` held.
    static bool runUntil(FunctionRef<bool()> done, Duration timeout);
    static bool isMainThread();
    // Makes the calling thread the main thread (hosts that start the library elsewhere).
    static void adoptCurrentThread();
};

}  // namespace fundix
