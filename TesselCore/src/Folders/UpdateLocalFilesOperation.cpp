#include "tesselcore/Folders/UpdateLocalFilesOperation.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fundix/BlockResultOperation.h>
#include <fundix/BookmarkSearch.h>
#include <fundix/Dependency.h>
#include <fundix/GroupOperation.h>
#include <fundix/Log.h>
#include <fundix/Text.h>
#include <tesselmodel/File.h>

namespace tesselcore {

using fundix::FileBookmark;
using fundix::FilePath;
using fundix::LocalFilePtr;
using fundix::ModificationDate;
using fundix::URL;
using tessel::FileId;
using PathSet = std::set<FilePath>;

namespace scan_detail {

using FileIndex = std::map<std::pair<std::int64_t, std::int64_t>, std::string>;

// An unreadable modification time: the first instant of year 1, which no real file carries.
const ModificationDate unreadableTime(-62135596800, 0);

std::string realPathOf(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return {};
    return buffer;
}

// Every regular file below a folder by (device, inode), never through a link nor into a hidden folder:
// what one scan learns of the folder once, so that the documents it looks for share one walk. The
// folder itself is followed when it is a link only with `followRoot`. A file is keyed by the inode
// number its folder entry gives, on its folder's device, without a status read per file: the same as
// its own status gives except for a file mounted over another, so what is found is checked. On an
// overlay a file may report the device of the layer that holds it rather than its folder's, so
// there each file's own status is read.
void addFileIndex(FileIndex& out, const std::string& root, bool followRoot) {
    std::vector<std::string> todo{root};
    while (!todo.empty()) {
        std::string folder = std::move(todo.back());
        todo.pop_back();
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder == root && followRoot ? 0 : O_NOFOLLOW));
        if (fd < 0) continue;
        struct stat folderStatus{};
        struct statfs folderSystem{};
        DIR* dir = ::fstat(fd, &folderStatus) == 0 && ::fstatfs(fd, &folderSystem) == 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            ::close(fd);
            continue;
        }
        bool entriesGiveTheDevice = folderSystem.f_type != OVERLAYFS_SUPER_MAGIC;
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::string path = folder + "/" + entry->d_name;
            if (entry->d_type == DT_DIR) {
                todo.push_back(std::move(path));
                continue;
            }
            if (entry->d_type == DT_REG && entriesGiveTheDevice) {
                out.emplace(std::make_pair(static_cast<std::int64_t>(folderStatus.st_dev), static_cast<std::int64_t>(entry->d_ino)),
                            std::move(path));
                continue;
            }
            if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_REG) continue;
            struct stat st{};
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                todo.push_back(std::move(path));
            } else if (S_ISREG(st.st_mode)) {
                out.emplace(std::make_pair(static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino)),
                            std::move(path));
            }
        }
        ::closedir(dir);
    }
}

FileIndex fileIndex(const std::string& root) {
    FileIndex out;
    addFileIndex(out, root, true);
    return out;
}

// The items that reports of changes name, by (device, inode): a file as itself, a folder with every
// file below it (as `fileIndex` walks it); links, hidden items and what lies outside `root` are left
// out. A document that moved is reported at both of its places, so its new place is among them.
FileIndex reportedFileIndex(const URL& root, const std::vector<std::string>& relativePaths) {
    FileIndex out;
    for (const auto& relative : relativePaths) {
        bool hidden = false;
        for (const auto& part : std::filesystem::path(relative)) hidden = hidden || part.native().starts_with('.');
        if (hidden) continue;
        const std::string path = (std::filesystem::path(root.path()) / relative).string();
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode))
            out.emplace(std::make_pair(static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino)), path);
        else if (S_ISDIR(st.st_mode))
            addFileIndex(out, path, false);
    }
    return out;
}

}  // namespace scan_detail

using namespace scan_detail;

std::shared_ptr<UpdateLocalFilesOperation> UpdateLocalFilesOperation::make(URL root, tessel::BranchId branchId,
                                                                           FilesState currentState,
                                                                           FileManagerServicePtr fileManager,
                                                                           std::set<URL> urls) {
    return make(std::move(root), std::move(branchId), std::make_shared<const FilesState>(std::move(currentState)), std::move(fileManager),
                std::move(urls));
}

std::shared_ptr<UpdateLocalFilesOperation> UpdateLocalFilesOperation::make(URL root, tessel::BranchId branchId,
                                                                           std::shared_ptr<const FilesState> currentState,
                                                                           FileManagerServicePtr fileManager,
                                                                           std::set<URL> urls) {
    auto op = std::make_shared<UpdateLocalFilesOperation>(std::move(root), std::move(branchId), std::move(currentState),
                                                          std::move(fileManager), std::move(urls));
    op->attachPreparation();
    return op;
}

UpdateLocalFilesOperation::UpdateLocalFilesOperation(URL root, tessel::BranchId branchId, FilesState currentState,
                                                     FileManagerServicePtr fileManager, std::set<URL> urls)
    : UpdateLocalFilesOperation(std::move(root), std::move(branchId), std::make_shared<const FilesState>(std::move(currentState)),
                                std::move(fileManager), std::move(urls)) {}

UpdateLocalFilesOperation::UpdateLocalFilesOperation(URL root, tessel::BranchId branchId, std::shared_ptr<const FilesState> currentState,
                                                     FileManagerServicePtr fileManager, std::set<URL> urls)
    : root(std::move(root)),
      branchId(std::move(branchId)),
      fileManager(std::move(fileManager)),
      sharedState(currentState ? std::move(currentState) : std::make_shared<const FilesState>()),
      currentState(*sharedState),
      urls(std::move(urls)) {
    descr = "UpdateLocalFilesOperation";
}

std::optional<FilePath> UpdateLocalFilesOperation::candidatePath(const URL& url) const {
    if (!url.isFileURL()) return std::nullopt;
    for (const auto& component : url.pathComponents())
        if (component == "..") return std::nullopt;
    auto rel = url.relativePath(root);
    if (!rel || rel->empty()) return std::nullopt;
    return FilePath(*rel);
}

const UpdateLocalFilesOperation::Tracked* UpdateLocalFilesOperation::FilesState::tracked(const FilePath& path) const {
    auto found = std::lower_bound(local.begin(), local.end(), path, [](const Tracked& t, const FilePath& p) { return t.path() < p; });
    return found != local.end() && found->path() == path ? &*found : nullptr;
}

void UpdateLocalFilesOperation::inPathOrder(std::vector<Tracked>& records) {
    const bool ascii = std::all_of(records.begin(), records.end(), [](const Tracked& t) { return fundix::isASCII(t.path().text()); });
    // Texts of plain ASCII (nearly all) order as their bytes do.
    if (ascii)
        std::stable_sort(records.begin(), records.end(), [](const Tracked& a, const Tracked& b) { return a.path().text() < b.path().text(); });
    else
        std::stable_sort(records.begin(), records.end(), [](const Tracked& a, const Tracked& b) { return a.path() < b.path(); });
}

std::vector<FilePath> UpdateLocalFilesOperation::wholeFolderCandidates(const std::vector<Tracked>& tracked,
                                                                       const std::vector<FilePath>& listed) {
    std::vector<const FilePath*> sorted;
    sorted.reserve(listed.size());
    bool ascii = true;
    for (const FilePath& p : listed) {
        if (p.isEmpty()) continue;
        sorted.push_back(&p);
        ascii = ascii && fundix::isASCII(p.text());
    }
    // Texts of plain ASCII (nearly all) order as their bytes do, without a look at both texts' letters
    // at every comparison.
    if (ascii)
        std::stable_sort(sorted.begin(), sorted.end(), [](const FilePath* a, const FilePath* b) { return a->text() < b->text(); });
    else
        std::stable_sort(sorted.begin(), sorted.end(), [](const FilePath* a, const FilePath* b) { return *a < *b; });
    std::vector<FilePath> out;
    out.reserve(std::max(tracked.size(), sorted.size()));
    auto next = sorted.begin();
    // The listed paths before `bound` (all when none), each once, the first of equal ones.
    auto takeListedBefore = [&](const FilePath* bound) {
        for (; next != sorted.end() && (!bound || **next < *bound); ++next)
            if (out.empty() || !(out.back() == **next)) out.push_back(**next);
    };
    for (const Tracked& record : tracked) {
        const FilePath& path = record.path();
        takeListedBefore(&path);
        while (next != sorted.end() && **next == path) ++next;
        out.push_back(path);
    }
    takeListedBefore(nullptr);
    return out;
}

std::vector<const LocalFilePtr*> UpdateLocalFilesOperation::trackedRecords(const std::vector<FilePath>* candidates) const {
    std::vector<const LocalFilePtr*> out;
    out.reserve(candidates ? std::min(candidates->size(), currentState.local.size()) : currentState.local.size());
    if (!candidates) {
        for (const Tracked& record : currentState.local) out.push_back(record.pointer);
        return out;
    }
    auto path = candidates->begin();
    for (const Tracked& record : currentState.local) {
        while (path != candidates->end() && *path < record.path()) ++path;
        if (path == candidates->end()) break;
        if (record.path() < *path) continue;  // not a candidate of this scan
        out.push_back(record.pointer);
    }
    return out;
}

void UpdateLocalFilesOperation::attachPreparation() {
    auto self = std::static_pointer_cast<UpdateLocalFilesOperation>(shared_from_this());
    std::weak_ptr<UpdateLocalFilesOperation> weak = self;
    if (urls.empty() || urls.size() > maxChangedURLs) {
        // Every tracked path is a candidate of a scan of the whole folder, so the service is asked
        // about their records while the folder is listed.
        auto check = fundix::BlockResultOperation<std::vector<bool>>::make("UpdateLocalFilesOperation.unchanged", [weak] {
            auto op = weak.lock();
            if (!op) throw fundix::RunError::cancelled();
            auto records = op->trackedRecords(nullptr);
            auto same = op->fileManager->unchangedDocuments(op->root, records);
            // Handed to the body with the answer (the dependency runs before it): built once.
            op->askedRecords_ = std::move(records);
            return same;
        });
        keepPreparation(check);
        fundix::injectDependency(self, check, &UpdateLocalFilesOperation::unchangedRecords);
        // The whole folder: its documents, as relative paths (a folder holds no document of its own,
        // and a URL per document would only be taken apart again).
        auto listing = fileManager->listDocumentPaths(root);
        keepPreparation(listing);
        // Merged with the tracked paths as soon as the listing is there, beside the question above.
        auto candidates = listing->thenConvert([weak](const std::vector<FilePath>& listed) {
            auto op = weak.lock();
            if (!op) throw fundix::RunError::cancelled();
            return std::make_shared<const std::vector<FilePath>>(wholeFolderCandidates(op->currentState.local, listed));
        });
        keepPreparation(candidates);
        fundix::injectDependency(self, candidates, &UpdateLocalFilesOperation::paths);
        return;
    }
    using Prepared = std::pair<PathSet, std::vector<fundix::ResultOperationPtr<std::vector<URL>>>>;
    auto prepare = fundix::BlockResultOperation<Prepared>::make("UpdateLocalFilesOperation.prepare", [weak] {
        auto op = weak.lock();
        if (!op) throw fundix::RunError::cancelled();
        Prepared out;
        for (const URL& url : op->urls) {
            auto p = op->candidatePath(url);
            switch (op->fileManager->itemExists(url)) {
                case FileItemKind::none:
                    if (!p) break;
                    out.first.insert(*p);
                    // A deleted folder: every tracked document below it is looked at.
                    for (const Tracked& record : op->currentState.local)
                        if (record.path().isRelative(*p)) out.first.insert(record.path());
                    break;
                case FileItemKind::file:
                    if (p) out.first.insert(*p);
                    break;
                default:
                    // Only folders inside the project are listed.
                    if (p) {
                        out.second.push_back(op->fileManager->listFiles(url, true, false));
                        op->keepPreparation(out.second.back());
                    }
                    break;
            }
        }
        return out;
    });
    keepPreparation(prepare);
    auto chained = prepare->chain(
        [weak](const Prepared& prepared) -> fundix::ResultOperationPtr<PathSet> {
            if (prepared.second.empty()) return fundix::ResultOperation<PathSet>::value(prepared.first);
            std::vector<fundix::OperationPtr> children(prepared.second.begin(), prepared.second.end());
            auto group = fundix::GroupVoidOperation::make(children, nullptr, "group", -1);
            auto listings = prepared.second;
            PathSet start = prepared.first;
            return group->thenConvert([weak, listings, start]() {
                auto op = weak.lock();
                if (!op) throw fundix::RunError::cancelled();
                PathSet out = start;
                for (const auto& listing : listings) {
                    for (const URL& u : listing->getResult())
                        if (auto p = op->candidatePath(u)) out.insert(*p);
                }
                return out;
            });
        },
        "chain<Set<FilePath>>", 0.5);
    keepPreparation(chained);
    fundix::transformDependency(self, chained, &UpdateLocalFilesOperation::paths,
                                [](const PathSet& set) { return std::make_shared<const std::vector<FilePath>>(set.begin(), set.end()); });
}

void UpdateLocalFilesOperation::keepPreparation(const fundix::OperationPtr& operation) {
    bool cancelledAlready;
    {
        std::lock_guard lock(preparationMutex_);
        preparation_.push_back(operation);
        cancelledAlready = isCancelled();
    }
    if (cancelledAlready) operation->cancel();
}

void UpdateLocalFilesOperation::cancel() {
    fundix::ResultOperation<UpdateLocalFilesResult>::cancel();
    std::vector<std::weak_ptr<fundix::ResultOperationBase>> preparation;
    {
        std::lock_guard lock(preparationMutex_);
        preparation.swap(preparation_);
    }
    for (const auto& weak : preparation)
        if (auto operation = weak.lock()) operation->cancel();
}

UpdateLocalFilesResult UpdateLocalFilesOperation::executeSync() {
    if (!paths) throw fundix::RunError::requirementNotSet("paths", __FILE__, __LINE__);
    auto checkCancelled = [this] {
        if (isCancelled()) throw fundix::RunError::cancelled();
    };
    FileManagerService& fm = *fileManager;
    const std::string realRoot = realPathOf(root.path());
    // Whether the item at a URL lies in the project folder on the disk, not only in its text: a
    // link on the way may lead out of it.
    auto onDiskInside = [&](const URL& url) {
        if (!candidatePath(url)) return false;
        std::string real = realPathOf(url.parent().path());
        if (real.empty() || realRoot.empty()) return false;
        return real == realRoot || real.starts_with(realRoot == "/" ? realRoot : realRoot + "/");
    };
    auto urlOf = [&](const FilePath& p) -> std::optional<URL> {
        try {
            return URL::inFolder(root, p.text());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto logError = [this](const fundix::Error& e) { fundix::log(e, descr); };
    // A bookmark of a document in the folder: a regular file there, reached through no link.
    auto freshBookmark = [&](const URL& url) -> std::optional<FileBookmark> {
        if (!onDiskInside(url) || !fm.fileIsPresent(url)) return std::nullopt;
        try {
            return FileBookmark::make(url, logError);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto sizeAt = [&](const URL& url) -> std::optional<std::int64_t> {
        try {
            return fm.fileSize(url);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto timeAt = [&](const URL& url) -> std::optional<ModificationDate> {
        try {
            return fm.modificationDate(url);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };

    // The pointer of the document at a path of the folder, with a fresh bookmark; none when a part of
    // it cannot be read.
    auto freshPointer = [&](const FilePath& k) -> std::optional<LocalFilePtr> {
        auto u = urlOf(k);
        if (!u) return std::nullopt;
        auto size = sizeAt(*u);
        auto time = timeAt(*u);
        auto bookmark = freshBookmark(*u);
        if (!size || !time || !bookmark) return std::nullopt;
        return LocalFilePtr{k, *size, *time, *bookmark};
    };

    // Where a bookmarked document is now. Found at its recorded place, the bookmark decides; else the
    // items the reports name are looked at first (a move inside the folder is reported at both its
    // places, so a reported move costs a few reads), then one index of the whole folder, walked once
    // per scan on its first need: a document moved to a place the reports do not name is followed
    // there, not taken for gone. A document the folder does not hold lies outside it or nowhere:
    // `searchOutside` says whether that difference matters to the caller (a file stands at the
    // record's path; then the bookmark's own bounded search decides), else none is given. In a scan
    // of reported changes a file standing at the record's path that the reported items do not show
    // moved is the document (an editor's save: a new file renamed over it), without the walk and the
    // search, which made such a scan cost five times as much.
    // The bookmark searches of one scan share their walks: when every document was saved anew, each
    // search looks at the same folders around the project.
    const bool reportedChanges = !urls.empty() && urls.size() <= maxChangedURLs;
    std::optional<FileIndex> reportedIndex;
    std::optional<FileIndex> folderIndex;
    fundix::BookmarkSearch search;
    auto lookUp = [](const FileIndex& index, const FileBookmark& bookmark) -> std::optional<FileBookmark::Resolved> {
        auto found = index.find({bookmark.volumeID, bookmark.fileID});
        if (found == index.end()) return std::nullopt;
        URL url = URL::fileURL(found->second);
        try {
            auto now = FileBookmark::make(url, {});
            // A reused inode number is another file.
            if (now.fileID == bookmark.fileID && now.volumeID == bookmark.volumeID &&
                (!bookmark.documentId || !now.documentId || *now.documentId == *bookmark.documentId))
                return FileBookmark::Resolved{url, true};
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    auto locate = [&](const FileBookmark& bookmark, bool searchOutside) -> std::optional<FileBookmark::Resolved> {
        struct stat st{};
        bool atRecordedPlace = bookmark.originalPath && ::stat(bookmark.originalPath->c_str(), &st) == 0 &&
                               static_cast<std::int64_t>(st.st_ino) == bookmark.fileID &&
                               static_cast<std::int64_t>(st.st_dev) == bookmark.volumeID;
        if (!atRecordedPlace) {
            if (reportedChanges) {
                if (!reportedIndex) {
                    std::vector<std::string> reported;
                    for (const URL& url : urls)
                        if (auto p = candidatePath(url)) reported.push_back(p->text());
                    reportedIndex = reportedFileIndex(root, reported);
                }
                if (auto found = lookUp(*reportedIndex, bookmark)) return found;
                if (searchOutside) return std::nullopt;
            }
            if (!folderIndex) folderIndex = fileIndex(root.path());
            if (auto found = lookUp(*folderIndex, bookmark)) return found;
            if (!searchOutside) return std::nullopt;
        }
        try {
            return search.resolve(bookmark);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };

    // The records whose document is where and as the record left it, asked of the service at once:
    // in a rescan nearly every document is unchanged, and the examination below would find just
    // that for each of them.
    // The records come in path order, a subsequence of the candidates: pass 1 walks them alongside.
    std::vector<const LocalFilePtr*> candidateRecords;
    std::vector<bool> candidatesSame;
    if (!unchangedRecords) {
        candidateRecords = trackedRecords(&*paths);
        candidatesSame = fm.unchangedDocuments(root, candidateRecords);
    }
    const std::vector<const LocalFilePtr*>& records = unchangedRecords ? askedRecords_ : candidateRecords;
    const std::vector<bool>& same = unchangedRecords ? *unchangedRecords : candidatesSame;
    checkCancelled();
    std::size_t nextRecord = 0;

    UpdateLocalFilesResult result;
    PathSet untracked;
    std::map<FilePath, FileId> placed;

    // Pass 1: the candidates, and the paths where their documents are found, all in path order.
    auto nextCandidate = paths->begin();
    PathSet found;    // the places found that are no candidates, each taken in once
    PathSet waiting;  // those of them not visited yet
    while (nextCandidate != paths->end() || !waiting.empty()) {
        checkCancelled();
        FilePath p;
        if (!waiting.empty() && (nextCandidate == paths->end() || *waiting.begin() < *nextCandidate)) {
            p = std::move(waiting.extract(waiting.begin()).value());
        } else {
            p = *nextCandidate++;
            // A record vouched for, at its own path, needs no examination.
            while (nextRecord < records.size() && records[nextRecord]->path < p) ++nextRecord;
            if (nextRecord < records.size() && records[nextRecord]->path == p && nextRecord < same.size() && same[nextRecord] &&
                !placed.count(p))
                continue;
        }
        const Tracked* tracked = currentState.tracked(p);
        if (!tracked) {
            if (!placed.count(p)) untracked.insert(p);
            continue;
        }
        const LocalFilePtr* ptr = tracked->pointer;
        const FileId& id = *tracked->id;
        auto u = urlOf(p);
        // Nothing at the path (a deleted document): none of its parts can be read there, and no
        // document there can be taken, so the path is looked at once instead of part by part.
        const bool absent = u && fm.itemExists(*u) == FileItemKind::none;
        bool sameAtU = false;
        if (u && !absent) {
            auto size = sizeAt(*u);
            ModificationDate time = timeAt(*u).value_or(unreadableTime);
            std::optional<FileBookmark> bookmark;
            try {
                bookmark = FileBookmark::make(*u, logError);
            } catch (const std::exception&) {
            }
            sameAtU = size && *size == ptr->size && time == ptr->modified && bookmark && *bookmark == ptr->bookmark;
        }
        if (sameAtU && !placed.count(p) && p == ptr->path) continue;

        auto removeRecord = [&] { result.removed[id] = ptr->bookmark; };
        // Where the document is now: its bookmark, else a document at the place the bookmark or the
        // path names.
        std::optional<URL> location;
        FileBookmark bookmark = ptr->bookmark;
        std::optional<URL> toCheck = u;
        // Whether the document left for a place outside the folder matters only when a file is at
        // its path: that file is taken only when the document is nowhere.
        if (auto resolved = locate(ptr->bookmark, u && !absent && fm.fileIsPresent(*u))) {
            if (resolved->isStale) {
                toCheck = resolved->url;
            } else {
                location = resolved->url;
                toCheck.reset();
            }
        }
        if (!location && toCheck && !(absent && toCheck == u)) {
            if (auto fresh = freshBookmark(*toCheck)) {
                location = toCheck;
                bookmark = *fresh;
            }
        }
        if (!location || !onDiskInside(*location)) {
            removeRecord();
            continue;
        }
        FilePath q = *candidatePath(*location);
        if (q != p && !std::binary_search(paths->begin(), paths->end(), q) && found.insert(q).second) waiting.insert(q);
        auto size = sizeAt(*location);
        auto time = timeAt(*location);
        if (!size || !time) {
            removeRecord();
            continue;
        }
        if (auto other = placed.find(q); other != placed.end() && other->second != id) {
            bool unchangedHere = *size == ptr->size && *time == ptr->modified;
            if (unchangedHere == sameAtU) {
                removeRecord();
                continue;
            }
            result.modified.erase(other->second);
            result.removed[other->second] = std::nullopt;
        }
        placed[q] = id;
        untracked.erase(q);
        result.modified[id] = LocalFilePtr{q, *size, *time, bookmark};
        // The record left its path; a document saved there meanwhile is a new one (unless another
        // record's document is found there).
        if (q != p && !placed.count(p) && u && fm.fileIsPresent(*u)) untracked.insert(p);
    }

    // Pass 2: documents recorded as gone that are back.
    for (const auto& [id, stored] : currentState.removed) {
        if (untracked.empty()) break;
        checkCancelled();
        auto found = locate(stored, false);
        if (!found) continue;
        FileBookmark::Resolved resolved = *found;
        if (!onDiskInside(resolved.url)) continue;
        FilePath q = *candidatePath(resolved.url);
        untracked.erase(q);
        auto size = sizeAt(resolved.url);
        auto time = timeAt(resolved.url);
        if (!size || !time) continue;
        FileBookmark bookmark = stored;
        if (resolved.isStale) {
            auto fresh = freshBookmark(resolved.url);
            if (!fresh) continue;
            bookmark = *fresh;
        }
        result.modified[id] = LocalFilePtr{q, *size, *time, bookmark};
    }

    // Documents recorded as gone whose path holds a document again that no record took: one written
    // anew there (removed, then created, as some editors save) has another inode, which its bookmark
    // no longer finds, and is still the record's, never a second record of that path.
    for (const auto& [k, id] : currentState.gone) {
        if (untracked.empty()) break;
        checkCancelled();
        if (result.modified.count(id) || !untracked.count(k)) continue;
        auto pointer = freshPointer(k);
        if (!pointer) continue;
        untracked.erase(k);
        result.modified[id] = std::move(*pointer);
    }

    // Pass 3: repository files whose path holds a document.
    const bool anyLocallyAdded =
        std::any_of(currentState.local.begin(), currentState.local.end(), [](const Tracked& t) { return t.locallyAdded; });
    if (!untracked.empty() || anyLocallyAdded) {
        for (const auto& [k, r] : currentState.remote) {
            checkCancelled();
            bool localDropped = false;
            const Tracked* y = currentState.tracked(k);
            if (y && y->locallyAdded) {
                result.removed[*y->id] = std::nullopt;
                localDropped = true;
            }
            // The document of a dropped local record goes to the repository's record in this run:
            // its path was tracked, so it is not untracked, and would otherwise stay without a record.
            // The pointer names the document as the disk spells it, which may be the repository's
            // path in another Unicode form (one path to the records, two names to the disk).
            std::optional<FilePath> onDisk;
            if (localDropped) onDisk = y->path();
            if (auto at = untracked.find(k); at != untracked.end()) {
                if (!onDisk) onDisk = *at;
                untracked.erase(at);
            }
            if (!onDisk) continue;
            if (auto pointer = freshPointer(*onDisk)) result.modified[r] = std::move(*pointer);
        }
    }

    // Pass 4: new documents.
    for (const FilePath& k : untracked) {
        checkCancelled();
        auto u = urlOf(k);
        if (!u || u->hasAtomicSaveArtifactSuffix()) continue;
        auto pointer = freshPointer(k);
        if (!pointer) continue;
        tessel::NewFile record;
        record.branchId = branchId;
        record.local = fundix::LocalFileRef::pointer(std::move(*pointer));
        result.added.push_back(tessel::makeFile(std::move(record)));
    }

    std::erase_if(result.modified, [](const auto& entry) {
        return URL::fileURL("/" + entry.second.path.text()).hasAtomicSaveArtifactSuffix();
    });
    return result;
}

}  // namespace tesselcore
