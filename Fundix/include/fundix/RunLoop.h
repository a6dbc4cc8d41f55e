#pragma once
// A run loop: a queue whose blocks may be limited to some modes. A block submitted for modes that
// exclude the loop's current mode waits until the loop enters one of them.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "fundix/DispatchQueue.h"

namespace fundix {

enum class RunLoopMode {
    defaultMode,
    eventTracking,
    modalPanel,
    common,  // every mode above
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    explicit RunLoop(DispatchQueuePtr queue);
    // The main run loop: the main queue's.
    static std::shared_ptr<RunLoop> main();

    const DispatchQueuePtr& queue() const { return queue_; }
    bool isCurrent() const { return queue_->isCurrent(); }

    void perform(std::function<void()> block, std::vector<RunLoopMode> modes = {RunLoopMode::common});
    RunLoopMode currentMode() const;
    // Called on the loop's own thread; blocks parked for the new mode run next, in submission order.
    void setMode(RunLoopMode mode);

private:
    struct Parked {
        std::function<void()> block;
        std::vector<RunLoopMode> modes;
    };
    static bool allows(const std::vector<RunLoopMode>& modes, RunLoopMode mode);
    void runOrPark(Parked entry);

    DispatchQueuePtr queue_;
    mutable std::mutex mutex_;
    RunLoopMode mode_ = RunLoopMode::defaultMode;
    std::vector<Parked> parked_;
};

}  // namespace fundix
