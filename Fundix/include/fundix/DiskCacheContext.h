#pragma once
// The host's disk cache: files kept under names.

#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
    // `keep` of an item the caller gives away: the item itself goes into the cache (moved where the
    // cache can, otherwise kept as a copy and removed), so nothing is copied that nobody reads again.
    virtual URL take(const URL& file, std::string_view name);
    // `keep` for callers that go on without the cache: the kept item's URL, or none on failure.
    std::optional<URL> tryKeep(const URL& file, std::string_view name) noexcept;
    // The URL of the item kept under `name`, or none.
    virtual std::optional<URL> keptURL(std::string_view name) const = 0;
    // Has `writer` write the file kept under `name` at the location it is given; the kept file's URL.
    // What the writer throws is passed on, and nothing is kept then.
    virtual URL write(std::string_view name, const std::function<void(const URL& location)>& writer) = 0;
    // Keeps the item under `name` from being removed by the cache's own clean-up while the returned
    // handle lives (for reading it). A cache without clean-up gives a handle that does nothing.
    virtual std::shared_ptr<void> hold(std::string_view name) {
        (void)name;
        return nullptr;
    }
};

// Keeps every item as a file or folder in one folder. A name becomes a file name with every byte
// outside letters, digits, "-", "_" and "." (and a leading ".") percent-escaped; names too long for a
// file name are shortened with a hash of the whole name. An item appears under its name only once it
// is complete.
//
// With a size limit (bytes, 0 for none) the cache trims itself after every store: items go in order of
// least recent use (a store or a `keptURL` lookup is a use; items found on disk count as used at their
// modification time, oldest first) until the kept items' bytes fit. The item just stored and items
// under a `hold` are never removed, nor is anything still being written (it is not in the folder yet).
class FolderDiskCache : public DiskCacheContext {
public:
    explicit FolderDiskCache(std::filesystem::path folder, std::uint64_t sizeLimit = 0);

    // An item that already is the one kept under `name` stays as it is.
    URL keep(const URL& file, std::string_view name) override;
    // Moved in by a rename on the cache's file system.
    URL take(const URL& file, std::string_view name) override;
    std::optional<URL> keptURL(std::string_view name) const override;
    URL write(std::string_view name, const std::function<void(const URL& location)>& writer) override;
    std::shared_ptr<void> hold(std::string_view name) override;

    const std::filesystem::path& folder() const { return folder_; }
    std::uint64_t sizeLimit() const;
    void setSizeLimit(std::uint64_t bytes);
    // The bytes of the kept items as the cache counts them.
    std::uint64_t keptSize() const;
    // Whether the sizes and uses of the entries are known (read at the first need of a size limit).
    bool indexed() const;
    // The file name under which `name` is kept.
    static std::string fileName(std::string_view name);

private:
    struct Item {
        std::uint64_t size = 0;
        std::uint64_t use = 0;
    };
    std::filesystem::path stagingFolder() const;
    // The URL of the item kept under `name` when `file` is that very item.
    std::optional<URL> itself(const URL& file, std::string_view name) const;
    URL install(const std::filesystem::path& staged, std::string_view name);
    // Callers hold `mutex_`.
    void loadIndex() const;
    void touch(const std::string& file, std::optional<std::uint64_t> size) const;
    void trim(const std::string& keep);

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::uint64_t sizeLimit_;
    mutable bool indexed_ = false;
    mutable std::uint64_t clock_ = 0;
    mutable std::uint64_t total_ = 0;
    mutable std::map<std::string, Item> items_;
    mutable std::set<std::pair<std::uint64_t, std::string>> byUse_;
    struct Holds {
        std::mutex mutex;
        std::map<std::string, int> count;  // by file name
    };
    std::shared_ptr<Holds> holds_ = std::make_shared<Holds>();
};

}  // namespace fundix
