#pragma once
// The file-manager service on Linux: real files, and folder watching on inotify (one descriptor and
// one reader thread per service, a watch on every non-hidden folder of a watched tree).
//
// Only what can be a document is ever reported: regular files named "*.sketch" and folders, never a
// hidden item or anything below one (the repository's ".git"), never through a symbolic link. Ghost
// files are not documents; changes to them go to `Options::onGhostFilesChanged` instead.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include <tesselcore/Folders/FileManagerService.h>

namespace tesselhost {

// Whether a file name is that of a document ("*.sketch", not hidden).
bool isDocumentName(std::string_view name);
// Whether a file name is that of a ghost file ("*.ghostsketch").
bool isGhostFileName(std::string_view name);

// The mode of every document written into a project folder (downloaded, replaced, merged): the mode a
// file the user makes gets, 0666 less the process's umask, as git's checkout writes its files.
// Ghost files get it from the kernel, created with 0666.
mode_t userFileMode();
// Gives the freshly written file `file` (a regular file, never reached through a link at its name)
// that mode, before it is renamed into its place.
void giveUserFileMode(const std::filesystem::path& file);

class LinuxFileManagerService final : public tesselcore::FileManagerService {
public:
    struct Opener {
        std::function<void(const fundix::URL&)> open;
        std::function<void(const fundix::URL&)> reveal;
    };
    struct Options {
        // Events of one watch arriving within this window are reported in one call.
        std::chrono::milliseconds coalescingWindow{50};
        // The application's cache folder; scratch folders without a base live below it. Empty: the
        // user's cache folder ($XDG_CACHE_HOME or ~/.cache) + "/tessel".
        std::filesystem::path cacheFolder;
        // Opens and reveals documents; empty members hand the URL (its folder, to reveal) to xdg-open.
        Opener opener;
        // Ghost files that changed inside a watched folder, coalesced like the documents.
        std::function<void(const std::vector<fundix::URL>&)> onGhostFilesChanged;
        // Test seam: stands in for inotify_add_watch (to force a refused watch).
        std::function<int(int fd, const char* path, std::uint32_t mask)> addWatch;
        // Test seam: runs between the check of an item and the act on it (its removal, its
        // replacement by an applied document), to change the disk meanwhile.
        std::function<void(const fundix::URL&)> beforeActForTesting;
        // Test seam: runs while a scratch folder of sessions is there and this service's session in it
        // is still to be made (with the folder's path), to end another service's session meanwhile.
        std::function<void(const std::filesystem::path&)> beforeScratchSessionForTesting;
        // Test seam: how long before a question about unchanged documents an inode's status must
        // have changed for its generation to be kept (see `unchangedDocuments`).
        std::chrono::nanoseconds generationKeptAfter{std::chrono::seconds(1)};
        // Test seam: told of each generation `unchangedDocuments` reads from the disk (by the
        // document's path relative to the folder asked about).
        std::function<void(const std::string&)> onGenerationReadForTesting;
    };

    explicit LinuxFileManagerService(Options options);
    LinuxFileManagerService();
    ~LinuxFileManagerService() override;
    LinuxFileManagerService(const LinuxFileManagerService&) = delete;
    LinuxFileManagerService& operator=(const LinuxFileManagerService&) = delete;

    URLOperation moveItem(const fundix::URL& at, const fundix::URL& to, MoveProgressHandler progress = nullptr) override;
    URLOperation placeItem(const fundix::URL& at, const fundix::URL& to) override;
    URLOperation applyDocument(const fundix::URL& from, const fundix::URL& to, const fundix::ArchiveFilter& filter,
                               const fundix::ReplacementPolicy& ifMatching) override;
    fundix::ResultOperationPtr<std::vector<fundix::URL>> listFiles(const fundix::URL& in, bool recursive,
                                                                   bool includeHidden) override;
    fundix::ResultOperationPtr<std::vector<fundix::FilePath>> listDocumentPaths(const fundix::URL& in) override;
    std::shared_ptr<fundix::Observing> monitorDirectory(const fundix::FileBookmark& at, bool recursive,
                                                        ChangeHandler onChange, ProblemHandler onProblem) override;
    URLOperation resolvedURL(const fundix::FileBookmark& of) override;
    URLOperation localURL(const fundix::LocalFilePtr& of) override;
    fundix::ResultOperationPtr<fundix::Unit> removeItem(const fundix::URL& at) override;
    fundix::ResultOperationPtr<fundix::Unit> openFile(const fundix::URL& at) override;
    fundix::ResultOperationPtr<fundix::Unit> revealFile(const fundix::URL& at) override;
    fundix::URL temporaryDirectory(const std::optional<fundix::URL>& forURL) override;
    tesselcore::FileItemKind itemExists(const fundix::URL& at) override;
    std::int64_t fileSize(const fundix::URL& of) override;
    fundix::ModificationDate modificationDate(const fundix::URL& of) override;
    bool fileIsPresent(const fundix::URL& at) override;
    // One status call per document, and a generation read where the service has not kept the
    // generation of the document's inode: kept for inodes whose status has not changed since it was
    // read (and had not changed for `Options::generationKeptAfter` before), per folder asked about.
    std::vector<bool> unchangedDocuments(const fundix::URL& folder, const std::vector<const fundix::LocalFilePtr*>& pointers) override;
    // The generations kept for a folder's documents.
    std::size_t keptGenerations(const fundix::URL& folder) const;

    // The listings themselves, on the calling thread.
    std::vector<fundix::URL> listFilesNow(const fundix::URL& in, bool recursive, bool includeHidden) const;
    std::vector<fundix::FilePath> listDocumentPathsNow(const fundix::URL& in) const;

    // Test seam: while paused the reader thread leaves events in the kernel's queue, so that a burst
    // can overflow it.
    void pauseReaderForTesting(bool paused);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tesselhost
