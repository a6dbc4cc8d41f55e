#pragma once
// A subscriber that records what it receives and asks for exactly the demand a test gives it.

#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <store/Publisher.h>

namespace fixture {

// A recorder and its subscription hold each other, as every live stream does; a test that leaves a
// stream running ends it here, when the test ends, through a weak reference to the subscription.
class RecorderTeardown final : public ::testing::EmptyTestEventListener {
public:
    static void add(std::weak_ptr<store::Subscription> subscription) {
        std::lock_guard lock(mutex());
        live().push_back(std::move(subscription));
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::vector<std::weak_ptr<store::Subscription>> all;
        {
            std::lock_guard lock(mutex());
            all.swap(live());
        }
        for (auto& weak : all)
            if (auto s = weak.lock()) s->cancel();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::weak_ptr<store::Subscription>>& live() {
        static std::vector<std::weak_ptr<store::Subscription>> l;
        return l;
    }
};
inline const bool recorderTeardownInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RecorderTeardown);
    return true;
}();

template <class T, class E = store::Never>
class Recorder final : public store::Subscriber<T, E> {
public:
    // `initial`: asked for on receiving the subscription; `perValue`: returned with every value.
    explicit Recorder(store::Demand initial = store::Demand::unlimited(), store::Demand perValue = store::Demand::none())
        : initial_(initial), perValue_(perValue) {}

    void receiveSubscription(store::SubscriptionPtr s) override {
        {
            std::lock_guard lock(mutex_);
            subscription_ = s;
            ++subscriptions_;
        }
        RecorderTeardown::add(s);
        if (!initial_.isZero()) s->request(initial_);
    }
    store::Demand receiveValue(T value) override {
        std::function<void(const T&)> hook;
        {
            std::lock_guard lock(mutex_);
            values_.push_back(value);
            hook = onValue;
        }
        if (hook) hook(value);
        return perValue_;
    }
    void receiveCompletion(store::Completion<E> c) override {
        std::lock_guard lock(mutex_);
        completions_.push_back(std::move(c));
    }

    std::vector<T> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    std::vector<store::Completion<E>> completions() const {
        std::lock_guard lock(mutex_);
        return completions_;
    }
    int subscriptions() const {
        std::lock_guard lock(mutex_);
        return subscriptions_;
    }
    void request(store::Demand d) { subscription()->request(d); }
    void cancel() { subscription()->cancel(); }
    store::SubscriptionPtr subscription() const {
        std::lock_guard lock(mutex_);
        return subscription_;
    }

    std::function<void(const T&)> onValue;  // runs after the value is recorded

private:
    mutable std::mutex mutex_;
    store::Demand initial_;
    store::Demand perValue_;
    store::SubscriptionPtr subscription_;
    int subscriptions_ = 0;
    std::vector<T> values_;
    std::vector<store::Completion<E>> completions_;
};

template <class T, class E = store::Never>
std::shared_ptr<Recorder<T, E>> record(store::Demand initial = store::Demand::unlimited(), store::Demand perValue = store::Demand::none()) {
    return std::make_shared<Recorder<T, E>>(initial, perValue);
}

// A publisher that ignores demand and cancellation: every `send` reaches every attached subscriber.
template <class T, class E = store::Never>
class Firehose {
public:
    using Output = T;
    using Failure = E;
    struct Ignored final : store::Subscription {
        void request(store::Demand) override {}
        void cancel() override {}
    };
    void subscribe(const store::SubscriberPtr<T, E>& s) const {
        subscribers_->push_back(s);
        s->receiveSubscription(std::make_shared<Ignored>());
    }
    void send(T v) const {
        for (auto& s : *subscribers_) s->receiveValue(v);
    }
    // Completes too, also after a cancellation, which it does not hear of.
    void send(store::Completion<E> c) const {
        for (auto& s : *subscribers_) s->receiveCompletion(c);
    }

private:
    std::shared_ptr<std::vector<store::SubscriberPtr<T, E>>> subscribers_ = std::make_shared<std::vector<store::SubscriberPtr<T, E>>>();
};

// A failure type for streams that fail.
struct Oops {
    int code = 0;
    friend bool operator==(const Oops&, const Oops&) = default;
};

}  // namespace fixture
