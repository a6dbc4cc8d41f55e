/*
 * Locates the git program, its folder and its exec path. A configured value wins; without one,
 * PATH is searched and the program found is asked for its exec path. Setting and reading the
 * configured value share one mutex, while the search result is kept in a static for the rest of
 * the process.
 */
#include "ravelin/GitResources.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <fundix/Text.h>

extern char** environ;

namespace ravelin {

namespace fs = std::filesystem;

namespace {

std::mutex resourcesMutex;
// Callers hold resourcesMutex while they use the reference, since it gives direct access to the
// shared value.
std::optional<GitResources>& configured() {
    static std::optional<GitResources> resources;
    return resources;
}

// Takes the first match from left to right. Empty entries are skipped: "/a::/b" tries /a and then
// /b, not the working folder.
std::optional<fs::path> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        if (!folder.empty()) {
            fs::path candidate = fs::path(folder) / name;
            // Folders can carry the execute permission as well, so the file type is checked too.
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// The standard output of `program --exec-path`; none when it does not run or fails.
std::optional<std::string> execPathOf(const fs::path& program) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string programText = program.string();
    std::string option = "--exec-path";
    char* argv[] = {programText.data(), option.data(), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, programText.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The write end is closed by now; while this process held it open, the read loop would not
    // reach end of file. Reading comes before waiting, so a child with more output than the pipe
    // holds does not block.
    std::string out;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (rc != 0) return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::string trimmedOut = fundix::trimmed(out);
    if (trimmedOut.empty()) return std::nullopt;
    return trimmedOut;
}

}  // namespace

GitResources GitResources::inResourceFolder(const fs::path& folder) {
    fs::path bin = folder / "git" / "bin";
    return GitResources{(bin / "git").string(), bin.string(), (folder / "git" / "libexec" / "git-core").string()};
}

std::optional<GitResources> GitResources::system() {
    // Runs once; a failed search is kept as well, so a later change of PATH has no effect.
    static const std::optional<GitResources> found = []() -> std::optional<GitResources> {
        auto program = findOnPath("git");
        if (!program) return std::nullopt;
        auto execPath = execPathOf(*program);
        if (!execPath) return std::nullopt;
        return GitResources{program->string(), program->parent_path().string(), *execPath};
    }();
    return found;
}

std::optional<GitResources> GitResources::current() {
    {
        // The lock ends with this block, so system() can start a process without holding it.
        std::lock_guard lock(resourcesMutex);
        if (configured()) return configured();
    }
    return system();
}

void GitResources::setCurrent(std::optional<GitResources> resources) {
    std::lock_guard lock(resourcesMutex);
    configured() = std::move(resources);
}

}  // namespace ravelin
