#pragma once
// Result operations inside publisher streams: `published` turns one operation into a publisher of its
// single result, and `call` turns every value of an upstream into an operation put on a queue,
// flattening their results into one stream.
//
// The published stream keeps the operation's result once it has finished, so a subscriber that
// arrives late (`call` enqueues an operation before it subscribes to it, and the operation may end
// in between) still gets the value and the finish, exactly once. Cancelling a subscription that has
// not received the result cancels the operation; the stream does not keep the operation alive.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <fundix/Error.h>
#include <fundix/ResultOperation.h>
#include <store/Publisher.h>

namespace tesselcore {

namespace operation_publishers {

template <class T>
class ResultState;

// One subscriber's view of the operation's result.
template <class T>
class ResultSubscription final : public store::Subscription, public std::enable_shared_from_this<ResultSubscription<T>> {
public:
    ResultSubscription(std::shared_ptr<ResultState<T>> state, store::SubscriberPtr<T, fundix::Error> downstream,
                       std::weak_ptr<fundix::ResultOperation<T>> operation)
        : state_(std::move(state)), downstream_(std::move(downstream)), operation_(std::move(operation)) {}

    void request(store::Demand demand) override {
        {
            std::lock_guard lock(mutex_);
            demand_ += demand;
        }
        deliverIfReady();
    }
    void cancel() override {
        {
            std::lock_guard lock(mutex_);
            if (!downstream_) return;
            downstream_.reset();
        }
        if (auto op = operation_.lock()) op->cancel();
    }
    // Hands the result down once it exists: a failure at once, a value when there is demand.
    void deliverIfReady() {
        auto result = state_->result();
        if (!result) return;
        store::SubscriberPtr<T, fundix::Error> d;
        {
            std::lock_guard lock(mutex_);
            if (!downstream_) return;
            if (result->isSuccess() && demand_.isZero()) return;
            d = std::move(downstream_);
        }
        if (const auto* error = result->error()) {
            d->receiveCompletion(store::Completion<fundix::Error>::failure(*error));
            return;
        }
        d->receiveValue(*result->value());
        d->receiveCompletion(store::Completion<fundix::Error>::finished());
    }

private:
    std::shared_ptr<ResultState<T>> state_;
    std::mutex mutex_;
    store::SubscriberPtr<T, fundix::Error> downstream_;
    std::weak_ptr<fundix::ResultOperation<T>> operation_;
    store::Demand demand_ = store::Demand::none();
};

// The operation's result once it has one, and the subscriptions waiting for it. Owned by the
// completion block registered on the operation and by the subscriptions.
template <class T>
class ResultState final : public std::enable_shared_from_this<ResultState<T>> {
public:
    std::optional<fundix::OperationResult<T>> result() const {
        std::lock_guard lock(mutex_);
        return result_;
    }
    void complete(const fundix::OperationResult<T>& result) {
        std::vector<std::weak_ptr<ResultSubscription<T>>> waiting;
        {
            std::lock_guard lock(mutex_);
            if (result_) return;
            result_ = result;
            waiting.swap(waiting_);
        }
        for (auto& w : waiting)
            if (auto s = w.lock()) s->deliverIfReady();
    }
    void subscribe(const store::SubscriberPtr<T, fundix::Error>& subscriber,
                   std::weak_ptr<fundix::ResultOperation<T>> operation) {
        auto subscription = std::make_shared<ResultSubscription<T>>(this->shared_from_this(), subscriber, std::move(operation));
        subscriber->receiveSubscription(subscription);
        // Registered only after the subscriber has its subscription, so that nothing reaches it
        // earlier; a result that came meanwhile is picked up just below.
        {
            std::lock_guard lock(mutex_);
            if (!result_) {
                waiting_.push_back(subscription);
                return;
            }
        }
        subscription->deliverIfReady();
    }

private:
    mutable std::mutex mutex_;
    std::optional<fundix::OperationResult<T>> result_;
    std::vector<std::weak_ptr<ResultSubscription<T>>> waiting_;
};

// Passes values, demand and cancellation through and maps a failure.
template <class T, class F>
class MapErrorSubscriber final : public store::Subscriber<T, fundix::Error> {
public:
    MapErrorSubscriber(store::SubscriberPtr<T, F> downstream, std::function<F(const fundix::Error&)> transform)
        : downstream_(std::move(downstream)), transform_(std::move(transform)) {}
    void receiveSubscription(store::SubscriptionPtr subscription) override {
        downstream_->receiveSubscription(std::move(subscription));
    }
    store::Demand receiveValue(T value) override { return downstream_->receiveValue(std::move(value)); }
    void receiveCompletion(store::Completion<fundix::Error> completion) override {
        if (const auto* error = completion.error())
            downstream_->receiveCompletion(store::Completion<F>::failure(transform_(*error)));
        else
            downstream_->receiveCompletion(store::Completion<F>::finished());
    }

private:
    store::SubscriberPtr<T, F> downstream_;
    std::function<F(const fundix::Error&)> transform_;
};

template <class T, class F>
store::AnyPublisher<T, F> mapError(store::AnyPublisher<T, fundix::Error> upstream,
                                   std::function<F(const fundix::Error&)> transform) {
    return store::AnyPublisher<T, F>(
        [upstream, transform](const store::SubscriberPtr<T, F>& s) {
            upstream.subscribe(std::make_shared<MapErrorSubscriber<T, F>>(s, transform));
        },
        "MapError");
}

// The given operation for the first upstream value only (an operation runs once; later values get
// an empty stream).
template <class Op>
auto once(std::shared_ptr<Op> operation) {
    auto slot = std::make_shared<std::pair<std::mutex, std::shared_ptr<Op>>>();
    slot->second = std::move(operation);
    return [slot](const auto&) {
        std::lock_guard lock(slot->first);
        return std::exchange(slot->second, nullptr);
    };
}

template <class Make, class Out>
using OperationValue = typename std::invoke_result_t<Make&, const Out&>::element_type::Value;

template <class Make, class Out>
concept OperationFactory = std::is_invocable_v<Make&, const Out&>;

}  // namespace operation_publishers

// A publisher of the operation's single result (a value then finished, or the operation's error).
// It neither enqueues nor starts the operation.
template <class T>
store::AnyPublisher<T, fundix::Error> published(const fundix::ResultOperationPtr<T>& operation) {
    auto state = std::make_shared<operation_publishers::ResultState<T>>();
    operation->addCompletionBlock([state](const fundix::OperationResult<T>& result) { state->complete(result); });
    std::weak_ptr<fundix::ResultOperation<T>> weak = operation;
    return store::AnyPublisher<T, fundix::Error>(
        [state, weak](const store::SubscriberPtr<T, fundix::Error>& s) { state->subscribe(s, weak); }, "Published");
}

// Every upstream value becomes an operation from `make`, put on `queue`; the results flow into one
// stream (no bound on how many run at once). It ends when the upstream and every operation have
// finished, or with the first failure.
template <class Out, class Make>
    requires operation_publishers::OperationFactory<Make, Out>
auto call(const store::AnyPublisher<Out, fundix::Error>& upstream, Make make, const fundix::OperationQueuePtr& queue) {
    using T = operation_publishers::OperationValue<Make, Out>;
    return upstream.flatMap(store::Demand::unlimited(), [make, queue](Out value) mutable {
        fundix::ResultOperationPtr<T> operation = make(value);
        if (!operation) return store::AnyPublisher<T, fundix::Error>::sequence({});
        operation->on(queue);
        return published(operation);
    });
}

// The one operation for the upstream's value; meant for an upstream that delivers a single value.
template <class Out, class Op>
auto call(const store::AnyPublisher<Out, fundix::Error>& upstream, std::shared_ptr<Op> operation,
          const fundix::OperationQueuePtr& queue) {
    return call(upstream, operation_publishers::once(std::move(operation)), queue);
}

// As above for an upstream of any failure type: an operation's error becomes `errorHandler`'s value.
template <class Out, class F, class Make, class Handler>
    requires operation_publishers::OperationFactory<Make, Out>
auto call(const store::AnyPublisher<Out, F>& upstream, Make make, const fundix::OperationQueuePtr& queue,
          Handler errorHandler) {
    using T = operation_publishers::OperationValue<Make, Out>;
    std::function<F(const fundix::Error&)> handler = std::move(errorHandler);
    return upstream.flatMap(store::Demand::unlimited(), [make, queue, handler](Out value) mutable {
        fundix::ResultOperationPtr<T> operation = make(value);
        if (!operation) return store::AnyPublisher<T, F>::sequence({});
        operation->on(queue);
        return operation_publishers::mapError<T, F>(published(operation), handler);
    });
}

template <class Out, class F, class Op, class Handler>
auto call(const store::AnyPublisher<Out, F>& upstream, std::shared_ptr<Op> operation,
          const fundix::OperationQueuePtr& queue, Handler errorHandler) {
    return call(upstream, operation_publishers::once(std::move(operation)), queue, std::move(errorHandler));
}

}  // namespace tesselcore
