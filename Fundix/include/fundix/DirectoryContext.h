#pragma once
// The host's working folders.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "fundix/URL.h"

namespace fundix {

// Implementations keep one of two contracts, said by each: a fresh, empty working folder on every call
// (`TemporaryDirectoryContext`, for work that must not meet an earlier one's files), or always the same
// folder (`FixedDirectoryContext`, for files that live on between calls, such as settings).
class DirectoryContext {
public:
    virtual ~DirectoryContext() = default;
    // A folder that exists when the call returns, for work on the file at `base` when one is given,
    // otherwise for work of its own. Throws when it cannot be made.
    virtual URL directory(const std::optional<URL>& base = std::nullopt) = 0;
    // Gives back a folder that `directory` gave, once the work on it is done and its result taken: a
    // context of fresh folders removes it with everything in it; one whose folder lives on keeps it.
    virtual void release(const URL& folder) { (void)folder; }
};

// A folder from a context, given back to it when the last holder lets it go (on success, failure or
// cancellation alike).
class WorkFolder {
public:
    WorkFolder(std::shared_ptr<DirectoryContext> context, URL folder) : context_(std::move(context)), folder_(std::move(folder)) {}
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const URL& url() const { return folder_; }

    // A fresh folder of `context` (for work on `base` when given), held until the last holder lets it go.
    static std::shared_ptr<const WorkFolder> make(std::shared_ptr<DirectoryContext> context, const std::optional<URL>& base = std::nullopt);

private:
    std::shared_ptr<DirectoryContext> context_;
    URL folder_;
};
using WorkFolderPtr = std::shared_ptr<const WorkFolder>;

// Fresh-folder contract: every call gives a fresh folder under one root folder (by default under the system's temporary
// folder), named after the base file when there is one. The folders stay until `release`,
// `removeAll()` or until the caller removes them. A released folder leaves the root at once: it is
// moved aside, into "<root>.released" beside it, and removed there on a thread of its own, so that
// the work giving it back (a tool run that holds one of a few places) never waits for the removal.
class TemporaryDirectoryContext : public DirectoryContext {
public:
    explicit TemporaryDirectoryContext(std::optional<std::filesystem::path> root = std::nullopt);
    URL directory(const std::optional<URL>& base = std::nullopt) override;
    // Removes `folder` with everything in it when it is one of the root's own folders; a link is
    // removed, never followed. Anything else is left alone.
    void release(const URL& folder) override;
    const std::filesystem::path& root() const { return root_; }
    // Removes the root folder with everything under it, and what was moved aside from it.
    void removeAll();
    // Removes everything under the root folder, which stays, and what was moved aside from it: what
    // runs that ended without giving their folders back left there. Only for a root that no running
    // work uses.
    void clear();
    // Where released folders wait for their removal.
    std::filesystem::path releasedFolder() const;

private:
    std::filesystem::path root_;
};

// Waits until every folder released so far in this process has been removed, at most `timeout`; true
// when none is left. For the end of a program, and before a root is cleared.
bool waitUntilReleasedFoldersRemoved(std::chrono::milliseconds timeout);

// Fixed-folder contract: every call gives the same folder, made (with its parents) when it is missing;
// `base` is ignored. What the folder holds stays between calls.
class FixedDirectoryContext : public DirectoryContext {
public:
    explicit FixedDirectoryContext(std::filesystem::path folder) : folder_(std::move(folder)) {}
    URL directory(const std::optional<URL>& base = std::nullopt) override;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace fundix
