#pragma once
// An operation with a typed result, and the combinators that chain such operations.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>

#include "fundix/Condition.h"
#include "fundix/DelayedCancellation.h"
#include "fundix/OperationResult.h"
#include "fundix/Replicatable.h"
#include "fundix/ResultOperationBase.h"
#include "fundix/ResultOperationQueue.h"

namespace fundix {

template <class T>
class ResultOperation;
template <class T>
using ResultOperationPtr = std::shared_ptr<ResultOperation<T>>;
template <class U>
class StepOperation;

namespace detail {
// A readable name of a type for descriptions ("int", "std::string", "Unit").
std::string typeName(const std::type_info& type);
template <class T>
std::string describe(const char* kind) {
    static const std::string name = typeName(typeid(T));  // demangled once per type
    return std::string(kind) + "<" + name + ">";
}
// Runs a handler on the main queue.
void onMain(std::function<void()> block);

// The source a chain's step holds. A chain of many steps would otherwise be let go of one nested
// destructor per step, and a long one (thousands of steps) runs out of stack: a source whose last
// holder goes while another is being let go of on the same thread waits for that one to finish.
class ChainSource {
public:
    explicit ChainSource(OperationPtr source) : source_(std::move(source)) {}
    ChainSource(const ChainSource&) = delete;
    ChainSource& operator=(const ChainSource&) = delete;
    ~ChainSource();
    const OperationPtr& get() const { return source_; }

private:
    OperationPtr source_;
};

template <class R>
struct OperationValueOf;
template <class Op>
struct OperationValueOf<std::shared_ptr<Op>> {
    using type = typename Op::Value;
};

template <class F, class T>
decltype(auto) invokeWithValue(F& f, const T& value) {
    if constexpr (std::is_invocable_v<F&, const T&>) {
        return f(value);
    } else {
        return f();
    }
}
}  // namespace detail

template <class T>
class ResultOperation : public ResultOperationBase {
public:
    using Value = T;
    using Ptr = std::shared_ptr<ResultOperation<T>>;

    explicit ResultOperation(std::shared_ptr<LoggerProtocol> logger = nullptr,
                             std::shared_ptr<OperationProgress> progress = nullptr)
        : ResultOperationBase(std::move(logger), std::move(progress)) {}
    ResultOperation(const ResultOperation& other) : ResultOperationBase(other) {}

    // MARK: Operations born finished
    static Ptr value(T value) {
        auto op = std::make_shared<ResultOperation<T>>();
        op->descr = "value";
        op->resolve(std::move(value));
        return op;
    }
    static Ptr fail(Error error) {
        auto op = std::make_shared<ResultOperation<T>>();
        op->descr = "fail";
        op->reject(std::move(error));
        return op;
    }

    // MARK: Finishing
    // Finishes with a value, from any thread; ignored once the operation has finished.
    void resolve(T value) {
        if (!beginFinish()) return;
        value_.emplace(std::move(value));
        endFinish(std::nullopt);
    }
    using ResultOperationBase::reject;

    // The outcome; none while the operation runs.
    std::optional<OperationResult<T>> result() const {
        if (!isFinished()) return std::nullopt;
        return makeResult();
    }
    // The value of a successful operation, null otherwise.
    const T* valuePtr() const { return isFinished() && value_ ? &*value_ : nullptr; }
    // The value, or the operation's error thrown (a `RunError` message while it has not finished).
    T getResult() const {
        if (!isFinished()) throw RunError::message(dd() + " has not finished");
        if (auto e = error()) e->raise();
        return *value_;
    }
    virtual void willFinish(const OperationResult<T>& result) { (void)result; }
    virtual void didFinish(const OperationResult<T>& result) { (void)result; }

    Ptr self() { return std::static_pointer_cast<ResultOperation<T>>(shared_from_this()); }

    // MARK: Handlers (each runs once, when the operation finishes; at once if it has)
    // Handlers run inside the finish of this operation, which is alive then: they hold no reference
    // to it, so an operation that is dropped unstarted is freed with its handlers.
    Ptr addCompletionBlock(std::function<void(const OperationResult<T>&)> block) {
        onFinished([this, block = std::move(block)] { block(makeResult()); });
        return self();
    }
    Ptr success(std::function<void(const T&)> block) {
        onFinished([this, block = std::move(block)] {
            if (value_) block(*value_);
        });
        return self();
    }
    Ptr successOnMain(std::function<void(const T&)> block) {
        onFinished([this, block = std::move(block)]() mutable {
            if (!value_) return;
            detail::onMain([value = *value_, block = std::move(block)] { block(value); });
        });
        return self();
    }
    Ptr fail(std::function<void(const Error&)> block) {
        onFinished([this, block = std::move(block)] {
            if (auto e = finishingError()) block(*e);
        });
        return self();
    }
    Ptr always(std::function<void()> block) {
        onFinished(std::move(block));
        return self();
    }
    Ptr alwaysWith(std::function<void(const std::optional<Error>&)> block) {
        onFinished([this, block = std::move(block)] { block(finishingError()); });
        return self();
    }
    Ptr alwaysOnMainWith(std::function<void(const std::optional<Error>&)> block) {
        onFinished([this, block = std::move(block)]() mutable {
            detail::onMain([error = finishingError(), block = std::move(block)] { block(error); });
        });
        return self();
    }

    // MARK: Set-up
    Ptr adding(ConditionPtr condition) {
        addCondition(std::move(condition));
        return self();
    }
    Ptr cancelled(const std::shared_ptr<DelayedCancellation>& by) {
        bindCancellation(by);
        return self();
    }
    Ptr withoutLogsResult() {
        setLogsResult(false);
        return self();
    }
    Ptr named(std::string description) {
        descr = std::move(description);
        return self();
    }
    // Adds the operation to a queue.
    Ptr on(const OperationQueuePtr& queue) {
        enqueue(queue);
        return self();
    }
    // Starts the operation on the default queue; its progress counts into `progress` when given.
    Ptr run(const std::shared_ptr<OperationProgress>& parent = nullptr, double weight = 1.0) {
        if (parent) parent->addChild(this->progress(), weight);
        enqueue(nullptr);
        return self();
    }

    // MARK: Combinators (each gives a new operation, not started; it starts this one when it runs)
    // On success, runs the operation that `next` builds from the value; it decides the outcome.
    template <class F>
    auto then(F next, std::string description = {}, double weight = 0.5) {
        return continueWith<F, false>(std::move(next), std::move(description), weight, "then");
    }
    // Like `then`; a null operation from `next` cancels the chain.
    template <class F>
    auto thenOrCancel(F next, std::string description = {}, double weight = 0.5) {
        return continueWith<F, true>(std::move(next), std::move(description), weight, "then");
    }
    template <class F>
    auto chain(F next, std::string description = {}, double weight = 0.5) {
        return continueWith<F, false>(std::move(next), std::move(description), weight, "chain");
    }
    template <class F>
    auto chainOrCancel(F next, std::string description = {}, double weight = 0.5) {
        return continueWith<F, true>(std::move(next), std::move(description), weight, "chain");
    }
    // Maps the value with a throwing function.
    template <class F>
    auto thenConvert(F convert, std::string description = {}) {
        using U = std::remove_cvref_t<decltype(detail::invokeWithValue(convert, std::declval<const T&>()))>;
        if (description.empty()) description = detail::describe<U>("convert");
        return std::make_shared<StepOperation<U>>(
            shared_from_this(),
            [convert = std::move(convert)](StepOperation<U>& step, const OperationPtr& source) mutable {
                auto& from = static_cast<ResultOperation<T>&>(*source);
                if (auto e = from.error()) return step.reject(*e);
                step.resolve(detail::invokeWithValue(convert, *from.valuePtr()));
            },
            std::move(description), 1.0);
    }
    // After a failure, runs the replacement that `recover` builds from the error (or fails with what
    // it throws); a success passes through.
    template <class F>
    Ptr seize(F recover, std::string description = {}) {
        if (description.empty()) description = detail::describe<T>("seize");
        return std::make_shared<StepOperation<T>>(
            shared_from_this(),
            [recover = std::move(recover)](StepOperation<T>& step, const OperationPtr& source) mutable {
                auto& from = static_cast<ResultOperation<T>&>(*source);
                auto e = from.error();
                if (!e) return step.resolve(*from.valuePtr());
                std::shared_ptr<ResultOperation<T>> replacement = recover(*e);
                if (!replacement) return step.reject(*e);
                step.adopt(std::move(replacement), 0.5);
            },
            std::move(description), 0.5);
    }
    // The same outcome without the value.
    ResultOperationPtr<Unit> removeType();
    // The same outcome; cancelling the result leaves this operation running.
    Ptr withDetachedCancel() {
        return std::make_shared<StepOperation<T>>(
            shared_from_this(),
            [](StepOperation<T>& step, const OperationPtr& source) {
                auto& from = static_cast<ResultOperation<T>&>(*source);
                if (auto e = from.error()) return step.reject(*e);
                step.resolve(*from.valuePtr());
            },
            "detached", 1.0, /*detached=*/true);
    }

protected:
    // The work of a synchronous operation: returns the value or throws.
    virtual T executeSync() {
        throw RunError::message(dd() + " has no work: override execute() or executeSync()");
    }
    // The value is the body's last act: the handlers of what waits for it (which may take a while, a
    // store's dispatch among them) do not keep the next operation waiting for a lock this one held.
    void execute() override {
        std::optional<T> value;
        try {
            value.emplace(executeSync());
        } catch (...) {
            this->bodyReturned();
            throw;
        }
        this->bodyReturned();
        resolve(std::move(*value));
    }

private:
    template <class F, bool orCancel>
    auto continueWith(F next, std::string description, double weight, const char* kind) {
        using R = std::remove_cvref_t<decltype(detail::invokeWithValue(next, std::declval<const T&>()))>;
        using U = typename detail::OperationValueOf<R>::type;
        if (description.empty()) description = detail::describe<U>(kind);
        return std::static_pointer_cast<ResultOperation<U>>(std::make_shared<StepOperation<U>>(
            shared_from_this(),
            [next = std::move(next), weight](StepOperation<U>& step, const OperationPtr& source) mutable {
                auto& from = static_cast<ResultOperation<T>&>(*source);
                if (auto e = from.error()) return step.reject(*e);
                std::shared_ptr<ResultOperation<U>> following = detail::invokeWithValue(next, *from.valuePtr());
                if (!following) {
                    if (orCancel) return step.cancel();
                    return step.reject(RunError::message(step.dd() + ": no operation to continue with"));
                }
                step.adopt(std::move(following), 1.0 - weight);
            },
            std::move(description), weight));
    }

    OperationResult<T> makeResult() const {
        if (value_) return OperationResult<T>::success(*value_);
        auto e = finishingError();
        return OperationResult<T>::failure(e ? *e : Error(RunError::message("no result")));
    }
    void willFinishErased() override { willFinish(makeResult()); }
    void didFinishErased() override { didFinish(makeResult()); }

    std::optional<T> value_;
};

using VoidOperation = ResultOperation<Unit>;

// A finished operation without a value.
inline ResultOperationPtr<Unit> success() { return ResultOperation<Unit>::value(Unit{}); }

// One step of a chain: starts its source, then lets its continuation decide the outcome.
template <class U>
class StepOperation final : public ResultOperation<U>, public Replicatable {
public:
    using Continue = std::function<void(StepOperation<U>& step, const OperationPtr& source)>;
    StepOperation(OperationPtr source, Continue next, std::string description, double weight, bool detached = false)
        : source_(std::move(source)), next_(std::move(next)), weight_(weight), detached_(detached) {
        this->descr = std::move(description);
    }
    bool usesQueueSlot() const override { return false; }
    // Finishes with the outcome of `following`.
    void adopt(std::shared_ptr<ResultOperation<U>> following, double weight) {
        this->awaitStep(std::move(following), weight, [this](const OperationPtr& done) {
            auto& op = static_cast<ResultOperation<U>&>(*done);
            if (auto e = op.error()) return this->reject(*e);
            this->resolve(*op.valuePtr());
        });
    }
    // A replica of a chain replicates its source and keeps the continuation.
    OperationPtr replicateBase() const override {
        auto source = replicateOperation(*source_.get());
        if (!source) return nullptr;
        return std::make_shared<StepOperation<U>>(std::move(source), next_, this->descr, weight_, detached_);
    }

protected:
    void execute() override {
        this->awaitStep(source_.get(), weight_, [this](const OperationPtr& done) { next_(*this, done); });
    }
    bool cancelsSteps() const override { return !detached_; }

private:
    detail::ChainSource source_;
    Continue next_;
    double weight_;
    bool detached_;
};

template <class T>
ResultOperationPtr<Unit> ResultOperation<T>::removeType() {
    return std::make_shared<StepOperation<Unit>>(
        shared_from_this(),
        [](StepOperation<Unit>& step, const OperationPtr& source) {
            if (auto e = source->error()) return step.reject(*e);
            step.resolve(Unit{});
        },
        "removeType", 1.0);
}

// Waits for several operations; succeeds with their values in argument order, or fails with the
// first failure (cancelling the others).
template <class... Ts>
class JoinOperation final : public ResultOperation<std::tuple<Ts...>> {
public:
    explicit JoinOperation(ResultOperationPtr<Ts>... parts) : parts_(std::move(parts)...) { this->descr = "with"; }
    bool usesQueueSlot() const override { return false; }

protected:
    void execute() override {
        auto steps = std::apply([](auto&... p) { return std::vector<OperationPtr>{p...}; }, parts_);
        remaining_ = sizeof...(Ts);
        this->awaitSteps(steps, [this, steps](const OperationPtr& done) {
            if (auto e = done->error()) {
                this->reject(*e);
                for (auto& s : steps) s->cancel();
                return;
            }
            if (--remaining_ != 0) return;
            this->resolve(std::apply([](auto&... p) { return std::tuple<Ts...>(*p->valuePtr()...); }, parts_));
        });
    }

private:
    std::tuple<ResultOperationPtr<Ts>...> parts_;
    std::atomic<std::size_t> remaining_{0};
};

// Waits for two to four operations: their values in argument order, or the first failure.
template <class... Ops>
    requires(sizeof...(Ops) >= 2 && sizeof...(Ops) <= 4)
auto with(std::shared_ptr<Ops>... operations) {
    return std::static_pointer_cast<ResultOperation<std::tuple<typename Ops::Value...>>>(
        std::make_shared<JoinOperation<typename Ops::Value...>>(
            std::static_pointer_cast<ResultOperation<typename Ops::Value>>(std::move(operations))...));
}

}  // namespace fundix
