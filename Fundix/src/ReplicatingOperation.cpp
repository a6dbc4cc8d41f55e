#include "fundix/ReplicatingOperation.h"

namespace fundix {

RetryCounter::RetryCounter(std::vector<RetryRule> rules) : rules_(std::move(rules)), failures_(rules_.size(), 0) {}

std::optional<RetryCounter::Decision> RetryCounter::next(const Error& error) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        if (!rules_[i].matches || !rules_[i].matches(error)) continue;
        // The first matching rule decides, whether or not it has attempts left.
        if (++failures_[i] > rules_[i].repeats) return std::nullopt;
        return Decision{&rules_[i], failures_[i]};
    }
    return std::nullopt;
}

}  // namespace fundix
