#pragma once
// Where effects and observer deliveries run: serial queues with labels, the main queue and the main
// run loop (one executor that the host pumps on its main thread; tests pump it too).

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace store {

class DispatchQueue {
public:
    virtual ~DispatchQueue() = default;
    virtual const std::string& label() const = 0;
    // Runs the block later, in submission order.
    virtual void async(std::function<void()> block) = 0;
    // Runs the block on the queue and waits for it.
    virtual void sync(std::function<void()> block) = 0;
};

// A serial queue with its own background thread.
std::shared_ptr<DispatchQueue> makeSerialQueue(std::string label);
// The main queue: its blocks run when the main thread pumps (`runMainPending`).
const std::shared_ptr<DispatchQueue>& mainQueue();

class RunLoop {
public:
    static constexpr const char* defaultMode = "default";
    virtual ~RunLoop() = default;
    // Performs the block later on the run loop's thread.
    virtual void perform(std::vector<std::string> modes, std::function<void()> block) = 0;
};
const std::shared_ptr<RunLoop>& mainRunLoop();

// The thread that loaded the library, unless a host named another with `setMainThread`.
bool isMainThread();
void setMainThread();
// Runs every block pending on the main queue and run loop (on the calling thread, which should be
// the main thread); returns how many ran.
std::size_t runMainPending();

}  // namespace store
