/*
 * Resolves relative paths below a root folder, removes trees without following links inside them,
 * and puts finished items in place by rename. A path first passes a check of its text alone, is
 * then walked one component at a time from an open descriptor, and ends as a parent descriptor
 * plus a last name. Later steps work from that pair, so they stay in the folder that was walked
 * even if a path above it is renamed. A placement makes a staging folder beside the item, the
 * caller fills it, and a commit renames the staged item into place. The staging folder goes after
 * a successful commit or with the placement object.
 */
#include "fundix/ContainedPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cerrno>
#include <random>

#include "fundix/FileError.h"

namespace fundix {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------
// The lexical rule

namespace {

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Case folded, compatibility-normalised, ignorable code points removed (so that ".ｇｉｔ" and
// ".g\u200Bit" read as ".git"), then trailing spaces and dots dropped.
std::string foldedForGitName(std::string_view component) {
    std::string folded;
    // Plain ASCII needs no ICU: lowering A to Z is the whole fold there, so ".GIT. " becomes
    // ".git" once the tail is dropped.
    if (isAscii(component)) {
        folded.reserve(component.size());
        for (char c : component) folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFKCCasefoldInstance(status);
        if (U_FAILURE(status) || n == nullptr) return std::string(component);
        auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(component.data(), static_cast<int32_t>(component.size())));
        icu::UnicodeString out = n->normalize(text, status);
        if (U_FAILURE(status)) return std::string(component);
        out.toUTF8String(folded);
    }
    while (!folded.empty() && (folded.back() == ' ' || folded.back() == '.')) folded.pop_back();
    return folded;
}

[[noreturn]] void refuse(std::string_view path, const std::string& folder, std::string reason) {
    throw PathEscapesFolderError(std::string(path), folder, std::move(reason));
}

}  // namespace

// Compares the folded form, so case and trailing dots or spaces make no difference. "git~1" is the
// short name that Windows file systems commonly give ".git". ".gitignore" passes, because its
// fifth character is not a colon.
bool namesGitFolder(std::string_view component) {
    const std::string folded = foldedForGitName(component);
    if (folded == ".git" || folded == "git~1") return true;
    // An alternate data stream of ".git" is ".git" itself on some file systems.
    return folded.size() > 4 && folded.compare(0, 4, ".git") == 0 && folded[4] == ':';
}

// Splits at "/" without touching the file system. The result holds at least one component, and
// none is empty, "." or ".."; the callers count on this when they take size() - 1 and back(). Any
// breach throws with an empty folder, since the root is not known here.
std::vector<std::string> checkedComponents(std::string_view relativePath) {
    if (relativePath.empty()) refuse(relativePath, {}, "it is empty");
    // The names later go to system calls through c_str(), which would cut them at the NUL and so
    // act on a different name from the one checked.
    if (relativePath.find('\0') != std::string_view::npos) refuse(relativePath, {}, "it holds a NUL character");
    if (relativePath.front() == '/') refuse(relativePath, {}, "it is an absolute path");
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = relativePath.find('/', start);
        std::string_view c = relativePath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Catches "a//b" and a trailing slash alike: for "a/" the start moves to 2, the end of the
        // text, and the last component comes out empty.
        if (c.empty()) refuse(relativePath, {}, "it holds an empty component");
        if (c == ".") refuse(relativePath, {}, "it holds a \".\" component");
        if (c == "..") refuse(relativePath, {}, "it holds a \"..\" component");
        if (namesGitFolder(c)) refuse(relativePath, {}, "it names the repository folder \".git\"");
        out.emplace_back(c);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// Turns each exception into false, one from a failed allocation included, which is what lets it be
// noexcept.
bool isContainedPath(std::string_view relativePath) noexcept {
    try {
        checkedComponents(relativePath);
        return true;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------
// File descriptors and items

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    // Without this test, moving an object onto itself would close the descriptor and then keep its
    // number, which the system may give to another file.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

// A negative number means that nothing is held; 0 is a valid descriptor and is closed too.
FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// O_NOFOLLOW guards only the last component of a path. It covers a whole chain here because each
// openat with these flags names a single component.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Can answer "link" only for a stat taken with AT_SYMLINK_NOFOLLOW; otherwise the mode is that of
// the link's target.
ItemKind kindOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return ItemKind::file;
    if (S_ISDIR(st.st_mode)) return ItemKind::folder;
    if (S_ISLNK(st.st_mode)) return ItemKind::link;
    return ItemKind::other;
}

// Joins the first `count` components for messages: {"a", "b", "c"} with 2 gives "a/b", and 0 gives
// an empty string. `count` must not exceed the size.
std::string joined(const std::vector<std::string>& components, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + components[i];
    return out;
}

// Opens the folder chain `components[0 .. count)` below `rootFd`, one component at a time, never
// following a link. `path` and `root` are for messages.
FileDescriptor openChain(int rootFd, const std::vector<std::string>& components, std::size_t count, bool create,
                         const std::string& path, const fs::path& root) {
    // A duplicate gives the result a descriptor of its own, so the caller may close `rootFd`
    // afterwards. With a count of 0, as for a path of one component, the duplicate itself is the
    // answer.
    FileDescriptor current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (!current) throw posixFileError(errno, root.string());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& c = components[i];
        int fd = ::openat(current.get(), c.c_str(), folderFlags);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because another process may have made the folder since the failed
            // open. The open that follows still refuses it if it is a link.
            if (::mkdirat(current.get(), c.c_str(), 0755) != 0 && errno != EEXIST)
                throw posixFileError(errno, (root / joined(components, i + 1)).string());
            fd = ::openat(current.get(), c.c_str(), folderFlags);
        }
        if (fd < 0) {
            // Kept at once, because the calls below can overwrite errno.
            const int error = errno;
            const std::string walked = joined(components, i + 1);
            if (error == ENOENT) throw FileError::fileNotFound(URL::fileURL((root / walked).string()));
            // The open's error does not clearly tell a link from a plain file, so the kind is
            // looked up. A real folder that could not be opened, for lack of permission for
            // instance, reports the saved error instead.
            ItemKind kind = itemKindAt(current.get(), c);
            if (kind == ItemKind::link) refuse(path, root.string(), "\"" + walked + "\" is a symbolic link");
            if (kind != ItemKind::folder) refuse(path, root.string(), "\"" + walked + "\" is not a folder");
            throw posixFileError(error, (root / walked).string());
        }
        // The move closes the folder above, so the walk does not gather descriptors as it goes
        // deeper.
        current = FileDescriptor(fd);
    }
    return current;
}

// Walks depth first and throws at the first link. A missing item passes without error, so a caller
// that needs the item must check for it. Each level keeps its folder open while its children are
// visited, so descriptors in use grow with depth.
void refuseLinksAt(int folderFd, const std::string& name, const std::string& shown) {
    ItemKind kind = itemKindAt(folderFd, name);
    if (kind == ItemKind::link) refuse(shown, {}, "it is or holds a symbolic link");
    if (kind != ItemKind::folder) return;
    FileDescriptor folder(::openat(folderFd, name.c_str(), folderFlags));
    if (!folder) throw posixFileError(errno, shown);
    // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
    // `folder` open for the recursion below.
    int listFd = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0) ::close(listFd);
        throw posixFileError(errno, shown);
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string child = entry->d_name;
        if (child != "." && child != "..") names.push_back(std::move(child));
    }
    ::closedir(dir);
    for (const std::string& child : names) refuseLinksAt(folder.get(), child, shown + "/" + child);
}

std::string randomCharacters(std::size_t count) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 engine{std::random_device{}()};
    // The array has 62 characters and a closing NUL, so sizeof is 63 and the highest index must be
    // 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 2);
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += alphabet[pick(engine)];
    return out;
}

constexpr std::size_t stagingRandomLength = 6;

// Matches prefix, six characters, "-", then the exact item name. With a prefix of p characters and
// the item "a.txt", the length must be p + 12, the dash at index p + 6 and the name from p + 7.
// The length is compared first, which keeps the index in range.
bool isStagingNameOf(std::string_view candidate, std::string_view itemName) {
    const std::size_t fixed = placementTemporaryPrefix.size() + stagingRandomLength + 1;
    return candidate.size() == fixed + itemName.size() && candidate.starts_with(placementTemporaryPrefix) &&
           candidate[fixed - 1] == '-' && candidate.substr(fixed) == itemName;
}

std::vector<std::string> namesIn(int folderFd) {
    // The duplicate shares its read position with `folderFd`. Without the rewind below, a second
    // listing of the same folder would start where the first one ended.
    int listFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0) ::close(listFd);
        throw posixFileError(errno, "<folder>");
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

}  // namespace

// Gives `none` for any failure of the lookup, not just for a missing item. Code that goes on to
// create something must therefore guard against overwriting by other means.
ItemKind itemKindAt(int folderFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ItemKind::none;
    return kindOf(st);
}

// Removes a link itself, never its target. An item that is already gone counts as removed at each
// step, so this can run again after a partial removal or beside another process removing the same
// tree.
void removeItemAt(int folderFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;
        throw posixFileError(errno, name);
    }
    if (S_ISDIR(st.st_mode)) {
        // If the folder was swapped for a link since the stat, this open fails instead of leading
        // elsewhere.
        FileDescriptor folder(::openat(folderFd, name.c_str(), folderFlags));
        if (!folder) {
            if (errno == ENOENT) return;
            throw posixFileError(errno, name);
        }
        // Children go first, since AT_REMOVEDIR fails on a folder that still holds something.
        for (const std::string& child : namesIn(folder.get())) removeItemAt(folder.get(), child);
        if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throw posixFileError(errno, name);
        return;
    }
    if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT) throw posixFileError(errno, name);
}

void removeTree(const fs::path& path, std::error_code& ec) noexcept {
    ec.clear();
    // Taken as given, not normalised: "a/../b" is wherever the file system leads.
    fs::path item = path;
    // A trailing slash leaves no file name: "a/b/" becomes "a/b", so that "b" is the item removed.
    // The root path stays as it is and is refused below.
    if (!item.has_filename() && item.has_parent_path() && item != item.root_path()) item = item.parent_path();
    if (item.filename().empty() || item.filename() == "." || item.filename() == "..") {
        ec = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    try {
        const fs::path parent = item.has_parent_path() ? item.parent_path() : fs::path(".");
        // Links in the parent path are followed; only from the item downwards are they not. A
        // missing parent leaves `ec` clear, as a missing item does.
        FileDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) {
            if (errno != ENOENT) ec = std::error_code(errno, std::generic_category());
            return;
        }
        removeItemAt(folder.get(), item.filename().string());
    } catch (const PlatformError& e) {
        ec = std::error_code(static_cast<int>(e.code()), std::generic_category());
    } catch (...) {
        ec = std::make_error_code(std::errc::io_error);
    }
}

// The text is checked before the file system is touched. For "a/b/c.txt" the folders "a" and "b"
// are opened, or made if `createParents` is set, and "c.txt" becomes the name. The item itself
// need not exist.
ContainedItem ContainedItem::resolve(const fs::path& root, std::string_view relativePath, bool createParents) {
    ContainedItem item;
    try {
        item.components_ = checkedComponents(relativePath);
    } catch (const PathEscapesFolderError& e) {
        // Thrown again to add the root, which checkedComponents leaves empty.
        throw PathEscapesFolderError(e.path(), root.string(), e.reason());
    }
    // Opened without O_NOFOLLOW, so the root itself may be a link; the rule against links starts
    // below it.
    FileDescriptor rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) throw posixFileError(errno, root.string());
    item.parent_ = std::make_shared<FileDescriptor>(openChain(rootFd.get(), item.components_, item.components_.size() - 1,
                                                              createParents, std::string(relativePath), root));
    item.name_ = item.components_.back();
    item.path_ = root;
    for (const std::string& c : item.components_) item.path_ /= c;
    return item;
}

// Looks at the prefix alone, so it matches staging names of any item, unlike isStagingNameOf.
bool isPlacementTemporaryName(std::string_view fileName) { return fileName.starts_with(placementTemporaryPrefix); }

void refuseSymbolicLinks(const fs::path& path) {
    FileDescriptor parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) throw posixFileError(errno, path.parent_path().string());
    refuseLinksAt(parent.get(), path.filename().string(), path.string());
}

// ---------------------------------------------------------------------------------------------------
// Atomic placement

AtomicPlacement::AtomicPlacement(ContainedItem item) : item_(std::move(item)) {
    // Clears what an interrupted placement of the same item left behind. A second placement would
    // also delete the staging folder of one still under way, so two for one item must not overlap.
    for (const std::string& name : namesIn(item_.parentFd()))
        if (isStagingNameOf(name, item_.name())) removeItemAt(item_.parentFd(), name);
    for (int attempt = 0;; ++attempt) {
        std::string name = std::string(placementTemporaryPrefix) + randomCharacters(stagingRandomLength) + "-" + item_.name();
        if (::mkdirat(item_.parentFd(), name.c_str(), 0700) == 0) {
            stagingName_ = std::move(name);
            staged_ = true;
            return;
        }
        // A name already taken leads to a new draw; the eighteenth clash, with `attempt` at 17, is
        // reported, as is any other error at once.
        if (errno != EEXIST || attempt > 16) throw posixFileError(errno, (item_.path().parent_path() / name).string());
    }
}

AtomicPlacement::~AtomicPlacement() { discard(); }

// The flag is cleared first, so the removal is tried only once even though both a commit and the
// destructor call this. After an exchange the staging folder holds the old version, which goes
// with it.
void AtomicPlacement::discard() noexcept {
    if (!staged_) return;
    staged_ = false;
    try {
        removeItemAt(item_.parentFd(), stagingName_);
    } catch (...) {
        // Left for the next placement of the same item, which removes it.
    }
}

// The staged item, reached below the staging folder without following links, and checked to hold none.
struct AtomicPlacement::Staged {
    FileDescriptor parent;
    std::string name;
    // Not `none` once staged() has returned, since that case throws there.
    ItemKind kind;
};

// `stagedPath` is relative to the staging folder: "out/doc" gives the parent "out" and the name
// "doc". No parent is created here, because the caller must have written the item already.
AtomicPlacement::Staged AtomicPlacement::staged(std::string_view stagedPath) const {
    const fs::path staging = stagingFolder();
    std::vector<std::string> components;
    try {
        components = checkedComponents(stagedPath);
    } catch (const PathEscapesFolderError& e) {
        throw PathEscapesFolderError(e.path(), staging.string(), e.reason());
    }
    FileDescriptor stagingFd(::openat(item_.parentFd(), stagingName_.c_str(), folderFlags));
    if (!stagingFd) throw posixFileError(errno, staging.string());
    Staged out{openChain(stagingFd.get(), components, components.size() - 1, false, std::string(stagedPath), staging),
               components.back(), ItemKind::none};
    out.kind = itemKindAt(out.parent.get(), out.name);
    if (out.kind == ItemKind::none) throw FileError::fileNotFound(URL::fileURL((staging / std::string(stagedPath)).string()));
    refuseLinksAt(out.parent.get(), out.name, item_.path().string());
    return out;
}

// Shows the policy the item now in place, exchanges it with the staged one, then checks that what
// came out is what was approved. A throw leaves the staging folder to the destructor.
void AtomicPlacement::commitReplacing(std::string_view stagedPath, const ReplacementPolicy& policy) {
    const Staged source = staged(stagedPath);
    const int from = source.parent.get();
    const int to = item_.parentFd();
    const URL place = URL::fileURL(item_.path().string());
    struct stat approved {};
    if (::fstatat(to, item_.name().c_str(), &approved, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) throw FileError::fileNotFound(place);
        throw posixFileError(errno, item_.path().string());
    }
    ExistingItem existing{URL::fileURL(item_.path().string(), S_ISDIR(approved.st_mode)), static_cast<std::int64_t>(approved.st_size),
                          ModificationDate(approved.st_mtim.tv_sec, approved.st_mtim.tv_nsec), S_ISDIR(approved.st_mode)};
    if (!policy.allows(existing)) throw FileError::fileExists(place, "the replacement policy keeps it");
    // Device and inode tell whether it is the same item, size and modification time whether it was
    // changed. It takes a folder and a name because the old item is looked for in its place or,
    // after an exchange, on the staging side.
    const auto stillApproved = [&approved](int folder, const std::string& name) {
        struct stat now {};
        return ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == approved.st_dev &&
               now.st_ino == approved.st_ino && now.st_size == approved.st_size && now.st_mtim.tv_sec == approved.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == approved.st_mtim.tv_nsec;
    };
    if (::renameat2(from, source.name.c_str(), to, item_.name().c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        if (error == ENOENT) throw FileError::fileNotFound(place);
        const bool noExchange = error == EINVAL || error == ENOSYS || error == ENOTSUP;
        // Only a file over a file can do without the exchange, as a plain rename cannot put a
        // folder over a filled one or over a file.
        if (!noExchange || source.kind != ItemKind::file || !S_ISREG(approved.st_mode)) throw posixFileError(error, item_.path().string());
        // A file system without exchange: a file replaces a file in one rename, right after a last look.
        if (!stillApproved(to, item_.name())) throw FileError::fileExists(place, "it changed while being replaced");
        if (::renameat(from, source.name.c_str(), to, item_.name().c_str()) != 0) throw posixFileError(errno, item_.path().string());
        discard();
        return;
    }
    // The exchange left the former item under the staged name. If it is not the approved one, a
    // second exchange is made to put it back before the error is thrown.
    if (!stillApproved(from, source.name)) {
        ::renameat2(from, source.name.c_str(), to, item_.name().c_str(), RENAME_EXCHANGE);
        throw FileError::fileExists(place, "it changed while being replaced");
    }
    discard();
}

// Replaces whatever is present without asking a policy. A link in the item's place counts as
// neither file nor folder, so it is exchanged and then removed itself, with its target untouched.
void AtomicPlacement::commit(std::string_view stagedPath) {
    const Staged source = staged(stagedPath);
    const std::string& stagedName = source.name;
    const ItemKind staged = source.kind;
    const ItemKind present = item_.kind();
    const int from = source.parent.get();
    const int to = item_.parentFd();
    if (present == ItemKind::none) {
        // RENAME_NOREPLACE makes this fail if something has appeared under the name since its kind
        // was read.
        if (::renameat2(from, stagedName.c_str(), to, item_.name().c_str(), RENAME_NOREPLACE) != 0)
            throw posixFileError(errno, item_.path().string());
    } else if (present == ItemKind::file && staged == ItemKind::file) {
        if (::renameat(from, stagedName.c_str(), to, item_.name().c_str()) != 0)
            throw posixFileError(errno, item_.path().string());
    } else {
        // A folder (or a file and a folder) cannot be replaced in one rename: exchange the two, so that
        // at every moment one whole version is in place, then remove the old one from the staging side.
        if (::renameat2(from, stagedName.c_str(), to, item_.name().c_str(), RENAME_EXCHANGE) != 0)
            throw posixFileError(errno, item_.path().string());
    }
    discard();
}

}  // namespace fundix
