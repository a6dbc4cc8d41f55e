#pragma once
// The host's working folders.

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
};

// Fresh-folder contract: every call gives a fresh folder under one root folder (by default under the system's temporary
// folder), named after the base file when there is one. The folders stay until `removeAll()` or
// until the caller removes them.
class TemporaryDirectoryContext : public DirectoryContext {
public:
    explicit TemporaryDirectoryContext(std::optional<std::filesystem::path> root = std::nullopt);
    URL directory(const std::optional<URL>& base = std::nullopt) override;
    const std::filesystem::path& root() const { return root_; }
    // Removes the root folder with everything under it.
    void removeAll();

private:
    std::filesystem::path root_;
};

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
