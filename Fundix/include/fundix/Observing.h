#pragma once
// Observation tokens: whoever holds the token keeps the observation alive.

#include <atomic>
#include <functional>
#include <memory>

namespace fundix {

// An observation token. `invalidate()` ends the observation; so does releasing the last reference
// (implementations end it in their destructor). Ending twice does nothing.
class Observing {
public:
    virtual ~Observing() = default;
    virtual void invalidate() = 0;
};

// A token that runs its end closure exactly once: on the first `invalidate()` or on destruction,
// whichever comes first, from whichever thread.
class ObservationToken final : public Observing {
public:
    explicit ObservationToken(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}
    ~ObservationToken() override { invalidate(); }
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;

    void invalidate() override;
    bool isValid() const { return !ended_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> ended_{false};
    std::function<void()> onEnd_;
};

std::shared_ptr<Observing> makeObservation(std::function<void()> onEnd);

}  // namespace fundix
