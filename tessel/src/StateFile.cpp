#include "tesselhost/StateFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fundix/Coding.h>
#include <tesselmodel/FileStateModel.h>

#include "tesselhost/Wording.h"

namespace tesselhost {

namespace fs = std::filesystem;

namespace {

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Moves `file` to `to` unless something is there already (EEXIST then); never replaces.
int moveWithoutReplacing(const fs::path& file, const fs::path& to) {
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: a new link fails on a taken name as well.
    if (::link(file.c_str(), to.c_str()) != 0) return errno;
    ::unlink(file.c_str());
    return 0;
}

// Moves an unreadable state file aside under "<file>.unreadable-<time>", or with "-2", "-3", ... after
// it when an earlier one took that name in the same second; gives the name it took.
fs::path moveAside(const fs::path& file) {
    const std::string stamp = utcStamp();
    for (int n = 1;; ++n) {
        fs::path aside = file;
        aside += ".unreadable-" + stamp + (n == 1 ? std::string() : "-" + std::to_string(n));
        const int error = moveWithoutReplacing(file, aside);
        if (error == 0) return aside;
        if (error != EEXIST || n >= 10000) throw std::system_error(error, std::generic_category(), "Cannot move " + file.string() + " to " + aside.string());
    }
}

// A document that could not be compared for want of room (the home or the folder full) is no fault
// of the document: a run knows it again by its size and time, so its comparison is asked again by the
// next run instead of standing until the document changes.
void forgetFailuresOfTheMachine(marbrel::AppState& state) {
    auto& cache = state.tesselState.fileStates.diffStateCache;
    std::vector<tessel::DiffStateCacheKey> machine;
    cache.forEach([&](const tessel::DiffStateCacheKey& key, const tessel::FileDiffResult& value, double) {
        if (const auto* error = value.error(); error && isOutOfSpace(fundix::Error(*error))) machine.push_back(key);
    });
    for (const auto& key : machine) cache.removeValue(key);
}

}  // namespace

marbrel::AppState readStateFile(const fs::path& file, const std::function<void(const std::string&)>& warn) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return marbrel::AppState();
    std::ostringstream text;
    text << in.rdbuf();
    try {
        auto state = fundix::decodeFromString<marbrel::AppState>(text.str());
        forgetFailuresOfTheMachine(state);
        return state;
    } catch (const std::exception& error) {
        // The coding layer's errors name the coding path and the kind of fault, never the input.
        fs::path aside;
        try {
            aside = moveAside(file);
        } catch (const std::system_error& moving) {
            throw std::system_error(moving.code(), "The state file " + file.string() + " cannot be read (" + error.what() + ") nor moved aside");
        }
        if (warn) warn("The state file could not be read (" + std::string(error.what()) + "); it was moved to " + aside.string() +
                       " and the run starts afresh.");
        return marbrel::AppState();
    }
}

std::string stateText(const marbrel::AppState& state, bool full, int indent) {
    fundix::EncodingFullStateScope scope(full);
    return fundix::encodeToString(state, indent);
}

void writeStateFile(const fs::path& file, const marbrel::AppState& state) {
    const std::string text = stateText(state, false);
    fs::path temporary = file;
    temporary += ".writing";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("Cannot write", temporary);
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int saved = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            errno = saved;
            fail("Cannot write", temporary);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temporary.c_str());
        fail("Cannot write", temporary);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail("Cannot replace", file);
    }
}

}  // namespace tesselhost
