#pragma once
// Operations that can make a fresh, unstarted copy of themselves with the same inputs.
#include <memory>

#include "fundix/ResultOperationBase.h"

namespace fundix {

class Replicatable {
public:
    virtual ~Replicatable() = default;
    // A new operation of the same dynamic type, not started; null when this one cannot be copied.
    virtual OperationPtr replicateBase() const = 0;
};

// The replica of an operation, or null when it is not replicatable.
OperationPtr replicateOperation(const ResultOperationBase& operation);

}  // namespace fundix
