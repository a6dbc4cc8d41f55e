#pragma once
// A host context for the tool operations: the stand-in tools, working folders under one scratch
// folder, an optional logger.
#include <cli/CLIContext.h>

#include "CLITestSupport.h"
#include "../support/ToolSwitchFile.h"

namespace clitest {

// The scratch folder is the fixture's, not the context's: each tool run holds the context, and the
// thread that watches a run's child lets go of it only after the test has seen the run finish. The
// context's last owner may so be that thread, after the test or while the test program exits, and a
// folder removed with the context was left behind, whole or in part.
class TestContext final : public cli::OperationContext {
public:
    explicit TestContext(const TempDir& scratch)
        : root_(scratch.path()), folders_(root_ / "work"), toolLink_(root_ / fixtures::fakeDifftool().filename()) {
        std::error_code ec;
        fs::remove(toolLink_, ec);
        fs::create_symlink(fixtures::fakeDifftool(), toolLink_);
    }

    // The stand-in through a link of this context's own, beside which it reads its switches.
    std::string diffToolPath() const override { return toolLink_.string(); }
    // The stand-in's switches for this context's runs (names without "FAKE_DIFFTOOL_"), replaced whole.
    void setToolSwitches(const std::map<std::string, std::string>& switches) {
        std::lock_guard lock(switchesMutex_);
        switches_ = switches;
        testsupport::writeToolSwitches(toolLink_, switches);
    }
    std::map<std::string, std::string> toolSwitches() const {
        std::lock_guard lock(switchesMutex_);
        return switches_;
    }
    std::string sketchtoolLibPath() const override { return fixtures::graftwellLibrary().string(); }
    fundix::URL directory(const std::optional<fundix::URL>& base) override { return folders_.directory(base); }
    void release(const fundix::URL& folder) override { folders_.release(folder); }
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return logger_; }

    void setLogger(std::shared_ptr<fundix::LoggerProtocol> logger) { logger_ = std::move(logger); }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
    fundix::TemporaryDirectoryContext folders_;
    std::shared_ptr<fundix::LoggerProtocol> logger_;
    fs::path toolLink_;
    mutable std::mutex switchesMutex_;
    std::map<std::string, std::string> switches_;
};

using ScopedToolSwitches = testsupport::ScopedToolSwitches<TestContext>;

// The JSON lines a stand-in appended to its record file.
inline std::vector<fixtures::Json> recorded(const fs::path& file) {
    std::vector<fixtures::Json> lines;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(fixtures::Json::parse(line));
    return lines;
}

}  // namespace clitest
