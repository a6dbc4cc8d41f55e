#pragma once
// Publishers as stores. A publisher that never fails feeds a root store of its own whose reducer
// replaces the state with every value that arrives; the subscription lives exactly as long as that
// root store. Such a store serves as a source of a mapped store or stands alone (`withDefault`).
//
//     auto view = mapped<View>(makeView, mapping(&View::online, onlineSubject),  // publishes at once
//                              mapping(&View::count, withDefault(counts, 0)));
//     std::optional<int> latest = sinkOnce(currentValueSubject);

#include <atomic>

#include "store/ImmutableRootStore.h"
#include "store/MappedRootStore.h"
#include "store/Publisher.h"
#include "store/RootStore.h"

namespace store {

namespace detail {
// The one action of a publisher-fed root store: a value the publisher delivered. A struct action,
// written {"value": ...}. (In its own namespace so that lookups of its coding do not meet the
// type-erased action's.)
template <class T>
struct PublisherAction {
    using StateType = T;
    static constexpr std::string_view memberNameList = "value";

    T value;

    auto tieMembers() const { return std::tie(value); }
    auto tieMembers() { return std::tie(value); }
    friend void encodeJson(fundix::Encoder& e, const PublisherAction& action) {
        if constexpr (fundix::Encodable<T>)
            e.encode("value", action.value);
        else
            throwUnencodableMember("PublisherAction<" + TypeName<T>::get() + ">", "value", TypeName<T>::get());
    }
};

}  // namespace detail

template <class T>
struct TypeName<detail::PublisherAction<T>> {
    static std::string get() { return "PublisherAction<" + TypeName<T>::get() + ">"; }
};

namespace detail {

// Holds the subscription for the root store that owns it; made empty before the subscription exists.
struct LateBoundCancellable {
    CancellablePtr cancellable;
};

[[noreturn]] void missingInitialValue(const std::string& publisher);

// A root store of S (nested: observers' new values are read after its lock is released) whose
// reducer sets the whole state, fed by `publisher` through `wrap`.
template <class S, class U, class Wrap>
std::shared_ptr<RootStore<PublisherAction<S>>> publisherFedRoot(S initial, const AnyPublisher<U, Never>& publisher, Wrap wrap,
                                                               std::function<void()> onValue = {}) {
    using A = PublisherAction<S>;
    auto late = std::make_shared<LateBoundCancellable>();
    auto root = RootStore<A>::make(
        std::move(initial), [late](const A& action, DispatchingMutatingStore<S, A> state) { state.set(action.value); }, {}, true);
    std::weak_ptr<RootStore<A>> weak = root;
    late->cancellable = publisher.sink([weak, wrap, onValue](U value) {
        if (onValue) onValue();
        if (auto r = weak.lock()) r->dispatchAction(A{wrap(std::move(value))});
    });
    return root;
}

template <class P>
concept NeverFailingPublisher = PublisherType<P> && std::is_same_v<typename P::Failure, Never>;

template <class T>
struct IsStore : std::false_type {};
template <class T>
struct IsStore<Store<T>> : std::true_type {};

}  // namespace detail

// The store of a publisher's latest value. The single-value publisher gives a constant store; an
// optional output starts absent; any other publisher must deliver a value while it is subscribed
// to, else the program stops (map `withDefault` instead).
template <detail::NeverFailingPublisher P>
    requires(!detail::IsStore<P>::value)
Store<typename P::Output> publisherStore(const P& publisher) {
    using U = typename P::Output;
    AnyPublisher<U, Never> erased = eraseToAnyPublisher(publisher);
    if (const U* just = erased.justValue()) return Store<U>(ImmutableRootStore<U>::make(*just), StorePath());
    if constexpr (OptionalType<U>) {
        return Store<U>(detail::publisherFedRoot<U>(U{}, erased, [](U v) { return v; }), StorePath());
    } else {
        // Written by the value closure, read here once subscribing has returned, maybe on another thread.
        auto received = std::make_shared<std::atomic<bool>>(false);
        auto root = detail::publisherFedRoot<std::optional<U>>(std::nullopt, erased, [](U v) { return std::optional<U>(std::move(v)); },
                                                             [received] { received->store(true); });
        if (!received->load()) detail::missingInitialValue(erased.description());
        return Store<U>(root, StorePath());
    }
}

template <class T, class U, detail::NeverFailingPublisher P>
    requires(!detail::IsStore<P>::value && std::is_same_v<typename P::Output, U>)
Mapping<T, U> mapping(U T::*member, const P& publisher) {
    return {KeyPath<T, U>(member), publisherStore(publisher)};
}
// The closure is called once, at once.
template <class T, class U, class F>
    requires std::invocable<F&> && detail::NeverFailingPublisher<std::invoke_result_t<F&>>
Mapping<T, U> mapping(U T::*member, F makePublisher) {
    return mapping(member, makePublisher());
}

// A store of the publisher's latest value that starts as `defaultValue`; a value delivered while
// subscribing replaces it before this returns.
template <detail::NeverFailingPublisher P>
Store<typename P::Output> withDefault(const P& publisher, typename P::Output defaultValue) {
    using U = typename P::Output;
    return Store<U>(detail::publisherFedRoot<U>(std::move(defaultValue), eraseToAnyPublisher(publisher), [](U v) { return v; }), StorePath());
}

// The last value the publisher delivered while being subscribed to; the subscription ends at once.
template <detail::NeverFailingPublisher P>
std::optional<typename P::Output> sinkOnce(const P& publisher) {
    std::optional<typename P::Output> slot;
    eraseToAnyPublisher(publisher).sink([&slot](typename P::Output v) { slot = std::move(v); });
    return slot;
}

}  // namespace store
