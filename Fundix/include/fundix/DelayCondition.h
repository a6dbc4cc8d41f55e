#pragma once
// The delay condition on a clock of the caller's choice, so that tests can hold an operation back
// and release it by advancing a manual clock.
#include <memory>

#include "fundix/Clock.h"
#include "fundix/OperationCondition.h"

namespace fundix {

// No start before `duration` has passed on `clock` since the operation was started; what
// `Condition::delay` does on the system clock.
ConditionPtr delayCondition(Duration duration, std::shared_ptr<Clock> clock);

}  // namespace fundix
