#pragma once
// Runs result operations on an executor, at most `maxConcurrent` at once (-1: no limit).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "fundix/DispatchQueue.h"
#include "fundix/ResultOperationBase.h"

namespace fundix {

class ResultOperationQueue : public std::enable_shared_from_this<ResultOperationQueue> {
public:
    // The executor defaults to the shared concurrent pool.
    explicit ResultOperationQueue(std::string name = {}, int maxConcurrent = -1, DispatchQueuePtr executor = nullptr);
    static std::shared_ptr<ResultOperationQueue> make(std::string name = {}, int maxConcurrent = -1,
                                                      DispatchQueuePtr executor = nullptr);
    // The queue of operations started without one.
    static std::shared_ptr<ResultOperationQueue> defaultQueue();

    template <class Op>
    std::shared_ptr<Op> add(std::shared_ptr<Op> operation) {
        operation->enqueue(shared_from_this());
        return operation;
    }

    const std::string& name() const { return name_; }
    int maxConcurrent() const;
    void setMaxConcurrent(int maxConcurrent);
    const DispatchQueuePtr& executor() const { return executor_; }
    // Operations added and not yet finished (their completion handlers not yet run).
    std::size_t operationCount() const { return unfinished_.load(); }
    // Waits until every operation added has finished and its completion handlers have run.
    bool waitUntilAllFinished(Duration timeout) const;

private:
    friend class ResultOperationBase;
    friend struct OperationPipeline;
    void operationAdded() { unfinished_.fetch_add(1); }
    void operationEnded();
    // `here`: run on the calling thread, once it has a place, instead of on the executor.
    void schedule(const OperationPtr& operation, bool here = false);
    void slotFreed();
    void fillSlots();
    void post(OperationPtr operation);

    std::string name_;
    DispatchQueuePtr executor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    int maxConcurrent_;
    int running_ = 0;
    std::deque<OperationPtr> ready_;
    std::atomic<std::size_t> unfinished_{0};
};

using OperationQueuePtr = std::shared_ptr<ResultOperationQueue>;

}  // namespace fundix
