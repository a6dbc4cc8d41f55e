/*
 * Combines the latest values of several child publishers into lists for one downstream receiver.
 * Each child passes its values to the shared inner object, which stores them by source index and
 * delivers once every slot is filled. The first completion, or a cancel from downstream, ends all
 * children. One lock guards the state and is released before children or downstream are called; a
 * second one keeps deliveries from overlapping.
 */
#include "store/ZipMany.h"

#include "store/AnyRootStore.h"

namespace store {

// --- children ----------------------------------------------------------------------------------

void ZipManyChildBase::subscribed(SubscriptionPtr subscription) {
    bool stored = subscription_.mutating([&](Slot& slot) {
        // A second subscription is refused, and so is one that arrives after the child has ended;
        // the flag remembers a cancel that came first. The refused one is cancelled below.
        if (slot.subscription || slot.ended) return false;
        slot.subscription = subscription;
        return true;
    });
    if (!stored) subscription->cancel();
}

// Marks the end and takes the subscription in one step, so if completion and cancel race, only one
// of them gets it.
SubscriptionPtr ZipManyChildBase::end() {
    return subscription_.mutating([](Slot& slot) {
        slot.ended = true;
        return std::exchange(slot.subscription, nullptr);
    });
}

Demand ZipManyChildBase::received(std::any value) {
    bool active = subscription_.reading([](const Slot& slot) { return slot.subscription != nullptr; });
    if (!active) return Demand::none();
    return parent_->childReceived(std::move(value), source_);
}

void ZipManyChildBase::completed(std::optional<std::any> failure) {
    auto old = end();
    // Nothing to take means the child has already ended or never subscribed, so the parent isn't
    // told.
    if (!old) return;
    old->cancel();
    parent_->childCompleted(std::move(failure));
}

void ZipManyChildBase::request(Demand demand) {
    auto s = subscription_.reading([](const Slot& slot) { return slot.subscription; });
    if (s) s->request(demand);
}

void ZipManyChildBase::cancel() {
    if (auto old = end()) old->cancel();
}

// --- the shared subscription -------------------------------------------------------------------

ZipManyInner::ZipManyInner(std::size_t count) : buffer_(count) {}

ZipManyInner::~ZipManyInner() = default;

void ZipManyInner::setChildren(std::vector<std::shared_ptr<ZipManyChildBase>> children) {
    std::lock_guard lock(lock_);
    children_ = std::move(children);
}

void ZipManyInner::handOver() {
    // The outer optional tells whether a completion came early, the inner one holds its failure,
    // if any.
    std::optional<std::optional<std::any>> early;
    {
        std::lock_guard lock(lock_);
        handedOver_ = true;
        early = std::move(earlyCompletion_);
    }
    std::lock_guard down(downstreamLock_);
    // Downstream must see its subscription before a completion, so an early one was held back
    // until now.
    deliverSubscription();
    if (early) deliverCompletion(*early);
}

void ZipManyInner::request(Demand demand) {
    if (demand.isZero()) return;
    std::optional<std::vector<std::shared_ptr<ZipManyChildBase>>> children;
    {
        std::lock_guard lock(lock_);
        if (isCompleted_) return;
        children = children_;
    }
    if (!children) return;
    // No child will ever send a value here, so the demand is answered with an empty list.
    if (children->empty()) {
        Demand answer;
        {
            std::lock_guard down(downstreamLock_);
            answer = deliver({});
        }
        detail::check(answer.isZero(), "Store/Publishers.ZipMany", __LINE__, "");
        return;
    }
    for (auto& child : *children) child->request(demand);
}

Demand ZipManyInner::childReceived(std::any value, std::size_t source) {
    std::vector<std::any> list;
    {
        std::lock_guard lock(lock_);
        if (isCompleted_) return Demand::none();
        // Slots aren't cleared after a delivery: once A1 and B1 have gone out, A2 alone gives A2
        // with B1.
        buffer_[source] = std::move(value);
        for (const auto& slot : buffer_)
            if (!slot.has_value()) return Demand::none();
        list = buffer_;
    }
    Demand demand;
    {
        std::lock_guard down(downstreamLock_);
        demand = deliver(list);
    }
    if (demand.isZero()) return Demand::none();
    std::shared_ptr<ZipManyChildBase> child;
    {
        std::lock_guard lock(lock_);
        // Looked up again because a completion or cancel may have taken the children away while
        // downstream ran.
        if (children_ && source < children_->size()) child = (*children_)[source];
    }
    if (child) child->request(demand);
    return demand;
}

void ZipManyInner::childCompleted(std::optional<std::any> failure) {
    std::optional<std::vector<std::shared_ptr<ZipManyChildBase>>> children;
    bool deliverNow;
    {
        std::lock_guard lock(lock_);
        if (isCompleted_) return;
        // Set under the lock, so later completions return above and only one reaches downstream.
        isCompleted_ = true;
        children = std::move(children_);
        children_.reset();
        // Lets go of the stored values but keeps the size, so source indexes remain in range.
        buffer_.assign(buffer_.size(), std::any());
        deliverNow = handedOver_;
        if (!deliverNow) earlyCompletion_.emplace(failure);
    }
    if (children)
        for (auto& child : *children) child->cancel();
    if (!deliverNow) return;
    std::lock_guard down(downstreamLock_);
    deliverCompletion(failure);
}

// Ends without sending a completion; downstream is just released.
void ZipManyInner::cancel() {
    std::optional<std::vector<std::shared_ptr<ZipManyChildBase>>> children;
    {
        std::lock_guard lock(lock_);
        isCompleted_ = true;
        children = std::move(children_);
        children_.reset();
        buffer_.assign(buffer_.size(), std::any());
    }
    if (children)
        for (auto& child : *children) child->cancel();
    releaseDownstream();
}

}  // namespace store
