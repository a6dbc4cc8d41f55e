// Preloaded into the `tessel` program by the tests that kill it at one stage of an upload: the
// library stands between the program and the calls that mark the stage, and kills the program with
// SIGKILL right there, as a crash or a kill -9 would. The program itself is unchanged. (A stand-in git
// on PATH could kill only around the push: the commit is libgit2's work inside the program, and the
// state write the program's own rename.)
//
//   TESSEL_KILL_AT=before-commit   before the commit object is written
//   TESSEL_KILL_AT=after-commit    once the branch has moved to the new commit, before the push
//   TESSEL_KILL_AT=after-push      once git pushed the commit, before the remote-tracking branch moves
//   TESSEL_KILL_AT=after-tracking  once the remote-tracking branch moved, before the host records anything
//   TESSEL_KILL_AT=after-state     once the state file is replaced (after an upload's records moved,
//                                  or at the end of the command)
//   TESSEL_KILL_AT=after-document  once a document is put in its place in a project folder (a download's)
//
// TESSEL_KILL_SIGNAL=INT or TERM sends that signal instead of SIGKILL, and the program goes on to take
// it as a Ctrl-C or a `kill` would come.
//
// TESSEL_KILL_AT_PASS=N kills at the stage's Nth pass instead of its first: the second push of a run
// that uploads twice (`watch`). Only the process named "tessel" is killed: the git runs it starts
// inherit the preload.

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <git2.h>

namespace {

bool at(std::string_view stage) {
    const char* wanted = std::getenv("TESSEL_KILL_AT");
    if (!wanted || stage != wanted || std::string_view(program_invocation_short_name) != "tessel") return false;
    // Only the wanted stage is counted; the stages of one upload come one after the other.
    static std::atomic<int> passes{0};
    const char* pass = std::getenv("TESSEL_KILL_AT_PASS");
    // Exactly the wanted pass: a signal the program goes on from comes once.
    return ++passes == (pass ? std::max(1, std::atoi(pass)) : 1);
}

void killHere(std::string_view stage) {
    // Said on standard error so that a test can tell this kill from any other end.
    std::fprintf(stderr, "kill-at: killed %.*s\n", static_cast<int>(stage.size()), stage.data());
    std::fflush(stderr);
    const char* signal = std::getenv("TESSEL_KILL_SIGNAL");
    if (signal && std::string_view(signal) == "INT") {
        ::kill(::getpid(), SIGINT);
        return;
    }
    if (signal && std::string_view(signal) == "TERM") {
        ::kill(::getpid(), SIGTERM);
        return;
    }
    ::kill(::getpid(), SIGKILL);
    for (;;) ::pause();
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A document put in its place: the stage after a document.
void placed(const char* to) {
    // Working copies in the cache are not the documents of a project folder.
    if (to && endsWith(to, ".sketch") && !std::strstr(to, "/.cache/") && at("after-document")) killHere("after-document");
}

bool startsWith(const char* text, std::string_view prefix) { return text && std::string_view(text).substr(0, prefix.size()) == prefix; }

template <typename F>
F next(const char* name) {
    void* found = ::dlsym(RTLD_NEXT, name);
    if (!found) {
        std::fprintf(stderr, "kill-at: no %s to stand before\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(found);
}

// A branch moved by a commit: the stage after the commit.
void movedBranch(const char* name) {
    if (startsWith(name, "refs/heads/") && at("after-commit")) killHere("after-commit");
}

// A remote-tracking branch about to move or moved: only the push's own update moves one during an upload.
void trackingBranch(const char* name, bool moved) {
    if (!startsWith(name, "refs/remotes/")) return;
    if (!moved && at("after-push")) killHere("after-push");
    if (moved && at("after-tracking")) killHere("after-tracking");
}

}  // namespace

extern "C" {

int git_commit_create(git_oid* id, git_repository* repo, const char* update_ref, const git_signature* author,
                      const git_signature* committer, const char* message_encoding, const char* message, const git_tree* tree,
                      size_t parent_count, const git_commit* parents[]) {
    if (at("before-commit")) killHere("before-commit");
    static const auto real = next<decltype(&git_commit_create)>("git_commit_create");
    return real(id, repo, update_ref, author, committer, message_encoding, message, tree, parent_count, parents);
}

int git_reference_create(git_reference** out, git_repository* repo, const char* name, const git_oid* id, int force,
                         const char* log_message) {
    static const auto real = next<decltype(&git_reference_create)>("git_reference_create");
    trackingBranch(name, false);
    const int rc = real(out, repo, name, id, force, log_message);
    if (rc == 0) {
        movedBranch(name);
        trackingBranch(name, true);
    }
    return rc;
}

int git_reference_create_matching(git_reference** out, git_repository* repo, const char* name, const git_oid* id, int force,
                                  const git_oid* current_id, const char* log_message) {
    static const auto real = next<decltype(&git_reference_create_matching)>("git_reference_create_matching");
    const int rc = real(out, repo, name, id, force, current_id, log_message);
    if (rc == 0) movedBranch(name);
    return rc;
}

int git_reference_set_target(git_reference** out, git_reference* ref, const git_oid* id, const char* log_message) {
    static const auto real = next<decltype(&git_reference_set_target)>("git_reference_set_target");
    static const auto nameOf = next<decltype(&git_reference_name)>("git_reference_name");
    const char* name = nameOf(ref);
    trackingBranch(name, false);
    const int rc = real(out, ref, id, log_message);
    if (rc == 0) {
        movedBranch(name);
        trackingBranch(name, true);
    }
    return rc;
}

int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const int rc = real(from, to);
    const std::string_view target(to ? to : "");
    if (rc == 0 && endsWith(target, "/state.json") && at("after-state")) killHere("after-state");
    if (rc == 0) placed(to);
    return rc;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int rc = real(fromFolder, from, toFolder, to, flags);
    if (rc == 0) placed(to);
    return rc;
}

}  // extern "C"
