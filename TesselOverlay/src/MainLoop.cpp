/*
 * Runs posted blocks and the callbacks of readable descriptors on whichever thread calls runOnce.
 * Other threads add work under mutex_ and then write to an eventfd, which ends a poll that is
 * already waiting. Each round takes a snapshot of both kinds of work, so no block or callback runs
 * with the mutex held.
 */
#include "tesseloverlay/MainLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace tesseloverlay {

PumpedMainLoop::PumpedMainLoop() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

PumpedMainLoop::~PumpedMainLoop() { ::close(wakeFd_); }

void PumpedMainLoop::post(std::function<void()> block) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(block));
    }
    // The write follows the push, so the round it wakes finds the block queued. The eventfd adds
    // writes up, so several posts may cost one wake-up.
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

MainLoop::WatchId PumpedMainLoop::watch(int fd, std::function<void()> readable) {
    WatchId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        watches_[id] = Watch{fd, std::make_shared<std::function<void()>>(std::move(readable))};
    }
    // A poll already under way has the old descriptor set; waking it lets the next round include
    // this one.
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
    return id;
}

void PumpedMainLoop::unwatch(WatchId id) {
    std::shared_ptr<std::function<void()>> dropped;  // released outside the lock
    // Locals are destroyed in reverse order, so the mutex is released before `dropped` and
    // whatever the callback captured.
    std::lock_guard lock(mutex_);
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    dropped = std::move(it->second.readable);
    watches_.erase(it);
}

bool PumpedMainLoop::runOnce(std::chrono::milliseconds maxWait) {
    bool ran = false;
    std::deque<std::function<void()>> blocks;
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    {
        std::lock_guard lock(mutex_);
        blocks.swap(posted_);
        fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        for (const auto& [id, w] : watches_) {
            fds.push_back(pollfd{w.fd, POLLIN, 0});
            ids.push_back(id);
        }
    }
    for (auto& block : blocks) {
        block();
        ran = true;
    }
    // After a block has run, poll only checks the descriptors, so the caller gets control back
    // without waiting.
    int wait = ran ? 0 : static_cast<int>(maxWait.count());
    int n = ::poll(fds.data(), fds.size(), wait);
    if (n <= 0) return ran;
    if (fds[0].revents & POLLIN) {
        // Reading resets the eventfd counter; left unread, it would make every later poll return
        // at once.
        std::uint64_t count;
        [[maybe_unused]] auto r = ::read(wakeFd_, &count, sizeof count);
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::shared_ptr<std::function<void()>> readable;
        {
            std::lock_guard lock(mutex_);
            // An earlier block or handler of this round may have removed the watch, so it is
            // looked up again. The copied pointer keeps the function alive if it unwatches itself.
            // ids has no entry for the eventfd at fds[0], hence i - 1.
            auto it = watches_.find(ids[i - 1]);
            if (it == watches_.end()) continue;
            readable = it->second.readable;
        }
        (*readable)();
        ran = true;
    }
    // Blocks posted by the handlers above run in the next round.
    return ran;
}

bool PumpedMainLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return done();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The cap has `done` checked again at least every 50 ms while the loop is idle: with a 120
        // ms timeout the waits are about 50, 50 and 20 ms.
        runOnce(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

void PumpedMainLoop::drain() {
    while (runOnce(std::chrono::milliseconds(0))) {
    }
}

}  // namespace tesseloverlay
