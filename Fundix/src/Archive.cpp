/*
 * Packs files and folders into zip archives, unpacks, rewrites and walks them, and stamps what a
 * folder or an archive holds. The functions that read an archive go through listArchive, which
 * checks names, link targets and declared sizes before any entry is taken. New archives are built
 * by ArchiveBeside under a temporary name: zip_close must succeed and the handle be nulled before
 * commit renames the file into place. Unpacking writes temporary files first and renames them
 * last, with UnpackJournal undoing what was made. Failures are thrown, so destructors do the
 * clean-up.
 */
#include "fundix/Archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "fundix/ArchiveEntries.h"
#include "fundix/FileError.h"

namespace fundix {

namespace fs = std::filesystem;

std::string UnzipError::description() const {
    switch (kind_) {
        case Kind::unreadableArchive: return "\"" + archive_ + "\" is not a readable zip archive: " + reason_;
        case Kind::unsafeEntry:
            return "The archive \"" + archive_ + "\" is refused: its entry \"" + entry_ + "\" " + reason_;
        case Kind::entryFailed: return "Could not unpack \"" + entry_ + "\" of \"" + archive_ + "\": " + reason_;
        case Kind::limitExceeded: return "The archive \"" + archive_ + "\" is refused: " + reason_;
    }
    // Reached only by a kind outside the enumerators above; it gives the function a return value
    // on that path too.
    return "Unzip failed";
}

namespace {

// Gate for the URLs handed in from outside: the system calls and libzip below take plain paths, so
// a URL of another scheme has to be stopped here.
std::string localPath(const URL& url) {
    if (!url.isFileURL()) throw FileError::notAFileURL(url);
    return url.path();
}

// Owns one file descriptor and closes it once. Declaring the moves removes the copies, so two
// objects cannot close the same number; -1 stands for holding none.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // Swapping hands the old descriptor to the moved-from object, whose destructor closes it.
    // Assigning a temporary, as openFolder does, thus closes the previous folder at the end of
    // that statement.
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Joins the first `count` components, which must not exceed the vector's size: {"a","b","c"} with
// 2 gives "a/b", and a count of 0 gives an empty string, the destination itself.
std::string joinPath(const std::vector<std::string>& components, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += '/';
        out += components[i];
    }
    return out;
}

// ----- packing --------------------------------------------------------------------------------

struct PackEntry {
    std::string name;  // inside the archive
    fs::path source;
    bool isDirectory;
    struct stat st;
};

// Lists what goes into the archive, with names relative to `src`: for /a/doc, the file
// /a/doc/x/y.txt becomes "x/y.txt". When `src` is not a folder, the sole candidate is the item
// itself under its file name.
std::vector<PackEntry> entriesToPack(const fs::path& src, const struct stat& srcStat, const ArchiveFilter& filter) {
    std::vector<PackEntry> entries;
    if (!S_ISDIR(srcStat.st_mode)) {
        std::string name = src.filename().string();
        if (filter(name, false)) entries.push_back({name, src, false, srcStat});
        return entries;
    }
    fs::recursive_directory_iterator it(src, fs::directory_options::none), end;
    for (; it != end; ++it) {
        const fs::path& p = it->path();
        struct stat st {};
        // lstat looks at the item itself, so that a link is seen as a link and left out below
        // instead of being packed as what it points to.
        if (::lstat(p.c_str(), &st) != 0) throw posixFileError(errno, p.string());
        std::string name = p.lexically_relative(src).generic_string();
        if (S_ISLNK(st.st_mode)) continue;
        bool isDirectory = S_ISDIR(st.st_mode);
        if (!isDirectory && !S_ISREG(st.st_mode)) continue;  // sockets, devices, pipes
        if (!filter(name, isDirectory)) {
            // Refusing a folder refuses all that lies below it; without this call the iterator
            // would still descend and offer its files to the filter one by one.
            if (isDirectory) it.disable_recursion_pending();
            continue;
        }
        if (isDirectory) {
            // Folders get an entry only when empty; the files below them name them otherwise.
            if (!fs::is_empty(p)) continue;
            // The slash is what marks the entry as a folder. It is added after the filter ran, so
            // the filter sees "x" and not "x/".
            name += '/';
        }
        entries.push_back({std::move(name), p, isDirectory, st});
    }
    // Directory iteration has no defined order; sorting by name gives the same entry order for the
    // same content.
    std::sort(entries.begin(), entries.end(), [](const PackEntry& a, const PackEntry& b) { return a.name < b.name; });
    return entries;
}

// Discards an archive that is still open, dropping its changes unwritten. A successful zip_close
// frees the archive itself, so `z` has to be nulled then or it would be freed twice.
struct ZipHandle {
    zip_t* z = nullptr;
    ~ZipHandle() {
        if (z) zip_discard(z);
    }
};

std::string zipMessage(zip_t* z) { return zip_error_strerror(zip_get_error(z)); }

// An archive that found no room where it was written fails with the platform's error naming it: the
// machine's fault, not the archive's.
void throwIfNoRoom(zip_t* z, const std::string& path) {
    zip_error_t* error = zip_get_error(z);
    const int code = zip_error_code_system(error);
    // The type is checked first because the system code is an errno only for ZIP_ET_SYS; for other
    // kinds of error the same number means something else. Other errors return normally, and the
    // caller throws its own.
    if (zip_error_system_type(error) == ZIP_ET_SYS && (code == ENOSPC || code == EDQUOT)) throw posixFileError(code, path);
}

// A new archive written beside `destPath` under a hidden temporary name and put in place by `commit`
// once libzip has closed it; removed when it never is.
struct ArchiveBeside {
    std::string destPath;
    std::string temporary;
    ZipHandle handle;
    bool kept = false;

    explicit ArchiveBeside(std::string dest) : destPath(std::move(dest)) {
        fs::path target(destPath);
        fs::create_directories(target.parent_path());
        // The temporary file lies in the target's own folder so that the final rename stays within
        // one file system. For /d/out.zip the template is /d/.out.zip.zip-XXXXXX, and mkstemp
        // replaces the X's in this very string.
        temporary = (target.parent_path() / ("." + target.filename().string() + ".zip-XXXXXX")).string();
        int tempFd = ::mkstemp(temporary.data());
        if (tempFd < 0) throw posixFileError(errno, temporary);
        ::close(tempFd);
        int error = 0;
        // libzip opens the file by name, which is why the descriptor from mkstemp is already
        // closed. ZIP_TRUNCATE makes it start from nothing instead of reading the empty file as an
        // archive.
        handle.z = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // A constructor that throws gets no destructor call, so the temporary file has to be
        // removed by hand here.
        if (!handle.z) {
            ::unlink(temporary.c_str());
            zip_error_t e;
            zip_error_init_with_code(&e, error);
            std::string message = zip_error_strerror(&e);
            zip_error_fini(&e);
            throw ZipError(destPath, message);
        }
    }
    ~ArchiveBeside() {
        // Runs before the member `handle` is destroyed, so an archive still open is discarded
        // after its temporary file's name is gone.
        if (!kept) ::unlink(temporary.c_str());
    }
    ArchiveBeside(const ArchiveBeside&) = delete;
    ArchiveBeside& operator=(const ArchiveBeside&) = delete;

    // An entry's compression (files only), time and mode.
    static void describe(zip_t* z, zip_uint64_t index, bool isFile, ZipCompression compression, time_t mtime, zip_uint32_t mode) {
        if (isFile) {
            zip_int32_t method = compression == ZipCompression::none ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
            zip_uint32_t level = compression == ZipCompression::fast ? 1 : 0;  // 0: the method's default
            zip_set_file_compression(z, index, method, level);
        }
        zip_file_set_mtime(z, index, mtime, 0);
        // The Unix mode belongs in the upper 16 bits of the attributes: a plain file of mode
        // 0100644 (0x81A4) is stored as 0x81A40000. listArchive reads it back by shifting the
        // other way.
        zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, mode << 16);
    }

    // After libzip closed the archive (`handle.z` then null): the file of an archive without entries,
    // which libzip does not write, the mode, and the rename into place.
    void commit(bool empty) {
        if (empty) {
            static const char emptyArchive[22] = {'P', 'K', 5, 6};
            // O_CREAT covers the case that no file is left under the temporary name after the
            // close, O_TRUNC the case that one is.
            Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!fd || ::write(fd.get(), emptyArchive, sizeof emptyArchive) != static_cast<ssize_t>(sizeof emptyArchive))
                throw posixFileError(errno, temporary);
        }
        ::chmod(temporary.c_str(), 0644);
        // The rename replaces an existing file in one step, so a reader finds either the old
        // archive or the complete new one. mkstemp creates files for their owner only, hence the
        // mode set just before.
        if (::rename(temporary.c_str(), destPath.c_str()) != 0) throw posixFileError(errno, destPath);
        // Set last: if anything above throws, the destructor still removes the temporary file.
        kept = true;
    }
};

}  // namespace

// Runs in three stages: collect the entries, register them with libzip, then let zip_close do the
// real reading, compressing and writing. An exception at any point leaves an existing file at
// `dest` as it was.
URL zipItem(const URL& src, const URL& dest, const ArchiveFilter& filter, ZipCompression compression,
            const ArchiveHooks& hooks) {
    const std::string srcPath = localPath(src);
    const std::string destPath = localPath(dest);
    struct stat srcStat {};
    // stat follows links, so a source that is itself a link is packed as the file or folder it
    // points to, unlike links found inside a folder.
    if (::stat(srcPath.c_str(), &srcStat) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw FileError::fileNotFound(src);
        throw posixFileError(errno, srcPath);
    }
    // Collected before ArchiveBeside makes its temporary file; otherwise, with a destination
    // inside the source folder, that file could be listed as content.
    std::vector<PackEntry> entries = entriesToPack(srcPath, srcStat, filter);

    ArchiveBeside out(destPath);
    zip_t* z = out.handle.z;
    for (const auto& entry : entries) {
        zip_int64_t index;
        if (entry.isDirectory) {
            index = zip_dir_add(z, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // This records just the path; the content is read during zip_close. The files must
            // therefore still be there by then, and read errors surface at the close.
            zip_source_t* source = zip_source_file(z, entry.source.c_str(), 0, -1);
            if (!source) throw ZipError(destPath, entry.name + ": " + zipMessage(z));
            index = zip_file_add(z, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // A successful zip_file_add takes over the source; after a failed one it still belongs
            // to the caller and has to be freed here.
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) throw ZipError(destPath, entry.name + ": " + zipMessage(z));
        // The file type bits go in with the permissions, as listArchive uses them to tell links
        // and folders from files.
        ArchiveBeside::describe(z, static_cast<zip_uint64_t>(index), !entry.isDirectory, compression, entry.st.st_mtim.tv_sec,
                                entry.isDirectory ? (S_IFDIR | 0755) : (S_IFREG | (entry.st.st_mode & 0777)));
    }
    // The hooks reach libzip as a bare pointer, since a C callback cannot capture. That works
    // because zip_close runs within this call, while `hooks` is alive. The step of 0.01 limits the
    // calls to about one for each percent.
    if (hooks.progress)
        zip_register_progress_callback_with_state(
            z, 0.01, [](zip_t*, double fraction, void* ud) { (*static_cast<const ArchiveHooks*>(ud)).progress(fraction); },
            nullptr, const_cast<ArchiveHooks*>(&hooks));
    if (hooks.isCancelled)
        zip_register_cancel_callback_with_state(
            z, [](zip_t*, void* ud) { return (*static_cast<const ArchiveHooks*>(ud)).isCancelled() ? 1 : 0; },
            nullptr, const_cast<ArchiveHooks*>(&hooks));
    // A failed close leaves the archive open, so its error can still be read here, and `out`
    // discards it when the exception unwinds.
    if (zip_close(z) != 0) {
        bool cancelled = zip_error_code_zip(zip_get_error(z)) == ZIP_ER_CANCELLED;
        std::string message = zipMessage(z);
        if (cancelled) throw RunError::cancelled();
        throwIfNoRoom(z, destPath);
        throw ZipError(destPath, message);
    }
    // The close has freed the archive; a pointer left here would be discarded a second time by
    // ZipHandle.
    out.handle.z = nullptr;
    out.commit(entries.empty());
    return dest;
}

// ----- unpacking ------------------------------------------------------------------------------

namespace {

// One entry as listArchive understood it. `name` is the raw name, used in messages; `components`
// is the checked path, used for everything that touches the disk.
struct UnpackEntry {
    zip_uint64_t index;
    std::string name;
    std::vector<std::string> components;
    bool isDirectory;
    bool isSymlink;
    std::string linkTarget;
    mode_t mode;
    time_t mtime;
    zip_uint64_t size;
    std::optional<std::uint32_t> crc;  // as the archive's directory gives it
};

// Whether a link at `components` (its own last) pointing at `target` stays inside the destination.
bool linkStaysInside(const std::vector<std::string>& components, std::string_view target) {
    // The check is purely textual and needs at least one component. For a link at a/b/l, the
    // target "../../x" leads from a/b to a, to the destination, to x and passes; "../../../x"
    // would pop from an empty list and is refused.
    if (target.empty() || target.front() == '/') return false;
    std::vector<std::string> resolved(components.begin(), components.end() - 1);
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        std::string_view part = target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") {
            // Checked at each step, not on the final result, so a target that leaves the
            // destination and comes back in is refused as well.
            if (resolved.empty()) return false;
            resolved.pop_back();
        } else if (!part.empty() && part != ".") {
            // Empty parts, from a double or trailing slash, and "." change nothing and are passed
            // over.
            resolved.emplace_back(part);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// Reads a link's target with a single read of at most 4096 bytes. A failed open or read gives an
// empty string, which linkStaysInside refuses, so such an entry ends as an unsafeEntry error.
std::string readEntry(zip_t* z, zip_uint64_t index, zip_uint64_t limit) {
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(z, index, 0), zip_fclose);
    if (!file) return {};
    std::string out(static_cast<std::size_t>(std::min<zip_uint64_t>(limit, 4096)), '\0');
    zip_int64_t n = zip_fread(file.get(), out.data(), out.size());
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Opens (making when missing) the folder of `components[0..count)` below `root`, one component at a
// time and never through a symbolic link.
Fd openFolder(int root, const std::vector<std::string>& components, std::size_t count, const std::function<void(std::string)>& fail,
              const std::function<void(const std::vector<std::string>&, std::size_t)>& made = {}) {
    // Starts from a duplicate, because `current` closes each folder it leaves and the caller's
    // root must stay open. A count of 0 returns this duplicate.
    Fd current(::dup(root));
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = components[i].c_str();
        // Each name is resolved relative to the folder already held open, and O_NOFOLLOW makes a
        // link at that name an error. A path opened in one go would follow links in its middle
        // parts.
        int fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            // `made` is told just of folders this call really created, so a rollback does not
            // touch ones that were there before. EEXIST means someone else made the folder in
            // between; the second openat then decides whether it is usable.
            if (::mkdirat(current.get(), name, 0755) == 0) {
                if (made) made(components, i + 1);
            } else if (errno != EEXIST) {
                fail(std::strerror(errno));
            }
            fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // `fail` has to throw: if it returned, the loop would go on with an invalid descriptor.
        if (fd < 0) {
            if (errno == ELOOP || errno == ENOTDIR)
                fail("\"" + joinPath(components, i + 1) + "\" is a symbolic link or a file, not a folder");
            fail(std::strerror(errno));
        }
        current = Fd(fd);
    }
    return current;
}

}  // namespace

namespace {

UnzipError limitError(const std::string& archive, const std::string& entry, std::string reason) {
    return UnzipError(UnzipError::Kind::limitExceeded, archive, entry, std::move(reason));
}

// Small entries pass whatever their ratio. A packed size of 0, also used when it is unknown,
// counts as 1. With a ratio limit of 100 and 10 packed bytes, a size of 1000 passes and 1001 does
// not.
bool ratioTooHigh(zip_uint64_t size, zip_uint64_t packed, const UnzipLimits& limits) {
    if (size <= limits.ratioFreeSize) return false;
    return static_cast<double>(size) > static_cast<double>(std::max<zip_uint64_t>(packed, 1)) * limits.maxCompressionRatio;
}

// A name no entry of an archive can collide with for long: hidden, with a random tail.
std::string temporaryName(const std::string& last) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char tail[17];
    std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(random()));
    // Cutting the name to 200 bytes bounds the result at 1 + 200 + 7 + 16 = 224 bytes, below the
    // usual limit of 255 for a file name, even when the entry's own name is near that limit.
    return "." + last.substr(0, 200) + ".unzip-" + tail;
}

// What one unpacking run made, undone when the run fails.
class UnpackJournal {
public:
    explicit UnpackJournal(std::string root) : root_(std::move(root)) {}
    ~UnpackJournal() {
        // Undoing is the default: any exception between the first folder made and commit() ends
        // here, with no catch block needed.
        if (!committed_) rollBack();
    }
    void madeRootFolder(std::string path) { rootFolders_.push_back(std::move(path)); }
    void madeFolder(std::string relative) { folders_.push_back(std::move(relative)); }
    void madeItem(std::string relative) { items_.push_back(std::move(relative)); }
    void commit() { committed_ = true; }

private:
    // Items go before folders since rmdir removes only empty ones, and folders go in reverse so
    // that children precede parents. Errors are ignored: a temporary name already renamed is
    // simply not found, and a folder holding something else stays.
    void rollBack() {
        for (auto it = items_.rbegin(); it != items_.rend(); ++it) ::unlink((root_ + "/" + *it).c_str());
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::rmdir((root_ + "/" + *it).c_str());
        for (const auto& path : rootFolders_) ::rmdir(path.c_str());  // deepest first
    }

    std::string root_;
    std::vector<std::string> rootFolders_;
    std::vector<std::string> folders_;
    std::vector<std::string> items_;
    bool committed_ = false;
};

// Makes the destination folder and its missing ancestors, noting each one made (deepest first).
void makeDestination(const fs::path& dest, UnpackJournal& journal) {
    std::vector<fs::path> missing;
    // Climbs until something exists. With only /a present, /a/b/c yields /a/b/c and then /a/b, the
    // order in which rollBack can remove them. The second break ends the climb at the root, which
    // is its own parent.
    for (fs::path p = dest; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) throw posixFileError(ec.value(), dest.string());
    // Noted after the creation succeeded, since the list was taken beforehand and until then names
    // folders that may not exist.
    for (const auto& p : missing) journal.madeRootFolder(p.string());
}

// A file or link unpacked under a temporary name, put in place when every entry is unpacked.
struct PendingItem {
    // Points into ListedArchive::entries, so that vector must not change while pending items
    // exist.
    const UnpackEntry* entry;
    std::string temporary;  // empty for links, made only when put in place
};

// An archive open for reading, with the entries an unpacking takes (checked against the limits
// before anything is read or written) and the bytes they hold together.
struct ListedArchive {
    std::string path;
    ZipHandle handle;
    std::vector<UnpackEntry> entries;
    zip_uint64_t totalSize = 0;
};

// Fills `listed` through a reference, so the open handle has an owner from the start and is
// discarded if a check throws. Entries come out in archive order, and the same path may occur more
// than once.
void listArchive(ListedArchive& listed, const URL& archive, const ArchiveFilter& filter, const UnzipLimits& limits) {
    listed.path = localPath(archive);
    const std::string& archivePath = listed.path;
    int error = 0;
    listed.handle.z = zip_open(archivePath.c_str(), ZIP_RDONLY, &error);
    if (!listed.handle.z) {
        if (error == ZIP_ER_NOENT) throw FileError::fileNotFound(archive);
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::string message = zip_error_strerror(&e);
        zip_error_fini(&e);
        throw UnzipError(UnzipError::Kind::unreadableArchive, archivePath, {}, message);
    }
    zip_t* z = listed.handle.z;
    struct stat archiveStat {};
    if (::stat(archivePath.c_str(), &archiveStat) != 0) throw posixFileError(errno, archivePath);

    std::vector<UnpackEntry>& entries = listed.entries;
    zip_uint64_t& totalSize = listed.totalSize;
    // Every entry is checked before anything is written, so a refused archive leaves no trace.
    zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0) throw UnzipError(UnzipError::Kind::unreadableArchive, archivePath, {}, zipMessage(z));
    // Tested before the loop, so an archive with an excessive count costs no per-entry work.
    if (static_cast<std::uint64_t>(count) > limits.maxEntryCount)
        throw limitError(archivePath, {},
                         "it has " + std::to_string(count) + " entries, more than " + std::to_string(limits.maxEntryCount));
    for (zip_int64_t k = 0; k < count; ++k) {
        auto index = static_cast<zip_uint64_t>(k);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, index, ZIP_FL_ENC_GUESS, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            throw UnzipError(UnzipError::Kind::unreadableArchive, archivePath, {}, zipMessage(z));
        // Starts as a plain file of mode 0644; the Unix attributes below may change that. Archives
        // without them keep these values.
        UnpackEntry entry{index, st.name, {}, false, false, {}, 0644, st.mtime, st.size, std::nullopt};
        if (st.valid & ZIP_STAT_CRC) entry.crc = st.crc;
        entry.isDirectory = !entry.name.empty() && entry.name.back() == '/';
        try {
            entry.components = containedPathComponents(entry.name);
        } catch (const PathEscapesFolderError& e) {
            // Names that stand for the destination itself are skipped, as there is nothing to make
            // for them. Every other refusal rejects the whole archive, not just the entry.
            if (e.reason() == "it is empty" || entry.name == "./") continue;
            throw UnzipError(UnzipError::Kind::unsafeEntry, archivePath, entry.name, "is refused: " + e.reason());
        }
        // The code below takes the last component and the range before it, so an entry without
        // components must not get past this point.
        if (entry.components.empty()) continue;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // The upper half of the attributes is a Unix mode only when the entry says it was made on
        // Unix; otherwise those bits are not looked at.
        if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
            auto mode = static_cast<mode_t>(attributes >> 16);
            if (S_ISLNK(mode)) {
                entry.isSymlink = true;
                entry.linkTarget = readEntry(z, index, st.size);
                if (!linkStaysInside(entry.components, entry.linkTarget))
                    throw UnzipError(UnzipError::Kind::unsafeEntry, archivePath, entry.name,
                                     "is a symbolic link to \"" + entry.linkTarget + "\", outside the destination");
            } else if (S_ISDIR(mode)) {
                // A folder may be marked by its mode alone, without the trailing slash.
                entry.isDirectory = true;
            }
            // Of the stored permissions only "executable by anyone" survives: 0700 becomes 0755,
            // while 0600 and 0666 both stay at 0644. Special bits such as setuid are dropped.
            if (mode & 0111) entry.mode = 0755;
        }
        // Comes after the name and link checks, so an entry that breaks those rules refuses the
        // archive even if the filter would leave it out. The size limits below count just what is
        // taken.
        if (!filter(joinPath(entry.components, entry.components.size()), entry.isDirectory)) continue;
        if (!entry.isDirectory && !entry.isSymlink) {
            zip_uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
            if (ratioTooHigh(entry.size, packed, limits))
                throw limitError(archivePath, entry.name,
                                 "it inflates " + std::to_string(packed) + " bytes to " + std::to_string(entry.size));
            // Compares with the room left instead of adding first, as a huge declared size could
            // wrap the sum around. With a limit of 100 and 70 taken, 30 more passes and 31 is
            // refused.
            if (entry.size > limits.maxTotalSize - std::min(totalSize, limits.maxTotalSize))
                throw limitError(archivePath, entry.name,
                                 "its entries hold more than " + std::to_string(limits.maxTotalSize) + " bytes");
            totalSize += entry.size;
        }
        entries.push_back(std::move(entry));
    }
    // The check per entry relies on the packed sizes the entries declare. This one measures the
    // total against the real size of the file, which those declarations cannot change.
    if (ratioTooHigh(totalSize, static_cast<zip_uint64_t>(archiveStat.st_size), limits))
        throw limitError(archivePath, {},
                         "it inflates " + std::to_string(archiveStat.st_size) + " bytes to " + std::to_string(totalSize));
}

}  // namespace

// Works in passes: list and check, write files under temporary names, look for clashes, put
// everything in place. Files already in the destination are not replaced before the last pass;
// folders are merged with those present.
URL unzipItem(const URL& archive, const URL& dest, const ArchiveFilter& filter, const ArchiveHooks& hooks,
              const UnzipLimits& limits) {
    const std::string destPath = localPath(dest);
    ListedArchive listed;
    listArchive(listed, archive, filter, limits);
    const std::string& archivePath = listed.path;
    zip_t* z = listed.handle.z;
    const std::vector<UnpackEntry>& entries = listed.entries;
    const zip_uint64_t totalSize = listed.totalSize;

    // Declared before anything is made on disk, so each folder and file noted from here on is
    // undone if a later step throws.
    UnpackJournal journal(destPath);
    makeDestination(destPath, journal);
    Fd root(::open(destPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) throw posixFileError(errno, destPath);
    auto noteFolder = [&](const std::vector<std::string>& components, std::size_t count) {
        journal.madeFolder(joinPath(components, count));
    };

    zip_uint64_t written = 0;
    std::vector<char> buffer(1 << 16);
    std::vector<PendingItem> pending;
    for (const auto& entry : entries) {
        if (hooks.isCancelled && hooks.isCancelled()) throw RunError::cancelled();
        auto fail = [&](std::string reason) -> void {
            throw UnzipError(UnzipError::Kind::entryFailed, archivePath, entry.name, std::move(reason));
        };
        // No room where it unpacks is the machine's fault, not the archive's: the platform's error,
        // naming the destination.
        auto failWriting = [&](int error) -> void {
            // These two cases keep the platform's error type, so a caller can tell a full disk
            // from a bad entry.
            if (error == ENOSPC || error == EDQUOT) throw posixFileError(error, destPath);
            fail(std::strerror(error));
        };
        if (entry.isDirectory) {
            openFolder(root.get(), entry.components, entry.components.size(), fail, noteFolder);
            continue;
        }
        // Made for links too, so that the folder exists when the link is created in the last pass.
        Fd folder = openFolder(root.get(), entry.components, entry.components.size() - 1, fail, noteFolder);
        if (entry.isSymlink) {
            // Links wait until all data is written. While files are being unpacked, no link of
            // this archive is in the tree yet.
            pending.push_back({&entry, {}});
            continue;
        }
        std::string temporary = temporaryName(entry.components.back());
        // O_EXCL refuses a name that is already taken instead of writing into it. The file is open
        // to its owner alone until its content is complete.
        Fd out(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) failWriting(errno);
        std::string relativeFolder = joinPath(entry.components, entry.components.size() - 1);
        // Noted only once the file exists, and before the first byte is written, so a failure
        // while reading or writing removes it.
        journal.madeItem(relativeFolder.empty() ? temporary : relativeFolder + "/" + temporary);
        pending.push_back({&entry, temporary});
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(z, entry.index, 0), zip_fclose);
        if (!in) fail(zipMessage(z));
        zip_uint64_t entryWritten = 0;
        for (;;) {
            // Asked again for each buffer of up to 64 KiB, so cancelling also takes effect in the
            // middle of a large file.
            if (hooks.isCancelled && hooks.isCancelled()) throw RunError::cancelled();
            zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0) fail(zip_error_strerror(zip_file_get_error(in.get())));
            if (n == 0) break;
            // Counted before the write, so a buffer that goes past the declared size is refused
            // without reaching the disk.
            entryWritten += static_cast<zip_uint64_t>(n);
            // The declared sizes were checked; data beyond them is a lie of the archive.
            if (entryWritten > entry.size)
                throw limitError(archivePath, entry.name, "it holds more data than its declared " + std::to_string(entry.size) + " bytes");
            // write may take less than it was given, so the rest is offered again; an interrupted
            // call is simply repeated.
            for (zip_int64_t done = 0; done < n;) {
                ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    failWriting(errno);
                }
                done += w;
            }
            written += static_cast<zip_uint64_t>(n);
            // Held at 0.99 because the files still have to be put in place; 1.0 is reported after
            // the commit. A total of 0 would mean a division by zero and reports nothing on the
            // way.
            if (hooks.progress && totalSize > 0)
                hooks.progress(std::min(0.99, static_cast<double>(written) / static_cast<double>(totalSize)));
        }
        ::fchmod(out.get(), entry.mode);
        // Set after the last write, since writing would change the modification time again. The
        // first value is the access time, the second the modification time.
        struct timespec times[2] = {{entry.mtime, 0}, {entry.mtime, 0}};
        ::futimens(out.get(), times);
    }

    // Every entry is unpacked: look that each file can take its place, then put the files and links
    // in place (so a clash found here has replaced nothing yet).
    for (const auto& item : pending) {
        const UnpackEntry& entry = *item.entry;
        auto fail = [&](std::string reason) -> void {
            throw UnzipError(UnzipError::Kind::entryFailed, archivePath, entry.name, std::move(reason));
        };
        // Opened anew for each item instead of being kept from the first pass, so the number of
        // open descriptors does not grow with the number of entries.
        Fd folder = openFolder(root.get(), entry.components, entry.components.size() - 1, fail, noteFolder);
        struct stat existing {};
        // Looks at the name itself without following a link: a link to a folder is no folder here
        // and can be replaced by the file.
        if (!entry.isSymlink && ::fstatat(folder.get(), entry.components.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(existing.st_mode))
            fail("a folder stands at its place");
    }
    for (const auto& item : pending) {
        const UnpackEntry& entry = *item.entry;
        auto fail = [&](std::string reason) -> void {
            throw UnzipError(UnzipError::Kind::entryFailed, archivePath, entry.name, std::move(reason));
        };
        Fd folder = openFolder(root.get(), entry.components, entry.components.size() - 1, fail, noteFolder);
        const std::string& last = entry.components.back();
        std::string relativeFolder = joinPath(entry.components, entry.components.size() - 1);
        std::string relative = relativeFolder.empty() ? last : relativeFolder + "/" + last;
        struct stat existing {};
        bool existed = ::fstatat(folder.get(), last.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (entry.isSymlink) {
            // symlinkat does not replace anything, so an old file or link must go first. A folder
            // is left alone, and symlinkat then fails with EEXIST.
            if (existed && !S_ISDIR(existing.st_mode)) ::unlinkat(folder.get(), last.c_str(), 0);
            if (::symlinkat(entry.linkTarget.c_str(), folder.get(), last.c_str()) != 0) fail(std::strerror(errno));
            journal.madeItem(relative);
            continue;
        }
        if (existed && S_ISDIR(existing.st_mode)) fail("a folder stands at its place");
        // Source and target lie in the same folder, so this replaces an existing file in one step.
        // Items go in archive order, which lets the later of two entries with one path win.
        if (::renameat(folder.get(), item.temporary.c_str(), folder.get(), last.c_str()) != 0) fail(std::strerror(errno));
        // A file that replaced an existing one is not noted, so a rollback leaves the new content
        // there instead of leaving nothing at that name.
        if (!existed) journal.madeItem(relative);
    }
    // From here on the destructor keeps everything, so an exception from the progress hook below
    // no longer undoes the result.
    journal.commit();
    if (hooks.progress) hooks.progress(1.0);
    return URL::fileURL(destPath, true);
}

namespace {

// An entry's data read from the archive it is in as the new archive is written, never past the size
// it declares (more is a lie of the archive, as when unpacking).
struct EntryReader {
    zip_t* from;
    const UnpackEntry* entry;
    std::string archivePath;
    // Open between the OPEN and CLOSE commands; null otherwise, which lets CLOSE and FREE tell
    // whether there is something to close.
    zip_file_t* file = nullptr;
    zip_uint64_t read = 0;
    zip_error_t error;
    // Remembered apart from `error`, so that repackItem can tell an entry with too much data from
    // other failures after zip_close has failed.
    bool lied = false;
};

// The callback libzip drives while it writes the new archive, one command per call. Failures are
// stored in the reader's error and signalled by -1; libzip then fetches them with
// ZIP_SOURCE_ERROR.
zip_int64_t readEntryData(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& r = *static_cast<EntryReader*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            r.file = zip_fopen_index(r.from, r.entry->index, 0);
            // The count restarts with each open; otherwise a second pass over the same entry would
            // seem to exceed its declared size.
            r.read = 0;
            if (!r.file) {
                zip_error_set(&r.error, ZIP_ER_READ, 0);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ: {
            zip_int64_t n = zip_fread(r.file, data, length);
            if (n < 0) {
                zip_error_set(&r.error, ZIP_ER_READ, 0);
                return -1;
            }
            r.read += static_cast<zip_uint64_t>(n);
            // Exactly the declared size passes; the first byte beyond it makes the read, and with
            // it the whole close, fail.
            if (r.read > r.entry->size) {
                r.lied = true;
                zip_error_set(&r.error, ZIP_ER_INCONS, 0);
                return -1;
            }
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            if (r.file) zip_fclose(r.file);
            r.file = nullptr;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = r.entry->size;
            st->mtime = r.entry->mtime;
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&r.error, data, length);
        case ZIP_SOURCE_FREE:
            if (r.file) zip_fclose(r.file);
            zip_error_fini(&r.error);
            // The source owns its reader, and this is the last command it gets. After creating the
            // source, repackItem must not delete the reader itself.
            delete &r;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Tells libzip which commands this source answers; the -1 ends the argument list.
            // Seeking is not among them, so the data is read from front to back.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&r.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

// Builds the archive that unpacking and packing again would give, without a temporary folder: data
// streams from the old archive into the new one during zip_close. `listed` is declared before
// `out` and so outlives it, which the readers need, as they read from its handle.
URL repackItem(const URL& archive, const URL& dest, const ArchiveFilter& filter, ZipCompression compression,
               const UnzipLimits& limits) {
    const std::string destPath = localPath(dest);
    ListedArchive listed;
    listArchive(listed, archive, filter, limits);
    const std::string& archivePath = listed.path;

    // What the unpacked folder would hold: each file under its path (a later entry of one name
    // replacing an earlier one), the folders the entries name or lie in, and the links, which count
    // for a folder's content but are not packed.
    std::map<std::string, const UnpackEntry*> files;
    std::set<std::string> folders, nonEmpty, links;
    for (const auto& entry : listed.entries) {
        const std::string path = joinPath(entry.components, entry.components.size());
        for (std::size_t count = 1; count < entry.components.size(); ++count) {
            folders.insert(joinPath(entry.components, count));
            nonEmpty.insert(joinPath(entry.components, count));
        }
        if (entry.isDirectory) folders.insert(path);
        else if (entry.isSymlink) {
            links.insert(path);
            // A file and a link of the same path replace each other, so the path stands in one of
            // the two collections, for whichever came last.
            files.erase(path);
        } else {
            files[path] = &entry;
            links.erase(path);
        }
    }
    // Tested after all entries are known, because the entry that makes a path a folder may come
    // before or after the file of that name.
    for (const auto& [path, entry] : files)
        if (folders.count(path))
            throw UnzipError(UnzipError::Kind::entryFailed, archivePath, entry->name, "a folder stands at its place");
    for (const auto& path : links)
        if (folders.count(path)) throw UnzipError(UnzipError::Kind::entryFailed, archivePath, path, "a folder stands at its place");

    struct Packed {
        std::string name;
        const UnpackEntry* entry;  // null: an empty folder
    };
    std::vector<Packed> packed;
    for (const auto& [path, entry] : files) packed.push_back({path, entry});
    // Just folders with nothing below them need an entry. Entries a/b/c.txt and a/d/ give the
    // folders a, a/b and a/d, of which only a/d is packed, as "a/d/".
    for (const auto& path : folders)
        if (!nonEmpty.count(path)) packed.push_back({path + "/", nullptr});
    // Files and folders were added in two groups; sorting brings them into one order by name, as
    // entriesToPack does.
    std::sort(packed.begin(), packed.end(), [](const Packed& a, const Packed& b) { return a.name < b.name; });

    ArchiveBeside out(destPath);
    zip_t* z = out.handle.z;
    std::vector<EntryReader*> readers;
    for (const auto& item : packed) {
        zip_int64_t index;
        if (!item.entry) {
            index = zip_dir_add(z, item.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            auto* reader = new EntryReader{listed.handle.z, item.entry, archivePath};
            zip_error_init(&reader->error);
            zip_source_t* source = zip_source_function(z, readEntryData, reader);
            if (!source) {
                // No source exists yet to send ZIP_SOURCE_FREE, so on this path the reader has to
                // be cleaned up by hand.
                zip_error_fini(&reader->error);
                delete reader;
                throw ZipError(destPath, item.name + ": " + zipMessage(z));
            }
            readers.push_back(reader);
            index = zip_file_add(z, item.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                // Taken off the list first, since freeing the source deletes the reader and would
                // leave a dangling pointer in it.
                readers.pop_back();
                zip_source_free(source);
            }
        }
        if (index < 0) throw ZipError(destPath, item.name + ": " + zipMessage(z));
        // As the unpacked item would have it: its entry's time, its folder's the time of packing.
        ArchiveBeside::describe(z, static_cast<zip_uint64_t>(index), item.entry != nullptr, compression,
                                item.entry ? item.entry->mtime : ::time(nullptr),
                                item.entry ? (S_IFREG | item.entry->mode) : (S_IFDIR | 0755));
    }
    // After a failed close the sources, and with them the readers, live until `out` discards the
    // archive, so they can still be examined here.
    if (zip_close(z) != 0) {
        // Asked first, since an entry with too much data deserves its own limit error instead of
        // the general one below.
        for (const auto* reader : readers)
            if (reader->lied)
                throw limitError(archivePath, reader->entry->name,
                                 "it holds more data than its declared " + std::to_string(reader->entry->size) + " bytes");
        throwIfNoRoom(z, destPath);
        throw UnzipError(UnzipError::Kind::entryFailed, archivePath, {}, zipMessage(z));
    }
    out.handle.z = nullptr;
    out.commit(packed.empty());
    return dest;
}

// Visits entries in archive order, with folders and links among them; a path that occurs twice is
// visited twice. An entry's data is read in full before its visit, so the visitor does not see
// partial content.
void forEachArchiveEntry(const URL& archive, FunctionRef<void(const ArchiveEntry&)> visit, std::uint64_t maxEntrySize,
                         const UnzipLimits& limits) {
    ListedArchive listed;
    listArchive(listed, archive, ArchiveFilter::all(), limits);
    std::string content;
    for (const auto& entry : listed.entries) {
        ArchiveEntry out;
        out.path = joinPath(entry.components, entry.components.size());
        if (entry.isDirectory) {
            out.kind = ArchiveEntry::Kind::folder;
        } else if (entry.isSymlink) {
            out.kind = ArchiveEntry::Kind::link;
            out.content = entry.linkTarget;
        } else {
            // Checked before the buffer is sized, so a huge declared size is refused without
            // allocating memory for it.
            if (entry.size > maxEntrySize)
                throw limitError(listed.path, entry.name, "it holds more than " + std::to_string(maxEntrySize) + " bytes");
            content.resize(static_cast<std::size_t>(entry.size));
            std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> in(zip_fopen_index(listed.handle.z, entry.index, 0), zip_fclose);
            if (!in) throw UnzipError(UnzipError::Kind::unreadableArchive, listed.path, entry.name, zipMessage(listed.handle.z));
            zip_uint64_t read = 0;
            while (read < entry.size) {
                zip_int64_t n = zip_fread(in.get(), content.data() + read, entry.size - read);
                if (n < 0) throw UnzipError(UnzipError::Kind::unreadableArchive, listed.path, entry.name, zip_error_strerror(zip_file_get_error(in.get())));
                // The data ended early; leaving the loop lets the size comparison below report it.
                if (n == 0) break;
                read += static_cast<zip_uint64_t>(n);
            }
            // Less data than declared is a damaged archive; more is a lie of it.
            char extra = 0;
            // One more byte is asked for after the declared size. Anything but 0 is refused, be it
            // a further byte or an error (-1). Empty entries skip the loop above but are tested
            // here too.
            if (read != entry.size || zip_fread(in.get(), &extra, 1) != 0)
                throw UnzipError(UnzipError::Kind::unreadableArchive, listed.path, entry.name, "its data does not match its declared size");
            out.content = content;
        }
        visit(out);
    }
}

// Gives each file and link a size and CRC-32, from a folder or an archive alike, so the same
// content in either form gets the same stamp. For an archive, file checksums come from its
// directory and the data is not read.
std::map<std::string, EntryStamp> documentEntryStamps(const URL& document, const ArchiveFilter& filter, const UnzipLimits& limits) {
    auto crcOf = [](std::string_view bytes) {
        return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    };
    std::map<std::string, EntryStamp> out;
    const std::string path = localPath(document);
    std::error_code ec;
    // The path's own type is asked for, without following a link. Whatever is not a folder, a
    // missing path included, goes on to listArchive, which reports what it cannot open.
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        std::vector<char> buffer(1 << 16);
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const auto status = it->symlink_status(ec);
            if (ec) break;
            const std::string name = it->path().lexically_relative(path).generic_string();
            if (!filter(name, fs::is_directory(status))) {
                if (fs::is_directory(status)) it.disable_recursion_pending();
                continue;
            }
            if (fs::is_symlink(status)) {
                // A link is stamped by the text of its target, not by what it points to, which
                // matches the treatment of links in archives below.
                const std::string target = fs::read_symlink(it->path(), ec).string();
                if (ec) break;
                out[name] = {target.size(), crcOf(target), true};
            } else if (fs::is_regular_file(status)) {
                Fd fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!fd) throw posixFileError(errno, it->path().string());
                EntryStamp stamp;
                for (ssize_t n; (n = ::read(fd.get(), buffer.data(), buffer.size())) != 0;) {
                    if (n < 0) {
                        if (errno == EINTR) continue;
                        throw posixFileError(errno, it->path().string());
                    }
                    // crc32 continues from the value passed in, so going buffer by buffer gives
                    // the same result as one call over the whole file.
                    stamp.crc = static_cast<std::uint32_t>(
                        ::crc32(stamp.crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n)));
                    stamp.size += static_cast<std::uint64_t>(n);
                }
                out[name] = stamp;
            }
        }
        // The loop ends on an error as it does at the end of the folder; this tells the two apart,
        // so a partial map is not returned as complete.
        if (ec) throw posixFileError(ec.value(), path);
        return out;
    }
    ListedArchive listed;
    listArchive(listed, document, filter, limits);
    for (const auto& entry : listed.entries) {
        if (entry.isDirectory) continue;
        // A made-up value could wrongly match or differ, so a file without a checksum is an error.
        // Links need none, as theirs is computed from the target.
        if (!entry.isSymlink && !entry.crc)
            throw UnzipError(UnzipError::Kind::unreadableArchive, listed.path, entry.name, "its directory gives no checksum");
        // Of one path named twice the last wins, as unpacking it does.
        out[joinPath(entry.components, entry.components.size())] =
            entry.isSymlink ? EntryStamp{entry.linkTarget.size(), crcOf(entry.linkTarget), true} : EntryStamp{entry.size, *entry.crc, false};
    }
    return out;
}

// Names the files and links but no folders, with paths relative to the document. File contents are
// not read, though an archive still has to pass the checks of listArchive.
std::vector<std::string> documentEntryNames(const URL& document, const UnzipLimits& limits) {
    std::vector<std::string> names;
    const std::string path = localPath(document);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const auto status = it->symlink_status(ec);
            if (!ec && !fs::is_directory(status)) names.push_back(it->path().lexically_relative(path).generic_string());
        }
        if (ec) throw posixFileError(ec.value(), path);
    } else {
        ListedArchive listed;
        listArchive(listed, document, ArchiveFilter::all(), limits);
        // A path that occurs twice in an archive is listed twice here, unlike in the map of
        // stamps, where the later entry replaces the earlier one.
        for (const auto& entry : listed.entries)
            if (!entry.isDirectory) names.push_back(joinPath(entry.components, entry.components.size()));
    }
    // Neither directory order nor archive order is meaningful; sorting lets the names of a folder
    // and of an archive be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace fundix
