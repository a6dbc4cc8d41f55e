#pragma once
// The client process's main thread, as the client sees it: a place to post blocks and to watch a
// descriptor. The file manager supplies its main context, the editor its main queue; tests and
// small programs use `PumpedMainLoop`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tesseloverlay {

class MainLoop {
public:
    using WatchId = std::uint64_t;
    virtual ~MainLoop() = default;

    // All three may be called from any thread.
    virtual void post(std::function<void()> block) = 0;
    // `readable` runs on the main thread while `fd` is readable or hung up, until `unwatch`.
    virtual WatchId watch(int fd, std::function<void()> readable) = 0;
    // After it returns, `readable` of that watch does not start again.
    virtual void unwatch(WatchId id) = 0;
};

// A main loop that runs on whatever thread pumps it.
class PumpedMainLoop final : public MainLoop {
public:
    PumpedMainLoop();
    ~PumpedMainLoop() override;
    PumpedMainLoop(const PumpedMainLoop&) = delete;
    PumpedMainLoop& operator=(const PumpedMainLoop&) = delete;

    void post(std::function<void()> block) override;
    WatchId watch(int fd, std::function<void()> readable) override;
    void unwatch(WatchId id) override;

    // Runs posted blocks and ready watches, waiting at most `maxWait` for something to do. Gives
    // whether anything ran.
    bool runOnce(std::chrono::milliseconds maxWait);
    // Pumps until `done` holds (checked after each round) or `timeout` has passed; gives `done()`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Runs what is due now, without waiting.
    void drain();

private:
    struct Watch {
        int fd;
        std::shared_ptr<std::function<void()>> readable;
    };
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::map<WatchId, Watch> watches_;
    WatchId nextId_ = 1;
    int wakeFd_ = -1;
};

}  // namespace tesseloverlay
