#pragma once
// An operation that runs child operations on an inner queue and finishes when all have finished.
// `execute()` adds the children (by default those given at construction); a subclass may add more
// with `add`, also while children run. Failed children's errors are collected by `aggregateError`.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fundix/ResultOperation.h"

namespace fundix {

// The untyped bookkeeping of a group.
class GroupCore {
public:
    GroupCore(std::string name, int maxConcurrent);
    // Counts the child in and starts it; false once the group has finished.
    bool add(ResultOperationBase& group, const OperationPtr& child, std::function<void(const OperationPtr&)> childEnded);
    // Called when `execute()` returned and when each child ended; true for the call that ends it all.
    bool workEnded();
    void cancelChildren();
    void appendError(Error error);
    std::vector<Error> errors() const;
    const OperationQueuePtr& innerQueue() const { return inner_; }

private:
    mutable std::mutex mutex_;
    OperationQueuePtr inner_;
    int pending_ = 1;  // execute() itself
    bool ended_ = false;
    std::vector<std::weak_ptr<ResultOperationBase>> children_;
    std::vector<Error> errors_;
};

template <class T>
class GroupOperation : public ResultOperation<T> {
public:
    // maxConcurrent: children running at once on the inner queue (-1: no limit).
    explicit GroupOperation(std::vector<OperationPtr> operations = {}, std::shared_ptr<LoggerProtocol> logger = nullptr,
                            std::string description = "group", int maxConcurrent = -1)
        : ResultOperation<T>(std::move(logger)), initial_(std::move(operations)), core_(description, maxConcurrent) {
        this->descr = std::move(description);
    }

    // Adds a child; throws the cancellation error once the group has finished.
    void add(const OperationPtr& child) {
        if (!core_.add(*this, child, [this](const OperationPtr& done) { childEnded(done); })) {
            throw RunError::cancelled();
        }
    }
    std::vector<Error> aggregatedErrors() const { return core_.errors(); }
    void cancel() override {
        ResultOperation<T>::cancel();
        core_.cancelChildren();
    }

protected:
    void execute() override {
        for (const auto& op : initial_) add(op);
    }
    // Collects a failed child's error; a subclass may drop some.
    virtual void aggregateError(const Error& error, const OperationPtr& operation) {
        (void)operation;
        core_.appendError(error);
    }
    // The group's result once all children have ended.
    virtual T groupFinished() = 0;

private:
    void executeReturned() override {
        if (core_.workEnded()) finishGroup();
    }
    void childEnded(const OperationPtr& child) {
        if (this->isFinished()) return;
        if (auto e = child->error()) aggregateError(*e, child);
        if (core_.workEnded()) finishGroup();
    }
    void finishGroup() {
        try {
            this->resolve(groupFinished());
        } catch (...) {
            this->reject(Error::current());
        }
    }

    std::vector<OperationPtr> initial_;
    GroupCore core_;
};

// A group without a value: fails with the collected errors (one error as itself, several as a
// `CombinedError`).
class GroupVoidOperation : public GroupOperation<Unit> {
public:
    using GroupOperation<Unit>::GroupOperation;
    static std::shared_ptr<GroupVoidOperation> make(std::vector<OperationPtr> operations,
                                                    std::shared_ptr<LoggerProtocol> logger = nullptr,
                                                    std::string description = "group", int maxConcurrent = -1);

protected:
    Unit groupFinished() override;
};

}  // namespace fundix
