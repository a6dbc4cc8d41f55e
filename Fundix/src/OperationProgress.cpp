#include "fundix/OperationProgress.h"

#include <algorithm>

namespace fundix {

double OperationProgress::fraction() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void OperationProgress::setFraction(double fraction) {
    {
        std::lock_guard lock(mutex_);
        own_ = std::clamp(fraction, 0.0, 1.0);
    }
    recomputeAndNotify();
}

int OperationProgress::observe(Observer observer) {
    std::lock_guard lock(mutex_);
    observers_.emplace_back(++nextToken_, std::move(observer));
    return nextToken_;
}

void OperationProgress::removeObserver(int token) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [&](const auto& o) { return o.first == token; });
}

void OperationProgress::addChild(const std::shared_ptr<OperationProgress>& child, double weight) {
    if (!child || child.get() == this) return;
    double childFraction = child->fraction();
    {
        std::lock_guard lock(mutex_);
        // An entry of a child that has ended may share the address of the new one: it keeps its share
        // but hears no more changes.
        auto& entries = byChild_[child.get()];
        std::erase_if(entries, [&](std::size_t at) { return children_[at].progress.expired(); });
        entries.push_back(children_.size());
        children_.push_back({child, weight, 0});
        weights_ += weight;
        setChildFraction(children_.back(), childFraction);
    }
    {
        std::lock_guard lock(child->mutex_);
        child->parent_ = weak_from_this();
    }
    recomputeAndNotify();
}

void OperationProgress::childChanged(const OperationProgress* child, double fraction) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = byChild_.find(child); it != byChild_.end())
            for (const auto at : it->second) setChildFraction(children_[at], fraction);
    }
    recomputeAndNotify();
}

// The children's sum is kept as it changes, so that a group of thousands of steps does not add up
// every step at each step's change: the finished children's weights, plus the weighted fractions of
// those still running (started afresh from zero whenever none runs, so that rounding cannot pile up).
void OperationProgress::setChildFraction(Child& child, double fraction) {
    const bool wasDone = child.fraction >= 1.0, done = fraction >= 1.0;
    if (wasDone) {
        finished_ -= child.weight;
    } else if (child.fraction > 0) {
        running_ -= child.weight * child.fraction;
        --runningCount_;
    }
    child.fraction = fraction;
    if (done) {
        finished_ += child.weight;
    } else if (fraction > 0) {
        running_ += child.weight * fraction;
        ++runningCount_;
    }
    if (runningCount_ == 0) running_ = 0;
}

void OperationProgress::recomputeAndNotify() {
    double value;
    std::vector<Observer> observers;
    std::shared_ptr<OperationProgress> parent;
    {
        std::lock_guard lock(mutex_);
        double rest = std::max(0.0, 1.0 - weights_);
        value = own_ >= 1.0 ? 1.0 : std::clamp(finished_ + running_ + rest * own_, 0.0, 1.0);
        if (value == total_) return;
        total_ = value;
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
        parent = parent_.lock();
    }
    for (const auto& observer : observers) observer(value);
    if (parent) parent->childChanged(this, value);
}

}  // namespace fundix
