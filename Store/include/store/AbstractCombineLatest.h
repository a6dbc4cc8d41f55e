#pragma once
// Combine-latest of two to four publishers. One tuple per upstream value once every upstream has
// produced one, with the latest value of each. Demand: each downstream request is passed to every
// upstream as it is; the demand the downstream returns with a value only raises the combiner's own
// count. Completion: the output finishes when every upstream has finished; the first failure
// cancels the other upstreams and is delivered at once. A cancellation drops later values but not
// completions: one that an upstream still sends is delivered.
//
//     auto both = combineLatest(store.publisher(), flags.erased(), [](const State& s, bool f) { ... });

#include <any>
#include <mutex>
#include <tuple>

#include "store/Publisher.h"

namespace store {

// The shared subscription of one combine-latest: the buffers, the counted demand and the two locks.
// Values and failures are type-erased here; a typed subclass builds the output and calls the
// downstream.
class AbstractCombineLatest : public Subscription, public std::enable_shared_from_this<AbstractCombineLatest> {
public:
    explicit AbstractCombineLatest(std::size_t upstreamCount);
    ~AbstractCombineLatest() override;

    void sideSubscribed(SubscriptionPtr subscription, std::size_t index);
    Demand sideReceived(std::any value, std::size_t index);
    // `failure`: none for a finish.
    void sideCompleted(std::optional<std::any> failure, std::size_t index);

    void request(Demand demand) override;
    void cancel() override;
    std::string description() const { return "CombineLatest"; }

protected:
    // Builds the output from a full list of buffered values and hands it to the downstream.
    virtual Demand deliver(const std::vector<std::any>& buffers) = 0;
    virtual void deliverCompletion(const std::optional<std::any>& failure) = 0;
    // After a cancellation: the downstream is held only while others hold it, so that a completion
    // still arriving reaches a live subscriber while the pair frees itself.
    virtual void loosenDownstream() = 0;

private:
    std::mutex lock_;
    std::recursive_mutex downstreamLock_;
    std::vector<std::any> buffers_;  // empty: no value yet
    std::vector<SubscriptionPtr> subscriptions_;
    Demand demand_ = Demand::none();
    bool recursion_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    std::size_t upstreamCount_;
    std::size_t finishCount_ = 0;
};

namespace detail {

template <class Out, class E, class... In>
class CombineLatestInner final : public AbstractCombineLatest {
public:
    explicit CombineLatestInner(SubscriberPtr<Out, E> downstream) : AbstractCombineLatest(sizeof...(In)), downstream_(std::move(downstream)) {}

private:
    Demand deliver(const std::vector<std::any>& buffers) override {
        auto d = downstream_.get();
        return d ? d->receiveValue(makeOutput(buffers)) : Demand::none();
    }
    void deliverCompletion(const std::optional<std::any>& failure) override {
        auto d = downstream_.take();
        if (!d) return;
        if (!failure) return d->receiveCompletion(Completion<E>::finished());
        if constexpr (!std::is_same_v<E, Never>) d->receiveCompletion(Completion<E>::failure(std::any_cast<E>(*failure)));
    }
    void loosenDownstream() override { downstream_.loosen(); }
    static Out makeOutput(const std::vector<std::any>& buffers) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return Out(std::any_cast<const In&>(buffers[I])...);
        }(std::index_sequence_for<In...>());
    }
    DownstreamSlot<Subscriber<Out, E>> downstream_;
};

template <class In, class E>
class CombineLatestSide final : public Subscriber<In, E> {
public:
    CombineLatestSide(std::shared_ptr<AbstractCombineLatest> combiner, std::size_t index) : combiner_(std::move(combiner)), index_(index) {}
    void receiveSubscription(SubscriptionPtr s) override { combiner_->sideSubscribed(std::move(s), index_); }
    Demand receiveValue(In value) override { return combiner_->sideReceived(std::any(std::move(value)), index_); }
    void receiveCompletion(Completion<E> c) override {
        if (c.isFinished()) return combiner_->sideCompleted(std::nullopt, index_);
        combiner_->sideCompleted(std::any(*c.error()), index_);
    }
    std::string description() const { return "CombineLatest"; }

private:
    std::shared_ptr<AbstractCombineLatest> combiner_;
    std::size_t index_;
};

template <class E, class... P>
void subscribeCombineLatest(const SubscriberPtr<std::tuple<typename P::Output...>, E>& subscriber, const P&... publishers) {
    using Out = std::tuple<typename P::Output...>;
    auto combiner = std::make_shared<CombineLatestInner<Out, E, typename P::Output...>>(subscriber);
    std::size_t index = 0;
    (publishers.subscribe(std::make_shared<CombineLatestSide<typename P::Output, E>>(combiner, index++)), ...);
    subscriber->receiveSubscription(combiner);
}

}  // namespace detail

// The publisher values; equal when their upstreams are.
template <PublisherType A, PublisherType B>
struct CombineLatest {
    using Output = std::tuple<typename A::Output, typename B::Output>;
    using Failure = typename A::Failure;
    static_assert(std::is_same_v<typename B::Failure, Failure>, "combined publishers fail alike");
    A a;
    B b;
    void subscribe(const SubscriberPtr<Output, Failure>& s) const { detail::subscribeCombineLatest<Failure>(s, a, b); }
    std::string description() const { return "CombineLatest"; }
    AnyPublisher<Output, Failure> erased() const { return AnyPublisher<Output, Failure>(*this); }
    friend bool operator==(const CombineLatest&, const CombineLatest&) = default;
};

template <PublisherType A, PublisherType B, PublisherType C>
struct CombineLatest3 {
    using Output = std::tuple<typename A::Output, typename B::Output, typename C::Output>;
    using Failure = typename A::Failure;
    static_assert(std::is_same_v<typename B::Failure, Failure> && std::is_same_v<typename C::Failure, Failure>,
                  "combined publishers fail alike");
    A a;
    B b;
    C c;
    void subscribe(const SubscriberPtr<Output, Failure>& s) const { detail::subscribeCombineLatest<Failure>(s, a, b, c); }
    std::string description() const { return "CombineLatest"; }
    AnyPublisher<Output, Failure> erased() const { return AnyPublisher<Output, Failure>(*this); }
    friend bool operator==(const CombineLatest3&, const CombineLatest3&) = default;
};

template <PublisherType A, PublisherType B, PublisherType C, PublisherType D>
struct CombineLatest4 {
    using Output = std::tuple<typename A::Output, typename B::Output, typename C::Output, typename D::Output>;
    using Failure = typename A::Failure;
    static_assert(std::is_same_v<typename B::Failure, Failure> && std::is_same_v<typename C::Failure, Failure> &&
                      std::is_same_v<typename D::Failure, Failure>,
                  "combined publishers fail alike");
    A a;
    B b;
    C c;
    D d;
    void subscribe(const SubscriberPtr<Output, Failure>& s) const { detail::subscribeCombineLatest<Failure>(s, a, b, c, d); }
    std::string description() const { return "CombineLatest"; }
    AnyPublisher<Output, Failure> erased() const { return AnyPublisher<Output, Failure>(*this); }
    friend bool operator==(const CombineLatest4&, const CombineLatest4&) = default;
};

template <PublisherType A, PublisherType B>
CombineLatest<A, B> combineLatest(A a, B b) {
    return {std::move(a), std::move(b)};
}
template <PublisherType A, PublisherType B, PublisherType C>
CombineLatest3<A, B, C> combineLatest(A a, B b, C c) {
    return {std::move(a), std::move(b), std::move(c)};
}
template <PublisherType A, PublisherType B, PublisherType C, PublisherType D>
CombineLatest4<A, B, C, D> combineLatest(A a, B b, C c, D d) {
    return {std::move(a), std::move(b), std::move(c), std::move(d)};
}

// The forms with a transform: the combined tuple's elements are passed to it.
template <PublisherType A, PublisherType B, class F>
    requires std::invocable<F&, const typename A::Output&, const typename B::Output&>
auto combineLatest(A a, B b, F transform) {
    return combineLatest(std::move(a), std::move(b)).erased().map([f = std::move(transform)](const auto& t) mutable { return std::apply(f, t); });
}
template <PublisherType A, PublisherType B, PublisherType C, class F>
    requires std::invocable<F&, const typename A::Output&, const typename B::Output&, const typename C::Output&>
auto combineLatest(A a, B b, C c, F transform) {
    return combineLatest(std::move(a), std::move(b), std::move(c)).erased().map([f = std::move(transform)](const auto& t) mutable {
        return std::apply(f, t);
    });
}
template <PublisherType A, PublisherType B, PublisherType C, PublisherType D, class F>
    requires std::invocable<F&, const typename A::Output&, const typename B::Output&, const typename C::Output&, const typename D::Output&>
auto combineLatest(A a, B b, C c, D d, F transform) {
    return combineLatest(std::move(a), std::move(b), std::move(c), std::move(d)).erased().map([f = std::move(transform)](const auto& t) mutable {
        return std::apply(f, t);
    });
}

}  // namespace store
