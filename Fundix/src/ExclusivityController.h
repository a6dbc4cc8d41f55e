#pragma once
// Grants exclusivity locks to operations, process-wide. Waiting requests hold no thread: the grant
// callback continues the operation's start.
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "fundix/OperationCondition.h"

namespace fundix {

class ExclusivityController {
public:
    static ExclusivityController& shared();
    void acquire(const OperationPtr& operation, std::vector<ExclusivityLock> locks, std::function<void()> granted);
    // Drops the operation's held and waiting locks (it finished).
    void release(ResultOperationBase* operation);

private:
    struct Holders {
        int exclusive = 0, limited = 0, yielding = 0, shared = 0;
        bool empty() const { return exclusive + limited + yielding + shared == 0; }
    };
    struct Request {
        OperationPtr operation;
        std::vector<ExclusivityLock> locks;
        std::function<void()> granted;
        bool waitReported = false;
    };
    using Calls = std::vector<std::function<void()>>;
    void grantReady(Calls& calls);
    void hold(const std::vector<ExclusivityLock>& locks, int delta);

    std::mutex mutex_;
    std::unordered_map<std::string, Holders> holders_;
    std::list<Request> waiting_;
    std::unordered_map<ResultOperationBase*, std::vector<ExclusivityLock>> granted_;
};

}  // namespace fundix
