#include "fundix/DirectoryContext.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "fundix/ContainedPath.h"
#include "fundix/FileError.h"

namespace fundix {

namespace fs = std::filesystem;

namespace {

// The removal of released folders, one after the other on a thread of its own (made at the first
// release, never ended: it waits for the next folder while the process lives), with helpers while
// many wait.
class FolderRemoval {
public:
    static FolderRemoval& shared() {
        static auto* removal = new FolderRemoval;
        return *removal;
    }

    void remove(fs::path folder) {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(folder));
        if (!started_) {
            started_ = true;
            std::thread([this] { serve(); }).detach();
        }
        wake_.notify_one();
        startHelpers();
    }

    bool waitUntilDone(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        startHelpers();
        return done_.wait_for(lock, timeout, [&] { return pending_.empty() && removing_ == 0; });
    }

private:
    static constexpr std::size_t foldersPerHelper = 32;
    static std::size_t maxHelpers() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8) - 1; }

    // A burst of releases (a commit giving back a thousand unpacked documents) gets helpers at once,
    // one for every 32 folders waiting, each taking one folder at a time from the same list while the
    // program goes on: otherwise its end waited for what one thread had not removed meanwhile.
    void startHelpers() {
        const std::size_t wanted = std::min<std::size_t>(pending_.size() / foldersPerHelper, maxHelpers());
        try {
            for (; helpers_ < wanted; ++helpers_) std::thread([this] { help(); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: those running go on.
        }
    }

    void serve() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return !pending_.empty(); });
            removeNext(lock);
        }
    }

    void help() {
        std::unique_lock lock(mutex_);
        while (!pending_.empty()) removeNext(lock);
        --helpers_;
    }

    // Takes the next folder and removes it with the lock let go of meanwhile.
    void removeNext(std::unique_lock<std::mutex>& lock) {
        const fs::path folder = std::move(pending_.front());
        pending_.pop_front();
        ++removing_;
        lock.unlock();
        std::error_code ec;
        removeTree(folder, ec);
        lock.lock();
        --removing_;
        if (pending_.empty() && removing_ == 0) done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<fs::path> pending_;
    std::size_t removing_ = 0;
    std::size_t helpers_ = 0;
    bool started_ = false;
};

// Long enough for any removal the process asked for; a removal stuck past it is left to the next run.
constexpr std::chrono::minutes removalBound(2);

}  // namespace

bool waitUntilReleasedFoldersRemoved(std::chrono::milliseconds timeout) { return FolderRemoval::shared().waitUntilDone(timeout); }

TemporaryDirectoryContext::TemporaryDirectoryContext(std::optional<fs::path> root) {
    if (root) {
        root_ = *root;
        return;
    }
    std::string tmpl = (fs::temp_directory_path() / "fundix-work-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw posixFileError(errno, tmpl);
    root_ = tmpl;
}

URL TemporaryDirectoryContext::directory(const std::optional<URL>& base) {
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) throw posixFileError(ec.value(), root_.string());
    std::string name = base ? base->lastPathComponent() : std::string("work");
    if (name.empty() || name == "/") name = "work";
    std::string tmpl = (root_ / (name + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw posixFileError(errno, tmpl);
    return URL::fileURL(tmpl, true);
}

void TemporaryDirectoryContext::release(const URL& folder) {
    if (!folder.isFileURL()) return;
    const fs::path path = fs::path(folder.path()).lexically_normal();
    // Only a folder the root holds directly: one of the folders `directory` made.
    fs::path own = path.has_filename() ? path : path.parent_path();
    if (own.parent_path() != root_.lexically_normal() || own.filename().empty() || own.filename() == "..") return;
    // Moved aside under a name no other release takes (the folder's own name may be made again
    // before its removal is done); where that cannot be done, removed here.
    static std::atomic<std::uint64_t> released{0};
    const fs::path aside = releasedFolder() / (own.filename().string() + "." + std::to_string(::getpid()) + "." + std::to_string(++released));
    int moved = std::rename(own.c_str(), aside.c_str());
    // The first release makes the folder aside; a folder already gone makes nothing.
    std::error_code making;
    if (moved != 0 && errno == ENOENT && fs::create_directory(releasedFolder(), making)) moved = std::rename(own.c_str(), aside.c_str());
    if (moved == 0) return FolderRemoval::shared().remove(aside);
    std::error_code ec;
    fs::remove_all(own, ec);
}

fs::path TemporaryDirectoryContext::releasedFolder() const {
    fs::path root = root_.lexically_normal();
    if (!root.has_filename()) root = root.parent_path();
    return root.parent_path() / (root.filename().string() + ".released");
}

void TemporaryDirectoryContext::clear() {
    waitUntilReleasedFoldersRemoved(removalBound);
    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removing;
        fs::remove_all(it->path(), removing);
    }
    fs::remove_all(releasedFolder(), ec);
}

WorkFolder::~WorkFolder() {
    if (context_) context_->release(folder_);
}

std::shared_ptr<const WorkFolder> WorkFolder::make(std::shared_ptr<DirectoryContext> context, const std::optional<URL>& base) {
    auto folder = context->directory(base);
    return std::make_shared<const WorkFolder>(std::move(context), std::move(folder));
}

void TemporaryDirectoryContext::removeAll() {
    waitUntilReleasedFoldersRemoved(removalBound);
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::remove_all(releasedFolder(), ec);
}

URL FixedDirectoryContext::directory(const std::optional<URL>&) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) throw posixFileError(ec.value(), folder_.string());
    return URL::fileURL(folder_.string(), true);
}

}  // namespace fundix
