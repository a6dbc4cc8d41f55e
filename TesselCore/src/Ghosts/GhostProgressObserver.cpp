/*
 * Copies download progress into extended attributes of the ghost files. The observer of the
 * running downloads hands each new fraction to the shared `Writes`, which keeps one slot per file
 * and has at most one write per file queued or running. A write takes the latest fraction when it
 * starts, resolves the ghost's bookmark to a URL and sets the attribute there. Reports that arrive
 * during a write lead to one further write. The slot map is guarded by a mutex, and an empty map
 * means idle, which is what `waitUntilIdle` waits for.
 */
#include "tesselcore/Ghosts/GhostProgressObserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include <fundix/BlockResultOperation.h>
#include <fundix/ContainedPath.h>
#include <fundix/FileError.h>
#include <store/DictionaryStore.h>
#include <store/KeyPath.h>

#include "tesselcore/Ghosts/GhostFile.h"

namespace tesselcore {

using fundix::URL;
using tessel::FileId;

// Gives the shortest text that reads back as the same double, with a fraction part or an exponent:
// 0.5 gives "0.5", 1 gives "1.0", 0.00005 gives "5e-05" and 1e16 gives "1e+16".
std::string progressFractionText(double fraction) {
    // NaN has to leave early: it fails both range comparisons below, would be formatted as fixed
    // and would end up with ".0" appended.
    if (std::isnan(fraction)) return "nan";
    if (std::isinf(fraction)) return fraction < 0 ? "-inf" : "inf";
    char buffer[64];
    double magnitude = std::fabs(fraction);
    // Zero is excluded because it is below 0.0001 but has to come out as "0.0". The bounds also
    // keep fixed text short enough for the buffer, with at most 16 digits before the point.
    bool exponent = magnitude != 0 && (magnitude < 0.0001 || magnitude >= 1e16);
    auto result = std::to_chars(buffer, buffer + sizeof buffer, fraction,
                                exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // `to_chars` writes whole numbers without a point, so 1 arrives here as "1".
    if (!exponent && text.find('.') == std::string::npos) text += ".0";
    return text;
}

namespace {

// Writes the attributes on the regular ghost file at `url`, through one open descriptor.
void writeGhostProgress(const URL& url, double fraction) {
    // The URL comes from a bookmark, which can resolve to something other than a ghost; such an
    // item keeps its attributes untouched.
    if (!isGhostURL(url)) return;
    // `O_NOFOLLOW` refuses a symbolic link as the last path component, and `O_NONBLOCK` keeps the
    // open from hanging on a FIFO. Read access is enough for a descriptor used to change
    // attributes.
    fundix::FileDescriptor fd(::open(url.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return;
    struct stat st {};
    // The type is checked on the open descriptor, so the check and the attribute calls concern the
    // same file even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::string text = progressFractionText(fraction);
    // Linux keeps the extended attributes of ordinary programs in the "user." namespace, so both
    // names need the prefix.
    std::string progress = "user." + std::string(progressFractionAttribute);
    std::string quarantine = "user." + std::string(quarantineAttribute);
    // Failures are silent: the icon only shows less.
    (void)::fsetxattr(fd.get(), progress.c_str(), text.data(), text.size(), 0);
    (void)::fremovexattr(fd.get(), quarantine.c_str());
}

}  // namespace

// The per-file queue of writes: the fraction to write next and whether a write is under way.
struct GhostProgressObserver::Writes : std::enable_shared_from_this<GhostProgressObserver::Writes> {
    // A slot exists from the first report until a write ends with nothing left to write. `running`
    // is never set back to false; erasing the slot does that.
    struct Slot {
        std::optional<double> next;
        bool running = false;
    };
    store::Store<GhostFileModel> ghostStore;
    FileManagerServicePtr fileManager;
    fundix::OperationQueuePtr queue;
    std::mutex mutex;
    // Notified when the last slot is erased, with `mutex` held.
    std::condition_variable idle;
    std::map<FileId, Slot> slots;

    Writes(store::Store<GhostFileModel> ghostStore, FileManagerServicePtr fileManager, fundix::OperationQueuePtr queue)
        : ghostStore(std::move(ghostStore)), fileManager(std::move(fileManager)), queue(std::move(queue)) {}

    // Gives nothing both for a file without a ghost entry and for an entry without a bookmark. It
    // reads the store and does not need `mutex`.
    std::optional<fundix::FileBookmark> bookmarkOf(const FileId& id) const {
        auto entry = ghostStore[&GhostFileModel::ghostFiles][store::entryOf<std::map<FileId, GhostFileModel::GhostState>>(id)].value();
        return entry ? entry->bookmark : std::nullopt;
    }

    void report(const FileId& id, double fraction) {
        // A file without a bookmarked ghost file gets no progress.
        if (!bookmarkOf(id)) return;
        std::lock_guard lock(mutex);
        Slot& slot = slots[id];
        // Overwrites a fraction not yet taken. With reports 0.1 and 0.2 before the write starts,
        // just 0.2 is written; a 0.3 arriving during that write stays here until `always`
        // schedules the next one.
        slot.next = fraction;
        if (slot.running) return;
        slot.running = true;
        schedule(id);
    }

    // Enqueues the next write of the file; the fraction is taken when it starts, so reports that
    // arrived meanwhile are folded into it.
    void schedule(const FileId& id) {
        // Callers hold `mutex`, and the operation locks it again when it starts. The mutex is not
        // recursive, so the queue must not run the operation inside the enqueuing call. The
        // captured `self` keeps the slots alive until the operation is done.
        auto self = shared_from_this();
        // Shared between the start block, which fills it, and the success handler, which writes it
        // out.
        auto fraction = std::make_shared<double>(0);
        auto start = fundix::BlockResultOperation<fundix::FileBookmark>::make("ghostProgress", [self, id, fraction] {
            {
                std::lock_guard lock(self->mutex);
                Slot& slot = self->slots[id];
                *fraction = slot.next.value_or(0);
                // Emptied so that a value found here when the write ends can only be a later
                // report.
                slot.next.reset();
            }
            // Looked up again, outside the lock, because the ghost may have lost its bookmark
            // since the report. The throw then skips the write.
            auto bookmark = self->bookmarkOf(id);
            if (!bookmark) throw fundix::FileError::bookmarkNotResolved(std::nullopt);
            return *bookmark;
        });
        auto fileManager = this->fileManager;
        start->then([fileManager](const fundix::FileBookmark& bookmark) { return fileManager->resolvedURL(bookmark); }, "then<URL>", 0.5)
            ->success([fileManager, fraction](const URL& url) {
                // The ghost may be gone by now, for instance replaced by the downloaded file.
                if (fileManager->itemExists(url) == FileItemKind::none) return;
                writeGhostProgress(url, *fraction);
            })
            ->always([self, id] {
                std::lock_guard lock(self->mutex);
                auto it = self->slots.find(id);
                if (it == self->slots.end()) return;
                // Runs after a failed write too, so a failure does not leave the slot occupied.
                // The slot stays in the map while another write is scheduled, which keeps
                // `waitUntilIdle` waiting and `report` from scheduling a second one.
                if (it->second.next) {
                    self->schedule(id);
                    return;
                }
                self->slots.erase(it);
                if (self->slots.empty()) self->idle.notify_all();
            })
            ->on(queue);
    }
};

// `writes_` is built from the members, since the parameters have been moved from by then. The
// three members it reads must therefore be declared before it.
GhostProgressObserver::GhostProgressObserver(store::Store<GetFileModel> getFileStore, store::Store<GhostFileModel> ghostStore,
                                             FileManagerServicePtr fileManager, fundix::OperationQueuePtr queue)
    : getFileStore(std::move(getFileStore)),
      ghostStore(std::move(ghostStore)),
      fileManager(std::move(fileManager)),
      queue(std::move(queue)),
      writes_(std::make_shared<Writes>(this->ghostStore, this->fileManager, this->queue)) {
    // The callback holds `Writes` weakly, so the observer does not extend its life; a change
    // arriving after its end is dropped.
    std::weak_ptr<Writes> weak = writes_;
    observer_ = this->getFileStore[&GetFileModel::running].anyValue().observe(
        store::KeyPath<GetFileModel::DownloadState, GetFileModel::Progress>(&GetFileModel::DownloadState::progress),
        store::StoreObservingOptions::initial | store::StoreObservingOptions::newValue | store::StoreObservingOptions::oldValue,
        store::StoreObservingDispatchMethod::sync(), [weak](store::Observing&, const auto& change) {
            for (const auto& [id, entryStore] : change.added) {
                auto state = entryStore.value();
                if (!state) continue;
                auto writes = weak.lock();
                if (!writes) continue;
                // A download whose fraction is not known yet is reported as 0.
                writes->report(id, state->progress.fraction.value_or(0));
            }
            for (const auto& [id, c] : change.modified) {
                if (!c.newValue) continue;
                // An unchanged progress value causes no write.
                if (c.oldValue && *c.oldValue == *c.newValue) continue;
                auto writes = weak.lock();
                if (!writes) continue;
                writes->report(id, c.newValue->fraction.value_or(0));
            }
        });
}

// Operations already queued own `Writes` through their captures, so they can still finish after
// this object is gone.
GhostProgressObserver::~GhostProgressObserver() = default;

// Returns true as soon as no file has a pending or running write, at once if there is none, and
// false if the timeout passes first.
bool GhostProgressObserver::waitUntilIdle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(writes_->mutex);
    return writes_->idle.wait_for(lock, timeout, [&] { return writes_->slots.empty(); });
}

}  // namespace tesselcore
