// Preloaded into the `tessel` program by tests that need its work in a given order: a look at the
// status of a document named TESSEL_STALL_NAME (`lstat`, or `fstatat` from its folder), made once the
// test has armed the stall, holds the calling thread there until the test lets it go. The
// program itself is unchanged. The test and the library meet in the folder TESSEL_STALL_FOLDER:
//
//   armed     made by the test, holding a number N (none: 0): from now on the looks at the document
//             after the first N stall
//   stalled   made here when a thread stalls (once per run)
//   release   made by the test: the stalled thread goes on
//
// A stall lasts at most a minute. Only the process named "tessel" stalls: the programs it starts
// inherit the preload.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

template <typename F>
F next(const char* name) {
    void* found = ::dlsym(RTLD_NEXT, name);
    if (!found) {
        std::fprintf(stderr, "stall-at: no %s to stand before\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(found);
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Holds the thread when `path` names the document and the stall is armed and has not happened yet.
void maybeStall(const char* path) {
    static std::atomic<bool> done{false};
    if (!path || done.load() || std::string_view(program_invocation_short_name) != "tessel") return;
    const char* name = std::getenv("TESSEL_STALL_NAME");
    const char* folder = std::getenv("TESSEL_STALL_FOLDER");
    if (!name || !folder) return;
    const std::string_view given(path);
    const auto slash = given.rfind('/');
    if (given.substr(slash == std::string_view::npos ? 0 : slash + 1) != name) return;
    const std::string base(folder);
    if (!exists(base + "/armed")) return;
    const int errorBefore = errno;
    // The looks let pass, read once armed.
    static std::atomic<int> looks{0};
    static const int pass = [&] {
        int n = 0;
        if (FILE* armed = std::fopen((base + "/armed").c_str(), "r")) {
            if (std::fscanf(armed, "%d", &n) != 1) n = 0;
            std::fclose(armed);
        }
        return n;
    }();
    if (looks.fetch_add(1) < pass || done.exchange(true)) {
        errno = errorBefore;
        return;
    }
    ::close(::open((base + "/stalled").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!exists(base + "/release") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    errno = errorBefore;
}

}  // namespace

extern "C" {

int lstat(const char* path, struct stat* buffer) {
    static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
    maybeStall(path);
    return real(path, buffer);
}

int lstat64(const char* path, struct stat64* buffer) {
    static const auto real = next<int (*)(const char*, struct stat64*)>("lstat64");
    maybeStall(path);
    return real(path, buffer);
}

int fstatat(int folder, const char* path, struct stat* buffer, int flags) {
    static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    maybeStall(path);
    return real(folder, path, buffer, flags);
}

int fstatat64(int folder, const char* path, struct stat64* buffer, int flags) {
    static const auto real = next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    maybeStall(path);
    return real(folder, path, buffer, flags);
}

}  // extern "C"
