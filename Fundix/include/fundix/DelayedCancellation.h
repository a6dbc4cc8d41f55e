#pragma once
// A cancel handle made before the work exists. A cancel made before an operation is bound applies
// when it is bound; cancelling after the operation finished does nothing.
#include <memory>
#include <mutex>
#include <vector>

#include "fundix/ResultOperationBase.h"

namespace fundix {

class DelayedCancellation {
public:
    void cancel();
    bool isCancelled() const;
    void bind(const OperationPtr& operation);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::vector<std::weak_ptr<ResultOperationBase>> bound_;
};

}  // namespace fundix
