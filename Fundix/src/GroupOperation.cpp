#include "fundix/GroupOperation.h"

namespace fundix {

GroupCore::GroupCore(std::string name, int maxConcurrent)
    : inner_(ResultOperationQueue::make(std::move(name), maxConcurrent)) {}

bool GroupCore::add(ResultOperationBase& group, const OperationPtr& child,
                    std::function<void(const OperationPtr&)> childEnded) {
    {
        std::lock_guard lock(mutex_);
        if (ended_ || group.isFinished()) return false;
        ++pending_;
        children_.push_back(child);
    }
    child->onFinished([keep = group.shared_from_this(), child, childEnded = std::move(childEnded)] { childEnded(child); });
    child->enqueue(inner_);
    if (group.isFinished()) child->cancel();  // the group was cancelled while the child was added
    return true;
}

bool GroupCore::workEnded() {
    std::lock_guard lock(mutex_);
    if (ended_ || --pending_ > 0) return false;
    ended_ = true;
    return true;
}

void GroupCore::cancelChildren() {
    std::vector<std::weak_ptr<ResultOperationBase>> children;
    {
        std::lock_guard lock(mutex_);
        children = children_;
    }
    for (auto& c : children) {
        if (auto child = c.lock()) child->cancel();
    }
}

void GroupCore::appendError(Error error) {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(error));
}

std::vector<Error> GroupCore::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::shared_ptr<GroupVoidOperation> GroupVoidOperation::make(std::vector<OperationPtr> operations,
                                                             std::shared_ptr<LoggerProtocol> logger,
                                                             std::string description, int maxConcurrent) {
    return std::make_shared<GroupVoidOperation>(std::move(operations), std::move(logger), std::move(description),
                                                maxConcurrent);
}

Unit GroupVoidOperation::groupFinished() {
    auto errors = aggregatedErrors();
    if (errors.size() == 1) errors.front().raise();
    if (!errors.empty()) throw CombinedError(std::move(errors));
    return Unit{};
}

}  // namespace fundix
