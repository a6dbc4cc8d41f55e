#pragma once
// Helpers of the git-run tests: running an operation to its end, opening a clone as the service
// does, a logger that keeps every line, and a resource folder holding a stand-in git.

#include <ravelin/Git.h>
#include <ravelin/GitResources.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fundix/Log.h>
#include <fundix/ResultOperation.h>

#include "../support/GitSandbox.h"

namespace nettest {

// Runs the operation and waits (generously) for its end; false when it did not end.
inline bool runToEnd(const std::shared_ptr<fundix::ResultOperationBase>& op) {
    op->enqueue();
    return op->waitUntilFinished(std::chrono::seconds(60));
}

inline ravelin::SharedRepository openRepo(const std::filesystem::path& path) {
    ravelin::ensureGitLibrary();
    git_repository* raw = nullptr;
    ravelin::gitCheck(git_repository_open(&raw, path.c_str()));
    return ravelin::shareRepository(ravelin::GitRepository(raw));
}

class CapturingLogger final : public fundix::LoggerProtocol {
public:
    fundix::LogLevel level() const override { return fundix::LogLevel::verbose; }
    void write(fundix::LogLevel, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    }
    std::string all() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& l : lines_) text += l + "\n";
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Installs a logger as the default one for the scope.
class DefaultLoggerScope {
public:
    explicit DefaultLoggerScope(std::shared_ptr<fundix::LoggerProtocol> logger) : saved_(fundix::defaultLogger()) {
        fundix::setDefaultLogger(std::move(logger));
    }
    ~DefaultLoggerScope() { fundix::setDefaultLogger(saved_); }

private:
    std::shared_ptr<fundix::LoggerProtocol> saved_;
};

// Makes later git runs use the resource folder for the scope.
class GitResourcesScope {
public:
    explicit GitResourcesScope(std::optional<ravelin::GitResources> resources) {
        ravelin::GitResources::setCurrent(std::move(resources));
    }
    ~GitResourcesScope() { ravelin::GitResources::setCurrent(std::nullopt); }
};

// A resource folder whose git is the shell script `body`.
inline ravelin::GitResources scriptedGit(const std::filesystem::path& folder, const std::string& body) {
    auto resources = ravelin::GitResources::inResourceFolder(folder);
    std::filesystem::create_directories(resources.binDirectory);
    std::filesystem::create_directories(resources.execPath);
    std::ofstream(resources.executable) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(resources.executable, std::filesystem::perms::owner_all);
    return resources;
}

}  // namespace nettest
