/*
 * Opens a web page in the desktop's browser by way of a small local page that redirects to it.
 * `open` checks the address, writes the page into a new private folder and starts the opener
 * program with the page's file address. The real address thus stays off the command line, which
 * other processes can see. A background thread then waits for the opener and removes the folder
 * after a delay; if the start fails, the folder is removed at once.
 */
#include "tesselapi/URLOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fundix/PlatformError.h>

// The opener is started with this process's environment, which tells it the desktop session to
// use.
extern char** environ;

namespace tesselapi {

namespace {

namespace fs = std::filesystem;

// The address is placed inside quoted HTML attributes, where a bare quote would end the value.
// "a=1&b=2" becomes "a=1&amp;b=2", which the browser turns back.
std::string htmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

fundix::PlatformError openerFailure(int code, const std::string& what) {
    fundix::Json info = fundix::Json::object();
    info[std::string(fundix::PlatformError::localizedDescriptionKey)] = what + ": " + std::strerror(code);
    return fundix::PlatformError("NSPOSIXErrorDomain", code, info);
}

fs::path pagesFolder(const fs::path& given) {
    if (!given.empty()) return given;
    // A relative value is ignored, as it would depend on the current folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') return runtime;
    return fs::temp_directory_path();
}

// A private folder holding a page that sends the browser on to `url`; the folder's path.
fs::path writeRedirectPage(const fs::path& base, const fundix::URL& url) {
    std::string folder = (base / "tessel-open-XXXXXX").string();
    // `mkdtemp` replaces the six X's in place and makes the folder for this user only, so `folder`
    // holds the real name from here on.
    if (!::mkdtemp(folder.data())) throw openerFailure(errno, "Cannot make a private folder in " + base.string());
    const std::string address = htmlEscaped(url.absoluteString());
    const std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                             "<meta name=\"referrer\" content=\"no-referrer\">"
                             "<meta http-equiv=\"refresh\" content=\"0;url=" + address + "\"><title>Tessel</title></head>"
                             "<body><a href=\"" + address + "\">Continue</a></body></html>\n";
    const fs::path file = fs::path(folder) / "sign-in.html";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    // A write may take only part of the page, so the loop goes on from `done`. An interrupted
    // write is tried again and does not count as a failure.
    for (std::size_t done = 0; written && done < page.size();) {
        auto n = ::write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<std::size_t>(n);
    }
    // Saved before `close`, which may change `errno`.
    int error = errno;
    // Some file systems report a failed write only on closing. An earlier error is kept, as it is
    // the real cause.
    if (fd >= 0 && ::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw openerFailure(error, "Cannot write the page that opens the browser");
    }
    return folder;
}

}  // namespace

bool isWebURL(const fundix::URL& url) {
    // A scheme alone is not enough: an address without a host names no page.
    return (url.scheme() == "http" || url.scheme() == "https") && !url.host().empty();
}

void DesktopURLOpener::open(const fundix::URL& url) {
    // The page's address carries one-time tokens: no error text names it.
    if (!isWebURL(url)) throw fundix::RunError::message("Only web pages are opened in the browser");
    const fs::path folder = writeRedirectPage(pagesFolder(options_.folder), url);
    std::string page = fundix::URL::fileURL((folder / "sign-in.html").string()).absoluteString();
    // `posix_spawnp` wants a list of writable pointers that ends in null. They point into
    // `options_.program` and `page`, which both outlive the call.
    std::vector<char*> argv{options_.program.data(), page.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener must not read from this program's standard input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // The error code is returned, not put in `errno`, so `failed` goes into the message.
    int failed = ::posix_spawnp(&pid, options_.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw openerFailure(failed, "Cannot start " + options_.program);
    }
    // The opener may live as long as the browser it started; it is reaped whenever it ends, and the
    // page goes once the browser has had time to read it.
    std::thread([pid, folder, keepFor = options_.keepFor] {
        int status = 0;
        // Waiting also clears the ended process from the process table. The delay starts only
        // after that, and the thread holds copies, so the opener object may be gone by then.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::this_thread::sleep_for(keepFor);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }).detach();
}

}  // namespace tesselapi
