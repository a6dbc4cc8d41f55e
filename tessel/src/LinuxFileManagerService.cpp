#include "tesselhost/LinuxFileManagerService.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include <functional>

#include <fundix/Archive.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/Condition.h>
#include <fundix/ConcurrentPerform.h>
#include <fundix/ContainedPath.h>
#include <fundix/FilePath.h>
#include <fundix/FileError.h>
#include <fundix/FunctionRef.h>
#include <fundix/InodeGeneration.h>
#include <fundix/Log.h>
#include <fundix/MoveOperation.h>

#include "GenerationCache.h"

extern char** environ;

namespace tesselhost {

using fundix::URL;
using tesselcore::FileItemKind;
using tesselcore::FileManagerService;
namespace fs = std::filesystem;

bool isDocumentName(std::string_view name) {
    constexpr std::string_view ext = ".sketch";
    return name.size() > ext.size() && name.front() != '.' && name.ends_with(ext);
}

bool isGhostFileName(std::string_view name) {
    constexpr std::string_view ext = ".ghostsketch";
    return name.size() > ext.size() && name.ends_with(ext);
}

mode_t userFileMode() {
    // The kernel shows the umask in the process's status; setting it to read it would race with
    // every thread that creates a file meanwhile.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) {
            char* end = nullptr;
            const auto value = std::strtoul(line.c_str() + 6, &end, 8);
            if (end != line.c_str() + 6) mask = static_cast<mode_t>(value & 0777);
            break;
        }
    return 0666 & ~mask;
}

void giveUserFileMode(const fs::path& file) {
    fundix::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throw fundix::posixFileError(errno, file.string());
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw fundix::posixFileError(errno, file.string());
    if (!S_ISREG(st.st_mode)) return;
    if (::fchmod(fd.get(), userFileMode()) != 0) throw fundix::posixFileError(errno, file.string());
}

namespace fms_detail {

bool isHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

std::string joinPath(const std::string& base, std::string_view name) {
    std::string out = base;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// Whether `path` is `joinPath(base, name)`, without making it.
bool isJoinedPath(std::string_view path, std::string_view base, std::string_view name) {
    const bool slash = base.empty() || base.back() != '/';
    return path.size() == base.size() + slash + name.size() && path.starts_with(base) && (!slash || path[base.size()] == '/') &&
           path.ends_with(name);
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    auto v = rng();
    for (int i = 0; i < 12; ++i) {
        s += digits[v % 36];
        v /= 36;
    }
    return s;
}

std::string readFdPath(int fd) {
    char buf[PATH_MAX + 32];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

fundix::ModificationDate mtimeOf(const struct stat& st) {
    return fundix::ModificationDate(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

struct stat statOrThrow(const URL& url) {
    if (!url.isFileURL()) throw fundix::FileError::notAFileURL(url);
    struct stat st{};
    std::string path = url.path();
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw fundix::FileError::fileNotFound(url);
        throw fundix::posixFileError(errno, path);
    }
    return st;
}

// Hands a URL to xdg-open without waiting for it.
void spawnXdgOpen(const std::string& target) {
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw fundix::posixFileError(rc, "xdg-open");
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

// A folder of scratch folders, one session folder per running service. Each session holds a lock on
// "<session>.lock" for its life, so a service starting later can tell leftovers of ended runs from the
// folders of services still running, and empties only the former.
//
// The last session out removes the folder of sessions, and another service of this process or
// another may be making its session there meanwhile: until its lock file is in the folder, the
// folder may go at any moment, and is then made again.
class ScratchRoot {
public:
    // `privateRoot`: the folder lies in a place others can write to (the top of a disk), so it must be
    // the user's own folder, closed to everyone else, and is made with mode 0700. `beforeLock` (a test
    // seam) runs each time the folder is there and its session's lock is still to be made.
    explicit ScratchRoot(fs::path root, bool privateRoot = false, const std::function<void(const fs::path&)>& beforeLock = {})
        : root_(std::move(root)) {
        // Each round that finds the folder gone makes it again; it goes only when a session ends at
        // that very moment, so a few rounds are plenty.
        for (int attempt = 0; attempt < 20 && lockFd_ < 0; ++attempt) {
            makeRoot(privateRoot);
            sweep();
            if (beforeLock) beforeLock(root_);
            lockFd_ = takeSession();
        }
        if (lockFd_ < 0) throw fundix::posixFileError(EEXIST, root_.string());
        struct stat st{};
        ::stat(session_.c_str(), &st);
        device_ = st.st_dev;
    }
    ~ScratchRoot() {
        std::error_code ec;
        fs::remove_all(session_, ec);
        fs::remove(root_ / (session_.filename().string() + ".lock"), ec);
        if (lockFd_ >= 0) ::close(lockFd_);
        // The last session out takes the folder of sessions with it (it stays while others use it).
        ::rmdir(root_.c_str());
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    dev_t device() const { return device_; }

    URL freshFolder() {
        std::string templ = (session_ / "tmp-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw fundix::posixFileError(errno, templ);
        return URL::fileURL(templ, true);
    }

private:
    void makeRoot(bool privateRoot) {
        if (privateRoot) {
            if (::mkdir(root_.c_str(), 0700) != 0 && errno != EEXIST) throw fundix::posixFileError(errno, root_.string());
        } else {
            std::error_code ec;
            fs::create_directories(root_, ec);
            if (ec && ec != std::errc::file_exists && ec != std::errc::no_such_file_or_directory)
                throw fundix::posixFileError(ec.value(), root_.string());
        }
        struct stat st{};
        if (::lstat(root_.c_str(), &st) != 0) {
            // Removed again by a session that ended just now: the next round makes it.
            if (errno == ENOENT) return;
            throw fundix::posixFileError(errno, root_.string());
        }
        if (!S_ISDIR(st.st_mode)) throw fundix::posixFileError(ENOTDIR, root_.string());
        if (privateRoot && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
            throw fundix::posixFileError(EACCES, root_.string());
    }

    // Makes a session with its lock file, locked; the lock's descriptor, or -1 when the folder of
    // sessions went away meanwhile or another service's sweep took the lock file first.
    int takeSession() {
        std::string name = "session-" + randomSuffix();
        fs::path lock = root_ / (name + ".lock");
        int fd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == ENOENT || errno == EEXIST) return -1;
            throw fundix::posixFileError(errno, lock.string());
        }
        ::flock(fd, LOCK_EX);
        struct stat a{}, b{};
        // A sweeper of another service may have taken the fresh lock file before we locked it.
        if (::fstat(fd, &a) != 0 || ::lstat(lock.c_str(), &b) != 0 || a.st_ino != b.st_ino) {
            ::close(fd);
            return -1;
        }
        // The lock file keeps the folder of sessions: no session that ends removes it now.
        session_ = root_ / name;
        if (::mkdir(session_.c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            ::unlink(lock.c_str());
            ::close(fd);
            throw fundix::posixFileError(error, session_.string());
        }
        return fd;
    }

    void sweep() {
        std::error_code ec;
        std::vector<fs::path> stale;
        std::set<std::string> locked;
        for (auto it = fs::directory_iterator(root_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (!name.ends_with(".lock")) continue;
            int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                fs::path folder = root_ / name.substr(0, name.size() - 5);
                std::error_code ignored;
                fs::remove_all(folder, ignored);
                fs::remove(it->path(), ignored);
            } else {
                locked.insert(name.substr(0, name.size() - 5));
            }
            ::close(fd);
        }
        // Folders whose lock file is gone belong to no running service.
        for (auto it = fs::directory_iterator(root_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.ends_with(".lock") || locked.count(name)) continue;
            std::error_code lockEc;
            if (fs::exists(root_ / (name + ".lock"), lockEc)) continue;
            stale.push_back(it->path());
        }
        for (auto& p : stale) {
            std::error_code ignored;
            fs::remove_all(p, ignored);
        }
    }

    fs::path root_;
    fs::path session_;
    int lockFd_ = -1;
    dev_t device_ = 0;
};

// The top folder of the file system that holds `folder` (its mount point), where a disk other than
// the cache's gets its scratch folder: out of every project folder below it, like a disk's trash.
fs::path topOfDevice(fs::path folder, dev_t device) {
    struct stat st{};
    while (folder.has_parent_path() && folder != folder.parent_path()) {
        fs::path parent = folder.parent_path();
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
        folder = parent;
    }
    return folder;
}

fs::path defaultCacheFolder() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "tessel";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / "tessel";
    return fs::temp_directory_path() / "tessel-cache";
}

constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                    IN_EXCL_UNLINK;

}  // namespace fms_detail

using namespace fms_detail;

struct LinuxFileManagerService::Impl : std::enable_shared_from_this<Impl> {
    Options options;
    std::mutex scratchMutex;
    std::unique_ptr<ScratchRoot> cacheScratch;
    std::map<dev_t, std::unique_ptr<ScratchRoot>> deviceScratch;
    GenerationCache generations;

    // --- watching
    struct Monitor {
        std::uint64_t id = 0;
        std::string basePath;  // the folder as the caller knows it; reported URLs are made from it
        std::string realPath;  // where it is, as the kernel names it
        int pathFd = -1;       // O_PATH descriptor of the folder: its current place
        bool recursive = true;
        ChangeHandler onChange;
        ProblemHandler onProblem;
        std::map<std::string, int> watchByRel;  // "" is the folder itself
        std::set<int> ancestorWatches;
        std::set<URL> pending;
        std::set<URL> pendingGhosts;
        bool wholeFolder = false;
        bool someFolderUnwatched = false;  // a refused sub-folder: every report is of the whole folder
        bool problemReported = false;
        std::optional<std::chrono::steady_clock::time_point> deadline;
    };
    struct WatchUse {
        std::uint64_t monitor;
        std::string rel;
        bool ancestor;
    };
    struct Delivery {
        std::uint64_t monitor;
        enum class Kind { change, ghosts, problem } kind;
        std::vector<URL> urls;
        std::optional<URL> problemURL;
    };

    std::mutex mutex;
    std::condition_variable cv;
    int inotifyFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    std::thread reader;
    std::thread::id readerId;
    bool stopping = false;
    bool pauseRequested = false;
    bool readerParked = false;
    std::uint64_t nextMonitorId = 1;
    std::uint64_t delivering = 0;  // the monitor whose handler runs now
    std::map<std::uint64_t, Monitor> monitors;
    std::unordered_map<int, std::vector<WatchUse>> uses;

    explicit Impl(Options o) : options(std::move(o)), generations(options.generationKeptAfter) {
        if (options.cacheFolder.empty()) options.cacheFolder = defaultCacheFolder();
        if (!options.addWatch) {
            options.addWatch = [](int fd, const char* path, std::uint32_t mask) {
                return ::inotify_add_watch(fd, path, mask);
            };
        }
        cacheScratch = std::make_unique<ScratchRoot>(options.cacheFolder / "scratch", false, options.beforeScratchSessionForTesting);
    }

    // The reader thread owns the state it reads for as long as it runs (see `startReaderLocked`), so
    // this runs after the reader has stopped, on whichever thread let go of the state last.
    ~Impl() {
        if (reader.joinable()) reader.detach();
        for (auto& [id, m] : monitors)
            if (m.pathFd >= 0) ::close(m.pathFd);
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (epollFd >= 0) ::close(epollFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void wake() const {
        if (wakeFd < 0) return;
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    // --- scratch folders
    // A fresh folder of `root`, made again when its folders went away (a cleaned cache, a disk's
    // scratch folder removed by hand): a folder that disappeared never fails every later request.
    static URL freshFolderOf(std::unique_ptr<ScratchRoot>& root, const std::function<std::unique_ptr<ScratchRoot>()>& make) {
        if (!root) root = make();
        try {
            return root->freshFolder();
        } catch (const fundix::ErrorBase&) {
            root.reset();
            root = make();
            return root->freshFolder();
        }
    }

    URL temporaryDirectory(const std::optional<URL>& forURL) {
        std::lock_guard lock(scratchMutex);
        auto cache = [this] { return freshFolderOf(cacheScratch, [this] {
                return std::make_unique<ScratchRoot>(options.cacheFolder / "scratch", false, options.beforeScratchSessionForTesting);
            }); };
        if (!forURL || !forURL->isFileURL()) return cache();
        // The nearest folder that exists at or above the item: scratch on its device makes placing
        // from the scratch folder a rename.
        fs::path p = forURL->path();
        struct stat st{};
        fs::path folder = p.parent_path();
        while (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            if (folder == folder.parent_path()) break;
            folder = folder.parent_path();
        }
        if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || (cacheScratch && st.st_dev == cacheScratch->device())) return cache();
        const dev_t device = st.st_dev;
        // At the top of that disk, never inside a project folder (a scan must never see it), the
        // user's own, as a disk's trash is.
        const fs::path root = topOfDevice(folder, device) / (".tessel-scratch-" + std::to_string(::geteuid()));
        try {
            return freshFolderOf(deviceScratch[device], [&] { return std::make_unique<ScratchRoot>(root, true, options.beforeScratchSessionForTesting); });
        } catch (const std::exception& e) {
            deviceScratch.erase(device);
            fundix::log(fundix::LogLevel::warning, "No scratch folder at " + root.string() + ": " + e.what());
            return cache();
        }
    }

    // --- listing
    // Walks the folder open at `dirFd` (whose path relative to the listed folder is `relative`, "" at
    // the top): every folder and document, as its relative path, goes to `sink`. Stops at the next
    // entry once `stopped` says so (a cancelled listing's result is not wanted).
    static void walk(int dirFd, const std::string& relative, bool recursive, bool includeHidden,
                     const std::function<bool()>& stopped, fundix::FunctionRef<void(const std::string&, bool folder)> sink) {
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return;
        }
        std::vector<std::string> subfolders;
        std::string path;
        while (dirent* entry = ::readdir(dir)) {
            if (stopped && stopped()) break;
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (!includeHidden && isHiddenName(name)) continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st{};
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type != DT_DIR && !(type == DT_REG && isDocumentName(name))) continue;
            path.assign(relative);
            if (!path.empty()) path += '/';
            path += name;
            sink(path, type == DT_DIR);
            if (type == DT_DIR && recursive) subfolders.emplace_back(name);
        }
        for (const auto& name : subfolders) {
            if (stopped && stopped()) break;
            int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;  // gone meanwhile, or replaced by a link
            walk(fd, relative.empty() ? name : relative + "/" + name, recursive, includeHidden, stopped, sink);
        }
        ::closedir(dir);
    }

    // --- watching
    void startReaderLocked() {
        if (inotifyFd >= 0) return;
        inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotifyFd < 0) throw fundix::posixFileError(errno, "inotify");
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epollFd < 0 || wakeFd < 0) throw fundix::posixFileError(errno, "epoll");
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = inotifyFd;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, inotifyFd, &ev);
        ev.data.fd = wakeFd;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev);
        // A handler may let go of the service's last outside reference (the watcher that holds the
        // service ends inside its own report): the thread keeps the state alive until its loop has
        // seen `stopping` and returned, so it never runs on freed state.
        reader = std::thread([self = shared_from_this()] { self->readLoop(); });
        readerId = reader.get_id();
    }

    // Ends the reader: joined from any other thread; from the reader itself (the service released
    // inside a handler) the loop returns at its next turn and the thread lets go of the state.
    void stop() {
        std::thread thread;
        {
            std::lock_guard lock(mutex);
            stopping = true;
            thread = std::move(reader);
        }
        wake();
        cv.notify_all();
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }

    void addUse(int wd, const WatchUse& use) { uses[wd].push_back(use); }

    void dropUse(int wd, std::uint64_t monitor, const std::string& rel, bool ancestor) {
        auto it = uses.find(wd);
        if (it == uses.end()) return;
        auto& list = it->second;
        std::erase_if(list, [&](const WatchUse& u) { return u.monitor == monitor && u.rel == rel && u.ancestor == ancestor; });
        if (list.empty()) {
            ::inotify_rm_watch(inotifyFd, wd);
            uses.erase(it);
        }
    }

    // Watches the folder at `rel` and every non-hidden folder below it. A refused watch of the
    // folder itself throws when it is the watched folder; below it, it is logged and the monitor
    // reports the whole folder from then on.
    void watchTree(Monitor& m, const std::string& rel) {
        std::vector<std::string> todo{rel};
        while (!todo.empty()) {
            std::string r = std::move(todo.back());
            todo.pop_back();
            std::string path = r.empty() ? m.basePath : joinPath(m.basePath, r);
            int wd = options.addWatch(inotifyFd, path.c_str(), watchMask);
            if (wd < 0) {
                int err = errno;
                if (r.empty() && rel.empty()) throw fundix::posixFileError(err, path);
                if (err == ENOENT || err == ENOTDIR) continue;  // gone meanwhile, or a link
                if (!m.someFolderUnwatched) {
                    fundix::log(fundix::LogLevel::warning, "Cannot watch the folder " + path + " (" +
                                                               std::strerror(err) + "); reporting the whole folder");
                }
                m.someFolderUnwatched = true;
                m.wholeFolder = true;
                schedule(m);
                continue;
            }
            auto known = m.watchByRel.find(r);
            if (known != m.watchByRel.end() && known->second != wd) {
                dropUse(known->second, m.id, r, false);
                m.watchByRel.erase(known);
                known = m.watchByRel.end();
            }
            if (known == m.watchByRel.end()) {
                m.watchByRel[r] = wd;
                addUse(wd, {m.id, r, false});
            }
            if (!m.recursive) continue;
            int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            DIR* dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
                continue;
            }
            while (dirent* entry = ::readdir(dir)) {
                std::string_view name = entry->d_name;
                if (name == "." || name == ".." || isHiddenName(name)) continue;
                bool isDir = entry->d_type == DT_DIR;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat st{};
                    isDir = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (isDir) todo.push_back(r.empty() ? std::string(name) : r + "/" + std::string(name));
            }
            ::closedir(dir);
        }
    }

    void unwatchTree(Monitor& m, const std::string& rel) {
        std::string prefix = rel + "/";
        for (auto it = m.watchByRel.begin(); it != m.watchByRel.end();) {
            if (it->first == rel || it->first.starts_with(prefix)) {
                dropUse(it->second, m.id, it->first, false);
                it = m.watchByRel.erase(it);
            } else {
                ++it;
            }
        }
    }

    void schedule(Monitor& m) {
        if (!m.deadline) m.deadline = std::chrono::steady_clock::now() + options.coalescingWindow;
    }

    void reportProblem(Monitor& m, std::optional<URL> newURL, std::vector<Delivery>& out) {
        if (m.problemReported) return;
        m.problemReported = true;
        m.pending.clear();
        m.pendingGhosts.clear();
        m.wholeFolder = false;
        m.deadline.reset();
        out.push_back({m.id, Delivery::Kind::problem, {}, std::move(newURL)});
    }

    // Where the watched folder is now: gone, moved, or still in its place.
    void checkPlace(Monitor& m, std::vector<Delivery>& out) {
        if (m.problemReported) return;
        std::string now = readFdPath(m.pathFd);
        if (now.empty() || now.ends_with(" (deleted)")) {
            reportProblem(m, std::nullopt, out);
        } else if (now != m.realPath) {
            reportProblem(m, URL::fileURL(now, true), out);
        }
    }

    void handleEvent(const inotify_event& ev, std::vector<Delivery>& out) {
        if (ev.mask & IN_Q_OVERFLOW) {
            for (auto& [id, m] : monitors) {
                if (m.problemReported) continue;
                m.wholeFolder = true;
                m.pending.clear();
                schedule(m);
                // Folders made while events were lost have no watch yet.
                try {
                    watchTree(m, "");
                } catch (const std::exception&) {
                    checkPlace(m, out);
                }
            }
            return;
        }
        auto found = uses.find(ev.wd);
        if (found == uses.end()) return;
        std::vector<WatchUse> list = found->second;  // handling may change the uses of this watch
        std::string_view name = ev.len ? std::string_view(ev.name) : std::string_view();
        for (const auto& use : list) {
            auto mit = monitors.find(use.monitor);
            if (mit == monitors.end()) continue;
            Monitor& m = mit->second;
            if (m.problemReported) continue;
            if (ev.mask & IN_IGNORED) {
                if (use.ancestor) {
                    m.ancestorWatches.erase(ev.wd);
                } else {
                    m.watchByRel.erase(use.rel);
                }
                dropUse(ev.wd, use.monitor, use.rel, use.ancestor);
                if (!use.ancestor && use.rel.empty()) checkPlace(m, out);
                continue;
            }
            if (ev.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
                if (use.ancestor || use.rel.empty()) checkPlace(m, out);
                continue;
            }
            // Our descriptor of the folder keeps it from being destroyed, so its deletion is seen as
            // the removal of a folder from the folder above it.
            if (use.ancestor && (ev.mask & IN_ISDIR) && (ev.mask & (IN_DELETE | IN_MOVED_FROM))) {
                checkPlace(m, out);
                continue;
            }
            if (use.ancestor || name.empty() || isHiddenName(name)) continue;
            std::string rel = use.rel.empty() ? std::string(name) : use.rel + "/" + std::string(name);
            std::string path = joinPath(m.basePath, rel);
            if (ev.mask & IN_ISDIR) {
                if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
                    if (m.recursive) watchTree(m, rel);
                } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
                    unwatchTree(m, rel);
                } else {
                    continue;
                }
                m.pending.insert(URL::fileURL(path, true));
                schedule(m);
            } else if (isGhostFileName(name)) {
                m.pendingGhosts.insert(URL::fileURL(path));
                schedule(m);
            } else if (isDocumentName(name)) {
                if (!(ev.mask & (IN_DELETE | IN_MOVED_FROM))) {
                    struct stat st{};
                    // A link or another kind of item under a document's name is no document.
                    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) continue;
                }
                m.pending.insert(URL::fileURL(path));
                schedule(m);
            }
        }
    }

    void collectDue(std::chrono::steady_clock::time_point now, std::vector<Delivery>& out) {
        for (auto& [id, m] : monitors) {
            if (!m.deadline || *m.deadline > now) continue;
            m.deadline.reset();
            if (m.wholeFolder || m.someFolderUnwatched) {
                if (m.wholeFolder || !m.pending.empty()) out.push_back({id, Delivery::Kind::change, {}, {}});
            } else if (!m.pending.empty()) {
                out.push_back({id, Delivery::Kind::change, {m.pending.begin(), m.pending.end()}, {}});
            }
            m.wholeFolder = false;
            m.pending.clear();
            if (!m.pendingGhosts.empty()) {
                out.push_back({id, Delivery::Kind::ghosts, {m.pendingGhosts.begin(), m.pendingGhosts.end()}, {}});
                m.pendingGhosts.clear();
            }
        }
    }

    // Runs the handlers outside the lock; a monitor released meanwhile gets none.
    void deliver(std::vector<Delivery>& deliveries) {
        for (auto& d : deliveries) {
            std::function<void()> call;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;  // the service ended inside an earlier handler of this batch
                auto it = monitors.find(d.monitor);
                if (it == monitors.end()) continue;
                switch (d.kind) {
                    case Delivery::Kind::change:
                        call = [h = it->second.onChange, urls = std::move(d.urls)] {
                            if (h) h(urls);
                        };
                        break;
                    case Delivery::Kind::ghosts:
                        call = [h = options.onGhostFilesChanged, urls = std::move(d.urls)] {
                            if (h) h(urls);
                        };
                        break;
                    case Delivery::Kind::problem:
                        call = [h = it->second.onProblem, url = std::move(d.problemURL)] {
                            if (h) h(url);
                        };
                        break;
                }
                delivering = d.monitor;
            }
            try {
                call();
            } catch (const std::exception& e) {
                fundix::log(fundix::LogLevel::error, std::string("A folder-watch handler threw: ") + e.what());
            }
            {
                std::lock_guard lock(mutex);
                delivering = 0;
            }
            cv.notify_all();
        }
    }

    void readLoop() {
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            int timeout = -1;
            {
                std::unique_lock lock(mutex);
                if (pauseRequested) {
                    readerParked = true;
                    cv.notify_all();
                    cv.wait(lock, [&] { return !pauseRequested || stopping; });
                    readerParked = false;
                }
                if (stopping) return;
                auto now = std::chrono::steady_clock::now();
                for (auto& [id, m] : monitors) {
                    if (!m.deadline) continue;
                    auto left = std::chrono::ceil<std::chrono::milliseconds>(*m.deadline - now).count();
                    int ms = left < 0 ? 0 : static_cast<int>(left);
                    timeout = timeout < 0 ? ms : std::min(timeout, ms);
                }
            }
            epoll_event events[2];
            int n = ::epoll_wait(epollFd, events, 2, timeout);
            if (n < 0 && errno != EINTR) return;
            std::vector<Delivery> out;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == wakeFd) {
                    std::uint64_t value;
                    [[maybe_unused]] auto r = ::read(wakeFd, &value, sizeof value);
                }
            }
            {
                std::unique_lock lock(mutex);
                if (stopping) return;
                if (pauseRequested) continue;
                while (true) {
                    ssize_t len = ::read(inotifyFd, buffer, sizeof buffer);
                    if (len <= 0) break;
                    for (char* p = buffer; p < buffer + len;) {
                        auto* ev = reinterpret_cast<inotify_event*>(p);
                        handleEvent(*ev, out);
                        p += sizeof(inotify_event) + ev->len;
                    }
                }
                collectDue(std::chrono::steady_clock::now(), out);
            }
            deliver(out);
        }
    }

    std::shared_ptr<fundix::Observing> monitor(const fundix::FileBookmark& bookmark, bool recursive,
                                               ChangeHandler onChange, ProblemHandler onProblem) {
        URL url = bookmark.resolve().url;
        std::string base = url.path();
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex);
            startReaderLocked();
            int pathFd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (pathFd < 0) throw fundix::posixFileError(errno, base);
            id = nextMonitorId++;
            Monitor& m = monitors[id];
            m.id = id;
            m.basePath = base;
            m.realPath = readFdPath(pathFd);
            m.pathFd = pathFd;
            m.recursive = recursive;
            m.onChange = std::move(onChange);
            m.onProblem = std::move(onProblem);
            try {
                watchTree(m, "");
            } catch (...) {
                endLocked(id);
                throw;
            }
            // A move of a folder above it is reported on that folder's watch only.
            fs::path above = fs::path(m.realPath).parent_path();
            while (true) {
                int wd = options.addWatch(inotifyFd, above.c_str(), watchMask);
                if (wd >= 0 && m.ancestorWatches.insert(wd).second) addUse(wd, {id, above.string(), true});
                if (above == above.parent_path()) break;
                above = above.parent_path();
            }
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        return fundix::makeObservation([weak, id] {
            if (auto self = weak.lock()) self->release(id);
        });
    }

    void endLocked(std::uint64_t id) {
        auto it = monitors.find(id);
        if (it == monitors.end()) return;
        Monitor& m = it->second;
        for (auto& [rel, wd] : m.watchByRel) dropUse(wd, id, rel, false);
        for (int wd : m.ancestorWatches) {
            auto u = uses.find(wd);
            if (u == uses.end()) continue;
            std::string rel;
            for (auto& use : u->second)
                if (use.monitor == id && use.ancestor) rel = use.rel;
            dropUse(wd, id, rel, true);
        }
        if (m.pathFd >= 0) ::close(m.pathFd);
        monitors.erase(it);
    }

    void release(std::uint64_t id) {
        std::unique_lock lock(mutex);
        endLocked(id);
        // A handler releasing its own watch runs on the reader thread: it cannot wait for itself.
        if (std::this_thread::get_id() == readerId) return;
        cv.wait(lock, [&] { return delivering != id; });
    }

    void pause(bool paused) {
        std::unique_lock lock(mutex);
        startReaderLocked();
        pauseRequested = paused;
        cv.notify_all();
        if (paused) {
            lock.unlock();
            wake();
            lock.lock();
            cv.wait(lock, [&] { return readerParked || stopping; });
        }
    }
};

LinuxFileManagerService::LinuxFileManagerService(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}
LinuxFileManagerService::LinuxFileManagerService() : LinuxFileManagerService(Options{}) {}
LinuxFileManagerService::~LinuxFileManagerService() { impl_->stop(); }

FileManagerService::URLOperation LinuxFileManagerService::moveItem(const URL& at, const URL& to,
                                                                   MoveProgressHandler progress) {
    std::weak_ptr<Impl> weak = impl_;
    return fundix::BlockResultOperation<URL>::make("moveItem", [weak, at, to, progress] {
        auto impl = weak.lock();
        if (!impl) throw fundix::FileError::fileNotFound(at);
        URL result = fundix::moveItem(at, to, fundix::ReplacementPolicy::never(),
                                      [&] { return impl->temporaryDirectory(to); });
        if (progress) progress(1.0);
        return result;
    });
}

FileManagerService::URLOperation LinuxFileManagerService::placeItem(const URL& at, const URL& to) {
    std::weak_ptr<Impl> weak = impl_;
    return fundix::BlockResultOperation<URL>::make("placeItem", [weak, at, to] {
        auto impl = weak.lock();
        if (!impl) throw fundix::FileError::fileNotFound(at);
        giveUserFileMode(at.path());
        return fundix::moveItem(at, to, fundix::ReplacementPolicy::never(), [&] { return impl->temporaryDirectory(to); });
    });
}

namespace fms_detail {

// The item at a file URL with its folder held open: every later look and act goes through that
// folder, so a folder on the way replaced by a link after the check leads nowhere else.
struct OpenedItem {
    fundix::ContainedItem item;
    struct stat st{};
};

OpenedItem openItem(const URL& url) {
    if (!url.isFileURL()) throw fundix::FileError::notAFileURL(url);
    fs::path path = url.path();
    if (!path.has_parent_path() || path.filename().empty()) throw fundix::FileError::fileNotFound(url);
    auto item = [&] {
        try {
            return fundix::ContainedItem::resolve(path.parent_path(), path.filename().string());
        } catch (const fundix::PlatformError& e) {
            if (e.code() == ENOENT || e.code() == ENOTDIR) throw fundix::FileError::fileNotFound(url);
            throw;
        }
    }();
    OpenedItem opened{std::move(item)};
    if (::fstatat(opened.item.parentFd(), opened.item.name().c_str(), &opened.st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) throw fundix::FileError::fileNotFound(url);
        throw fundix::posixFileError(errno, path.string());
    }
    return opened;
}

}  // namespace fms_detail

FileManagerService::URLOperation LinuxFileManagerService::applyDocument(const URL& from, const URL& to,
                                                                        const fundix::ArchiveFilter& filter,
                                                                        const fundix::ReplacementPolicy& ifMatching) {
    std::weak_ptr<Impl> weak = impl_;
    auto beforeAct = impl_->options.beforeActForTesting;
    auto apply = fundix::BlockResultOperation<URL>::make("applyDocument", [weak, from, to, filter, ifMatching, beforeAct] {
        auto impl = weak.lock();
        if (!impl) throw fundix::FileError::fileNotFound(to);
        // A document the user deleted counts as changed: a write never brings it back.
        auto opened = openItem(to);
        const auto document = fundix::ReplacementPolicy::when([ifMatching](const fundix::ExistingItem& item) {
            return !item.isDirectory && ifMatching.allows(item);
        });
        fundix::ExistingItem existing{to, opened.st.st_size, mtimeOf(opened.st), S_ISDIR(opened.st.st_mode)};
        if (!S_ISREG(opened.st.st_mode) || !document.allows(existing))
            throw fundix::FileError::fileExists(to, "the local document changed");
        // Packed into a hidden folder beside the document, made through its opened folder, straight
        // from the archive's entries: nothing is unpacked on the way.
        fundix::AtomicPlacement placement(opened.item);
        const auto staged = placement.stagingFolder() / to.lastPathComponent();
        fundix::repackItem(from, URL::fileURL(staged.string()), filter, fundix::ZipCompression::standard);
        giveUserFileMode(staged);
        if (beforeAct) beforeAct(to);
        // The policy is asked again at the replacement: the document may change while we pack.
        try {
            placement.commitReplacing(to.lastPathComponent(), document);
        } catch (const fundix::FileError& e) {
            if (e.kind() == fundix::FileError::Kind::fileExists) throw fundix::FileError::fileExists(to, "the local document changed");
            if (e.kind() == fundix::FileError::Kind::fileNotFound) throw fundix::FileError::fileNotFound(to);
            throw;
        }
        return to;
    });
    // Half the processors at most: a download's applies come all at once and write into the same
    // folders. Unbounded they took every shared thread, and the work queued behind them waited for the
    // last of them: the reading of each document they had placed among it.
    static const fundix::UniqueIdentifier applying("applyDocument");
    static const int places = std::max(2, static_cast<int>(std::thread::hardware_concurrency()) / 2);
    apply->addCondition(fundix::Condition::maxConcurrent(places, applying));
    return apply;
}

namespace fms_detail {
// The open folder of a listing; throws when it cannot be listed.
int openListedFolder(const URL& in) {
    if (!in.isFileURL()) throw fundix::FileError::notAFileURL(in);
    std::string path = in.path();
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) throw fundix::FileError::fileNotFound(in);
        throw fundix::posixFileError(errno, path);
    }
    return fd;
}

std::vector<URL> listFolder(const URL& in, bool recursive, bool includeHidden, const std::function<bool()>& stopped = {}) {
    int fd = openListedFolder(in);
    const std::string base = in.path();
    std::vector<URL> out;
    LinuxFileManagerService::Impl::walk(fd, {}, recursive, includeHidden, stopped, [&](const std::string& relative, bool folder) {
        out.push_back(URL::fileURL(joinPath(base, relative), folder));
    });
    return out;
}

std::vector<fundix::FilePath> listDocuments(const URL& in, const std::function<bool()>& stopped = {}) {
    int fd = openListedFolder(in);
    std::vector<fundix::FilePath> out;
    LinuxFileManagerService::Impl::walk(fd, {}, true, false, stopped, [&](const std::string& relative, bool folder) {
        if (!folder) out.emplace_back(relative);
    });
    return out;
}
}  // namespace fms_detail

std::vector<URL> LinuxFileManagerService::listFilesNow(const URL& in, bool recursive, bool includeHidden) const {
    return listFolder(in, recursive, includeHidden);
}

std::vector<fundix::FilePath> LinuxFileManagerService::listDocumentPathsNow(const URL& in) const { return listDocuments(in); }

namespace fms_detail {
// A listing as an unstarted operation. A cancelled listing stops at its next entry: a large folder's
// walk would otherwise hold a slot of the queue beside the scan that replaced it.
template <class T>
fundix::ResultOperationPtr<T> listingOperation(std::string name, std::function<T(const std::function<bool()>& stopped)> list) {
    using Listing = fundix::AsyncBlockResultOperation<T>;
    return Listing::make(std::move(name), [list = std::move(list)](const std::shared_ptr<Listing>& op) {
        Listing* self = op.get();
        auto listed = list([self] { return self->isCancelled(); });
        if (self->isCancelled()) throw fundix::RunError::cancelled();
        op->resolve(std::move(listed));
    });
}
}  // namespace fms_detail

fundix::ResultOperationPtr<std::vector<fundix::FilePath>> LinuxFileManagerService::listDocumentPaths(const URL& in) {
    return listingOperation<std::vector<fundix::FilePath>>("listDocumentPaths", [in](const auto& stopped) { return listDocuments(in, stopped); });
}

fundix::ResultOperationPtr<std::vector<URL>> LinuxFileManagerService::listFiles(const URL& in, bool recursive,
                                                                                bool includeHidden) {
    return listingOperation<std::vector<URL>>("listFiles", [in, recursive, includeHidden](const auto& stopped) {
        return listFolder(in, recursive, includeHidden, stopped);
    });
}

std::shared_ptr<fundix::Observing> LinuxFileManagerService::monitorDirectory(const fundix::FileBookmark& at,
                                                                             bool recursive, ChangeHandler onChange,
                                                                             ProblemHandler onProblem) {
    return impl_->monitor(at, recursive, std::move(onChange), std::move(onProblem));
}

FileManagerService::URLOperation LinuxFileManagerService::resolvedURL(const fundix::FileBookmark& of) {
    return fundix::BlockResultOperation<URL>::make("resolvedURL", [of] { return of.resolve().url; });
}

FileManagerService::URLOperation LinuxFileManagerService::localURL(const fundix::LocalFilePtr& of) {
    return fundix::BlockResultOperation<URL>::make("localURL", [of] { return of.bookmark.resolve().url; });
}

fundix::ResultOperationPtr<fundix::Unit> LinuxFileManagerService::removeItem(const URL& at) {
    auto beforeAct = impl_->options.beforeActForTesting;
    return fundix::BlockResultOperation<fundix::Unit>::make("removeItem", [at, beforeAct] {
        auto opened = openItem(at);
        // Never a folder tree: a folder here is not the file the caller meant.
        if (S_ISDIR(opened.st.st_mode)) throw fundix::posixFileError(EISDIR, at.path());
        if (beforeAct) beforeAct(at);
        // In the folder that was checked; unlinkat without flags never removes a folder either.
        if (::unlinkat(opened.item.parentFd(), opened.item.name().c_str(), 0) != 0) {
            if (errno == ENOENT) throw fundix::FileError::fileNotFound(at);
            throw fundix::posixFileError(errno, at.path());
        }
        return fundix::Unit{};
    });
}

fundix::ResultOperationPtr<fundix::Unit> LinuxFileManagerService::openFile(const URL& at) {
    auto open = impl_->options.opener.open;
    return fundix::BlockResultOperation<fundix::Unit>::make("openFile", [at, open] {
        if (open) {
            open(at);
        } else {
            spawnXdgOpen(at.path());
        }
        return fundix::Unit{};
    });
}

fundix::ResultOperationPtr<fundix::Unit> LinuxFileManagerService::revealFile(const URL& at) {
    auto reveal = impl_->options.opener.reveal;
    return fundix::BlockResultOperation<fundix::Unit>::make("revealFile", [at, reveal] {
        if (reveal) {
            reveal(at);
        } else {
            spawnXdgOpen(at.parent().path());
        }
        return fundix::Unit{};
    });
}

URL LinuxFileManagerService::temporaryDirectory(const std::optional<URL>& forURL) {
    return impl_->temporaryDirectory(forURL);
}

FileItemKind LinuxFileManagerService::itemExists(const URL& at) {
    if (!at.isFileURL()) return FileItemKind::none;
    struct stat st{};
    // A link is not followed: it is an item, never a folder to list.
    if (::lstat(at.path().c_str(), &st) != 0) return FileItemKind::none;
    return S_ISDIR(st.st_mode) ? FileItemKind::folder : FileItemKind::file;
}

std::int64_t LinuxFileManagerService::fileSize(const URL& of) { return statOrThrow(of).st_size; }

fundix::ModificationDate LinuxFileManagerService::modificationDate(const URL& of) { return mtimeOf(statOrThrow(of)); }

namespace fms_detail {
// The folder of the documents being checked, opened once for the documents in it that follow one
// another.
class OpenFolder {
public:
    explicit OpenFolder(const std::string& base) : base_(base) {}
    ~OpenFolder() { close(); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    // The descriptor of the folder at `relative` below the base ("" is the base), or -1.
    int at(std::string_view relative) {
        if (fd_ == -2 || relative != relative_) {
            close();
            relative_.assign(relative);
            fd_ = ::open(relative.empty() ? base_.c_str() : joinPath(base_, relative).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        return fd_;
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -2;
    }
    const std::string& base_;
    std::string relative_;
    int fd_ = -2;  // -2: none opened yet
};
}  // namespace fms_detail

std::vector<bool> LinuxFileManagerService::unchangedDocuments(const URL& folder, const std::vector<const fundix::LocalFilePtr*>& pointers) {
    // A status read per document, and a generation read where none is kept, for thousands of
    // documents: they wait on the system, so they run side by side on several threads, a run of
    // documents each, every folder opened once per run (the records come in path order).
    constexpr std::size_t run = 256, helpers = 7;
    const std::string base = folder.path();
    std::vector<char> same(pointers.size(), 0);
    const std::size_t runs = (pointers.size() + run - 1) / run;
    GenerationCache::Pass kept = impl_->generations.begin(base, pointers.size(), runs);
    const auto& onRead = impl_->options.onGenerationReadForTesting;
    fundix::concurrentPerform(runs, 1, helpers, [&](std::size_t r) {
        OpenFolder opened(base);
        for (std::size_t i = r * run; i < std::min(pointers.size(), (r + 1) * run); ++i) {
            const fundix::LocalFilePtr& ptr = *pointers[i];
            const fundix::FileBookmark& bookmark = ptr.bookmark;
            const std::string& relative = ptr.path.text();
            const std::size_t slash = relative.rfind('/');
            const int fd = opened.at(slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash));
            const char* name = relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
            struct stat st{};
            // What `FileBookmark::isMadeOf` asks, relative to the open folder. A link is never the
            // document: its generation is never read through it.
            if (fd < 0 || ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode) || st.st_size != ptr.size ||
                mtimeOf(st) != ptr.modified || static_cast<std::int64_t>(st.st_ino) != bookmark.fileID ||
                static_cast<std::int64_t>(st.st_dev) != bookmark.volumeID || !bookmark.originalPath ||
                !isJoinedPath(*bookmark.originalPath, base, relative))
                continue;
            if (const std::optional<std::int64_t>* generation = kept.find(r, st)) {
                same[i] = *generation == bookmark.documentId;
                continue;
            }
            if (onRead) onRead(relative);
            // Where the file system's handle of the file carries the generation, one look-up
            // without opening the file. The status taken before it names the same inode and is
            // no newer than the generation, which is what a kept entry needs.
            if (bookmark.documentId && S_ISREG(st.st_mode)) {
                if (const std::optional<std::int64_t> generation = fundix::inodeGenerationFromHandle(fd, name, st.st_ino)) {
                    kept.read(r, st, generation);
                    same[i] = *generation == *bookmark.documentId;
                    continue;
                }
            }
            struct stat asked{};
            const fundix::InodeGeneration generation = fundix::readInodeGeneration(fd, name, st.st_mode, asked);
            if (generation.error != 0) continue;
            kept.read(r, asked, generation.value);
            same[i] = generation.value == bookmark.documentId;
        }
    });
    impl_->generations.end(std::move(kept));
    return std::vector<bool>(same.begin(), same.end());
}

std::size_t LinuxFileManagerService::keptGenerations(const URL& folder) const { return impl_->generations.size(folder.path()); }

bool LinuxFileManagerService::fileIsPresent(const URL& at) {
    if (!at.isFileURL()) return false;
    struct stat st{};
    if (::lstat(at.path().c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && !isGhostFileName(at.lastPathComponent());
}

void LinuxFileManagerService::pauseReaderForTesting(bool paused) { impl_->pause(paused); }

}  // namespace tesselhost
