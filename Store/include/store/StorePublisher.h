#pragma once
// Stores as publishers. Each attached subscriber gets a subscription that registers one observer
// in the root store: the current value is sent on every positive request and again on every
// notification (demand is not counted; values are never compared). Cancelling takes the observer
// off and empties the subscriber slot, after which nothing more is sent.
//
//     auto token = files.keys().erased().sink([](const std::vector<FileID>& ids) { ... });

#include <fundix/Atomic.h>

#include "store/Publisher.h"
#include "store/Store.h"
#include "store/StoreObserver.h"

namespace store {

namespace detail {

// What the three store subscriptions share: the subscriber slot, how to read the value to send and
// the observer token. The slot is atomic, so requests, notifications and cancellation on different
// threads never race; a value read just before a cancellation may still arrive.
template <class Out>
class StoreValueSubscription final : public Subscription {
public:
    StoreValueSubscription(SubscriberPtr<Out, Never> subscriber, std::function<Out()> read)
        : subscriber_(std::move(subscriber)), read_(std::move(read)) {}

    void request(Demand demand) override {
        if (demand.isZero()) return;
        send();
    }
    void cancel() override {
        if (observer_) observer_->invalidate();
        subscriber_.setValue(nullptr);
    }
    void send() {
        auto s = subscriber_.value();
        if (!s) return;
        s->receiveValue(read_());
    }
    // Set once, before the subscription is handed out.
    void setObserver(ObservingToken observer) { observer_ = std::move(observer); }

private:
    fundix::Atomic<SubscriberPtr<Out, Never>> subscriber_;
    std::function<Out()> read_;
    ObservingToken observer_;
};

// Registers the observer at `observed` (empty options, delivered synchronously on the notifying
// thread), then hands the subscription to the subscriber.
template <class T, class Out>
void attachStoreSubscription(const Store<T>& store, const StorePath& observed, typename StoreObserver<T, Out>::Reader reader,
                             std::function<Out()> read, const SubscriberPtr<Out, Never>& subscriber) {
    auto subscription = std::make_shared<StoreValueSubscription<Out>>(subscriber, std::move(read));
    std::weak_ptr<StoreValueSubscription<Out>> weak = subscription;
    auto observer = StoreObserver<T, Out>::make(store, std::move(reader), StoreObservingDispatchMethod::sync(), StoreObservingOptions{},
                                                [weak](Observing&, const StoreChange<T, Out>&) {
                                                    if (auto s = weak.lock()) s->send();
                                                });
    store.rootStore()->addObserver(observer, {observed}, {});
    subscription->setObserver(observer);
    subscriber->receiveSubscription(subscription);
}

template <class M>
std::vector<typename M::key_type> keyCollection(const M& map) {
    std::vector<typename M::key_type> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    return keys;
}

}  // namespace detail

template <class T>
class StoreDeepPublisher {
public:
    using Output = T;
    using Failure = Never;

    explicit StoreDeepPublisher(Store<T> store) : store_(std::move(store)) {}
    const Store<T>& store() const { return store_; }
    std::string description() const { return "StoreDeepPublisher"; }
    AnyPublisher<T, Never> erased() const { return AnyPublisher<T, Never>(*this); }

    void subscribe(const SubscriberPtr<T, Never>& subscriber) const {
        detail::attachStoreSubscription<T, T>(
            store_, store_.path().appending(markers::nestedChange()),
            [](const Store<T>& s, LockedStores locked) -> std::optional<T> { return s.unsafeValue(locked); },
            [s = store_] { return s.value(); }, subscriber);
    }

private:
    Store<T> store_;
};

// The keys of a map-valued store, in the map's order.
template <class M>
class ObservableDictionaryKeyStore {
public:
    using Keys = std::vector<typename M::key_type>;
    using Output = Keys;
    using Failure = Never;

    explicit ObservableDictionaryKeyStore(Store<M> store) : store_(std::move(store)) {}
    const Store<M>& store() const { return store_; }
    std::string description() const { return "ObservableDictionaryKeyStore"; }
    AnyPublisher<Keys, Never> erased() const { return AnyPublisher<Keys, Never>(*this); }

    void subscribe(const SubscriberPtr<Keys, Never>& subscriber) const {
        StorePath observed = store_.path()
                                 .appending(markers::anyElement())
                                 .appending(markers::keySet())
                                 .appending(KeyPath<M, Keys>::keys().components());
        detail::attachStoreSubscription<M, Keys>(
            store_, observed,
            [](const Store<M>& s, LockedStores locked) -> std::optional<Keys> { return detail::keyCollection(s.unsafeValue(locked)); },
            [s = store_] { return detail::keyCollection(s.value()); }, subscriber);
    }

private:
    Store<M> store_;
};

template <class T>
void Store<T>::subscribe(const std::shared_ptr<Subscriber<T, Never>>& subscriber) const {
    detail::attachStoreSubscription<T, T>(
        *this, path_.appending(KeyPath<T, T>::identity().components()),
        [](const Store<T>& s, LockedStores locked) -> std::optional<T> { return s.unsafeValue(locked); },
        [s = *this] { return s.value(); }, subscriber);
}

template <class T>
AnyPublisher<T, Never> Store<T>::publisher() const {
    return AnyPublisher<T, Never>(*this);
}

template <class T>
StoreDeepPublisher<T> Store<T>::deepPublisher() const {
    return StoreDeepPublisher<T>(*this);
}

template <class T>
template <class U>
    requires DictionaryLike<U>
ObservableDictionaryKeyStore<DictionaryOf<U>> Store<T>::keys() const {
    using M = DictionaryOf<U>;
    if constexpr (MapType<U>)
        return ObservableDictionaryKeyStore<M>(*this);
    else
        return ObservableDictionaryKeyStore<M>(unwrappedAlways([] { return M{}; }));
}

}  // namespace store
