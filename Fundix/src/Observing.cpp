/*
 * Runs an end callback at most once: the atomic exchange lets one invalidation through, which
 * moves the callback out first.
 */
#include "fundix/Observing.h"

namespace fundix {

void ObservationToken::invalidate() {
    if (ended_.exchange(true, std::memory_order_acq_rel)) return;
    auto onEnd = std::move(onEnd_);
    onEnd_ = nullptr;
    if (onEnd) onEnd();
}

std::shared_ptr<Observing> makeObservation(std::function<void()> onEnd) {
    return std::make_shared<ObservationToken>(std::move(onEnd));
}

}  // namespace fundix
