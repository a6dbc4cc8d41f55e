#pragma once
// The state core's way onto the file system beyond reading a file's attributes: watching a project
// folder, listing, resolving bookmarks and pointers, moving, placing, removing, opening and revealing
// documents, writing a processed document over the local one, and asking what is at a path. The host
// implements it and hands one implementation to everything that needs it; every call may come from
// any thread at the same time.
//
// Calls that work on the disk return an operation that has not been started: the caller chains it,
// enqueues it or makes it a dependency. The questions (`temporaryDirectory`, `itemExists`, `fileSize`,
// `modificationDate`, `fileIsPresent`) answer at once on the calling thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <fundix/ArchiveFilter.h>
#include <fundix/FileBookmark.h>
#include <fundix/FilePath.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/ModificationDate.h>
#include <fundix/Observing.h>
#include <fundix/OperationResult.h>
#include <fundix/ReplacementPolicy.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>

namespace tesselcore {

// What exists at a URL.
enum class FileItemKind : std::uint8_t { none = 0, file = 1, folder = 2 };

class FileManagerService {
public:
    using URLOperation = fundix::ResultOperationPtr<fundix::URL>;
    // Progress of a long move, as a fraction in [0, 1].
    using MoveProgressHandler = std::function<void(double fraction)>;
    using ChangeHandler = std::function<void(const std::vector<fundix::URL>& urls)>;
    // The watched folder's new URL when it moved, none when it is gone.
    using ProblemHandler = std::function<void(const std::optional<fundix::URL>& newURL)>;

    virtual ~FileManagerService() = default;

    // Moves an item; never replaces one at the destination (fails with `FileError::fileExists`).
    // Gives the URL where the item now is.
    virtual URLOperation moveItem(const fundix::URL& at, const fundix::URL& to,
                                  MoveProgressHandler progress = nullptr) = 0;
    // Puts a freshly written file in its place; never replaces an item. Gives its final URL.
    virtual URLOperation placeItem(const fundix::URL& at, const fundix::URL& to) = 0;
    // A zip archive of the folder's content that `filter` admits, made in a working folder of the
    // service (never inside `folder`). Gives the archive's URL. By default a zip operation into a fresh
    // `temporaryDirectory`.
    virtual URLOperation archiveFolder(const fundix::URL& folder, const fundix::ArchiveFilter& filter);
    // Writes the entries of the document `from` that `filter` accepts over the local document `to`,
    // only when `ifMatching` allows replacing what stands there now; a refusal fails and leaves the
    // local document as it was, and a local document that is gone counts as refused.
    virtual URLOperation applyDocument(const fundix::URL& from, const fundix::URL& to,
                                       const fundix::ArchiveFilter& filter,
                                       const fundix::ReplacementPolicy& ifMatching) = 0;
    // The documents and folders below `in`. `recursive`: the whole tree rather than one level;
    // `includeHidden`: hidden items too.
    virtual fundix::ResultOperationPtr<std::vector<fundix::URL>> listFiles(const fundix::URL& in, bool recursive,
                                                                           bool includeHidden) = 0;
    // The documents of the whole tree below `in` that `listFiles` gives (hidden items left out), as
    // paths relative to `in`: what a scan of a project folder needs, without a URL per document.
    virtual fundix::ResultOperationPtr<std::vector<fundix::FilePath>> listDocumentPaths(const fundix::URL& in) = 0;
    // Watches the bookmarked folder (and, with `recursive`, everything below it) until the returned
    // token is released; no handler of the watch runs once the release has returned. Throws when the
    // watch cannot be started.
    virtual std::shared_ptr<fundix::Observing> monitorDirectory(const fundix::FileBookmark& at, bool recursive,
                                                                ChangeHandler onChange,
                                                                ProblemHandler onProblem) = 0;
    // The bookmarked item's current URL; fails when it cannot be found.
    virtual URLOperation resolvedURL(const fundix::FileBookmark& of) = 0;
    // The current URL of the local document the pointer names; fails when it cannot be found.
    virtual URLOperation localURL(const fundix::LocalFilePtr& of) = 0;
    // Removes a file (never a folder tree).
    virtual fundix::ResultOperationPtr<fundix::Unit> removeItem(const fundix::URL& at) = 0;
    virtual fundix::ResultOperationPtr<fundix::Unit> openFile(const fundix::URL& at) = 0;
    virtual fundix::ResultOperationPtr<fundix::Unit> revealFile(const fundix::URL& at) = 0;
    // A fresh folder to write into: with a URL, on that item's device (so placing from it is a
    // rename); without one, a scratch folder of the application.
    virtual fundix::URL temporaryDirectory(const std::optional<fundix::URL>& forURL) = 0;
    virtual FileItemKind itemExists(const fundix::URL& at) = 0;
    // Throw when the item cannot be read.
    virtual std::int64_t fileSize(const fundix::URL& of) = 0;
    virtual fundix::ModificationDate modificationDate(const fundix::URL& of) = 0;
    // Whether a document (a regular file, not a ghost file) is at the URL.
    virtual bool fileIsPresent(const fundix::URL& at) = 0;
    // For each pointer, whether its document is where and as the pointer describes it: at its path
    // below `folder`, with its size and modification time, and with a bookmark `FileBookmark::make`
    // would make equal to its own field by field. The question a rescan asks of thousands of mostly
    // unchanged documents, answered at once on the calling thread; by default one document after the
    // other through `fileSize`, `modificationDate` and `FileBookmark::make`.
    virtual std::vector<bool> unchangedDocuments(const fundix::URL& folder, const std::vector<const fundix::LocalFilePtr*>& pointers);
};

using FileManagerServicePtr = std::shared_ptr<FileManagerService>;

}  // namespace tesselcore
