#pragma once
// The generations of inodes the file-manager service has read, so that a rescan of a folder whose
// documents did not change costs one status call per document instead of a status call, an open, an
// ioctl and a close.
//
// An entry ties (device, inode) to the inode's status-change time (ctime) and its generation, and
// answers only while the inode's ctime is the one it was read with. Every change of a generation
// (a new inode under a reused number, or one set through the file system) comes with a new ctime,
// which the kernel takes from the clock. An entry is therefore made only of an inode whose ctime was
// at least `minimumAge` old when the question began: an inode that takes the number later is made
// after that, so its ctime is later than the entry's, never within the same clock tick. (A system
// clock set back by more than that, or a disk rolled back to an older state, could still meet an
// entry's ctime; the entries live only as long as the service.)
//
// Entries are kept per folder asked about. A question about many documents (a scan of the whole
// folder asks about every record) leaves the folder with the entries of the inodes it met, so those
// of deleted or untracked documents go; a question about a few (a scan of reported items) only adds
// the generations it read. Passes over one folder may run at once; each looks up the entries as they
// stood when it began, from any number of threads.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tesselhost {

class GenerationCache {
public:
    struct Key {
        dev_t device = 0;
        ino_t inode = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept { return std::hash<std::uint64_t>()(k.inode * 0x9E3779B97F4A7C15ull ^ k.device); }
    };
    struct Entry {
        std::int64_t ctimeNanoseconds = 0;     // since 1970
        std::optional<std::int64_t> generation;  // none where the file system keeps none
    };
    using Map = std::unordered_map<Key, Entry, KeyHash>;

    // A question about the documents of one folder, asked in `runs` runs that may each run on a thread
    // of its own (each run index on one thread at a time).
    class Pass {
    public:
        // The generation kept for the regular file whose status (not through a link) is `st`, or null.
        const std::optional<std::int64_t>* find(std::size_t run, const struct stat& st);
        // A generation just read of the regular file `opened` (its status as the opened file).
        void read(std::size_t run, const struct stat& opened, std::optional<std::int64_t> generation);

    private:
        friend class GenerationCache;
        struct Met {
            Key key;
            Entry entry;
            bool read;  // read now, not found
        };
        std::string folder_;
        std::size_t asked_ = 0;
        std::int64_t oldestKept_ = 0;  // ctimes after this are too recent to keep
        std::shared_ptr<const Map> known_;
        std::vector<std::vector<Met>> met_;  // per run
    };

    explicit GenerationCache(std::chrono::nanoseconds minimumAge = std::chrono::seconds(1));

    Pass begin(const std::string& folder, std::size_t asked, std::size_t runs) const;
    void end(Pass&& pass);

    // The entries kept for a folder.
    std::size_t size(const std::string& folder) const;

    // A question about more documents than this replaces the folder's entries.
    static constexpr std::size_t fewDocuments = 64;
    // At most this many folders keep entries; the one asked about least recently goes first.
    static constexpr std::size_t maxFolders = 32;

private:
    struct Folder {
        std::shared_ptr<const Map> entries;
        std::size_t replacedWith = 0;  // entries after the last replacement
        std::uint64_t lastUse = 0;
    };

    const std::chrono::nanoseconds minimumAge_;
    mutable std::mutex mutex_;
    std::map<std::string, Folder> folders_;
    std::uint64_t uses_ = 0;
};

}  // namespace tesselhost
