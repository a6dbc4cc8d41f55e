/*
 * Gives each test its own manager whose repositories live below a temporary folder, and keeps the
 * calls the manager makes to its delegate so that a test can read them afterwards.
 */
#pragma once
// A repository manager over a temporary home folder, with a delegate that records what it hears.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>

#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"

namespace repotest {

class RecordingDelegate final : public ravelin::RavelinDelegate {
public:
    // Locked because the call may arrive on another thread while the test reads the list.
    void repoCreated(const std::string& name, const std::string& projectId) override {
        std::lock_guard lock(mutex_);
        created_.emplace_back(name, projectId);
    }
    // Returns a copy made under the lock, so the caller can go through it while further calls come
    // in.
    std::vector<std::pair<std::string, std::string>> created() const {
        std::lock_guard lock(mutex_);
        return created_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> created_;
};

inline tessel::GitProjectInfo projectInfo(std::string id, std::string remoteId, std::string repo) {
    return tessel::GitProjectInfo{std::move(id), std::move(remoteId), std::move(repo), tessel::VCSProvider::github};
}

struct ManagerFixture {
    testsupport::TempFolder folder{"ravelin"};
    std::filesystem::path home = folder / "repos";
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<ravelin::Ravelin> manager;

    // The home folder and the delegate given here replace whatever the caller's setup holds; its
    // other settings are kept.
    explicit ManagerFixture(ravelin::Ravelin::Setup setup = {}) {
        setup.homeDir = home;
        setup.delegate = delegate;
        manager = ravelin::Ravelin::make(std::move(setup));
    }

    // The configuration value of `key` in the repository at `dir`, or "" when unset.
    static std::string config(const std::filesystem::path& dir, const std::string& key) {
        // Reading only the local level keeps the user's and the system's git settings out of the
        // result.
        auto run = testsupport::runGit(dir, "config --local --get " + key);
        if (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
        return run.out;
    }
};

}  // namespace repotest
