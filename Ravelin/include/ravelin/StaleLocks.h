#pragma once
// Lock files that git or libgit2 leave behind when killed between taking a lock and renaming it into
// place. Every later update of what the lock guards fails until the file goes, so the repository
// service removes such files itself, but only those nobody can still be using: no process of the
// machine has the file open, and a reference lock is also older than `minimumAge()` (a user's own git
// run may hold one, already closed, for a moment before renaming it).

#include <chrono>
#include <filesystem>
#include <vector>

namespace ravelin {

// How old a reference lock must be to count as left behind (5 seconds unless set).
std::chrono::milliseconds staleLockMinimumAge();
void setStaleLockMinimumAge(std::chrono::milliseconds age);

// Removes the index lock of the git folder when no process has it open; whether it removed it.
// Only for work that holds the repository's exclusion: a write of the index by our own operations
// would otherwise lose its lock.
bool removeStaleIndexLock(const std::filesystem::path& gitDir);

// The reference locks of the git folder: "HEAD.lock", "packed-refs.lock", "config.lock" and every
// "*.lock" under "refs/heads" and "refs/remotes" (subfolders included, symbolic links not followed).
std::vector<std::filesystem::path> refLockFiles(const std::filesystem::path& gitDir);

// Removes the reference locks of the git folder that are left behind, logging each; returns those it
// removed. Called after an update failed on a lock, before the one further try.
std::vector<std::filesystem::path> removeStaleRefLocks(const std::filesystem::path& gitDir);

// The same rule for the given lock files (a fetch's remote-tracking locks): each one that is a regular
// file, older than the minimum age and open in no process is removed and logged; returns those removed.
std::vector<std::filesystem::path> removeStaleLocks(std::vector<std::filesystem::path> locks);

}  // namespace ravelin
