#pragma once
// The identity of one file while a merge walk has not found it yet. Promises found to denote one file
// are linked both ways; resolving one resolves every promise linked to it and calls each one's
// callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fundix/FilePath.h>
#include <fundix/SHA.h>
#include <tesselmodel/Identifier.h>

namespace ravelin {

class FileIdPromise;
using FileIdPromisePtr = std::shared_ptr<FileIdPromise>;

// A weak reference to a promise: it does not keep the promise alive. Two references to promises that
// are gone are equal; a gone one differs from every live one.
struct FileIdPromiseRef {
    std::weak_ptr<FileIdPromise> ref;
    friend bool operator==(const FileIdPromiseRef& a, const FileIdPromiseRef& b);
};

class FileIdPromise : public std::enable_shared_from_this<FileIdPromise> {
public:
    using Callback = std::function<void(FileIdPromise&)>;

    // Unresolved.
    static FileIdPromisePtr make(fundix::FilePath filePath, fundix::SHA revision, Callback callback);
    // Resolved from the start, with a callback that does nothing.
    static FileIdPromisePtr make(tessel::FileId fileId, fundix::FilePath filePath, fundix::SHA revision);

    FileIdPromise(const FileIdPromise&) = delete;
    FileIdPromise& operator=(const FileIdPromise&) = delete;

    // Drawn from one process-wide counter: the promise's identity for equality and ordering.
    std::int64_t idx() const { return idx_; }
    const fundix::FilePath& filePath() const { return filePath_; }
    const fundix::SHA& revision() const { return revision_; }
    const std::optional<tessel::FileId>& fileId() const { return fileId_; }
    bool isResolved() const { return fileId_.has_value(); }
    const std::vector<FileIdPromiseRef>& linked() const { return linked_; }

    // Gives this promise and, recursively, every linked one the identity; a promise that already
    // holds it stops the propagation. Links to promises that are gone are skipped.
    void resolve(const tessel::FileId& id);
    // Links both ways; linking twice changes nothing.
    void link(const FileIdPromisePtr& other);

private:
    FileIdPromise(fundix::FilePath filePath, fundix::SHA revision, Callback callback,
                  std::optional<tessel::FileId> fileId);
    bool insertLink(const FileIdPromisePtr& other);

    std::int64_t idx_;
    fundix::FilePath filePath_;
    fundix::SHA revision_;
    Callback callback_;
    std::optional<tessel::FileId> fileId_;
    std::vector<FileIdPromiseRef> linked_;
};

// Orders promises by their number, for deterministic maps and sets keyed by promise.
struct FileIdPromiseLess {
    bool operator()(const FileIdPromisePtr& a, const FileIdPromisePtr& b) const { return a->idx() < b->idx(); }
};

}  // namespace ravelin
