#pragma once
// Histories with merges, made with stock git in a seed clone, pushed to a bare origin and cloned into
// the repository under test, where every branch is a remote-tracking branch of "origin".

#include <cstdlib>
#include <map>
#include <string>

#include <ravelin/RepoOperation.h>

#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"

namespace repotest {

struct HistoryFixture {
    testsupport::TempFolder folder{"ravelin"};
    std::filesystem::path seed = folder / "seed";
    std::filesystem::path work = folder / "work";
    int clock = 0;

    HistoryFixture() {
        testsupport::makeBareRepo(folder / "origin.git");
        testsupport::cloneRepo(folder / "origin.git", seed);
    }

    // Commits in the seed at a time one minute after the previous commit, so time order is certain.
    std::string commit(const std::string& message, const std::map<std::string, std::string>& files = {}) {
        auto files_ = files.empty() ? std::map<std::string, std::string>{{message + ".txt", message}} : files;
        return testsupport::commitFiles(seed, files_, message, nextDates());
    }
    // Merges `branch` into the current branch of the seed with a merge commit.
    std::string merge(const std::string& branch) {
        testsupport::git(seed, "merge -q --no-ff --no-edit " + branch, {}, nextDates());
        return testsupport::git(seed, "rev-parse HEAD");
    }
    void git(const std::string& args) { testsupport::git(seed, args); }

    // Pushes every branch of the seed and clones the repository under test.
    void publish() {
        testsupport::git(seed, "push -q --all origin");
        testsupport::cloneRepo(folder / "origin.git", work);
    }

    ravelin::GetRepo getRepo() const {
        auto dir = work;
        return [dir] {
            ravelin::ensureGitLibrary();
            git_repository* raw = nullptr;
            ravelin::gitCheck(git_repository_open(&raw, dir.c_str()));
            return ravelin::shareRepository(ravelin::GitRepository(raw));
        };
    }

private:
    // The dates of the next commit, for git's environment (this process's is never changed while the
    // code under test may be starting programs).
    std::map<std::string, std::string> nextDates() {
        std::string date = std::to_string(1600000000 + 60 * ++clock) + " +0000";
        return {{"GIT_AUTHOR_DATE", date}, {"GIT_COMMITTER_DATE", date}};
    }
};

}  // namespace repotest
