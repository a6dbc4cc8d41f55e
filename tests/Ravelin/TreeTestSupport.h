#pragma once
// A work repository made with stock git and opened with libgit2, for the history-query tests.

#include <ravelin/Git.h>
#include <ravelin/RepoOperation.h>

#include <filesystem>
#include <map>
#include <string>

#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"

namespace treetest {

struct Repo {
    testsupport::TempFolder folder{"ravelin-tree"};
    std::filesystem::path work = folder / "work";
    ravelin::GitRepository handle;

    Repo() {
        testsupport::makeBareRepo(folder / "origin.git");
        testsupport::cloneRepo(folder / "origin.git", work);
    }

    std::string commit(const std::map<std::string, std::string>& files, const std::string& message = "Change") {
        handle.reset();  // stock git writes; reopen afterwards so libgit2 sees fresh refs and packs
        return testsupport::commitFiles(work, files, message);
    }
    std::string git(const std::string& args, const std::string& input = {}) {
        handle.reset();
        return testsupport::git(work, args, input);
    }

    git_repository* repo() {
        if (!handle) {
            ravelin::ensureGitLibrary();
            git_repository* raw = nullptr;
            ravelin::gitCheck(git_repository_open(&raw, work.c_str()));
            handle.reset(raw);
        }
        return handle.get();
    }
    // A getter that opens the work repository afresh, as the manager's getter does.
    ravelin::GetRepo getRepo() const {
        return [dir = work] {
            ravelin::ensureGitLibrary();
            git_repository* raw = nullptr;
            ravelin::gitCheck(git_repository_open(&raw, dir.c_str()));
            return ravelin::shareRepository(ravelin::GitRepository(raw));
        };
    }
    // Points the remote-tracking branch origin/<branch> at the commit, as a fetch would.
    void track(const std::string& branch, const std::string& sha) { git("update-ref refs/remotes/origin/" + branch + " " + sha); }

    ravelin::GitCommit lookup(const std::string& sha) {
        git_oid oid = ravelin::oidFromText(sha);
        git_commit* c = nullptr;
        ravelin::gitCheck(git_commit_lookup(&c, repo(), &oid));
        return ravelin::GitCommit(c);
    }
    ravelin::GitTree tree(const std::string& sha) {
        git_tree* t = nullptr;
        ravelin::gitCheck(git_commit_tree(&t, lookup(sha).get()));
        return ravelin::GitTree(t);
    }
};

// The same letters precomposed and decomposed.
inline const std::string precomposed = "\xC3\xA9";   // é
inline const std::string decomposed = "e\xCC\x81";   // e + combining acute

}  // namespace treetest
