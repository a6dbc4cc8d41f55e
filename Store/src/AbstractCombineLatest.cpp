/*
 * Joins several upstream sides into one downstream: the latest value of each side is buffered, and
 * once all buffers are filled, a value that arrives while there is demand delivers a copy of them
 * all. State changes happen under `lock_`, while calls into subscriptions and the downstream are
 * made after it is released. Deliveries and completions take `downstreamLock_`, so they don't
 * overlap between threads.
 */
#include "store/AbstractCombineLatest.h"

namespace store {

AbstractCombineLatest::AbstractCombineLatest(std::size_t upstreamCount)
    : buffers_(upstreamCount), subscriptions_(upstreamCount), upstreamCount_(upstreamCount) {}

AbstractCombineLatest::~AbstractCombineLatest() = default;

void AbstractCombineLatest::sideSubscribed(SubscriptionPtr subscription, std::size_t index) {
    {
        std::lock_guard lock(lock_);
        if (!cancelled_ && !subscriptions_[index]) {
            subscriptions_[index] = std::move(subscription);
            return;
        }
    }
    subscription->cancel();  // a second subscription for one side, or one after cancellation
}

void AbstractCombineLatest::request(Demand demand) {
    std::vector<SubscriptionPtr> snapshot;
    {
        std::lock_guard lock(lock_);
        if (cancelled_ || finished_) return;
        demand_ += demand;
        // Requests go to a copy, outside the lock, because an upstream may answer at once and so
        // enter `sideReceived`, which takes `lock_` itself.
        snapshot = subscriptions_;
    }
    for (auto& s : snapshot)
        if (s) s->request(demand);
}

Demand AbstractCombineLatest::sideReceived(std::any value, std::size_t index) {
    std::vector<std::any> copy;
    {
        std::lock_guard lock(lock_);
        if (cancelled_ || finished_) return Demand::none();
        buffers_[index] = std::move(value);
        // A value stored during a delivery, or without demand, waits for the next upstream value.
        if (recursion_ || demand_.isZero()) return Demand::none();
        for (const auto& b : buffers_)
            if (!b.has_value()) return Demand::none();
        // With two sides and a demand of 1, A from side 0 is only stored; B from side 1 then
        // delivers [A, B] and uses up the demand.
        demand_.consumeOne();
        recursion_ = true;
        copy = buffers_;
    }
    Demand more;
    {
        std::lock_guard down(downstreamLock_);
        more = deliver(copy);
    }
    std::lock_guard lock(lock_);
    recursion_ = false;
    // Demand returned by the downstream only raises the local count; the sides get theirs through
    // `request`.
    if (!demand_.isUnlimited()) demand_ += more;
    return Demand::none();
}

void AbstractCombineLatest::sideCompleted(std::optional<std::any> failure, std::size_t index) {
    if (!failure) {
        {
            std::lock_guard lock(lock_);
            if (finished_) return;
            ++finishCount_;
            subscriptions_[index].reset();  // its last value keeps taking part
            // With three sides, the first two to finish return here and the third one completes
            // the downstream.
            if (finishCount_ != upstreamCount_) return;
            finished_ = true;
            buffers_.assign(upstreamCount_, std::any());
        }
        std::lock_guard down(downstreamLock_);
        deliverCompletion(std::nullopt);
        return;
    }
    std::vector<SubscriptionPtr> taken;
    {
        std::lock_guard lock(lock_);
        if (finished_) return;
        finished_ = true;
        taken.swap(subscriptions_);
        subscriptions_.assign(upstreamCount_, nullptr);
        buffers_.assign(upstreamCount_, std::any());
    }
    for (std::size_t i = 0; i < taken.size(); ++i)
        if (taken[i] && i != index) taken[i]->cancel();
    std::lock_guard down(downstreamLock_);
    deliverCompletion(failure);
}

void AbstractCombineLatest::cancel() {
    std::vector<SubscriptionPtr> taken;
    {
        std::lock_guard lock(lock_);
        cancelled_ = true;
        taken.swap(subscriptions_);
        // Swapping under the lock hands each subscription to one caller only, and the nulls put
        // back keep indexing by side in range.
        subscriptions_.assign(upstreamCount_, nullptr);
        buffers_.assign(upstreamCount_, std::any());
    }
    for (auto& s : taken)
        if (s) s->cancel();
    loosenDownstream();
}

}  // namespace store
