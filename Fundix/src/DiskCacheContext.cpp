#include "fundix/DiskCacheContext.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fundix/ContainedPath.h"
#include "fundix/FileError.h"
#include "fundix/MoveOperation.h"
#include "fundix/SHA.h"
#include "fundix/UUID.h"

namespace fundix {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxFileName = 200;

bool keptAsIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

}  // namespace

URL DiskCacheContext::take(const URL& file, std::string_view name) {
    URL kept = keep(file, name);
    if (fs::path(kept.path()).lexically_normal() != fs::path(file.path()).lexically_normal()) {
        std::error_code ignored;
        fs::remove_all(file.path(), ignored);
    }
    return kept;
}

std::optional<URL> DiskCacheContext::tryKeep(const URL& file, std::string_view name) noexcept {
    try {
        return keep(file, name);
    } catch (...) {
        return std::nullopt;
    }
}

FolderDiskCache::FolderDiskCache(fs::path folder, std::uint64_t sizeLimit)
    : folder_(std::move(folder)), sizeLimit_(sizeLimit) {}

namespace {

// A staging item, removed with whatever is left in it when the scope ends (also on a throw).
struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The bytes of a file, or of everything inside a folder; links are counted as themselves.
std::uint64_t diskCacheItemSize(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (ec) return 0;
    if (fs::is_regular_file(status)) return fs::file_size(path, ec);
    if (!fs::is_directory(status)) return 0;
    std::uint64_t total = 0;
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
    }
    return total;
}

}  // namespace

std::uint64_t FolderDiskCache::sizeLimit() const {
    std::lock_guard guard(mutex_);
    return sizeLimit_;
}

void FolderDiskCache::setSizeLimit(std::uint64_t bytes) {
    std::lock_guard guard(mutex_);
    sizeLimit_ = bytes;
    trim({});
}

bool FolderDiskCache::indexed() const {
    std::lock_guard guard(mutex_);
    return indexed_;
}

std::uint64_t FolderDiskCache::keptSize() const {
    std::lock_guard guard(mutex_);
    loadIndex();
    return total_;
}

void FolderDiskCache::loadIndex() const {
    if (indexed_) return;
    indexed_ = true;
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    for (auto it = fs::directory_iterator(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.rfind(".staging-", 0) == 0) continue;
        std::error_code timeError;
        found.emplace_back(fs::last_write_time(it->path(), timeError), name);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [time, name] : found) touch(name, diskCacheItemSize(folder_ / name));
}

void FolderDiskCache::touch(const std::string& file, std::optional<std::uint64_t> size) const {
    auto it = items_.find(file);
    if (it == items_.end()) {
        if (!size) return;
        it = items_.emplace(file, Item{}).first;
    } else {
        byUse_.erase({it->second.use, file});
    }
    if (size) {
        total_ = total_ - it->second.size + *size;
        it->second.size = *size;
    }
    it->second.use = ++clock_;
    byUse_.insert({it->second.use, file});
}

void FolderDiskCache::trim(const std::string& keep) {
    if (sizeLimit_ == 0) return;
    loadIndex();
    if (total_ <= sizeLimit_) return;
    std::map<std::string, int> held;
    {
        std::lock_guard guard(holds_->mutex);
        held = holds_->count;
    }
    for (auto it = byUse_.begin(); it != byUse_.end() && total_ > sizeLimit_;) {
        const std::string file = it->second;
        if (file == keep || held.contains(file)) {
            ++it;
            continue;
        }
        std::error_code ec;
        fs::remove_all(folder_ / file, ec);
        if (ec) {
            ++it;
            continue;
        }
        total_ -= items_[file].size;
        items_.erase(file);
        it = byUse_.erase(it);
    }
}

std::shared_ptr<void> FolderDiskCache::hold(std::string_view name) {
    std::string file = fileName(name);
    {
        std::lock_guard guard(holds_->mutex);
        ++holds_->count[file];
    }
    return std::shared_ptr<void>(nullptr, [holds = holds_, file](void*) {
        std::lock_guard guard(holds->mutex);
        if (--holds->count[file] <= 0) holds->count.erase(file);
    });
}

std::string FolderDiskCache::fileName(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (keptAsIs(c) && !(i == 0 && c == '.')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    if (out.empty()) out = "%00";
    if (out.size() > maxFileName) out = out.substr(0, maxFileName - 41) + "-" + SHA::hashing(name).rawValue;
    return out;
}

fs::path FolderDiskCache::stagingFolder() const {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) throw posixFileError(ec.value(), folder_.string());
    std::string staging = (folder_ / ".staging-XXXXXX").string();
    if (!::mkdtemp(staging.data())) throw posixFileError(errno, staging);
    return staging;
}

URL FolderDiskCache::install(const fs::path& staged, std::string_view name) {
    struct stat st {};
    bool isDirectory = ::stat(staged.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::string file = fileName(name);
    URL target = URL::fileURL((folder_ / file).string(), isDirectory);
    // The index of sizes and uses serves the size limit only: a cache without one is not walked
    // (the first store of each run walked every entry ever kept, under the lock every store takes).
    const bool indexing = sizeLimit() != 0 || indexed();
    const std::uint64_t size = indexing ? diskCacheItemSize(staged) : 0;
    // Placed before the index is taken: the move waits on the file system, and every lookup of the
    // cache takes the index's lock. Held meanwhile, so that a trim never takes the new item for the
    // one it replaces.
    const auto held = hold(name);
    moveItem(URL::fileURL(staged.string(), isDirectory), target, ReplacementPolicy::always());
    std::lock_guard guard(mutex_);
    if (indexing) loadIndex();
    if (indexed_) {
        // Indexed meanwhile (a size limit came): the item is measured where it now lies.
        touch(file, indexing ? size : diskCacheItemSize(folder_ / file));
        trim(file);
    }
    return target;
}

std::optional<URL> FolderDiskCache::itself(const URL& file, std::string_view name) const {
    if (fs::path(file.path()).lexically_normal() != (folder_ / fileName(name)).lexically_normal()) return std::nullopt;
    return keptURL(name);
}

URL FolderDiskCache::keep(const URL& file, std::string_view name) {
    if (!file.isFileURL()) throw FileError::notAFileURL(file);
    if (auto kept = itself(file, name)) return *kept;
    const fs::path staging = stagingFolder();
    const RemovedAtEnd cleanup{staging};
    fs::path copy = staging / "item";
    std::error_code ec;
    // A kept document is read later as the document itself: a link in it would read another place.
    refuseSymbolicLinks(file.path());
    if (!fs::exists(file.path(), ec)) throw FileError::fileNotFound(file);
    fs::copy(file.path(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) throw posixFileError(ec.value(), file.path());
    return install(copy, name);
}

URL FolderDiskCache::take(const URL& file, std::string_view name) {
    if (!file.isFileURL()) throw FileError::notAFileURL(file);
    if (auto kept = itself(file, name)) return *kept;
    refuseSymbolicLinks(file.path());
    // A file on the cache's own file system goes in under its name at once: the rename replaces
    // what was kept there whole, so no reader ever meets part of it. Anything else is staged first.
    struct stat given {}, cache {};
    if (::lstat(file.path().c_str(), &given) == 0 && S_ISREG(given.st_mode) && ::stat(folder_.c_str(), &cache) == 0 &&
        S_ISDIR(cache.st_mode) && cache.st_dev == given.st_dev)
        return install(file.path(), name);
    const fs::path staging = stagingFolder();
    const RemovedAtEnd cleanup{staging};
    const fs::path moved = staging / "item";
    moveItem(file, URL::fileURL(moved.string()), ReplacementPolicy::always());
    return install(moved, name);
}

std::optional<URL> FolderDiskCache::keptURL(std::string_view name) const {
    std::string file = fileName(name);
    fs::path p = folder_ / file;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    {
        std::lock_guard guard(mutex_);
        if (indexed_) touch(file, std::nullopt);
    }
    return URL::fileURL(p.string(), S_ISDIR(st.st_mode));
}

URL FolderDiskCache::write(std::string_view name, const std::function<void(const URL& location)>& writer) {
    // Written beside the kept items under a staging name of its own, then renamed in: a folder made
    // and removed around each of thousands of small writes cost the file system more than the write.
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) throw posixFileError(ec.value(), folder_.string());
    const fs::path location = folder_ / (".staging-" + makeUUIDString());
    const RemovedAtEnd cleanup{location};
    writer(URL::fileURL(location.string()));
    if (!fs::exists(fs::symlink_status(location, ec))) throw FileError::fileNotFound(URL::fileURL(location.string()));
    return install(location, name);
}

}  // namespace fundix
