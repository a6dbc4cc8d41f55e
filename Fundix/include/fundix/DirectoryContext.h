#pragma once
// The host's working folders.

#include <filesystem>
#include <memory>
#include <optional>

#include "fundix/URL.h"

namespace fundix {

class DirectoryContext {
public:
    virtual ~DirectoryContext() = default;
    // A working folder, made and empty: for work on the file at `base` when one is given, otherwise
    // for work of its own. Throws when it cannot be made.
    virtual URL directory(const std::optional<URL>& base = std::nullopt) = 0;
};

// Every call gives a fresh folder under one root folder (by default under the system's temporary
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

}  // namespace fundix
