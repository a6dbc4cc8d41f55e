#include "cli/ChildProcesses.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace cli {

namespace {

// A fixed table of atomics, so a signal handler reads it without a lock or an allocation.
constexpr std::size_t childSlots = 256;
std::array<std::atomic<pid_t>, childSlots> children{};

using ChildList = std::array<pid_t, childSlots>;

// Whether the child `pid` is still running: neither ended nor already reaped by its supervisor.
bool childRuns(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == EINTR;
    return info.si_pid == 0;
}

bool isRecorded(pid_t pid) {
    for (const auto& slot : children)
        if (slot.load() == pid) return true;
    return false;
}

timespec monotonicAfter(std::chrono::milliseconds span) {
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += static_cast<time_t>(span.count() / 1000);
    at.tv_nsec += static_cast<long>(span.count() % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// Waits until none of `pids` runs, or until `deadline`.
void waitForChildren(const ChildList& pids, timespec deadline) {
    while (true) {
        bool running = false;
        for (pid_t pid : pids)
            if (pid > 0 && childRuns(pid)) running = true;
        if (!running) return;
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) return;
        timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

bool recordChildProcess(pid_t pid) {
    for (auto& slot : children) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return true;
    }
    return false;
}

void forgetChildProcess(pid_t pid) {
    for (auto& slot : children) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

void endChildProcesses(std::chrono::milliseconds grace) {
    const int savedErrno = errno;
    ChildList pids{};
    for (std::size_t i = 0; i < childSlots; ++i) pids[i] = children[i].load();
    for (pid_t pid : pids)
        if (pid > 0) ::kill(-pid, SIGTERM);
    waitForChildren(pids, monotonicAfter(grace));
    // A group whose leader is not reaped yet still holds its id, so what the leader started and left
    // behind goes with it.
    for (pid_t pid : pids)
        if (pid > 0 && isRecorded(pid)) ::kill(-pid, SIGKILL);
    waitForChildren(pids, monotonicAfter(std::chrono::seconds(5)));
    errno = savedErrno;
}

}  // namespace cli
