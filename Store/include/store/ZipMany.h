#pragma once
// Zip of many, merge and flat-map-latest.
//
// `ZipMany` combines a list of publishers of one type into lists of their values. It keeps one slot
// per publisher (the latest value, not a queue): once every publisher has sent a value, each further
// value of any publisher delivers the list of the latest values. The first completion of any
// publisher ends the output and cancels the others. Calls into the downstream are serialised.
//
//     auto all = zip(std::vector{a.publisher(), b.publisher()});  // publishes std::vector<int>

#include <any>
#include <mutex>

#include <fundix/Atomic.h>

#include "store/Publisher.h"

namespace store {

class ZipManyInner;

// One child per publisher: its subscription sits in an atomic box, so a completion, a cancellation
// and a request on different threads see it either present or absent.
class ZipManyChildBase {
public:
    ZipManyChildBase(std::shared_ptr<ZipManyInner> parent, std::size_t source) : parent_(std::move(parent)), source_(source) {}
    virtual ~ZipManyChildBase() = default;
    void request(Demand demand);
    void cancel();

protected:
    void subscribed(SubscriptionPtr subscription);
    Demand received(std::any value);
    void completed(std::optional<std::any> failure);

private:
    // `ended`: completed or cancelled; a subscription that arrives later is cancelled at once.
    struct Slot {
        SubscriptionPtr subscription;
        bool ended = false;
    };
    SubscriptionPtr end();
    fundix::Atomic<Slot> subscription_;
    std::shared_ptr<ZipManyInner> parent_;
    std::size_t source_;
};

class ZipManyInner : public Subscription, public std::enable_shared_from_this<ZipManyInner> {
public:
    explicit ZipManyInner(std::size_t count);
    ~ZipManyInner() override;

    // Building: the children are stored before any is subscribed, so a child that completes while
    // it is being subscribed still finds (and cancels) its siblings; the downstream gets its
    // subscription first and the early completion right after.
    void setChildren(std::vector<std::shared_ptr<ZipManyChildBase>> children);
    void handOver();

    Demand childReceived(std::any value, std::size_t source);
    void childCompleted(std::optional<std::any> failure);

    void request(Demand demand) override;
    void cancel() override;
    std::string description() const { return "ZipMany"; }

protected:
    virtual void deliverSubscription() = 0;
    virtual Demand deliver(const std::vector<std::any>& values) = 0;
    virtual void deliverCompletion(const std::optional<std::any>& failure) = 0;
    // Lets go of the downstream subscriber (cancelled: nothing more is delivered).
    virtual void releaseDownstream() = 0;

private:
    std::mutex lock_;
    std::recursive_mutex downstreamLock_;
    std::optional<std::vector<std::shared_ptr<ZipManyChildBase>>> children_;
    std::vector<std::any> buffer_;
    bool isCompleted_ = false;
    bool handedOver_ = false;
    std::optional<std::optional<std::any>> earlyCompletion_;
};

namespace detail {

template <class T, class E>
class ZipManyInnerOf final : public ZipManyInner {
public:
    ZipManyInnerOf(SubscriberPtr<std::vector<T>, E> downstream, std::size_t count) : ZipManyInner(count), sub_(std::move(downstream)) {}

private:
    void deliverSubscription() override {
        if (auto d = sub_.get()) d->receiveSubscription(shared_from_this());
    }
    Demand deliver(const std::vector<std::any>& values) override {
        auto d = sub_.get();
        if (!d) return Demand::none();
        std::vector<T> list;
        list.reserve(values.size());
        for (const auto& v : values) list.push_back(std::any_cast<const T&>(v));
        return d->receiveValue(std::move(list));
    }
    void deliverCompletion(const std::optional<std::any>& failure) override {
        auto d = sub_.take();
        if (!d) return;
        if (!failure) return d->receiveCompletion(Completion<E>::finished());
        if constexpr (!std::is_same_v<E, Never>) d->receiveCompletion(Completion<E>::failure(std::any_cast<E>(*failure)));
    }
    void releaseDownstream() override { sub_.take(); }
    DownstreamSlot<Subscriber<std::vector<T>, E>> sub_;
};

template <class T, class E>
class ZipManyChild final : public ZipManyChildBase, public Subscriber<T, E> {
public:
    using ZipManyChildBase::ZipManyChildBase;
    void receiveSubscription(SubscriptionPtr s) override { subscribed(std::move(s)); }
    Demand receiveValue(T value) override { return received(std::any(std::move(value))); }
    void receiveCompletion(Completion<E> c) override {
        if (c.isFinished()) return completed(std::nullopt);
        completed(std::any(*c.error()));
    }
};

}  // namespace detail

template <PublisherType P>
struct ZipMany {
    using Output = std::vector<typename P::Output>;
    using Failure = typename P::Failure;

    std::vector<P> publishers;

    void subscribe(const SubscriberPtr<Output, Failure>& subscriber) const {
        using T = typename P::Output;
        auto inner = std::make_shared<detail::ZipManyInnerOf<T, Failure>>(subscriber, publishers.size());
        std::vector<std::shared_ptr<ZipManyChildBase>> children;
        std::vector<std::shared_ptr<detail::ZipManyChild<T, Failure>>> typed;
        for (std::size_t i = 0; i < publishers.size(); ++i) {
            auto child = std::make_shared<detail::ZipManyChild<T, Failure>>(inner, i);
            typed.push_back(child);
            children.push_back(child);
        }
        inner->setChildren(std::move(children));
        for (std::size_t i = 0; i < publishers.size(); ++i) publishers[i].subscribe(typed[i]);
        inner->handOver();
    }
    std::string description() const { return "ZipMany"; }
    AnyPublisher<Output, Failure> erased() const { return AnyPublisher<Output, Failure>(*this); }
    friend bool operator==(const ZipMany&, const ZipMany&) = default;
};

template <PublisherType P>
ZipMany<P> zip(std::vector<P> publishers) {
    return ZipMany<P>{std::move(publishers)};
}

// The values of two publishers in arrival order; finishes when both have finished, fails with the
// first failure. Each attachment subscribes to both anew.
template <PublisherType A, PublisherType B>
struct Merge {
    using Output = typename A::Output;
    using Failure = typename A::Failure;
    static_assert(std::is_same_v<typename B::Output, Output> && std::is_same_v<typename B::Failure, Failure>,
                  "merged publishers have one output and failure type");

    Merge(A a, B b)
        : a(std::move(a)), b(std::move(b)),
          pub(AnyPublisher<AnyPublisher<Output, Failure>, Failure>::sequence({eraseToAnyPublisher(this->a), eraseToAnyPublisher(this->b)})
                  .flatMap(Demand::unlimited(), [](AnyPublisher<Output, Failure> p) { return p; })) {}

    A a;
    B b;
    AnyPublisher<Output, Failure> pub;

    void subscribe(const SubscriberPtr<Output, Failure>& subscriber) const { pub.subscribe(subscriber); }
    std::string description() const { return "Merge"; }
    AnyPublisher<Output, Failure> erased() const { return pub; }
    friend bool operator==(const Merge& x, const Merge& y) { return x.a == y.a && x.b == y.b; }
};

template <PublisherType A, PublisherType B>
Merge<A, B> merge(A a, B b) {
    return Merge<A, B>(std::move(a), std::move(b));
}

}  // namespace store
