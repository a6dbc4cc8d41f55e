/*
 * Turns a publisher of values or of publishers into one stream by placing an object between the
 * two sides that is subscriber to the outer publisher and subscription to the downstream. Each
 * inner publisher gets an `InnerSubscriber` whose number lets the owner match its events. In both
 * operators `mutex_` guards the bookkeeping and is released before calling a publisher, a
 * subscription or the downstream, while `downstreamLock_` is held around calls into the
 * downstream. The stream finishes once the outer publisher and the inner ones it still follows
 * have finished; `done_` then turns later events away.
 */
#pragma once
// The operators that subscribe to inner publishers: `flatMap` (many at once, up to a maximum) and
// `switchToLatest` (only the newest). Both count the downstream's demand themselves, serialise
// their calls into the downstream and end with the first failure.

#include <deque>
#include <map>

#include "store/Publisher.h"

namespace store::detail {

// Receives the events of one inner publisher and hands them, tagged, to its owner.
template <class Owner, class U, class E>
class InnerSubscriber final : public Subscriber<U, E> {
public:
    InnerSubscriber(std::shared_ptr<Owner> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
    void receiveSubscription(SubscriptionPtr s) override { owner_->innerSubscribed(id_, std::move(s)); }
    Demand receiveValue(U value) override { return owner_->innerValue(id_, std::move(value)); }
    void receiveCompletion(Completion<E> c) override { owner_->innerCompleted(id_, std::move(c)); }

private:
    // Strong, so the operator lives as long as an inner publisher may still send to it.
    std::shared_ptr<Owner> owner_;
    // `SwitchInner` uses it to drop events from replaced publishers; `FlatMapInner` uses it to
    // find the publisher's place in its map.
    std::uint64_t id_;
};

// Passes the downstream's demand in full to each inner publisher and buffers the surplus. With a
// demand of 2 and three inner publishers, up to six values may arrive: two are delivered and four
// wait for the next request.
template <class T, class U, class E>
class FlatMapInner final : public Subscriber<T, E>, public Subscription, public std::enable_shared_from_this<FlatMapInner<T, U, E>> {
public:
    using Transform = std::function<AnyPublisher<U, E>(T)>;
    FlatMapInner(SubscriberPtr<U, E> downstream, Demand maxPublishers, Transform transform)
        : downstream_(std::move(downstream)), maxPublishers_(maxPublishers), transform_(std::move(transform)) {}

    // --- the outer publisher
    void receiveSubscription(SubscriptionPtr s) override {
        {
            std::lock_guard lock(mutex_);
            if (outer_ || done_) s = nullptr;
            else outer_ = s;
        }
        if (!s) return;
        {
            std::lock_guard down(downstreamLock_);
            // The downstream gets its subscription before any outer value is requested, so it can
            // state its demand before inner values flow.
            if (auto d = downstream_.get()) d->receiveSubscription(this->shared_from_this());
        }
        s->request(maxPublishers_);
    }
    Demand receiveValue(T value) override {
        std::uint64_t id;
        {
            std::lock_guard lock(mutex_);
            if (done_) return Demand::none();
            id = nextId_++;
            // The place is reserved before the transform runs. Without it, an outer completion
            // arriving meanwhile would find no inner publisher left and finish the stream too
            // early.
            inners_.emplace(id, nullptr);
        }
        // Foreign code, run without the lock: the transform or the new publisher may call back
        // into this object at once.
        auto inner = transform_(std::move(value));
        inner.subscribe(std::make_shared<InnerSubscriber<FlatMapInner, U, E>>(this->shared_from_this(), id));
        return Demand::none();
    }
    void receiveCompletion(Completion<E> c) override {
        if (!c.isFinished()) return fail(std::move(c));
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            outerFinished_ = true;
            // A finished outer publisher is not asked for more, so `innerCompleted` finds null
            // here and requests nothing.
            outer_.reset();
        }
        finishIfDone();
    }

    // --- the inner publishers
    void innerSubscribed(std::uint64_t id, SubscriptionPtr s) {
        Demand demand = Demand::none();
        bool accepted = false;
        {
            std::lock_guard lock(mutex_);
            auto it = inners_.find(id);
            // Fails when the operator was cancelled while the transform ran, since the places are
            // cleared then, and when this publisher already has a subscription.
            if (!done_ && it != inners_.end() && !it->second) {
                it->second = s;
                // A late publisher gets what is still open: after a request of 5 and two
                // deliveries it is asked for 3.
                demand = demand_;
                accepted = true;
            }
        }
        if (!accepted) return s->cancel();
        if (!demand.isZero()) s->request(demand);
    }
    Demand innerValue(std::uint64_t, U value) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return Demand::none();
            // A value also queues when there is demand but older values are still waiting, so it
            // does not overtake them.
            if (demand_.isZero() || !buffer_.empty()) {
                buffer_.push_back(std::move(value));
                return Demand::none();
            }
            // Taken off before the lock is released, so two values arriving at once cannot both
            // use the same unit of demand.
            demand_.consumeOne();
        }
        deliver(std::move(value));
        return Demand::none();
    }
    void innerCompleted(std::uint64_t id, Completion<E> c) {
        if (!c.isFinished()) return fail(std::move(c));
        SubscriptionPtr outer;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            inners_.erase(id);
            // Keeps the number of open publishers at the maximum: with a maximum of 2 the outer
            // publisher is asked for 2 at the start and for 1 more each time an inner one
            // finishes. Unlimited demand needs no topping up.
            if (!maxPublishers_.isUnlimited()) outer = outer_;
        }
        if (outer) outer->request(Demand::max(1));
        finishIfDone();
    }

    // --- the downstream
    void request(Demand demand) override {
        std::vector<SubscriptionPtr> inners;
        {
            std::lock_guard lock(mutex_);
            if (done_ || demand.isZero()) return;
            demand_ += demand;
            // Publishers whose subscription has not arrived are skipped; `innerSubscribed` gives
            // them the open demand later.
            for (auto& [_, s] : inners_)
                if (s) inners.push_back(s);
        }
        // Waiting values use the new demand first, before the inner publishers are asked for more.
        drain();
        for (auto& s : inners) s->request(demand);
        // The drain may have emptied the buffer that was the last thing holding back the
        // completion.
        finishIfDone();
    }
    void cancel() override {
        for (auto& s : takeAll()) s->cancel();
        downstream_.take();
    }

private:
    // Ends the operator and returns the live subscriptions instead of cancelling them here,
    // because a cancel may call back and must not run under the lock. Values still in the buffer
    // are discarded.
    std::vector<SubscriptionPtr> takeAll() {
        std::vector<SubscriptionPtr> all;
        std::lock_guard lock(mutex_);
        done_ = true;
        if (outer_) all.push_back(std::move(outer_));
        for (auto& [_, s] : inners_)
            if (s) all.push_back(std::move(s));
        inners_.clear();
        buffer_.clear();
        return all;
    }
    // A failure does not wait for other publishers or for buffered values. If two failures arrive
    // together, both may pass the check, and taking the downstream out of its slot decides which
    // one is delivered.
    void fail(Completion<E> c) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
        }
        for (auto& s : takeAll()) s->cancel();
        std::lock_guard down(downstreamLock_);
        if (auto d = downstream_.take()) d->receiveCompletion(std::move(c));
    }
    void deliver(U value) {
        Demand more;
        {
            std::lock_guard down(downstreamLock_);
            auto d = downstream_.get();
            if (d) more = d->receiveValue(std::move(value));
        }
        if (more.isZero()) return;
        std::lock_guard lock(mutex_);
        demand_ += more;
    }
    // Takes one value per round and delivers it without `mutex_`, so the downstream may request or
    // cancel from inside. Conditions are checked anew each time, and demand returned by a delivery
    // lets the loop go on.
    void drain() {
        for (;;) {
            std::optional<U> next;
            {
                std::lock_guard lock(mutex_);
                if (done_ || buffer_.empty() || demand_.isZero()) return;
                demand_.consumeOne();
                next.emplace(std::move(buffer_.front()));
                buffer_.pop_front();
            }
            deliver(std::move(*next));
        }
    }
    // Called after each event that may have been the last one. With the outer publisher finished
    // and one value still buffered it does nothing; the request that drains that value then
    // completes the stream.
    void finishIfDone() {
        {
            std::lock_guard lock(mutex_);
            if (done_ || !outerFinished_ || !inners_.empty() || !buffer_.empty()) return;
            // Set under the same lock as the test, so of several callers only one sends the
            // completion.
            done_ = true;
        }
        std::lock_guard down(downstreamLock_);
        if (auto d = downstream_.take()) d->receiveCompletion(Completion<E>::finished());
    }

    std::mutex mutex_;
    // Recursive because the downstream may request more from inside `receiveValue`, which can
    // deliver a buffered value on the same thread.
    std::recursive_mutex downstreamLock_;
    DownstreamSlot<Subscriber<U, E>> downstream_;
    Demand maxPublishers_;
    Transform transform_;
    SubscriptionPtr outer_;
    std::map<std::uint64_t, SubscriptionPtr> inners_;  // null until the inner subscription arrives
    std::uint64_t nextId_ = 0;
    std::deque<U> buffer_;  // values that found no demand
    // Values the downstream has asked for and not yet been given.
    Demand demand_ = Demand::none();
    bool outerFinished_ = false;
    bool done_ = false;
};

// Follows one inner publisher at a time, the one numbered `current_`. Demand is counted across
// switches, so a new publisher takes over what its predecessor left unfilled.
template <class U, class E>
class SwitchInner final : public Subscriber<AnyPublisher<U, E>, E>,
                          public Subscription,
                          public std::enable_shared_from_this<SwitchInner<U, E>> {
public:
    explicit SwitchInner(SubscriberPtr<U, E> downstream) : downstream_(std::move(downstream)) {}

    void receiveSubscription(SubscriptionPtr s) override {
        {
            std::lock_guard lock(mutex_);
            if (outer_ || done_) s = nullptr;
            else outer_ = s;
        }
        if (!s) return;
        {
            std::lock_guard down(downstreamLock_);
            if (auto d = downstream_.get()) d->receiveSubscription(this->shared_from_this());
        }
        // The outer publisher is not held back, since a new publisher replaces the previous one
        // instead of adding to it.
        s->request(Demand::unlimited());
    }
    Demand receiveValue(AnyPublisher<U, E> publisher) override {
        std::uint64_t id;
        SubscriptionPtr previous;
        {
            std::lock_guard lock(mutex_);
            if (done_) return Demand::none();
            // Raised before the previous publisher is cancelled, so whatever it still sends
            // carries an old number and is ignored.
            id = ++current_;
            previous = std::move(inner_);
            innerActive_ = true;
        }
        if (previous) previous->cancel();
        publisher.subscribe(std::make_shared<InnerSubscriber<SwitchInner, U, E>>(this->shared_from_this(), id));
        return Demand::none();
    }
    void receiveCompletion(Completion<E> c) override {
        if (!c.isFinished()) return fail(std::move(c));
        bool finish;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            outerFinished_ = true;
            outer_.reset();
            // An inner publisher still running keeps the stream open; `innerCompleted` then
            // finishes it.
            finish = !innerActive_;
            if (finish) done_ = true;
        }
        if (finish) finishDownstream();
    }

    void innerSubscribed(std::uint64_t id, SubscriptionPtr s) {
        Demand demand = Demand::none();
        bool accepted = false;
        {
            std::lock_guard lock(mutex_);
            if (!done_ && id == current_ && !inner_) {
                inner_ = s;
                // If the downstream asked for 3 and the previous publisher delivered 1, the new
                // one is asked for the remaining 2.
                demand = demand_;
                accepted = true;
            }
        }
        if (!accepted) return s->cancel();  // a replaced or second subscription
        if (!demand.isZero()) s->request(demand);
    }
    Demand innerValue(std::uint64_t id, U value) {
        {
            std::lock_guard lock(mutex_);
            if (done_ || id != current_) return Demand::none();
            demand_.consumeOne();
        }
        Demand more;
        {
            std::lock_guard down(downstreamLock_);
            auto d = downstream_.get();
            if (d) more = d->receiveValue(std::move(value));
        }
        std::lock_guard lock(mutex_);
        // The extra demand goes two ways: the return value lets this publisher send more, and the
        // count passes the unused part on to a successor.
        demand_ += more;
        return more;
    }
    void innerCompleted(std::uint64_t id, Completion<E> c) {
        {
            std::lock_guard lock(mutex_);
            // A replaced publisher can neither finish nor fail the stream.
            if (done_ || id != current_) return;
        }
        if (!c.isFinished()) return fail(std::move(c));
        bool finish;
        {
            std::lock_guard lock(mutex_);
            inner_.reset();
            innerActive_ = false;
            // With the outer publisher still open, the operator stays idle and waits for the next
            // publisher.
            finish = outerFinished_;
            if (finish) done_ = true;
        }
        if (finish) finishDownstream();
    }

    void request(Demand demand) override {
        SubscriptionPtr inner;
        {
            std::lock_guard lock(mutex_);
            if (done_ || demand.isZero()) return;
            demand_ += demand;
            // Null while the newest publisher has not sent its subscription; it then receives the
            // demand from the count in `innerSubscribed`.
            inner = inner_;
        }
        if (inner) inner->request(demand);
    }
    void cancel() override {
        for (auto& s : takeAll()) s->cancel();
        downstream_.take();
    }

private:
    std::vector<SubscriptionPtr> takeAll() {
        std::vector<SubscriptionPtr> all;
        std::lock_guard lock(mutex_);
        done_ = true;
        ++current_;  // late inner events are stale
        if (outer_) all.push_back(std::move(outer_));
        if (inner_) all.push_back(std::move(inner_));
        return all;
    }
    void fail(Completion<E> c) {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
        }
        for (auto& s : takeAll()) s->cancel();
        std::lock_guard down(downstreamLock_);
        if (auto d = downstream_.take()) d->receiveCompletion(std::move(c));
    }
    // Callers have set `done_` under the lock first, so this runs for one of them only.
    void finishDownstream() {
        SubscriptionPtr outer;
        {
            std::lock_guard lock(mutex_);
            outer = std::move(outer_);
        }
        std::lock_guard down(downstreamLock_);
        if (auto d = downstream_.take()) d->receiveCompletion(Completion<E>::finished());
    }

    std::mutex mutex_;
    std::recursive_mutex downstreamLock_;
    DownstreamSlot<Subscriber<U, E>> downstream_;
    SubscriptionPtr outer_;
    SubscriptionPtr inner_;
    // Number of the newest publisher; the first one gets 1.
    std::uint64_t current_ = 0;
    Demand demand_ = Demand::none();
    // True from the arrival of a publisher until it completes, including the time before its
    // subscription, when `inner_` is still null.
    bool innerActive_ = false;
    bool outerFinished_ = false;
    bool done_ = false;
};

}  // namespace store::detail

namespace store {

template <class T, class E>
template <class F>
auto AnyPublisher<T, E>::flatMap(Demand maxPublishers, F transform) const {
    using P = std::invoke_result_t<F&, T>;
    using U = typename P::Output;
    static_assert(std::is_same_v<typename P::Failure, E>, "inner publishers fail like the outer one");
    auto upstream = *this;
    // Wraps the publisher the transform returns as an `AnyPublisher`. The lambda is mutable so
    // that a transform with changing state can be called.
    typename detail::FlatMapInner<T, U, E>::Transform erased = [t = std::move(transform)](T v) mutable {
        return AnyPublisher<U, E>(t(std::move(v)));
    };
    // Nothing runs until someone subscribes, and each subscriber gets its own operator object with
    // its own copy of the transform.
    return AnyPublisher<U, E>([upstream, maxPublishers, erased](const SubscriberPtr<U, E>& s) {
        upstream.subscribe(std::make_shared<detail::FlatMapInner<T, U, E>>(s, maxPublishers, erased));
    }, "FlatMap");
}

template <class T, class E>
auto AnyPublisher<T, E>::switchToLatest() const
    requires IsAnyPublisher<T>::value
{
    using U = typename T::Output;
    auto upstream = *this;
    // Each subscriber subscribes to the outer publisher separately and switches independently of
    // the others.
    return AnyPublisher<U, E>([upstream](const SubscriberPtr<U, E>& s) {
        upstream.subscribe(std::make_shared<detail::SwitchInner<U, E>>(s));
    }, "SwitchToLatest");
}

}  // namespace store
