#pragma once
// A small reactive-streams layer: publishers, subscribers that ask for values (demand), subscriptions
// that carry the demand upstream and can be cancelled, and cancellables that cancel when released.
// Publishers are type-erased early (`AnyPublisher`); only the operators the store framework needs
// exist.
//
//     auto token = store.deepPublisher().erased()
//                      .map([](const AppState& s) { return s.total; })
//                      .sink([](int total) { ... });  // releasing `token` ends the subscription

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fundix/Observing.h>

namespace store {

// The failure type of publishers that never fail: it has no values.
struct Never {
    Never() = delete;
    friend bool operator==(const Never&, const Never&) { return true; }
};

// How many values a subscriber still takes: a count or unlimited. Sums saturate to unlimited.
class Demand {
public:
    constexpr Demand() : value_(0) {}
    static constexpr Demand none() { return Demand(0); }
    static constexpr Demand unlimited() { return Demand(kUnlimited); }
    static constexpr Demand max(std::size_t n) { return Demand(n); }

    constexpr bool isUnlimited() const { return value_ == kUnlimited; }
    constexpr bool isZero() const { return value_ == 0; }
    // The count (the largest count for unlimited).
    constexpr std::size_t count() const { return value_; }
    // One value was delivered: one less unless unlimited or zero.
    constexpr void consumeOne() {
        if (!isUnlimited() && value_ > 0) --value_;
    }
    friend constexpr Demand operator+(Demand a, Demand b) {
        if (a.isUnlimited() || b.isUnlimited() || a.value_ > kUnlimited - b.value_) return unlimited();
        return Demand(a.value_ + b.value_);
    }
    constexpr Demand& operator+=(Demand other) { return *this = *this + other; }
    friend constexpr bool operator==(Demand, Demand) = default;

private:
    static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
    explicit constexpr Demand(std::size_t value) : value_(value) {}
    std::size_t value_;
};

// The end of a stream: finished, or failed with a value of E.
template <class E>
class Completion {
public:
    static Completion finished() { return Completion(); }
    static Completion failure(E error) {
        Completion c;
        c.error_.emplace(std::move(error));
        return c;
    }
    bool isFinished() const { return !error_.has_value(); }
    const E* error() const { return error_ ? &*error_ : nullptr; }
    friend bool operator==(const Completion&, const Completion&) = default;

private:
    std::optional<E> error_;
};

class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

class Subscription : public Cancellable {
public:
    virtual void request(Demand demand) = 0;
};
using SubscriptionPtr = std::shared_ptr<Subscription>;

template <class T, class E>
class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual void receiveSubscription(SubscriptionPtr subscription) = 0;
    // Returns the demand it adds.
    virtual Demand receiveValue(T value) = 0;
    virtual void receiveCompletion(Completion<E> completion) = 0;
};
template <class T, class E>
using SubscriberPtr = std::shared_ptr<Subscriber<T, E>>;

// A type-erased cancellable: cancels at most once, on `cancel()` or when released. It is also an
// observation token, so a subscription can stand wherever the store expects one.
class AnyCancellable final : public fundix::Observing {
public:
    explicit AnyCancellable(std::function<void()> cancel);
    explicit AnyCancellable(std::shared_ptr<Cancellable> cancellable);
    ~AnyCancellable() override;
    AnyCancellable(const AnyCancellable&) = delete;
    AnyCancellable& operator=(const AnyCancellable&) = delete;

    void cancel();
    void invalidate() override { cancel(); }

private:
    std::mutex mutex_;
    std::function<void()> cancel_;
};
using CancellablePtr = std::shared_ptr<AnyCancellable>;

// Anything a subscriber can be attached to.
template <class P>
concept PublisherType = requires(const P& p, SubscriberPtr<typename P::Output, typename P::Failure> s) {
    typename P::Output;
    typename P::Failure;
    p.subscribe(s);
};

template <class T, class E>
class AnyPublisher;

template <class T>
struct IsAnyPublisher : std::false_type {};
template <class T, class E>
struct IsAnyPublisher<AnyPublisher<T, E>> : std::true_type {};

// Callbacks of `handleEvents`; any may be empty.
template <class T, class E>
struct PublisherEvents {
    std::function<void(const SubscriptionPtr&)> receiveSubscription;
    std::function<void(const T&)> receiveOutput;
    std::function<void(const Completion<E>&)> receiveCompletion;
    std::function<void()> receiveCancel;
    std::function<void(Demand)> receiveRequest;
};

namespace detail {
// The downstream subscriber of a subscription. A subscriber holds its subscription and the
// subscription holds the subscriber: the slot is emptied on cancellation and by the completion, so
// that the pair does not keep itself alive once the stream is over.
template <class S>
class DownstreamSlot {
public:
    explicit DownstreamSlot(std::shared_ptr<S> downstream) : downstream_(std::move(downstream)) {}
    std::shared_ptr<S> get() const {
        std::lock_guard lock(mutex_);
        return downstream_ ? downstream_ : loose_.lock();
    }
    // Empties the slot; the caller releases what it returns outside the lock.
    std::shared_ptr<S> take() {
        std::lock_guard lock(mutex_);
        auto taken = downstream_ ? std::move(downstream_) : loose_.lock();
        loose_.reset();
        return taken;
    }
    // Keeps the subscriber only while others hold it: what is still delivered reaches a live
    // subscriber, and the pair no longer keeps itself alive.
    void loosen() {
        std::shared_ptr<S> released;
        std::lock_guard lock(mutex_);
        if (!downstream_) return;
        loose_ = downstream_;
        released = std::move(downstream_);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<S> downstream_;
    std::weak_ptr<S> loose_;
};

template <class In, class Out, class E>
class Relay;
template <class T, class E>
class SequenceSubscription;
template <class T, class E>
class Sink;
template <class T, class U, class E>
class FlatMapInner;
template <class U, class E>
class SwitchInner;
}  // namespace detail

template <class T, class E = Never>
class AnyPublisher {
public:
    using Output = T;
    using Failure = E;
    using SubscribeFunction = std::function<void(const SubscriberPtr<T, E>&)>;

    explicit AnyPublisher(SubscribeFunction subscribe, std::string description = "AnyPublisher")
        : impl_(std::make_shared<const Impl>(Impl{std::move(subscribe), std::move(description), std::nullopt})) {}
    // Any other publisher of the same output and failure.
    template <PublisherType P>
        requires(!IsAnyPublisher<P>::value && std::is_same_v<typename P::Output, T> && std::is_same_v<typename P::Failure, E>)
    AnyPublisher(P publisher)  // NOLINT: every publisher erases to AnyPublisher
        : AnyPublisher([p = publisher](const SubscriberPtr<T, E>& s) { p.subscribe(s); }, describe(publisher)) {}

    // The single-value publisher: one value on the first positive demand, then finished.
    static AnyPublisher just(T value);
    // The values in order, as demand allows, then finished.
    static AnyPublisher sequence(std::vector<T> values);
    // Fails at once with `error`.
    static AnyPublisher fail(E error);

    void subscribe(const SubscriberPtr<T, E>& subscriber) const { impl_->subscribe(subscriber); }
    const std::string& description() const { return impl_->description; }
    // The value of a single-value publisher made by `just`; null for every other publisher.
    const T* justValue() const { return impl_->justValue ? &*impl_->justValue : nullptr; }
    AnyPublisher erased() const { return *this; }

    template <class F>
    AnyPublisher<std::invoke_result_t<F&, T>, E> map(F transform) const;
    // Drops the values that the transform turns into none (asking upstream for one more instead).
    template <class F>
    AnyPublisher<typename std::invoke_result_t<F&, T>::value_type, E> compactMap(F transform) const;
    // The first value, then finished; the upstream subscription is cancelled.
    AnyPublisher first() const;
    AnyPublisher handleEvents(PublisherEvents<T, E> events) const;
    // Drops a value equal to the one passed on before it (asking upstream for one more instead).
    AnyPublisher removeDuplicates() const
        requires std::equality_comparable<T>;
    // Subscribes with unlimited demand; releasing the result cancels.
    CancellablePtr sink(std::function<void(T)> receiveValue, std::function<void(Completion<E>)> receiveCompletion = {}) const;
    // Every value becomes a publisher whose values all reach the subscriber; at most
    // `maxPublishers` inner publishers run at once.
    template <class F>
    auto flatMap(Demand maxPublishers, F transform) const;
    // For a publisher of publishers: follows only the latest one.
    auto switchToLatest() const
        requires IsAnyPublisher<T>::value;
    // `map` then `switchToLatest`.
    template <class F>
    auto flatMapLatest(F transform) const {
        using P = std::invoke_result_t<F&, T>;
        using Inner = AnyPublisher<typename P::Output, E>;
        return map([transform](T v) mutable { return Inner(transform(std::move(v))); }).switchToLatest();
    }

private:
    template <class P>
    static std::string describe(const P& p) {
        if constexpr (requires { p.description(); })
            return std::string(p.description());
        else
            return "AnyPublisher";
    }
    struct Impl {
        SubscribeFunction subscribe;
        std::string description;
        std::optional<T> justValue;
    };
    explicit AnyPublisher(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// Erases any publisher.
template <PublisherType P>
AnyPublisher<typename P::Output, typename P::Failure> eraseToAnyPublisher(P publisher) {
    if constexpr (IsAnyPublisher<P>::value)
        return publisher;
    else
        return AnyPublisher<typename P::Output, typename P::Failure>(std::move(publisher));
}

namespace detail {

// The subscription of one-to-one operators: passes demand and cancellation up and values, after
// the operator's step, down. The downstream slot is emptied by completion and cancellation.
template <class In, class Out, class E>
class Relay final : public Subscriber<In, E>, public Subscription, public std::enable_shared_from_this<Relay<In, Out, E>> {
public:
    using Step = std::function<Demand(Relay&, In)>;

    Relay(SubscriberPtr<Out, E> downstream, Step step, std::shared_ptr<const PublisherEvents<In, E>> events = {})
        : downstream_(std::move(downstream)), step_(std::move(step)), events_(std::move(events)) {}

    void receiveSubscription(SubscriptionPtr subscription) override {
        bool reject;
        {
            std::lock_guard lock(mutex_);
            reject = upstream_ || !downstream_;
            if (!reject) upstream_ = subscription;
        }
        if (reject) return subscription->cancel();
        if (events_ && events_->receiveSubscription) events_->receiveSubscription(subscription);
        if (auto d = downstream()) d->receiveSubscription(this->shared_from_this());
    }
    Demand receiveValue(In value) override {
        if (!downstream()) return Demand::none();
        if (events_ && events_->receiveOutput) events_->receiveOutput(value);
        return step_(*this, std::move(value));
    }
    void receiveCompletion(Completion<E> completion) override {
        SubscriberPtr<Out, E> d;
        {
            std::lock_guard lock(mutex_);
            d = std::move(downstream_);
            upstream_.reset();
        }
        if (!d) return;
        if (events_ && events_->receiveCompletion) events_->receiveCompletion(completion);
        d->receiveCompletion(std::move(completion));
    }
    void request(Demand demand) override {
        if (events_ && events_->receiveRequest) events_->receiveRequest(demand);
        SubscriptionPtr up;
        {
            std::lock_guard lock(mutex_);
            up = upstream_;
        }
        if (up) up->request(demand);
    }
    void cancel() override {
        SubscriptionPtr up;
        SubscriberPtr<Out, E> d;
        {
            std::lock_guard lock(mutex_);
            up = std::move(upstream_);
            d = std::move(downstream_);
        }
        if (!d) return;
        if (events_ && events_->receiveCancel) events_->receiveCancel();
        if (up) up->cancel();
    }

    // For steps: hand a value down.
    Demand emit(Out value) {
        auto d = downstream();
        return d ? d->receiveValue(std::move(value)) : Demand::none();
    }
    // For steps: the last value, then finished; the upstream subscription is cancelled.
    void emitLast(Out value) {
        SubscriptionPtr up;
        SubscriberPtr<Out, E> d;
        {
            std::lock_guard lock(mutex_);
            up = std::move(upstream_);
            d = std::move(downstream_);
        }
        if (!d) return;
        if (up) up->cancel();
        d->receiveValue(std::move(value));
        d->receiveCompletion(Completion<E>::finished());
    }

private:
    SubscriberPtr<Out, E> downstream() {
        std::lock_guard lock(mutex_);
        return downstream_;
    }
    std::mutex mutex_;
    SubscriberPtr<Out, E> downstream_;
    SubscriptionPtr upstream_;
    Step step_;
    std::shared_ptr<const PublisherEvents<In, E>> events_;
};

template <class T, class E>
class SequenceSubscription final : public Subscription {
public:
    SequenceSubscription(SubscriberPtr<T, E> downstream, std::vector<T> values)
        : downstream_(std::move(downstream)), values_(std::move(values)) {}

    void request(Demand demand) override {
        {
            std::lock_guard lock(mutex_);
            if (!downstream_) return;
            demand_ += demand;
            if (delivering_) return;  // the running loop takes the new demand
            delivering_ = true;
        }
        for (;;) {
            SubscriberPtr<T, E> d;
            std::optional<T> next;
            {
                std::lock_guard lock(mutex_);
                d = downstream_;
                if (!d) return;
                if (index_ == values_.size()) {
                    downstream_.reset();
                } else if (demand_.isZero()) {
                    delivering_ = false;
                    return;
                } else {
                    demand_.consumeOne();
                    next.emplace(values_[index_++]);
                }
            }
            if (!next) return d->receiveCompletion(Completion<E>::finished());
            Demand more = d->receiveValue(std::move(*next));
            std::lock_guard lock(mutex_);
            demand_ += more;
        }
    }
    void cancel() override {
        std::lock_guard lock(mutex_);
        downstream_.reset();
    }

private:
    std::mutex mutex_;
    SubscriberPtr<T, E> downstream_;
    std::vector<T> values_;
    std::size_t index_ = 0;
    Demand demand_ = Demand::none();
    bool delivering_ = false;
};

template <class T, class E>
class Sink final : public Subscriber<T, E>, public Cancellable {
public:
    Sink(std::function<void(T)> value, std::function<void(Completion<E>)> completion)
        : value_(std::move(value)), completion_(std::move(completion)) {}

    void receiveSubscription(SubscriptionPtr subscription) override {
        bool reject;
        {
            std::lock_guard lock(mutex_);
            reject = subscription_ || ended_;
            if (!reject) subscription_ = subscription;
        }
        if (reject) return subscription->cancel();
        subscription->request(Demand::unlimited());
    }
    Demand receiveValue(T value) override {
        std::function<void(T)> f;
        {
            std::lock_guard lock(mutex_);
            if (ended_) return Demand::none();
            f = value_;
        }
        if (f) f(std::move(value));
        return Demand::none();
    }
    void receiveCompletion(Completion<E> completion) override {
        std::function<void(Completion<E>)> f;
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            ended_ = true;
            f = std::move(completion_);
            value_ = nullptr;
            subscription_.reset();
        }
        if (f) f(std::move(completion));
    }
    void cancel() override {
        SubscriptionPtr s;
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            s = std::move(subscription_);
            value_ = nullptr;
            completion_ = nullptr;
        }
        if (s) s->cancel();
    }

private:
    std::mutex mutex_;
    SubscriptionPtr subscription_;
    bool ended_ = false;
    std::function<void(T)> value_;
    std::function<void(Completion<E>)> completion_;
};

}  // namespace detail

template <class T, class E>
AnyPublisher<T, E> AnyPublisher<T, E>::sequence(std::vector<T> values) {
    return AnyPublisher(
        [values = std::move(values)](const SubscriberPtr<T, E>& s) {
            s->receiveSubscription(std::make_shared<detail::SequenceSubscription<T, E>>(s, values));
        },
        "Sequence");
}

namespace detail {
struct EmptySubscription final : Subscription {
    void request(Demand) override {}
    void cancel() override {}
};
}  // namespace detail

template <class T, class E>
AnyPublisher<T, E> AnyPublisher<T, E>::fail(E error) {
    return AnyPublisher(
        [error = std::move(error)](const SubscriberPtr<T, E>& s) {
            s->receiveSubscription(std::make_shared<detail::EmptySubscription>());
            s->receiveCompletion(Completion<E>::failure(error));
        },
        "Fail");
}

template <class T, class E>
AnyPublisher<T, E> AnyPublisher<T, E>::just(T value) {
    auto sequence = AnyPublisher::sequence({value});
    return AnyPublisher(std::make_shared<const Impl>(Impl{sequence.impl_->subscribe, "Just", std::move(value)}));
}

template <class T, class E>
template <class F>
AnyPublisher<std::invoke_result_t<F&, T>, E> AnyPublisher<T, E>::map(F transform) const {
    using U = std::invoke_result_t<F&, T>;
    auto upstream = *this;
    auto step = std::make_shared<F>(std::move(transform));
    return AnyPublisher<U, E>([upstream, step](const SubscriberPtr<U, E>& s) {
        upstream.subscribe(std::make_shared<detail::Relay<T, U, E>>(
            s, [step](detail::Relay<T, U, E>& r, T v) { return r.emit((*step)(std::move(v))); }));
    }, "Map");
}

template <class T, class E>
template <class F>
AnyPublisher<typename std::invoke_result_t<F&, T>::value_type, E> AnyPublisher<T, E>::compactMap(F transform) const {
    using U = typename std::invoke_result_t<F&, T>::value_type;
    auto upstream = *this;
    auto step = std::make_shared<F>(std::move(transform));
    return AnyPublisher<U, E>([upstream, step](const SubscriberPtr<U, E>& s) {
        upstream.subscribe(std::make_shared<detail::Relay<T, U, E>>(s, [step](detail::Relay<T, U, E>& r, T v) {
            auto u = (*step)(std::move(v));
            if (!u) return Demand::max(1);
            return r.emit(std::move(*u));
        }));
    }, "CompactMap");
}

template <class T, class E>
AnyPublisher<T, E> AnyPublisher<T, E>::first() const {
    auto upstream = *this;
    return AnyPublisher([upstream](const SubscriberPtr<T, E>& s) {
        upstream.subscribe(std::make_shared<detail::Relay<T, T, E>>(s, [](detail::Relay<T, T, E>& r, T v) {
            r.emitLast(std::move(v));
            return Demand::none();
        }));
    }, "First");
}

template <class T, class E>
AnyPublisher<T, E> AnyPublisher<T, E>::handleEvents(PublisherEvents<T, E> events) const {
    auto upstream = *this;
    auto shared = std::make_shared<const PublisherEvents<T, E>>(std::move(events));
    return AnyPublisher([upstream, shared](const SubscriberPtr<T, E>& s) {
        upstream.subscribe(std::make_shared<detail::Relay<T, T, E>>(
            s, [](detail::Relay<T, T, E>& r, T v) { return r.emit(std::move(v)); }, shared));
    }, "HandleEvents");
}

template <class T, class E>
AnyPublisher<T, E> AnyPublisher<T, E>::removeDuplicates() const
    requires std::equality_comparable<T>
{
    auto upstream = *this;
    return AnyPublisher([upstream](const SubscriberPtr<T, E>& s) {
        // One slot per subscription: the last value passed on, guarded against concurrent deliveries.
        struct Last {
            std::mutex mutex;
            std::optional<T> value;
        };
        auto last = std::make_shared<Last>();
        upstream.subscribe(std::make_shared<detail::Relay<T, T, E>>(s, [last](detail::Relay<T, T, E>& r, T v) {
            {
                std::lock_guard lock(last->mutex);
                if (last->value && *last->value == v) return Demand::max(1);
                last->value = v;
            }
            return r.emit(std::move(v));
        }));
    }, "RemoveDuplicates");
}

template <class T, class E>
CancellablePtr AnyPublisher<T, E>::sink(std::function<void(T)> receiveValue,
                                        std::function<void(Completion<E>)> receiveCompletion) const {
    auto s = std::make_shared<detail::Sink<T, E>>(std::move(receiveValue), std::move(receiveCompletion));
    subscribe(s);
    return std::make_shared<AnyCancellable>(std::shared_ptr<Cancellable>(s));
}

}  // namespace store

#include "store/FlatMap.h"
