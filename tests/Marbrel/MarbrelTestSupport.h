#pragma once
// A host context for the diff services: the stand-in tools, working folders and a disk cache under
// one scratch folder, a logger that keeps its lines, and members a test swaps (the repository manager,
// the disk cache).

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fixtures/TestingPrograms.h>
#include <fundix/ArchiverContext.h>
#include <fundix/DiskCacheContext.h>
#include <fundix/Error.h>
#include <fundix/Log.h>
#include <fundix/ResultOperation.h>
#include <marbrel/DiffManager/DiffManager.h>
#include <tesselmodel/BundleId.h>
#include <fundix/LocalFilePtr.h>

#include "../support/TempFolder.h"
#include "../support/ToolSwitchFile.h"

namespace marbreltest {

namespace fs = std::filesystem;

class RecordingLogger final : public fundix::LoggerProtocol {
public:
    fundix::LogLevel level() const override { return fundix::LogLevel::verbose; }
    void write(fundix::LogLevel, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(std::string_view text) const {
        int n = 0;
        for (const auto& line : lines()) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A disk cache that keeps nothing: every store fails.
class FailingDiskCache final : public fundix::DiskCacheContext {
public:
    fundix::URL keep(const fundix::URL&, std::string_view name) override {
        ++keeps;
        throw fundix::GenericError("disk full: " + std::string(name));
    }
    std::optional<fundix::URL> keptURL(std::string_view) const override { return std::nullopt; }
    fundix::URL write(std::string_view name, const std::function<void(const fundix::URL&)>&) override {
        ++writes;
        throw fundix::GenericError("disk full: " + std::string(name));
    }
    int keeps = 0;
    int writes = 0;
};

class TestContext final : public marbrel::DiffManagerContext {
public:
    explicit TestContext(const fs::path& root)
        : folders_(std::make_shared<fundix::TemporaryDirectoryContext>(root / "work")),
          archiver_(folders_),
          toolLink_(root / fixtures::fakeDifftool().filename()),
          folderCache(std::make_shared<fundix::FolderDiskCache>(root / "cache")),
          disk(folderCache) {
        fs::create_directories(root);
        std::error_code ec;
        fs::remove(toolLink_, ec);
        fs::create_symlink(fixtures::fakeDifftool(), toolLink_);
    }

    std::shared_ptr<ravelin::Ravelin> repositoryManager() const override { return repo; }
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
    fundix::URL directory(const std::optional<fundix::URL>& base) override { return folders_->directory(base); }
    // Folders given back go, as the host's do, once a test sets `removesGivenBackFolders` (most tests
    // read a value after letting its operation go).
    void release(const fundix::URL& folder) override {
        if (removesGivenBackFolders) folders_->release(folder);
    }
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return log; }
    fundix::ResultOperationPtr<fundix::URL> unpack(const fundix::URL& archive) override {
        return archiver_.unpack(archive);
    }
    fundix::URL keep(const fundix::URL& file, std::string_view name) override { return disk->keep(file, name); }
    std::optional<fundix::URL> keptURL(std::string_view name) const override { return disk->keptURL(name); }
    fundix::URL write(std::string_view name, const std::function<void(const fundix::URL&)>& writer) override {
        return disk->write(name, writer);
    }
    std::shared_ptr<void> hold(std::string_view name) override { return disk->hold(name); }
    // Loopback servers only: the system's proxy settings are not asked.
    std::shared_ptr<tesselapi::URLSession> diffDownloadSession() override {
        std::lock_guard lock(sessionMutex_);
        if (!session_) {
            tesselapi::SessionConfiguration configuration;
            configuration.useSystemProxy = false;
            session_ = tesselapi::URLSession::make(configuration, {});
        }
        return session_;
    }

private:
    std::shared_ptr<fundix::TemporaryDirectoryContext> folders_;
    fundix::ZipArchiver archiver_;
    fs::path toolLink_;
    mutable std::mutex switchesMutex_;
    std::map<std::string, std::string> switches_;
    std::mutex sessionMutex_;
    std::shared_ptr<tesselapi::URLSession> session_;

public:
    std::shared_ptr<fundix::FolderDiskCache> folderCache;
    std::shared_ptr<fundix::DiskCacheContext> disk;
    std::shared_ptr<ravelin::Ravelin> repo;
    std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
    std::atomic<bool> removesGivenBackFolders{false};
};

using ScopedToolSwitches = testsupport::ScopedToolSwitches<TestContext>;

// Starts the operation and waits for its outcome.
template <class T>
fundix::OperationResult<T> run(const fundix::ResultOperationPtr<T>& op) {
    op->enqueue();
    if (!op->waitUntilFinished(std::chrono::seconds(120))) throw std::runtime_error("operation did not finish");
    return *op->result();
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines a stand-in appended to its record file whose first argument is `command`.
inline int recordedRuns(const fs::path& record, const std::string& command) {
    std::istringstream in(readFile(record));
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // The last line may be in the middle of being written.
        auto json = nlohmann::json::parse(line, nullptr, false);
        if (json.is_discarded()) continue;
        if (json["argv"].size() > 0 && json["argv"][0] == command) ++n;
    }
    return n;
}

// Every regular file under `folder`, relative.
inline std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        // Lexical: a file removed meanwhile (by a transfer ending on its own thread) must not throw.
        if (std::error_code gone; it->is_regular_file(gone)) out.push_back(it->path().lexically_relative(folder).string());
    return out;
}

}  // namespace marbreltest
