/*
 * Keeps a shared SubjectState that fans values out to one Conduit per subscriber, where the
 * Conduit is also the subscription the subscriber requests from and cancels. The state's mutex
 * guards the conduit list, the current value and the completion; each conduit's own mutex guards
 * its downstream, demand and pending value. Subscribers are called with neither mutex held, so
 * they may request, cancel or send again from inside a callback. PassthroughSubject and
 * CurrentValueSubject differ only in whether the state starts with a value.
 */
#pragma once
// Subjects: publishers that code feeds by hand. Copies of a subject are the same subject.
// A pass-through subject hands each value to the subscribers that have demand for it and drops it
// for the others; a current-value subject keeps its latest value and gives it to every subscriber on
// its first demand. After a completion, sends are dropped and new subscribers get the completion.

#include <algorithm>
#include <list>

#include "store/Publisher.h"

namespace store {

namespace detail {

template <class T, class E>
class SubjectState : public std::enable_shared_from_this<SubjectState<T, E>> {
public:
    // Refers to the subject weakly because the subject's list owns the conduits; a subscriber that
    // holds its subscription doesn't keep the subject alive. An empty downstream_ marks the
    // conduit as cancelled or completed, and later calls then do nothing.
    class Conduit final : public Subscription {
    public:
        Conduit(std::weak_ptr<SubjectState> subject, SubscriberPtr<T, E> downstream, std::optional<T> pending)
            : subject_(std::move(subject)), downstream_(std::move(downstream)), pending_(std::move(pending)) {}

        // Adds to the demand and hands over the pending value, if there is one, at the cost of one
        // unit. With 5 pending, a request for 3 delivers 5 and leaves 2, plus whatever
        // receiveValue returns.
        void request(Demand demand) override {
            std::optional<T> value;
            SubscriberPtr<T, E> d;
            {
                std::lock_guard lock(mutex_);
                if (!downstream_) return;
                demand_ += demand;
                if (pending_ && !demand_.isZero()) {
                    demand_.consumeOne();
                    value = std::move(pending_);
                    pending_.reset();
                    d = downstream_;
                }
            }
            // Runs after the lock is released, since the subscriber may call request or cancel
            // from receiveValue and the mutex is not recursive.
            if (d) addDemand(d->receiveValue(std::move(*value)));
        }
        // Clears the downstream before leaving the subject's list, so a send that already copied
        // the list finds nothing to deliver to. A second cancel returns early.
        void cancel() override {
            {
                std::lock_guard lock(mutex_);
                if (!downstream_) return;
                downstream_.reset();
            }
            if (auto s = subject_.lock()) s->remove(this);
        }
        // A sent value: delivered when there is demand; else dropped, or kept as the pending value.
        void offer(const T& value, bool keepWithoutDemand) {
            SubscriberPtr<T, E> d;
            {
                std::lock_guard lock(mutex_);
                if (!downstream_) return;
                if (demand_.isZero()) {
                    // Overwrites an older pending value, so only the latest waits: after sends of
                    // 1, 2 and 3 without demand, the next request delivers 3.
                    if (keepWithoutDemand) pending_ = value;
                    return;
                }
                demand_.consumeOne();
                d = downstream_;
            }
            addDemand(d->receiveValue(value));
        }
        // Moving the downstream out means the completion is passed on at most once and ends later
        // offers and requests. A value still pending at that point is not delivered.
        void complete(const Completion<E>& completion) {
            SubscriberPtr<T, E> d;
            {
                std::lock_guard lock(mutex_);
                d = std::move(downstream_);
            }
            if (d) d->receiveCompletion(completion);
        }

    private:
        void addDemand(Demand more) {
            std::lock_guard lock(mutex_);
            demand_ += more;
        }
        std::mutex mutex_;
        std::weak_ptr<SubjectState> subject_;
        SubscriberPtr<T, E> downstream_;
        std::optional<T> pending_;
        Demand demand_ = Demand::none();
    };

    // The presence of a starting value fixes the kind of subject for good: with one it stores what
    // is sent, without one current_ stays empty.
    explicit SubjectState(std::optional<T> current) : current_(std::move(current)), keepsValue_(current_.has_value()) {}

    void subscribe(const SubscriberPtr<T, E>& subscriber) {
        std::shared_ptr<Conduit> conduit;
        std::optional<Completion<E>> ended;
        {
            // Checking for completion and joining the list under one lock leaves no gap: a
            // concurrent completion is either seen here or finds the new conduit in the list.
            std::lock_guard lock(mutex_);
            ended = completion_;
            if (!ended) {
                conduit = std::make_shared<Conduit>(this->weak_from_this(), subscriber, current_);
                conduits_.push_back(conduit);
            }
        }
        if (ended) {
            // A subscriber expects a subscription before a completion, so it gets an inert conduit
            // whose request and cancel return at once.
            subscriber->receiveSubscription(std::make_shared<Conduit>(std::weak_ptr<SubjectState>(), nullptr, std::nullopt));
            return subscriber->receiveCompletion(*ended);
        }
        subscriber->receiveSubscription(conduit);
    }
    void send(const T& value) {
        std::vector<std::shared_ptr<Conduit>> conduits;
        {
            std::lock_guard lock(mutex_);
            if (completion_) return;
            if (keepsValue_) current_ = value;
            // The copy lets subscribers join or cancel while values go out. One that joins during
            // the loop isn't offered this value, but on a current-value subject it starts with it
            // as pending.
            conduits = conduits_;
        }
        for (auto& c : conduits) c->offer(value, keepsValue_);
    }
    void send(const Completion<E>& completion) {
        std::vector<std::shared_ptr<Conduit>> conduits;
        {
            std::lock_guard lock(mutex_);
            if (completion_) return;
            completion_ = completion;
            // Emptying the list drops the subject's references to its conduits, so subscriberCount
            // is 0 from here on.
            conduits.swap(conduits_);
        }
        for (auto& c : conduits) c->complete(completion);
    }
    std::optional<T> current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }
    std::size_t subscriberCount() const {
        std::lock_guard lock(mutex_);
        return conduits_.size();
    }

private:
    // Finds the conduit by address; when the list no longer holds it, as after a completion,
    // nothing changes.
    void remove(const Conduit* conduit) {
        std::lock_guard lock(mutex_);
        conduits_.erase(std::remove_if(conduits_.begin(), conduits_.end(), [&](const auto& c) { return c.get() == conduit; }),
                        conduits_.end());
    }
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Conduit>> conduits_;
    std::optional<T> current_;
    // Has to be declared after current_, because members are initialised in declaration order and
    // the constructor derives this flag from current_.
    bool keepsValue_;
    std::optional<Completion<E>> completion_;
};

}  // namespace detail

template <class T, class E = Never>
class PassthroughSubject {
public:
    using Output = T;
    using Failure = E;

    PassthroughSubject() : state_(std::make_shared<detail::SubjectState<T, E>>(std::nullopt)) {}

    void subscribe(const SubscriberPtr<T, E>& subscriber) const { state_->subscribe(subscriber); }
    void send(const T& value) const { state_->send(value); }
    void send(const Completion<E>& completion) const { state_->send(completion); }
    // Subscribers still attached (for checks that a subscription ended).
    std::size_t subscriberCount() const { return state_->subscriberCount(); }
    std::string description() const { return "PassthroughSubject"; }
    AnyPublisher<T, E> erased() const { return AnyPublisher<T, E>(*this); }

private:
    std::shared_ptr<detail::SubjectState<T, E>> state_;
};

template <class T, class E = Never>
class CurrentValueSubject {
public:
    using Output = T;
    using Failure = E;

    explicit CurrentValueSubject(T value) : state_(std::make_shared<detail::SubjectState<T, E>>(std::move(value))) {}

    void subscribe(const SubscriberPtr<T, E>& subscriber) const { state_->subscribe(subscriber); }
    void send(const T& value) const { state_->send(value); }
    void send(const Completion<E>& completion) const { state_->send(completion); }
    // The dereference is valid because the state starts with a value and current_ is replaced but
    // not cleared. After a completion it still gives the last value accepted.
    T value() const { return *state_->current(); }
    std::size_t subscriberCount() const { return state_->subscriberCount(); }
    std::string description() const { return "CurrentValueSubject"; }
    AnyPublisher<T, E> erased() const { return AnyPublisher<T, E>(*this); }

private:
    std::shared_ptr<detail::SubjectState<T, E>> state_;
};

}  // namespace store
