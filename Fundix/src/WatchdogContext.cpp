/*
 * Wraps a timeout in a factory that calls TimeoutObserver::make with the same seconds each time.
 */
#include "fundix/WatchdogContext.h"

namespace fundix {

std::shared_ptr<FactoryWatchdogContext> FactoryWatchdogContext::timeout(double seconds) {
    return std::make_shared<FactoryWatchdogContext>([seconds] { return TimeoutObserver::make(seconds); });
}

}  // namespace fundix
