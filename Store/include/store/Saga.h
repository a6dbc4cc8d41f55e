#pragma once
// Sagas: long-running workflows driven by actions. A saga listens to a publisher of actions, waits
// for actions of given cases, sends effects (further actions) to its subject and ends when the
// subject completes. Waits are one-shot: the first matching payload, then finished.
//
//     Saga<AppAction, AppAction, SyncError> saga(actions, effects);
//     auto run = complete(take(saga.take(casePath<AppAction, AppAction::start>()), saga, casePath<AppAction, AppAction::confirm>()),
//                         saga, [](const Confirm& c) { return AppAction(AppAction::done{c.id}); });

#include <memory>
#include <mutex>
#include <optional>

#include <fundix/Either.h>

#include "store/Action.h"
#include "store/Subject.h"

namespace store {

namespace detail {
void reportUncalledCompletion();
}

// The first payload of the case among the source's actions, then finished.
template <Action A, class P, class E>
AnyPublisher<P, E> take(const AnyPublisher<A, E>& source, const CasePath<A, P>& casePath) {
    return source.compactMap([extract = casePath.extract](const A& a) { return extract(a); }).first();
}
// The same as `take`: only the first match.
template <Action A, class P, class E>
AnyPublisher<P, E> takeAny(const AnyPublisher<A, E>& source, const CasePath<A, P>& casePath) {
    return take(source, casePath);
}
// The first action of either case (the first case path is tried first).
template <Action A, class P1, class P2, class E>
AnyPublisher<fundix::Either<P1, P2>, E> takeEither(const AnyPublisher<A, E>& source, const CasePath<A, P1>& first,
                                                   const CasePath<A, P2>& second) {
    using Out = fundix::Either<P1, P2>;
    return source
        .compactMap([a = first.extract, b = second.extract](const A& action) -> std::optional<Out> {
            if (auto p = a(action)) return Out::first(std::move(*p));
            if (auto p = b(action)) return Out::second(std::move(*p));
            return std::nullopt;
        })
        .first();
}

template <Action A, Action Effect, class E>
class Saga {
public:
    Saga(AnyPublisher<A, E> publisher, PassthroughSubject<Effect, E> subject) : publisher(std::move(publisher)), subject(std::move(subject)) {}

    AnyPublisher<A, E> publisher;  // the actions the saga listens to
    PassthroughSubject<Effect, E> subject;  // its effects and, at its end, its completion

    template <class P>
    AnyPublisher<P, E> take(const CasePath<A, P>& casePath) const {
        return store::take(publisher, casePath);
    }
    template <class P>
    AnyPublisher<P, E> takeAny(const CasePath<A, P>& casePath) const {
        return store::takeAny(publisher, casePath);
    }
    template <class P1, class P2>
    AnyPublisher<fundix::Either<P1, P2>, E> takeEither(const CasePath<A, P1>& first, const CasePath<A, P2>& second) const {
        return store::takeEither(publisher, first, second);
    }
    void put(const Effect& effect) const { subject.send(effect); }
    void succeed(std::optional<Effect> effect = std::nullopt) const {
        if (effect) put(*effect);
        subject.send(Completion<E>::finished());
    }
    void fail(E error, std::optional<Effect> effect = std::nullopt) const {
        if (effect) put(*effect);
        subject.send(Completion<E>::failure(std::move(error)));
    }
    // Ends the saga without an effect: its subject finishes and later effects are dropped.
    void cancel() const { subject.send(Completion<E>::finished()); }
};

// --- trigger-driven waits: each trigger value starts a new wait, replacing the previous one -------

template <class T, class E, Action A, Action Effect, class P>
AnyPublisher<P, E> take(const AnyPublisher<T, E>& trigger, const Saga<A, Effect, E>& saga, const CasePath<A, P>& casePath) {
    return trigger.flatMapLatest([saga, casePath](const T&) { return saga.take(casePath); });
}
template <class T, class E, Action A, Action Effect, class P>
AnyPublisher<P, E> takeAny(const AnyPublisher<T, E>& trigger, const Saga<A, Effect, E>& saga, const CasePath<A, P>& casePath) {
    return trigger.flatMapLatest([saga, casePath](const T&) { return saga.takeAny(casePath); });
}
template <class T, class E, Action A, Action Effect, class P1, class P2>
AnyPublisher<fundix::Either<P1, P2>, E> takeEither(const AnyPublisher<T, E>& trigger, const Saga<A, Effect, E>& saga,
                                                   const CasePath<A, P1>& first, const CasePath<A, P2>& second) {
    return trigger.flatMapLatest([saga, first, second](const T&) { return saga.takeEither(first, second); });
}
// The publisher that `configure` makes from the saga's wait for the case and the trigger value.
template <class T, class E, Action A, Action Effect, class P, class Configure>
auto take(const AnyPublisher<T, E>& trigger, const Saga<A, Effect, E>& saga, const CasePath<A, P>& casePath, Configure configure) {
    return trigger.flatMapLatest([saga, casePath, configure](const T& value) mutable { return configure(saga.take(casePath), value); });
}

// Sends the effect made from each trigger value to the saga, then passes the value on.
template <class T, class E, Action A, Action Effect, class F>
AnyPublisher<T, E> put(const AnyPublisher<T, E>& trigger, const Saga<A, Effect, E>& saga, F makeEffect) {
    return trigger.map([saga, makeEffect](T value) mutable {
        saga.put(makeEffect(value));
        return value;
    });
}

// A value or a failure, as an operation reports it.
template <class R, class E>
class SagaResult {
public:
    static SagaResult success(R value) { return SagaResult(std::move(value), std::nullopt); }
    static SagaResult failure(E error) { return SagaResult(std::nullopt, std::move(error)); }
    const R* value() const { return value_ ? &*value_ : nullptr; }
    const E* error() const { return error_ ? &*error_ : nullptr; }

private:
    SagaResult(std::optional<R> v, std::optional<E> e) : value_(std::move(v)), error_(std::move(e)) {}
    std::optional<R> value_;
    std::optional<E> error_;
};

namespace detail {
// Where the callback of `call` puts its result. The callback shares it, so one that an operation keeps
// and calls after returning (on any thread) writes into a live slot, which is closed by then.
template <class Result>
class CallSlot {
public:
    void put(Result result) {
        std::lock_guard lock(mutex_);
        if (!closed_) result_.emplace(std::move(result));
    }
    std::optional<Result> close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        return std::move(result_);
    }

private:
    std::mutex mutex_;
    bool closed_ = false;
    std::optional<Result> result_;
};
}  // namespace detail

// For each trigger value, runs `operation` at once; it must report its result through the callback
// before it returns. A success is emitted (then the inner sequence finishes); a failure fails. A
// result reported after the operation has returned is dropped.
template <class R, class T, class E>
AnyPublisher<R, E> call(const AnyPublisher<T, E>& trigger,
                        std::type_identity_t<std::function<void(std::function<void(SagaResult<R, E>)>)>> operation) {
    return trigger.flatMapLatest([operation](const T&) {
        auto slot = std::make_shared<detail::CallSlot<SagaResult<R, E>>>();
        operation([slot](SagaResult<R, E> r) { slot->put(std::move(r)); });
        const auto result = slot->close();
        if (!result) {
            detail::reportUncalledCompletion();
            return AnyPublisher<R, E>::sequence({});
        }
        if (auto* v = result->value()) return AnyPublisher<R, E>::just(*v);
        return AnyPublisher<R, E>::fail(*result->error());
    });
}

// Calls `onCancel` when the downstream cancels its subscription.
template <class T, class E>
AnyPublisher<T, E> catchCancel(const AnyPublisher<T, E>& publisher, std::function<void()> onCancel) {
    PublisherEvents<T, E> events;
    events.receiveCancel = std::move(onCancel);
    return publisher.handleEvents(std::move(events));
}

// Runs the trigger at once with unlimited demand: its values become effects (when `success` is
// given), its end becomes the saga's end, after the effect `failure` makes of a failure. Releasing
// the result ends the subscription without ending the saga.
template <class T, class E, Action A, Action Effect>
CancellablePtr complete(const AnyPublisher<T, E>& trigger, const Saga<A, Effect, E>& saga,
                        std::type_identity_t<std::function<Effect(const T&)>> success = {},
                        std::type_identity_t<std::function<Effect(const E&)>> failure = {}) {
    return trigger.sink(
        [saga, success](T value) {
            if (success) saga.put(success(value));
        },
        [saga, failure](Completion<E> completion) {
            if (auto* error = completion.error(); error && failure) saga.put(failure(*error));
            saga.subject.send(completion);
        });
}

}  // namespace store
