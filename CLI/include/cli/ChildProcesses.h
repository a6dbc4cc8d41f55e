#pragma once
// The programs this process started and has not reaped yet. Each runs as the leader of a process group
// of its own, so that what it starts in turn is ended with it; when this process leaves, by a signal or
// otherwise, it ends every group it still has and waits for them, so no tool is left writing into the
// caches after the program is gone.

#include <sys/types.h>

#include <chrono>

namespace cli {

// Records a started child (the leader of its own group). False when the table is full: the child runs
// unrecorded, and ending the program does not reach it.
bool recordChildProcess(pid_t pid);
// Forgets a child: called before it is reaped, so a signal never reaches a reused process id.
void forgetChildProcess(pid_t pid);

// Asks every recorded child's group to end (SIGTERM), gives the children up to `grace` to do so, kills
// the groups of those still running (SIGKILL) and waits until each leader has ended. Safe to call from
// a signal handler and from several threads; a child recorded meanwhile is not waited for.
void endChildProcesses(std::chrono::milliseconds grace = std::chrono::seconds(2));

// Waits (at most `timeout`) until every started run has been handed to its operation: a program that
// leaves calls it once its children have ended, so that no run reads the libraries' data (the text
// library's sets, compiled patterns) while the program's end destroys them. False on time-out.
bool waitForSupervisedRuns(std::chrono::milliseconds timeout);

}  // namespace cli
