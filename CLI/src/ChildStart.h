#pragma once

#include <sys/types.h>

namespace cli::detail {

// What a tool's child process starts with: standard input from /dev/null, the given standard output
// and error, no other descriptor, every signal at its default action and none blocked, and a process
// group of its own.
struct ChildSetup {
    const char* executable = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* directory = nullptr;  // the child's working folder; none keeps this process's
    int standardOutput = -1;
    int standardError = -1;
    bool batch = false;  // the batch scheduling class
};

// Starts the child and returns its process id once it has replaced itself with the executable, or -1
// with the reason in `error` (nothing is left running then).
//
// The child shares this process's memory until it execs, as posix_spawn's does, but on a stack taken
// from the calling thread's, which waits meanwhile. posix_spawn maps a stack for each child and unmaps
// it afterwards; in a process of many threads each unmap waits for every processor that ran one of
// them to flush its address translations, and it blocks the other threads' page faults meanwhile.
// Under the thread checker, which takes any clone of the process for a fork, posix_spawn starts it.
pid_t startChild(const ChildSetup& setup, int& error);

}  // namespace cli::detail
