#pragma once
// Keeps Git tests away from the machine's git configuration and gives them a few lines to build
// real repositories with stock git.
//
// Including this header isolates the whole test program before main runs: a throw-away HOME and
// XDG_CONFIG_HOME, no system configuration, no prompts, fixed author and committer, and libgit2's
// configuration search paths pointed at the same empty folder.

#include <git2.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

struct GitRun {
    int status = -1;   // exit status, or -1 when git did not exit normally
    std::string out;   // standard output
    std::string err;   // standard error
};

inline const std::filesystem::path& gitSandboxHome() {
    static const std::filesystem::path home = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "git-home-XXXXXX").string();
        std::filesystem::path path = ::mkdtemp(tmpl.data());
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path / ".config").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
        ::setenv("GIT_AUTHOR_NAME", "Test Author", 1);
        ::setenv("GIT_AUTHOR_EMAIL", "author@example.com", 1);
        ::setenv("GIT_COMMITTER_NAME", "Test Committer", 1);
        ::setenv("GIT_COMMITTER_EMAIL", "committer@example.com", 1);
        ::unsetenv("GIT_DIR");
        ::unsetenv("GIT_WORK_TREE");
        std::filesystem::create_directories(path / ".config");
        std::ofstream(path / ".gitconfig") << "[init]\n\tdefaultBranch = master\n"
                                              "[protocol \"file\"]\n\tallow = always\n";
        git_libgit2_init();
        for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_PROGRAMDATA}) {
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, (path / "none").c_str());
        }
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, path.c_str());
        return path;
    }();
    // One home per test process (a suite, or a shard): it goes with the process that made it (not with a
    // child that forked and exits through the same destructors).
    static const struct HomeRemover {
        pid_t owner = ::getpid();
        ~HomeRemover() {
            std::error_code ignored;
            if (::getpid() == owner) std::filesystem::remove_all(home, ignored);
        }
    } remover;
    (void)remover;
    return home;
}
inline const bool gitSandboxReady = !gitSandboxHome().empty();

inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs `git -C <dir> <args>` (args as shell text, written by the test) and returns what it did.
// `environment` is added to git's own environment only: this process's is never changed while the
// code under test may be starting programs on other threads.
inline GitRun runGit(const std::filesystem::path& dir, const std::string& args, const std::string& input = {},
                     const std::map<std::string, std::string>& environment = {}) {
    // Scratch files live in the sandbox's home, which goes at exit whatever happens to them.
    std::string errTemplate = (gitSandboxHome() / "git-err-XXXXXX").string();
    int errFd = ::mkstemp(errTemplate.data());
    ::close(errFd);
    std::string command;
    for (const auto& [name, value] : environment) command += name + "=" + shellQuote(value) + " ";
    command += "git -C " + shellQuote(dir.string()) + " " + args + " 2>" + shellQuote(errTemplate);
    if (!input.empty()) {
        std::string inTemplate = (gitSandboxHome() / "git-in-XXXXXX").string();
        int inFd = ::mkstemp(inTemplate.data());
        ::close(inFd);
        std::ofstream(inTemplate, std::ios::binary) << input;
        command += " <" + shellQuote(inTemplate) + "; rc=$?; rm -f " + shellQuote(inTemplate) + "; exit $rc";
    }
    GitRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run git");
    char buffer[65536];
    size_t n;
    while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream errIn(errTemplate, std::ios::binary);
    run.err.assign(std::istreambuf_iterator<char>(errIn), {});
    ::unlink(errTemplate.c_str());
    return run;
}

// Like `runGit` but a failure throws; returns standard output with its last line feed removed.
inline std::string git(const std::filesystem::path& dir, const std::string& args, const std::string& input = {},
                       const std::map<std::string, std::string>& environment = {}) {
    GitRun run = runGit(dir, args, input, environment);
    if (run.status != 0) {
        throw std::runtime_error("git " + args + " failed (" + std::to_string(run.status) + "): " + run.err);
    }
    if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
    return run.out;
}

// A bare repository at `path` and a clone of it at `path`.work, where tests make their commits.
inline void makeBareRepo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path);
    git(path, "init -q --bare");
}
inline void cloneRepo(const std::filesystem::path& bare, const std::filesystem::path& work) {
    git(work.parent_path(), "clone -q " + shellQuote("file://" + bare.string()) + " " + shellQuote(work.string()));
}

// Writes the files (path relative to `work` → content; an empty optional content is not possible, use
// `removeFiles`), stages everything and commits with `message`, git's environment plus `environment`
// (an author, a date). Returns the new commit id.
inline std::string commitFiles(const std::filesystem::path& work, const std::map<std::string, std::string>& files,
                               const std::string& message, const std::map<std::string, std::string>& environment = {}) {
    for (const auto& [relative, content] : files) {
        auto p = work / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    git(work, "add -A");
    git(work, "commit -q --allow-empty -F -", message, environment);
    return git(work, "rev-parse HEAD");
}

}  // namespace testsupport
