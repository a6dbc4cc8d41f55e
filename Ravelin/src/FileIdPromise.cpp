/*
 * Spreads a file id through a graph of linked promises: resolving one stores the id, runs its
 * callback, then resolves its neighbours in turn. Links run both ways but are weak, so a link
 * keeps no promise alive.
 */
#include "ravelin/FileIdPromise.h"

#include <algorithm>
#include <atomic>

namespace ravelin {
namespace {
// Shared by every merge run of the process, which may run at once on different repositories.
std::atomic<std::int64_t> promiseCounter{0};
}  // namespace

// Two expired references compare equal, and an expired one never equals a live one.
bool operator==(const FileIdPromiseRef& a, const FileIdPromiseRef& b) {
    auto pa = a.ref.lock();
    auto pb = b.ref.lock();
    if (!pa || !pb) return !pa && !pb;
    return pa->idx() == pb->idx();
}

FileIdPromise::FileIdPromise(fundix::FilePath filePath, fundix::SHA revision, Callback callback,
                             std::optional<tessel::FileId> fileId)
    : idx_(promiseCounter.fetch_add(1)), filePath_(std::move(filePath)), revision_(std::move(revision)),
      callback_(std::move(callback)), fileId_(std::move(fileId)) {}

FileIdPromisePtr FileIdPromise::make(fundix::FilePath filePath, fundix::SHA revision, Callback callback) {
    return FileIdPromisePtr(new FileIdPromise(std::move(filePath), std::move(revision), std::move(callback), std::nullopt));
}

FileIdPromisePtr FileIdPromise::make(tessel::FileId fileId, fundix::FilePath filePath, fundix::SHA revision) {
    return FileIdPromisePtr(
        new FileIdPromise(std::move(filePath), std::move(revision), [](FileIdPromise&) {}, std::move(fileId)));
}

void FileIdPromise::resolve(const tessel::FileId& id) {
    if (fileId_ == id) return;
    // Stored before the callback and the links: with A and B linked, A resolves B, B calls back
    // into A, and A returns above because the id already matches.
    fileId_ = id;
    auto keepAlive = shared_from_this();  // the callback may drop the last other reference
    if (callback_) callback_(*this);
    // Copied after the callback, so links it adds are included, while links added during the loop
    // cannot invalidate the iteration.
    auto links = linked_;
    for (const auto& link : links)
        if (auto other = link.ref.lock()) other->resolve(id);
}

bool FileIdPromise::insertLink(const FileIdPromisePtr& other) {
    FileIdPromiseRef ref{other};
    if (std::find(linked_.begin(), linked_.end(), ref) != linked_.end()) return false;
    linked_.push_back(std::move(ref));
    return true;
}

// Passes on no id already held; only a later resolve with a different id reaches the new
// neighbour.
void FileIdPromise::link(const FileIdPromisePtr& other) {
    if (insertLink(other)) other->insertLink(shared_from_this());
}

}  // namespace ravelin
