/*
 * Deletes leftover git lock files and reports which ones went. Ref locks are gathered by path,
 * narrowed to regular files of at least the minimum age, then checked for open holders before
 * removal. The index lock is checked for holders but not for age. The minimum age is one atomic
 * setting shared by the whole process.
 */
#include "ravelin/StaleLocks.h"

#include <atomic>
#include <system_error>

#include <fundix/Log.h>

#include "OpenFileHolders.h"

namespace ravelin {

namespace fs = std::filesystem;

namespace {

std::atomic<std::chrono::milliseconds::rep> minimumAgeMs{5000};

bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    // The link itself is examined, not its target, so a symbolic link named like a lock is left
    // alone. A missing file or a failed query also gives false.
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool endsWithLock(const fs::path& path) { return path.extension() == ".lock"; }

void collectLocksBelow(const fs::path& folder, std::vector<fs::path>& locks) {
    std::error_code ec;
    // A missing folder yields no iterations, and an error midway ends the walk but keeps the locks
    // already found.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (endsWithLock(it->path()) && isRegularFile(it->path())) locks.push_back(it->path());
    }
}

bool olderThanMinimum(const fs::path& path) {
    std::error_code ec;
    auto written = fs::last_write_time(path, ec);
    // A lock whose time can't be read counts as too young and stays. With the initial 5000 ms, one
    // written 4999 ms ago stays too, while one at exactly 5000 ms qualifies.
    if (ec) return false;
    auto age = fs::file_time_type::clock::now() - written;
    return age >= staleLockMinimumAge();
}

}  // namespace

std::chrono::milliseconds staleLockMinimumAge() { return std::chrono::milliseconds(minimumAgeMs.load()); }

void setStaleLockMinimumAge(std::chrono::milliseconds age) { minimumAgeMs.store(age.count()); }

bool removeStaleIndexLock(const fs::path& gitDir) {
    const fs::path lock = gitDir / "index.lock";
    if (!isRegularFile(lock) || isOpenByAnyProcess(lock)) return false;
    std::error_code ec;
    // False also covers a lock that vanished in the meantime, so only a real deletion is logged.
    if (!fs::remove(lock, ec)) return false;
    fundix::log(fundix::LogLevel::warning, "Removed stale lock " + lock.string());
    return true;
}

std::vector<fs::path> refLockFiles(const fs::path& gitDir) {
    std::vector<fs::path> locks;
    for (const char* name : {"HEAD.lock", "packed-refs.lock", "config.lock"}) {
        if (isRegularFile(gitDir / name)) locks.push_back(gitDir / name);
    }
    collectLocksBelow(gitDir / "refs" / "heads", locks);
    collectLocksBelow(gitDir / "refs" / "remotes", locks);
    return locks;
}

std::vector<fs::path> removeStaleRefLocks(const fs::path& gitDir) { return removeStaleLocks(refLockFiles(gitDir)); }

std::vector<fs::path> removeStaleLocks(std::vector<fs::path> locks) {
    std::vector<fs::path> old;
    for (auto& lock : locks)
        if (isRegularFile(lock) && olderThanMinimum(lock)) old.push_back(std::move(lock));
    if (old.empty()) return {};
    // One query covers all the old locks, and comes after the age test so that young ones cost
    // nothing.
    const auto held = heldOpen(old);
    std::vector<fs::path> removed;
    for (const auto& lock : old) {
        if (held.count(lock)) continue;
        std::error_code ec;
        // A failure skips this lock only; the rest are still tried.
        if (!fs::remove(lock, ec)) continue;
        fundix::log(fundix::LogLevel::warning, "Removed stale lock " + lock.string());
        removed.push_back(lock);
    }
    return removed;
}

}  // namespace ravelin
