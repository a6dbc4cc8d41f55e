#include "ChildStart.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace cli::detail {

#if defined(__SANITIZE_THREAD__)

// The thread checker takes every clone of the process for a fork, after which it refuses new threads:
// under it the children start through posix_spawn, which it knows.
pid_t startChild(const ChildSetup& setup, int& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, setup.standardOutput, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, setup.standardError, STDERR_FILENO);
    if (setup.directory) posix_spawn_file_actions_addchdir_np(&actions, setup.directory);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    sigdelset(&signals, SIGKILL);
    sigdelset(&signals, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
    if (setup.batch) {
        sched_param parameter{};
        posix_spawnattr_setschedpolicy(&attributes, SCHED_BATCH);
        posix_spawnattr_setschedparam(&attributes, &parameter);
        flags |= POSIX_SPAWN_SETSCHEDULER;
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    const int code = ::posix_spawn(&pid, setup.executable, &actions, &attributes, setup.argv, setup.envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (code == 0) return pid;
    error = code;
    return -1;
}

#else

namespace {

// The child's view of the start: what to do, and where it leaves the reason it could not exec.
struct Start {
    const ChildSetup* setup;
    volatile int error;
};

// The kernel's form of a signal action (its handler, flags, restorer and 64-signal mask).
struct KernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};
constexpr long kernelSignalSetSize = sizeof(unsigned long);
constexpr int lastSignal = 64;

// The child's own code: what runs in it is left alone by the checkers (see childMain).
#define CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

// Moves `fd` above the standard descriptors, so that setting those up cannot overwrite it.
CHILD_CODE int aboveStandard(int fd) { return fd > STDERR_FILENO ? fd : static_cast<int>(::syscall(SYS_fcntl, fd, F_DUPFD, STDERR_FILENO + 1)); }

// `fd` as descriptor `target`, kept open across the exec.
CHILD_CODE bool placeAt(int fd, int target) {
    if (fd == target) return ::syscall(SYS_fcntl, fd, F_SETFD, 0) == 0;
    return ::syscall(SYS_dup3, fd, target, 0) == target;
}

// Closes every descriptor above the standard ones; a kernel without close_range has them closed one
// by one, up to the limit of descriptors.
CHILD_CODE bool closeAboveStandard() {
    if (::syscall(SYS_close_range, STDERR_FILENO + 1, UINT_MAX, 0) == 0) return true;
    if (errno != ENOSYS) return false;
    rlimit limit{};
    if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) != 0) return false;
    for (rlim_t fd = STDERR_FILENO + 1; fd < limit.rlim_cur && fd < rlim_t(INT_MAX); ++fd) ::syscall(SYS_close, static_cast<int>(fd));
    return true;
}

// The child, until it execs. It runs in this process's memory while the starting thread waits, so it
// makes system calls only: no allocation, no lock, and none of the library's wrappers that a checker
// intercepts to keep books in the memory it shares.
CHILD_CODE int childMain(void* argument) {
    auto& start = *static_cast<Start*>(argument);
    const ChildSetup& setup = *start.setup;

    // A handler is this process's code: each signal goes back to its default, an ignored one too.
    KernelSignalAction byDefault{SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal <= lastSignal; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP) ::syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, kernelSignalSetSize);

    int output = aboveStandard(setup.standardOutput);
    int errors = aboveStandard(setup.standardError);
    int input = output < 0 || errors < 0 ? -1 : static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY | O_CLOEXEC, 0));
    sched_param parameter{};
    unsigned long noSignals = 0;
    if (input < 0 || !placeAt(input, STDIN_FILENO) || !placeAt(output, STDOUT_FILENO) || !placeAt(errors, STDERR_FILENO) ||
        ::syscall(SYS_setpgid, 0, 0) != 0 || (setup.batch && ::syscall(SYS_sched_setscheduler, 0, SCHED_BATCH, &parameter) != 0) ||
        (setup.directory && ::syscall(SYS_chdir, setup.directory) != 0) || !closeAboveStandard() ||
        ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &noSignals, nullptr, kernelSignalSetSize) != 0) {
        start.error = errno;
        return 127;
    }
    ::syscall(SYS_execve, setup.executable, setup.argv, setup.envp);
    start.error = errno;
    return 127;
}

#undef CHILD_CODE

}  // namespace

pid_t startChild(const ChildSetup& setup, int& error) {
    // Enough for the child's few calls; posix_spawn gives its child 32 KiB beyond the arguments.
    alignas(64) unsigned char stack[32 * 1024];
    Start start{&setup, 0};

    // No handler of this process may run in the child while it shares this memory.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    // Returns once the child has exec'd or ended (CLONE_VFORK).
    pid_t pid = ::clone(childMain, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);

    if (pid < 0) {
        error = cloneError;
        return -1;
    }
    if (start.error != 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        error = start.error;
        return -1;
    }
    return pid;
}

#endif

}  // namespace cli::detail
