#pragma once
// The untyped core of every result operation: its state machine, conditions, observers, queue and
// completion handlers. The typed layer (`ResultOperation<T>`) only keeps the value.
//
// Life of an operation: created (not started) -> added to a queue -> its dependencies run -> its
// conditions are evaluated -> its exclusivity locks are granted -> a queue slot is free -> `execute()`
// -> it finishes exactly once, with a value or an error. Waiting at any stage holds no thread.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/DispatchQueue.h"
#include "fundix/Error.h"
#include "fundix/FunctionRef.h"
#include "fundix/Log.h"
#include "fundix/OperationProgress.h"

namespace fundix {

class ResultOperationQueue;
class OperationCondition;
class OperationObserver;
class DelayedCancellation;
struct OperationPipeline;

// The order in which a limited queue starts the operations waiting for a place (larger first).
enum class QueuePriority : int { veryLow = -8, low = -4, normal = 0, high = 8, veryHigh = 12 };

class ResultOperationBase : public std::enable_shared_from_this<ResultOperationBase> {
public:
    enum class State { created, pending, executing, finished };

    explicit ResultOperationBase(std::shared_ptr<LoggerProtocol> logger = nullptr,
                                 std::shared_ptr<OperationProgress> progress = nullptr);
    // A fresh, unstarted operation with the same description, logger, conditions and observers: the
    // base of replicas.
    ResultOperationBase(const ResultOperationBase& other);
    ResultOperationBase& operator=(const ResultOperationBase&) = delete;
    virtual ~ResultOperationBase();

    // MARK: Identity and logging
    std::string descr;
    std::shared_ptr<LoggerProtocol> logger;
    std::string address() const;
    // A short description for log lines: "<descr>@<address>".
    virtual std::string dd() const;
    bool logsResult() const { return logsResult_; }
    void setLogsResult(bool logs) { logsResult_ = logs; }
    template <class MessageFn>
        requires std::is_invocable_r_v<std::string, MessageFn&>
    void log(LogLevel level, MessageFn&& message) const {
        if (logger && logger->isEnabled(level)) logger->write(level, dd() + " " + message());
    }
    void log(LogLevel level, std::string_view message) const;
    // Logs an error on the operation's logger, or the default one when it has none.
    void log(const Error& error, std::string_view message = {}) const;

    // MARK: State
    State state() const { return state_.load(std::memory_order_acquire); }
    bool isStarted() const { return state() != State::created; }
    bool isExecuting() const { return state() == State::executing; }
    bool isFinished() const { return state() == State::finished; }
    // True once `cancel()` was called, even while the work notices it only later.
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // The failure of a finished operation.
    std::optional<Error> error() const;
    bool succeeded() const { return isFinished() && !error(); }
    // Blocks the caller until the operation finished and its completion handlers ran; false on
    // timeout. For hosts and tests.
    bool waitUntilFinished(Duration timeout) const;

    // The completed fraction; made on first use.
    std::shared_ptr<OperationProgress> progress() const;

    // MARK: Conditions and observers (before the operation starts)
    void addCondition(std::shared_ptr<OperationCondition> condition);
    std::vector<std::shared_ptr<OperationCondition>> operationConditions() const;
    // Conditions a subclass adds to those given with `addCondition`, asked when the operation starts.
    virtual std::vector<std::shared_ptr<OperationCondition>> conditions() const { return {}; }
    void addObserver(std::shared_ptr<OperationObserver> observer);

    // MARK: Running
    // Adds the operation to a queue (the shared default queue when none is given); an operation that
    // was already added or has finished is left alone.
    void enqueue(const std::shared_ptr<ResultOperationQueue>& queue = nullptr);
    std::shared_ptr<ResultOperationQueue> operationQueue() const;
    // The order among operations waiting for a place in a limited queue: a waiting operation of a
    // higher priority starts before those of lower ones, in the order they became ready within one
    // priority. Read when the operation becomes ready; replicas keep it.
    QueuePriority queuePriority() const { return queuePriority_.load(std::memory_order_relaxed); }
    void setQueuePriority(QueuePriority priority) { queuePriority_.store(priority, std::memory_order_relaxed); }
    // Whether the operation takes one of its queue's places while it runs. Operations that only wait
    // for others (chains, joins) do not, so a queue limited to one place cannot deadlock on them.
    virtual bool usesQueueSlot() const { return true; }
    // Gives back the operation's exclusivity locks before it finishes, once what they guard is over
    // (a tool run whose process has ended): what is left of its work is its own. Its finish then
    // gives back nothing more.
    void releaseLocks();
    // Whether the body only hands its work on and returns at once (it starts a process, say). Such an
    // operation, given its last lock because an earlier holder let go of it, starts on the thread that
    // let go rather than waiting for a thread of its queue: a place of a few is filled at once, never
    // behind a burst of other work on the pool.
    virtual bool startsWhereGranted() const { return false; }
    // Lets the operation run without its exclusivity locks, when what they guard has been done for it
    // elsewhere (another operation restored its document, say): waiting for them, it starts at once;
    // not yet started, it asks for none. False, and nothing changes, when it already holds them.
    bool waiveExclusivity();
    // Whether the operation runs, or will, without its exclusivity locks.
    bool runsWithoutExclusivity() const { return exclusivityWaived_.load(); }

    // Fails the operation with `RunError::cancelled()` unless it has finished, and cancels the step
    // it is waiting for.
    virtual void cancel();
    // Finishes the operation with an error, from any thread; ignored once it has finished.
    void reject(Error error);

    static std::shared_ptr<DelayedCancellation> delayedCancellation();
    void bindCancellation(const std::shared_ptr<DelayedCancellation>& cancellation);

    // Runs the block when the operation has finished: at once (on the caller's thread) when it
    // already has, otherwise on the thread that finishes it.
    void onFinished(std::function<void()> block);

protected:
    // Runs the operation's work. Override to start asynchronous work that ends with `resolve` or
    // `reject`; a failure thrown from here rejects the operation.
    virtual void execute() = 0;
    // Claims the single finish; false when the operation has already finished or is finishing.
    bool beginFinish();
    // Completes a claimed finish: stores the error, calls the finishing hooks, releases what the
    // operation held and runs the completion handlers.
    void endFinish(std::optional<Error> error);
    // The error being finished with, inside the finishing hooks.
    std::optional<Error> finishingError() const;
    // Called after `execute()` has returned (groups count their own work from here).
    virtual void executeReturned() {}
    // The body's work is over though `execute()` has not returned: a finish from here lets go of the
    // operation's locks and its place in the queue before the completion handlers run, as a finish
    // from work that ended on another thread does.
    void bodyReturned();
    virtual void willFinishErased() {}
    virtual void didFinishErased() {}
    // Whether cancelling this operation cancels the step it waits for.
    virtual bool cancelsSteps() const { return true; }

    // Runs `step` (on this operation's queue unless it was started elsewhere) and then calls `then`
    // with it, unless this operation finished meanwhile. Cancelling this operation cancels the step.
    // The step's progress counts into this one's with `weight`.
    void awaitStep(std::shared_ptr<ResultOperationBase> step, double weight,
                   std::function<void(const std::shared_ptr<ResultOperationBase>&)> then);
    // Runs several steps at once; `then` is called for each as it finishes.
    void awaitSteps(const std::vector<std::shared_ptr<ResultOperationBase>>& steps,
                    std::function<void(const std::shared_ptr<ResultOperationBase>&)> then);

private:
    void releaseHeld();
    friend struct OperationPipeline;
    friend class ResultOperationQueue;
    friend class ExclusivityController;

    mutable std::mutex mutex_;
    mutable std::condition_variable finishedCv_;
    std::atomic<State> state_{State::created};
    std::atomic<bool> finishing_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<QueuePriority> queuePriority_{QueuePriority::normal};
    bool holdsSlot_ = false;
    bool bodyRunning_ = false;  // execute() has not returned yet
    bool settled_ = false;  // the finish and its handlers are over
    std::atomic<bool> mayHoldLocks_{false};
    std::atomic<bool> exclusivityWaived_{false};  // set under the exclusivity controller's lock
    bool logsResult_ = true;
    std::optional<Error> error_;
    std::vector<std::function<void()>> completions_;
    std::vector<std::shared_ptr<OperationCondition>> conditions_;
    std::vector<std::shared_ptr<OperationObserver>> observers_;
    std::vector<std::weak_ptr<ResultOperationBase>> steps_;
    std::shared_ptr<ResultOperationQueue> queue_;
    mutable std::shared_ptr<OperationProgress> progress_;
};

using OperationPtr = std::shared_ptr<ResultOperationBase>;

// A failure that was never set: throws `RunError::requirementNotSet` naming the input.
template <class T>
T& requireSet(std::optional<T>& input, const char* name, const char* file, int line) {
    if (!input) throw RunError::requirementNotSet(name, file, line);
    return *input;
}
#define FUNDIX_REQUIRED(input) ::fundix::requireSet((input), #input, __FILE__, __LINE__)

}  // namespace fundix
