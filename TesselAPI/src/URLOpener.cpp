#include "tesselapi/URLOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fundix/PlatformError.h>

extern char** environ;

namespace tesselapi {

bool isWebURL(const fundix::URL& url) {
    return (url.scheme() == "http" || url.scheme() == "https") && !url.host().empty();
}

void DesktopURLOpener::open(const fundix::URL& url) {
    // The page's address carries one-time tokens: no error text names it.
    if (!isWebURL(url)) throw fundix::RunError::message("Only web pages are opened in the browser");
    std::string text = url.absoluteString();
    std::vector<char*> argv{program_.data(), text.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int failed = ::posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        fundix::Json info = fundix::Json::object();
        info[std::string(fundix::PlatformError::localizedDescriptionKey)] =
            "Cannot start " + program_ + ": " + std::strerror(failed);
        throw fundix::PlatformError("NSPOSIXErrorDomain", failed, info);
    }
    // The opener may live as long as the browser it started; it is reaped whenever it ends.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace tesselapi
