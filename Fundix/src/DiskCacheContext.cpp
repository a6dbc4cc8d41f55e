#include "fundix/DiskCacheContext.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "fundix/ContainedPath.h"
#include "fundix/FileError.h"
#include "fundix/MoveOperation.h"
#include "fundix/SHA.h"

namespace fundix {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxFileName = 200;

bool keptAsIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

}  // namespace

std::optional<URL> DiskCacheContext::tryKeep(const URL& file, std::string_view name) noexcept {
    try {
        return keep(file, name);
    } catch (...) {
        return std::nullopt;
    }
}

FolderDiskCache::FolderDiskCache(fs::path folder) : folder_(std::move(folder)) {}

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
    URL target = URL::fileURL((folder_ / fileName(name)).string(), isDirectory);
    moveItem(URL::fileURL(staged.string(), isDirectory), target, ReplacementPolicy::always());
    return target;
}

URL FolderDiskCache::keep(const URL& file, std::string_view name) {
    if (!file.isFileURL()) throw FileError::notAFileURL(file);
    fs::path staging = stagingFolder();
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{staging};
    fs::path copy = staging / "item";
    std::error_code ec;
    // A kept document is read later as the document itself: a link in it would read another place.
    refuseSymbolicLinks(file.path());
    if (!fs::exists(file.path(), ec)) throw FileError::fileNotFound(file);
    fs::copy(file.path(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) throw posixFileError(ec.value(), file.path());
    return install(copy, name);
}

std::optional<URL> FolderDiskCache::keptURL(std::string_view name) const {
    fs::path p = folder_ / fileName(name);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return URL::fileURL(p.string(), S_ISDIR(st.st_mode));
}

URL FolderDiskCache::write(std::string_view name, const std::function<void(const URL& location)>& writer) {
    fs::path staging = stagingFolder();
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{staging};
    fs::path location = staging / "item";
    writer(URL::fileURL(location.string()));
    if (!fs::exists(location)) throw FileError::fileNotFound(URL::fileURL(location.string()));
    return install(location, name);
}

}  // namespace fundix
