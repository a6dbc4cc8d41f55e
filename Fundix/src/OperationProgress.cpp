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
        children_.push_back({child, weight, childFraction});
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
        for (auto& c : children_) {
            if (c.progress.lock().get() == child) c.fraction = fraction;
        }
    }
    recomputeAndNotify();
}

void OperationProgress::recomputeAndNotify() {
    double value;
    std::vector<Observer> observers;
    std::shared_ptr<OperationProgress> parent;
    {
        std::lock_guard lock(mutex_);
        double weights = 0, fromChildren = 0;
        for (const auto& c : children_) {
            weights += c.weight;
            fromChildren += c.weight * c.fraction;
        }
        double rest = std::max(0.0, 1.0 - weights);
        value = own_ >= 1.0 ? 1.0 : std::clamp(fromChildren + rest * own_, 0.0, 1.0);
        if (value == total_) return;
        total_ = value;
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
        parent = parent_.lock();
    }
    for (const auto& observer : observers) observer(value);
    if (parent) parent->childChanged(this, value);
}

}  // namespace fundix
