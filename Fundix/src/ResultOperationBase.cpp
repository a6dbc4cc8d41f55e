/*
 * Drives an operation from queueing to its end. enqueue passes it to the pipeline, which waits for
 * the dependencies of its conditions, evaluates the conditions, acquires exclusivity locks and
 * asks the queue to run the body, within its limit where the operation uses a slot. Finishing goes
 * through beginFinish, which one caller wins, and endFinish, which informs observers and handlers
 * and then wakes waiters. awaitStep makes another operation a step of this one and continues when
 * it has finished. CancelDeferral holds cancels back until the outermost section on the thread
 * ends.
 */
#include "fundix/ResultOperationBase.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "ExclusivityController.h"
#include "fundix/Assert.h"
#include "fundix/CancelDeferral.h"
#include "fundix/DelayedCancellation.h"
#include "fundix/OperationCondition.h"
#include "fundix/OperationBodies.h"
#include "fundix/OperationObserver.h"
#include "fundix/ResultOperationQueue.h"

namespace fundix {
namespace {

// Continuations run on the finishing thread; a long chain would nest one call per step, so past a
// depth they go to the pool instead.
thread_local int continuationDepth = 0;
constexpr int maxContinuationDepth = 24;
// Set while a chain's continuation runs: the one operation it queues is the chain's next step.
thread_local bool inStepContinuation = false;
// Set while an operation starts on the thread that granted it its lock.
thread_local bool startingWhereGranted = false;

// The operation bodies running in the process, and those of them on this thread. The count is kept
// without the lock; a body that returns takes it only while someone waits.
struct RunningBodies {
    std::atomic<std::size_t> count{0};
    std::atomic<int> waiters{0};
    std::mutex mutex;
    std::condition_variable returned;
};
RunningBodies& runningBodies() {
    static auto* bodies = new RunningBodies;  // never destroyed: a body may return during the exit
    return *bodies;
}
thread_local std::size_t bodiesOnThisThread = 0;

// Counts a body for as long as the object lives, both in the process and on this thread, so it
// must be destroyed on the thread that created it.
class BodyRunning {
public:
    BodyRunning() {
        runningBodies().count.fetch_add(1);
        ++bodiesOnThisThread;
    }
    ~BodyRunning() {
        --bodiesOnThisThread;
        RunningBodies& bodies = runningBodies();
        bodies.count.fetch_sub(1);
        // The count drops before waiters is read, while a waiting thread raises waiters before it
        // reads the count. So either the waiter sees the new count or this thread sees the waiter.
        // Taking the mutex keeps the notification from falling between the waiter's check and its
        // sleep.
        if (bodies.waiters.load() == 0) return;
        std::lock_guard lock(bodies.mutex);
        bodies.returned.notify_all();
    }
    BodyRunning(const BodyRunning&) = delete;
    BodyRunning& operator=(const BodyRunning&) = delete;
};

void runContinuation(std::function<void()> block) {
    if (continuationDepth >= maxContinuationDepth) {
        DispatchQueue::concurrent()->async(std::move(block));
        return;
    }
    // An exception would leave the depth raised on this thread, so the block has to catch its own,
    // as the one in awaitStep does around then.
    ++continuationDepth;
    block();
    --continuationDepth;
}

}  // namespace

// MARK: - Start pipeline

struct OperationPipeline {
    // Stages with nothing to do are skipped: without conditions the operation goes straight to the
    // queue, without dependencies straight to the evaluation.
    static void start(const OperationPtr& op) {
        std::vector<ConditionPtr> conditions = op->operationConditions();
        for (auto& c : op->conditions()) conditions.push_back(std::move(c));
        if (conditions.empty()) return schedule(op);

        std::vector<OperationPtr> dependencies;
        for (auto& c : conditions) {
            for (auto& d : c->getDependenciesLockingOperation(*op)) {
                if (d) dependencies.push_back(std::move(d));
            }
        }
        if (dependencies.empty()) return evaluate(op, std::move(conditions));
        // Set to the full number before the first dependency is queued, as one may finish at once.
        // With two dependencies the first to finish reads 2 and does nothing, and the second reads
        // 1 and evaluates.
        auto remaining = std::make_shared<std::atomic<std::size_t>>(dependencies.size());
        auto shared = std::make_shared<std::vector<ConditionPtr>>(std::move(conditions));
        for (auto& d : dependencies) {
            // Has no effect on a dependency that was started before; onFinished covers that case
            // too, since it runs the block directly when the operation has already finished.
            d->enqueue(op->operationQueue());
            d->onFinished([op, remaining, shared] {
                if (remaining->fetch_sub(1) == 1) evaluate(op, std::move(*shared));
            });
        }
    }

    static void evaluate(const OperationPtr& op, std::vector<ConditionPtr> conditions) {
        if (op->finishing_.load()) return;
        struct Pending {
            std::atomic<std::size_t> remaining;
            std::mutex mutex;
            std::optional<Error> failure;
            std::vector<ConditionPtr> conditions;
        };
        auto pending = std::make_shared<Pending>();
        // Covers all conditions before the first is asked, so that one answering immediately
        // cannot end the evaluation early.
        pending->remaining = conditions.size();
        pending->conditions = std::move(conditions);
        for (auto& c : pending->conditions) {
            auto done = [op, pending](OperationConditionResult result) {
                if (result.failure) {
                    std::lock_guard lock(pending->mutex);
                    // The first failure to arrive is kept, but the operation is rejected only
                    // after the remaining conditions have answered as well.
                    if (!pending->failure) pending->failure = std::move(result.failure);
                }
                if (pending->remaining.fetch_sub(1) != 1) return;
                if (pending->failure) return op->reject(*pending->failure);
                acquire(op, pending->conditions);
            };
            try {
                c->evaluate(*op, done);
            } catch (...) {
                // A throw counts as a failed answer. The counter expects one answer per condition,
                // so a condition must not throw after it has called done.
                done(OperationConditionResult::failed(Error::current()));
            }
        }
    }

    static void acquire(const OperationPtr& op, const std::vector<ConditionPtr>& conditions) {
        std::vector<ExclusivityLock> locks;
        for (auto& c : conditions) {
            for (auto& l : c->exclusivityLocks(*op)) locks.push_back(std::move(l));
        }
        if (locks.empty()) return schedule(op);
        // Set before the request, so that a finish from here on also goes to the controller, even
        // if the locks have not been granted yet.
        op->mayHoldLocks_.store(true);
        ExclusivityController::shared().acquire(op, std::move(locks), [op] { schedule(op, startsHere(*op)); });
    }

    static void schedule(const OperationPtr& op, bool here = false) {
        if (op->finishing_.load()) return;
        op->operationQueue()->schedule(op, here);
    }

    // An operation that starts where it is granted does so when an earlier holder's release on this
    // thread granted it, unless it is already such a start (a run of failing starts must not nest), or
    // its queue or this thread run at another priority than the other's (the start would take the
    // thread's priority into its process).
    static bool startsHere(const ResultOperationBase& op) {
        if (!op.startsWhereGranted() || !ExclusivityController::grantingOnRelease() || startingWhereGranted) return false;
        const auto queue = op.operationQueue();
        if (!queue || queue->executor()->qualityOfService() == DispatchQueue::QualityOfService::background) return false;
        return DispatchQueue::currentThreadAtProcessPriority();
    }

    static void runHere(const OperationPtr& op) {
        const bool outer = std::exchange(startingWhereGranted, true);
        run(op);
        startingWhereGranted = outer;
    }

    // Tests finishing_ and marks the slot under one lock, so a finishing operation either is
    // refused here or finds the mark in releaseHeld and gives the slot back. The queue calls this
    // with its own mutex held; code holding an operation's mutex must therefore not lock the
    // queue's.
    static bool claimSlot(ResultOperationBase& op) {
        std::lock_guard lock(op.mutex_);
        if (op.finishing_.load()) return false;
        op.holdsSlot_ = true;
        return true;
    }

    static void run(const OperationPtr& op) {
        std::vector<std::shared_ptr<OperationObserver>> observers;
        {
            std::lock_guard lock(op->mutex_);
            if (op->finishing_.load()) return;
            op->state_.store(ResultOperationBase::State::executing, std::memory_order_release);
            // Copied so that the observers are called without the lock and may call back into the
            // operation.
            observers = op->observers_;
        }
        for (auto& o : observers) o->operationDidStart(op);
        {
            std::lock_guard lock(op->mutex_);
            op->bodyRunning_ = true;
        }
        {
            BodyRunning running;
            try {
                op->execute();
            } catch (...) {
                // Has no effect if the operation finished before the exception was thrown, as
                // beginFinish then refuses.
                op->reject(Error::current());
            }
        }
        // Decides who gives back the slot and the locks. If endFinish came while the body was
        // running, it left them in place and they are released here. Otherwise bodyRunning_ is
        // false by the time it comes, and it releases them itself. Reading the state and clearing
        // the flag under one lock leaves no gap between the two.
        bool finishedMeanwhile;
        {
            std::lock_guard lock(op->mutex_);
            op->bodyRunning_ = false;
            finishedMeanwhile = op->state_.load() == ResultOperationBase::State::finished;
        }
        if (finishedMeanwhile) op->releaseHeld();
        op->executeReturned();
    }
};

// Returns false on a timeout. Bodies on the calling thread are not waited for, since a body
// calling this would wait for itself: with three running, one of them on this thread, the wait
// ends when the count falls to one.
bool waitUntilOperationBodiesReturned(Duration timeout) {
    RunningBodies& bodies = runningBodies();
    bodies.waiters.fetch_add(1);
    std::unique_lock lock(bodies.mutex);
    const bool none = bodies.returned.wait_for(lock, timeout, [&] { return bodies.count.load() == bodiesOnThisThread; });
    bodies.waiters.fetch_sub(1);
    return none;
}

// MARK: - Queue

ResultOperationQueue::ResultOperationQueue(std::string name, int maxConcurrent, DispatchQueuePtr executor)
    : name_(std::move(name)),
      executor_(executor ? std::move(executor) : DispatchQueue::concurrent()),
      maxConcurrent_(maxConcurrent) {}

std::shared_ptr<ResultOperationQueue> ResultOperationQueue::make(std::string name, int maxConcurrent,
                                                                 DispatchQueuePtr executor) {
    return std::make_shared<ResultOperationQueue>(std::move(name), maxConcurrent, std::move(executor));
}

std::shared_ptr<ResultOperationQueue> ResultOperationQueue::defaultQueue() {
    // Allocated once and not destroyed, so operations still ending during the process exit find
    // their queue.
    static auto* queue = new std::shared_ptr<ResultOperationQueue>(make("fundix.default"));
    return *queue;
}

int ResultOperationQueue::maxConcurrent() const {
    std::lock_guard lock(mutex_);
    return maxConcurrent_;
}

void ResultOperationQueue::setMaxConcurrent(int maxConcurrent) {
    {
        std::lock_guard lock(mutex_);
        maxConcurrent_ = maxConcurrent;
    }
    fillSlots();  // a higher limit lets waiting operations in
}

bool ResultOperationQueue::waitUntilAllFinished(Duration timeout) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [&] { return unfinished_.load() == 0; });
}

void ResultOperationQueue::operationEnded() {
    // The count drops without the mutex, but the notification takes it. A waiter that has just
    // read a count above zero is asleep by then and does not miss the wake-up.
    if (unfinished_.fetch_sub(1) == 1) {
        std::lock_guard lock(mutex_);
        idle_.notify_all();
    }
}

void ResultOperationQueue::post(OperationPtr operation) {
    // Operations that only wait for others do next to nothing when they run, and the next step of a
    // chain is what the finishing thread would wait for anyway: on a thread of the queue's own
    // executor both run at once rather than costing a hand-over to another thread. What they queue
    // in turn is handed over as usual, so a step that fans out still runs in parallel.
    if ((!operation->usesQueueSlot() || inStepContinuation) && executor_->isCurrent() &&
        continuationDepth < maxContinuationDepth) {
        ++continuationDepth;
        // Cleared for the run, so that what the operation queues itself is not taken for the next
        // step of the outer chain.
        const bool saved = std::exchange(inStepContinuation, false);
        OperationPipeline::run(operation);
        inStepContinuation = saved;
        --continuationDepth;
        return;
    }
    executor_->async([operation = std::move(operation)] { OperationPipeline::run(operation); });
}

void ResultOperationQueue::schedule(const OperationPtr& operation, bool here) {
    if (!operation->usesQueueSlot()) return here ? OperationPipeline::runHere(operation) : post(operation);
    {
        std::lock_guard lock(mutex_);
        // A negative limit means no limit.
        if (maxConcurrent_ >= 0 && running_ >= maxConcurrent_) {
            // Behind every waiting operation of the same or a higher priority.
            auto priority = operation->queuePriority();
            // Finds the first waiting operation of a lower priority. If those waiting rank 3, 2
            // and 1, a new one of rank 2 goes just before the 1.
            auto at = std::find_if(ready_.begin(), ready_.end(),
                                   [priority](const OperationPtr& waiting) { return waiting->queuePriority() < priority; });
            ready_.insert(at, operation);
            return;
        }
        // An operation that is already finishing is dropped without being run. For one that gets
        // the slot, a release arriving before the next line waits for this mutex in slotFreed, so
        // running_ is raised before it is lowered.
        if (!OperationPipeline::claimSlot(*operation)) return;
        ++running_;
    }
    if (here) return OperationPipeline::runHere(operation);
    post(operation);
}

void ResultOperationQueue::slotFreed() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    // Called after the lock is released, because fillSlots takes the same mutex.
    fillSlots();
}

void ResultOperationQueue::fillSlots() {
    std::vector<OperationPtr> start;
    {
        std::lock_guard lock(mutex_);
        while (!ready_.empty() && (maxConcurrent_ < 0 || running_ < maxConcurrent_)) {
            auto next = std::move(ready_.front());
            ready_.pop_front();
            // Operations that finished while waiting stay in ready_ until their turn and are
            // passed over here without using up a slot.
            if (!OperationPipeline::claimSlot(*next)) continue;
            ++running_;
            start.push_back(std::move(next));
        }
    }
    // Posted outside the lock: post may run the operation on this very thread, and its end would
    // lock the mutex again through slotFreed.
    for (auto& op : start) post(std::move(op));
}

// MARK: - Operation

ResultOperationBase::ResultOperationBase(std::shared_ptr<LoggerProtocol> logger,
                                         std::shared_ptr<OperationProgress> progress)
    : logger(std::move(logger)), progress_(std::move(progress)) {}

// Takes over the setup but nothing of the run: observers, completions, steps, queue and progress
// are left behind. Conditions that can be replicated get a copy of their own; the others are
// shared by both operations.
ResultOperationBase::ResultOperationBase(const ResultOperationBase& other)
    : std::enable_shared_from_this<ResultOperationBase>(), descr(other.descr), logger(other.logger) {
    std::lock_guard lock(other.mutex_);
    logsResult_ = other.logsResult_;
    queuePriority_.store(other.queuePriority(), std::memory_order_relaxed);
    for (const auto& c : other.conditions_) {
        if (auto r = std::dynamic_pointer_cast<ReplicatableCondition>(c)) {
            conditions_.push_back(r->replicate());
        } else {
            conditions_.push_back(c);
        }
    }
}

ResultOperationBase::~ResultOperationBase() = default;

std::string ResultOperationBase::address() const {
    // Room for 0x, two hex digits per byte of a pointer and the final zero, which makes 19
    // characters with 8-byte pointers.
    char buffer[2 + 2 * sizeof(void*) + 1];
    std::snprintf(buffer, sizeof buffer, "%p", static_cast<const void*>(this));
    return buffer;
}

std::string ResultOperationBase::dd() const { return (descr.empty() ? "operation" : descr) + "@" + address(); }

void ResultOperationBase::log(LogLevel level, std::string_view message) const {
    if (logger && logger->isEnabled(level)) logger->write(level, dd() + " " + std::string(message));
}

void ResultOperationBase::log(const Error& error, std::string_view message) const {
    auto target = logger ? logger : defaultLogger();
    if (!target->isEnabled(LogLevel::error)) return;
    std::string line = dd() + " ";
    if (!message.empty()) line += std::string(message) + ": ";
    target->write(LogLevel::error, line + error.description());
}

// Stays empty until the state is finished, although endFinish stores the error earlier.
// finishingError shows it in between, for example while willFinishErased runs.
std::optional<Error> ResultOperationBase::error() const {
    std::lock_guard lock(mutex_);
    return state_.load() == State::finished ? error_ : std::nullopt;
}

std::optional<Error> ResultOperationBase::finishingError() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Waits for settled_, which is set after the completion handlers, and not just for the finished
// state. A handler that waits for its own operation therefore runs into the timeout.
bool ResultOperationBase::waitUntilFinished(Duration timeout) const {
    std::unique_lock lock(mutex_);
    return finishedCv_.wait_for(lock, timeout, [&] { return settled_; });
}

// Created on the first request unless the constructor was given one. endFinish and awaitStep do
// without progress while none exists.
std::shared_ptr<OperationProgress> ResultOperationBase::progress() const {
    std::lock_guard lock(mutex_);
    if (!progress_) progress_ = std::make_shared<OperationProgress>();
    return progress_;
}

void ResultOperationBase::addCondition(std::shared_ptr<OperationCondition> condition) {
    std::lock_guard lock(mutex_);
    // The pipeline collects the conditions once at the start, so a later one would not be
    // evaluated.
    FUNDIX_ASSERT(state_.load() == State::created, "a condition added to a started operation " + dd());
    conditions_.push_back(std::move(condition));
}

std::vector<std::shared_ptr<OperationCondition>> ResultOperationBase::operationConditions() const {
    std::lock_guard lock(mutex_);
    return conditions_;
}

// An observer added after run has copied the list misses the start, but is still told of the
// finish if it comes before endFinish makes its copy.
void ResultOperationBase::addObserver(std::shared_ptr<OperationObserver> observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

std::shared_ptr<ResultOperationQueue> ResultOperationBase::operationQueue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

// Accepts an operation once: further calls, and calls after a cancel, change nothing, so the first
// queue stays.
void ResultOperationBase::enqueue(const std::shared_ptr<ResultOperationQueue>& queue) {
    {
        std::lock_guard lock(mutex_);
        if (state_.load() != State::created || finishing_.load()) return;
        queue_ = queue ? queue : ResultOperationQueue::defaultQueue();
        // Counted in under the same lock that makes the operation pending. endFinish counts out
        // those it finds past the created state, so the two match.
        queue_->operationAdded();
        state_.store(State::pending, std::memory_order_release);
    }
    OperationPipeline::start(shared_from_this());
}

// The first caller gets true and has to call endFinish, otherwise the operation stays unfinished
// and its waiters are not woken. Later callers get false and must leave the result alone.
bool ResultOperationBase::beginFinish() { return !finishing_.exchange(true, std::memory_order_acq_rel); }

void ResultOperationBase::endFinish(std::optional<Error> error) {
    if (auto where = FinishForbidden::current(); !where.empty())
        fatalError(dd() + " finished inside " + std::string(where) + ": cancel it after the dispatch", __FILE__, __LINE__);
    {
        std::lock_guard lock(mutex_);
        error_ = error;
    }
    willFinishErased();
    std::vector<std::function<void()>> completions;
    std::vector<std::shared_ptr<OperationObserver>> observers;
    std::shared_ptr<ResultOperationQueue> queue;
    std::shared_ptr<OperationProgress> progress;
    bool wasStarted;
    bool bodyRunning;
    {
        std::lock_guard lock(mutex_);
        wasStarted = state_.load() != State::created;
        // From here on onFinished runs its block directly. Since the handlers are taken out under
        // the same lock, one registered at this moment is neither lost nor run twice.
        state_.store(State::finished, std::memory_order_release);
        completions.swap(completions_);
        observers = observers_;
        queue = queue_;
        progress = progress_;
        bodyRunning = bodyRunning_;
    }
    // A failed or cancelled operation keeps the fraction it had reached.
    if (progress && !error) progress->setFraction(1.0);
    // An operation cancelled while its body still runs keeps its place and its locks until the body
    // has returned: two holders of a mutex must never overlap, not even after a cancel.
    if (!bodyRunning) releaseHeld();
    if (!observers.empty()) {
        // Asked for only when there are observers, because shared_from_this throws for an
        // operation that no shared_ptr owns.
        auto self = shared_from_this();
        for (auto& o : observers) o->operationDidFinish(self, error);
    }
    if (error) {
        if (!isCancellation(*error)) log(LogLevel::info, [&] { return "failed: " + error->description(); });
    } else if (logsResult_) {
        log(LogLevel::verbose, "succeeded");
    }
    didFinishErased();
    for (auto& c : completions) {
        // A failing handler must not keep the others from running or escape into the finishing thread.
        try {
            c();
        } catch (...) {
            log(Error::current(), "completion handler failed");
        }
    }
    {
        std::lock_guard lock(mutex_);
        settled_ = true;
        // Notified with the lock held, so a waiter cannot return and let go of the operation while
        // finishedCv_ is still in use.
        finishedCv_.notify_all();
    }
    // Counted out of its queue only now, so a wait for the queue to be idle also waits for the
    // handlers (which dispatch answers and reach the caller's objects) to have run.
    if (queue && wasStarted) queue->operationEnded();
}

// Gives back the locks but keeps the queue slot. After the exchange, releaseHeld finds the flag
// cleared and does not release them a second time.
void ResultOperationBase::releaseLocks() {
    if (mayHoldLocks_.exchange(false)) ExclusivityController::shared().release(this);
}

bool ResultOperationBase::waiveExclusivity() { return ExclusivityController::shared().waive(this); }

// After this call a finish gives back the slot and the locks at once, even if execute has not
// returned yet.
void ResultOperationBase::bodyReturned() {
    std::lock_guard lock(mutex_);
    bodyRunning_ = false;
}

// Reached from endFinish or from run. Both flags are cleared as they are read, so a repeated call
// gives nothing back twice.
void ResultOperationBase::releaseHeld() {
    bool holdsSlot;
    std::shared_ptr<ResultOperationQueue> queue;
    {
        std::lock_guard lock(mutex_);
        holdsSlot = std::exchange(holdsSlot_, false);
        queue = queue_;
    }
    if (mayHoldLocks_.exchange(false)) ExclusivityController::shared().release(this);
    if (holdsSlot) queue->slotFreed();
}

void ResultOperationBase::cancel() {
    // Recorded even if another caller is already finishing the operation; its result then stays as
    // it is.
    cancelled_.store(true, std::memory_order_release);
    if (!beginFinish()) return;
    std::vector<std::weak_ptr<ResultOperationBase>> steps;
    {
        std::lock_guard lock(mutex_);
        steps = steps_;
    }
    // The operation ends before its steps are cancelled. The continuations of those steps then
    // find finishing_ set and return, instead of treating the cancelled step as one to go on from.
    endFinish(RunError::cancelled());
    if (!cancelsSteps()) return;
    for (auto& s : steps) {
        if (auto step = s.lock()) step->cancel();
    }
}

void ResultOperationBase::reject(Error error) {
    if (beginFinish()) endFinish(std::move(error));
}

std::shared_ptr<DelayedCancellation> ResultOperationBase::delayedCancellation() {
    return std::make_shared<DelayedCancellation>();
}

void ResultOperationBase::bindCancellation(const std::shared_ptr<DelayedCancellation>& cancellation) {
    if (cancellation) cancellation->bind(shared_from_this());
}

// Runs the block on the finishing thread or, if the operation has already finished, at once on the
// caller's. An exception reaches the caller only in the second case; endFinish catches and logs
// it.
void ResultOperationBase::onFinished(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        if (state_.load() != State::finished) {
            completions_.push_back(std::move(block));
            return;
        }
    }
    block();
}

// Queues step on this operation's queue and calls then when it has finished, also when it failed,
// so then has to look at the outcome itself. Steps are remembered weakly, for cancel to reach
// them.
void ResultOperationBase::awaitStep(std::shared_ptr<ResultOperationBase> step, double weight,
                                    std::function<void(const std::shared_ptr<ResultOperationBase>&)> then) {
    std::shared_ptr<ResultOperationQueue> queue;
    std::shared_ptr<OperationProgress> progress;
    bool accepted;
    {
        std::lock_guard lock(mutex_);
        // Tested under the lock with which cancel copies steps_. A step is thus either in that
        // copy and cancelled with the rest, or it is refused here.
        accepted = !finishing_.load();
        if (accepted) {
            steps_.push_back(step);
            queue = queue_;
            progress = progress_;
        }
    }
    if (!accepted) {
        // Finished (cancelled) before the step was handed over: the step is not wanted any more.
        if (cancelsSteps()) step->cancel();
        return;
    }
    if (progress) progress->addChild(step->progress(), weight);
    // Registered before the step is queued, so that queueing it is the last thing done here.
    step->onFinished([self = shared_from_this(), step, then = std::move(then)]() mutable {
        // The captures keep this operation and the step alive until the step ends. The step holds
        // itself through its own handler until endFinish takes the handlers out.
        runContinuation([self = std::move(self), step = std::move(step), then = std::move(then)] {
            // Another step or a cancel may have ended this operation in the meantime.
            if (self->finishing_.load()) return;
            const bool saved = std::exchange(inStepContinuation, true);
            try {
                then(step);
            } catch (...) {
                self->reject(Error::current());
            }
            inStepContinuation = saved;
        });
    });
    step->enqueue(queue);
}

// Shares the progress equally, so each of four steps weighs 0.25. then runs once per finished
// step, possibly on several threads at the same time. With no steps it is not called at all, and
// the caller has to finish the operation itself.
void ResultOperationBase::awaitSteps(const std::vector<std::shared_ptr<ResultOperationBase>>& steps,
                                     std::function<void(const std::shared_ptr<ResultOperationBase>&)> then) {
    const double weight = steps.empty() ? 0 : 1.0 / static_cast<double>(steps.size());
    for (const auto& step : steps) awaitStep(step, weight, then);
}

// MARK: - Delayed cancellation

void DelayedCancellation::cancel() {
    std::vector<std::weak_ptr<ResultOperationBase>> bound;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // Taken out under the lock and cancelled after it, because the handlers a cancel runs may
        // come back to this object.
        bound.swap(bound_);
    }
    for (auto& b : bound) {
        if (auto op = b.lock()) CancelDeferral::cancel(op);
    }
}

bool DelayedCancellation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

// Binding after the cancel cancels the operation straight away, so the order of the two does not
// matter. Operations are held weakly, and expired entries are removed at each bind so that the
// list does not keep growing.
void DelayedCancellation::bind(const OperationPtr& operation) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            std::erase_if(bound_, [](const auto& w) { return w.expired(); });
            bound_.push_back(operation);
            return;
        }
    }
    CancelDeferral::cancel(operation);
}

// MARK: - Sections without finishing operations

namespace {
thread_local CancelDeferral* innermostDeferral = nullptr;
thread_local std::string_view forbiddenWhere;
}  // namespace

// Sections on a thread are linked through outer_ like a stack, so they have to end in reverse
// order and on the thread that began them.
CancelDeferral::CancelDeferral() : outer_(innermostDeferral) { innermostDeferral = this; }

CancelDeferral::~CancelDeferral() {
    innermostDeferral = outer_;
    // Only the outermost section holds cancels; those asked for while they run are outside every section.
    for (auto& op : deferred_) op->cancel();
}

bool CancelDeferral::isActive() { return innermostDeferral != nullptr; }

void CancelDeferral::cancel(const OperationPtr& operation) {
    if (!operation) return;
    if (!innermostDeferral) return operation->cancel();
    CancelDeferral* outermost = innermostDeferral;
    while (outermost->outer_) outermost = outermost->outer_;
    // Leaving an inner section therefore cancels nothing: with B inside A, a cancel asked for in B
    // runs when A ends.
    outermost->deferred_.push_back(operation);
}

// Marks the thread until the section ends; endFinish raises a fatal error when it meets the mark.
// An empty name reads as no mark, so where has to be non-empty. The previous name is restored
// afterwards, which allows nesting.
FinishForbidden::FinishForbidden(std::string_view where) : where_(where), outer_(forbiddenWhere) { forbiddenWhere = where_; }

FinishForbidden::~FinishForbidden() { forbiddenWhere = outer_; }

std::string_view FinishForbidden::current() { return forbiddenWhere; }

}  // namespace fundix
