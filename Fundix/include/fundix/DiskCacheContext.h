#pragma once
// The host's disk cache: files kept under names.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fundix/URL.h"

namespace fundix {

class DiskCacheContext {
public:
    virtual ~DiskCacheContext() = default;
    // Keeps a copy of the file or folder at `file` under `name`, replacing what was kept under it, and
    // gives the kept item's URL. The given item stays where it is. Throws on failure; an item that is
    // or holds a symbolic link is refused (`PathEscapesFolderError`).
    virtual URL keep(const URL& file, std::string_view name) = 0;
    // `keep` for callers that go on without the cache: the kept item's URL, or none on failure.
    std::optional<URL> tryKeep(const URL& file, std::string_view name) noexcept;
    // The URL of the item kept under `name`, or none.
    virtual std::optional<URL> keptURL(std::string_view name) const = 0;
    // Has `writer` write the file kept under `name` at the location it is given; the kept file's URL.
    // What the writer throws is passed on, and nothing is kept then.
    virtual URL write(std::string_view name, const std::function<void(const URL& location)>& writer) = 0;
};

// Keeps every item as a file or folder in one folder. A name becomes a file name with every byte
// outside letters, digits, "-", "_" and "." (and a leading ".") percent-escaped; names too long for a
// file name are shortened with a hash of the whole name. An item appears under its name only once it
// is complete.
class FolderDiskCache : public DiskCacheContext {
public:
    explicit FolderDiskCache(std::filesystem::path folder);

    URL keep(const URL& file, std::string_view name) override;
    std::optional<URL> keptURL(std::string_view name) const override;
    URL write(std::string_view name, const std::function<void(const URL& location)>& writer) override;

    const std::filesystem::path& folder() const { return folder_; }
    // The file name under which `name` is kept.
    static std::string fileName(std::string_view name);

private:
    std::filesystem::path stagingFolder() const;
    URL install(const std::filesystem::path& staged, std::string_view name);
    std::filesystem::path folder_;
};

}  // namespace fundix
