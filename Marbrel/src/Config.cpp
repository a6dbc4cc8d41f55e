/*
 * Reads a settings file whole and replaces it atomically, at once through write or later through
 * schedule. At most one save is pending: schedule replaces it, and the timer, flush or a write
 * with dropsPending takes it out under the mutex, so it runs at most once. Pending saves run on
 * timerQueue, file writes on saveQueue. The destructor does not run a pending save, so flush must
 * come first if it is to be written.
 */
#include "marbrel/Config.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include <fundix/FileError.h>
#include <fundix/MigrationError.h>
#include <fundix/UserDefaults.h>

namespace marbrel {

std::shared_ptr<fundix::FixedDirectoryContext> settingsDirectoryContext() {
    return std::make_shared<fundix::FixedDirectoryContext>(fundix::UserDefaults::folder());
}

namespace detail {

namespace {

// All the bytes of the file; its reading error as a POSIX platform error naming the path.
std::string readWholeConfigFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw fundix::posixFileError(errno, path);
    std::string out;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so the code is kept first.
            int code = errno;
            ::close(fd);
            throw fundix::posixFileError(code, path);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// A temporary file beside `path`, renamed over it once complete; the folder must exist.
void writeConfigFileAtomically(const std::string& path, const std::string& content) {
    // In the same folder, because rename works only within one file system.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw fundix::posixFileError(errno, path);
    // Takes the code by value, read before close and unlink can change errno, and always throws,
    // so the callers below do not go on.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw fundix::posixFileError(code, path);
    };
    ::fchmod(fd, 0600);
    std::size_t written = 0;
    // A write may take fewer bytes than asked: of 10 bytes, 4 written leave the next call 6 from
    // offset 4.
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno);
        written += static_cast<std::size_t>(n);
    }
    // Comes before the rename, so that after a crash the name does not lead to contents that never
    // reached the disk.
    if (::fsync(fd) != 0) fail(errno);
    // Not handled through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        throw fundix::posixFileError(code, path);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        throw fundix::posixFileError(code, path);
    }
}

}  // namespace

struct ConfigFile::Pending {
    std::uint64_t generation = 0;
    std::function<void()> run;
    std::shared_ptr<const void> keepAlive;
};

struct ConfigFile::State : std::enable_shared_from_this<State> {
    fundix::DispatchQueuePtr timerQueue = fundix::DispatchQueue::serial("Config.timerQueue");
    fundix::DispatchQueuePtr saveQueue = fundix::DispatchQueue::serial("Config.saveQueue");
    fundix::DispatchTimer timer;
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::optional<Pending> pending;

    explicit State(std::shared_ptr<fundix::Clock> clock) : timer(std::move(clock)) {}

    // The pending save, taken out; with a generation, only when it is still that one.
    std::optional<Pending> take(std::optional<std::uint64_t> generationFired) {
        std::lock_guard lock(mutex);
        // If save 1's timer has fired but schedule has already put in save 2, take(1) finds
        // generation 2 and returns nothing; save 2 waits for its own timer.
        if (!pending || (generationFired && pending->generation != *generationFired)) return std::nullopt;
        std::optional<Pending> out = std::move(pending);
        // A moved-from optional still counts as engaged, so it has to be cleared.
        pending.reset();
        // Done under the lock, so that it cannot cancel a timer that a concurrent schedule has
        // just set.
        if (!generationFired) timer.invalidate();
        return out;
    }
};

ConfigFile::ConfigFile(fundix::FilePath fileName, std::shared_ptr<fundix::DirectoryContext> context, ConfigOptions options)
    : fileName_(std::move(fileName)),
      context_(std::move(context)),
      state_(std::make_shared<State>(options.clock ? std::move(options.clock) : fundix::Clock::system())) {}

ConfigFile::~ConfigFile() { state_->timer.invalidate(); }

fundix::URL ConfigFile::url() const { return context_->directory().appending(fileName_); }

std::string ConfigFile::readContents() const {
    fundix::URL folder = context_->directory();
    std::string path = folder.appending(fileName_).path();
    std::string legacy = folder.appendingPathComponent(legacyFileName).path();
    struct stat st{};
    // Never onto an existing file: both then stay as they are, and the settings file is read.
    if (::lstat(legacy.c_str(), &st) == 0) (void)::renameat2(AT_FDCWD, legacy.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    return readWholeConfigFile(path);
}

void ConfigFile::rethrowDecodingFailure() {
    try {
        // Works only while an exception is being handled: a bare throw without one ends the
        // program. Errors other than MigrationError pass through unchanged.
        throw;
    } catch (const fundix::MigrationError&) {
        throw ConfigError::configModelOutdated();
    }
}

void ConfigFile::write(fundix::FunctionRef<std::string()> encode, bool dropsPending) {
    // Released only after the write, so an object kept alive by its pending save outlives this call.
    std::optional<Pending> dropped;
    if (dropsPending) dropped = state_->take(std::nullopt);
    state_->saveQueue->sync([&] {
        try {
            // Encoding runs inside the save queue's block, so contents are made in the same order
            // as they are written when several threads save.
            writeConfigFileAtomically(url().path(), encode());
        } catch (...) {
            std::cout << fundix::Error::current().description() << " " << saveFailureText << std::endl;
            throw;
        }
    });
}

void ConfigFile::schedule(fundix::Duration after, std::function<void()> run, std::shared_ptr<const void> keepAlive) {
    // Declared before the lock and so destroyed after it: releasing the old save can run other
    // objects' destructors, which must not find the mutex held.
    std::optional<Pending> replaced;
    std::lock_guard lock(state_->mutex);
    std::uint64_t generation = ++state_->generation;
    replaced = std::move(state_->pending);
    state_->pending = Pending{generation, std::move(run), std::move(keepAlive)};
    // Weak, since the state owns the timer that is given this callback.
    state_->timer.schedule(state_->timerQueue, after, std::nullopt, [weak = std::weak_ptr<State>(state_), generation] {
        auto state = weak.lock();
        if (!state) return;
        if (auto pending = state->take(generation)) pending->run();
    });
}

void ConfigFile::flush() {
    auto pending = state_->take(std::nullopt);
    if (!pending) return;
    state_->timerQueue->nowOrSync([&] { pending->run(); });
}

}  // namespace detail

}  // namespace marbrel
