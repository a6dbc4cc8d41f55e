#include "fundix/MoveOperation.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "fundix/FileCopy.h"
#include "fundix/FileError.h"
#include "fundix/Log.h"

namespace fundix {

namespace fs = std::filesystem;

namespace {

std::string localPath(const URL& url) {
    if (!url.isFileURL()) throw FileError::notAFileURL(url);
    return url.path();
}

bool sameItem(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool sameState(const struct stat& a, const struct stat& b) {
    return sameItem(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool unsupportedFlag(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

void keepTimes(const struct stat& from, const fs::path& to) {
    struct timespec times[2] = {from.st_atim, from.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A copy with the same content, permissions and modification times (links copied as links).
void copyTree(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) throw posixFileError(errno, from.string());
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        fs::create_directory(to, ec);
        if (ec) throw posixFileError(ec.value(), to.string());
        for (const auto& entry : fs::directory_iterator(from)) copyTree(entry.path(), to / entry.path().filename());
        fs::permissions(to, static_cast<fs::perms>(st.st_mode & 07777), ec);
    } else if (S_ISLNK(st.st_mode)) {
        fs::copy_symlink(from, to, ec);
    } else {
        copyFile(from, to);
    }
    if (ec) throw posixFileError(ec.value(), to.string());
    keepTimes(st, to);
}

class Mover {
public:
    Mover(const URL& dest, const ReplacementPolicy& policy) : dest_(dest), to_(localPath(dest)), policy_(policy) {}

    // Puts the item at `from` at the destination. False when it lies on another device.
    bool place(const std::string& from) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to_.c_str(), RENAME_NOREPLACE) == 0) return true;
            int error = errno;
            if (error == EXDEV) return false;
            if (unsupportedFlag(error)) return placeWithoutFlags(from);
            if (error != EEXIST) throw posixFileError(error, to_);
            if (replace(from)) return true;
            // The item at the destination went away meanwhile: try again.
        }
        throw FileError::fileExists(dest_, "it kept changing");
    }

private:
    // The item at the destination once the policy approved it; none when it is gone.
    std::optional<struct stat> approvedExisting() {
        struct stat st {};
        if (::lstat(to_.c_str(), &st) != 0) {
            if (errno == ENOENT) return std::nullopt;
            throw posixFileError(errno, to_);
        }
        ExistingItem item{URL::fileURL(to_, S_ISDIR(st.st_mode)), static_cast<std::int64_t>(st.st_size),
                          ModificationDate(st.st_mtim.tv_sec, st.st_mtim.tv_nsec), S_ISDIR(st.st_mode)};
        if (!policy_.allows(item)) throw FileError::fileExists(dest_, "the replacement policy keeps it");
        return st;
    }

    // Swaps the item in and removes the one it displaced, unless that one changed after the policy
    // approved it. False when the destination was gone.
    bool replace(const std::string& from) {
        auto approved = approvedExisting();
        if (!approved) return false;
        const struct stat& existing = *approved;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to_.c_str(), RENAME_EXCHANGE) != 0) {
            if (unsupportedFlag(errno)) return replaceWithoutExchange(from, existing);
            throw posixFileError(errno, to_);
        }
        struct stat displaced {};
        if (::lstat(from.c_str(), &displaced) != 0 || !sameState(displaced, existing)) {
            ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to_.c_str(), RENAME_EXCHANGE);
            throw FileError::fileExists(dest_, "it changed while being replaced");
        }
        std::error_code ec;
        fs::remove_all(from, ec);
        return true;
    }

    // For file systems without atomic exchange: a file replaces a file in one rename; otherwise the
    // old item is put aside first and brought back when the new one cannot take its place.
    bool replaceWithoutExchange(const std::string& from, const struct stat& existing) {
        struct stat source {};
        if (::lstat(from.c_str(), &source) != 0) throw posixFileError(errno, from);
        if (!S_ISDIR(existing.st_mode) && !S_ISDIR(source.st_mode)) {
            if (::rename(from.c_str(), to_.c_str()) != 0) throw posixFileError(errno, to_);
            return true;
        }
        std::string aside = to_ + ".replaced-XXXXXX";
        int fd = ::mkstemp(aside.data());
        if (fd < 0) throw posixFileError(errno, aside);
        ::close(fd);
        ::unlink(aside.c_str());
        if (::rename(to_.c_str(), aside.c_str()) != 0) throw posixFileError(errno, to_);
        if (::rename(from.c_str(), to_.c_str()) != 0) {
            int error = errno;
            ::rename(aside.c_str(), to_.c_str());
            throw posixFileError(error, to_);
        }
        std::error_code ec;
        fs::remove_all(aside, ec);
        return true;
    }

    bool placeWithoutFlags(const std::string& from) {
        struct stat st {};
        if (::lstat(to_.c_str(), &st) == 0) {
            if (replace(from)) return true;
        }
        if (::rename(from.c_str(), to_.c_str()) != 0) {
            if (errno == EXDEV) return false;
            throw posixFileError(errno, to_);
        }
        return true;
    }

    const URL& dest_;
    std::string to_;
    const ReplacementPolicy& policy_;
};

}  // namespace

URL moveItem(const URL& src, const URL& dest, const ReplacementPolicy& policy, const std::function<URL()>& stagingFolder) {
    const std::string from = localPath(src);
    const std::string to = localPath(dest);
    struct stat source {};
    if (::lstat(from.c_str(), &source) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw FileError::fileNotFound(src);
        throw posixFileError(errno, from);
    }
    fs::path parent = fs::path(to).parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw posixFileError(ec.value(), parent.string());
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0 && sameItem(existing, source)) return dest;

    Mover mover(dest, policy);
    if (mover.place(from)) return dest;

    // Another device: copy next to the destination (or into a staging folder on its device), then
    // rename into place and remove the source.
    fs::path stagingRoot = parent;
    struct RemoveIfEmpty {
        fs::path path;
        ~RemoveIfEmpty() {
            if (!path.empty()) ::rmdir(path.c_str());
        }
    } givenFolder;  // declared before the staging copy, so removed after it
    if (stagingFolder) {
        struct stat p {}, s {};
        givenFolder.path = stagingFolder().path();
        if (::stat(parent.c_str(), &p) == 0 && ::stat(givenFolder.path.c_str(), &s) == 0 && p.st_dev == s.st_dev)
            stagingRoot = givenFolder.path;
    }
    std::string staging = (stagingRoot / ".move-XXXXXX").string();
    if (!::mkdtemp(staging.data())) throw posixFileError(errno, staging);
    struct RemoveStaging {
        std::string path;
        ~RemoveStaging() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeStaging{staging};
    fs::path staged = fs::path(staging) / fs::path(to).filename();
    copyTree(from, staged);

    // A move leaves one item. The source is taken out of its place (a rename on its own device, which
    // fails where it cannot be removed) before the copy goes in, so a source that must stay makes the
    // move fail with the copy removed, and a copy that cannot go in brings the source back.
    std::string aside = (fs::path(from).parent_path() / ("." + fs::path(from).filename().string() + ".moving-XXXXXX")).string();
    if (!::mkdtemp(aside.data())) throw posixFileError(errno, from);
    ::rmdir(aside.c_str());
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        if (!unsupportedFlag(error) || ::rename(from.c_str(), aside.c_str()) != 0) throw posixFileError(error, from);
    }
    try {
        if (!mover.place(staged.string())) throw posixFileError(EXDEV, to);
    } catch (...) {
        ::rename(aside.c_str(), from.c_str());
        throw;
    }
    fs::remove_all(aside, ec);
    if (ec)  // the item is in place; what could not be removed of the source stays under the hidden name
        defaultLogger()->log(LogLevel::warning, "Move: could not remove all of \"" + aside + "\": " + ec.message());
    return dest;
}

MoveOperation::MoveOperation(URL src, URL dest, ReplacementPolicy replacementPolicy, std::shared_ptr<DirectoryContext> context)
    : src(std::move(src)), dest(std::move(dest)), replacementPolicy(std::move(replacementPolicy)), context(std::move(context)) {
    descr = "move";
}

URL MoveOperation::executeSync() {
    std::function<URL()> staging;
    if (context) staging = [context = context, dest = dest] { return context->directory(dest); };
    return moveItem(src, dest, replacementPolicy, staging);
}

}  // namespace fundix
