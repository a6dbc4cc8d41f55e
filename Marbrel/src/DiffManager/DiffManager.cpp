/*
 * Turns a file revision into a document that can be read on disk, reads its metadata, and migrates
 * or restores it with command-line tool operations. A local revision is copied into a made folder
 * and a repository revision is fetched through the repo service; the URL that results feeds the
 * metadata reading and the migration. Metadata and migrated copies are looked up in a cache first,
 * where a miss travels as an error that `seize` turns into the real work. Folders are owned
 * through shared pointers captured by the operations, so a caller must hold the returned operation
 * while it uses the file.
 */
#include "marbrel/DiffManager/DiffManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <cli/MigrateOperation.h>
#include <cli/ReadMetaOperation.h>
#include <cli/RestoreOperation.h>
#include <cli/SketchLink.h>
#include <cli/SketchtoolOperations.h>
#include <cli/ToolRetry.h>
#include <fundix/Archive.h>
#include <fundix/Assert.h>
#include <fundix/Atomic.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/FileCopy.h>
#include <fundix/FileError.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/ReplicatingOperation.h>
#include <ravelin/RepoRequestService.h>
#include <tesselmodel/BundleId.h>
#include <tesselmodel/CommitLink.h>
#include <tesselmodel/DiffError.h>

#include "marbrel/DiffManager/DiffManagerError.h"
#include "MadeFolders.h"

namespace marbrel {

namespace fs = std::filesystem;
using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::URL;
using tessel::DiffError;
using tessel::FileInfo;

namespace {

// One `stat` result kept whole, so that the check against the pointer and the times put on the
// copy come from the same moment.
struct FileState {
    std::int64_t size;
    fundix::ModificationDate modified;
    bool isDirectory;
    struct timespec atime;
    struct timespec mtime;
};

// `stat` follows symbolic links, so a link yields the size and times of its target. A failure is
// thrown with its errno, which `getLocal` inspects to recognise a missing document.
FileState readFileState(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw fundix::posixFileError(errno, path);
    return FileState{static_cast<std::int64_t>(st.st_size), fundix::ModificationDate(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                     S_ISDIR(st.st_mode), st.st_atim, st.st_mtim};
}

// Compares size and modification time without reading the content. A document rewritten at the
// same length still fails to match through its new time.
bool matchesPointer(const FileState& state, const fundix::LocalFilePtr& ptr) {
    return state.size == ptr.size && state.modified == ptr.modified;
}

// Copies the file keeping its modification time to the nanosecond, so that the copy still matches the
// pointer made of the original.
void copyKeepingTimes(const std::string& source, const std::string& destination, const FileState& state) {
    // The copy comes first because writing it sets its modification time to the present; times set
    // earlier would be lost and `getLocal` would then reject the copy as modified. `utimensat`
    // expects the access time before the modification time.
    fundix::copyFile(source, destination);
    const struct timespec times[2] = {state.atime, state.mtime};
    if (::utimensat(AT_FDCWD, destination.c_str(), times, 0) != 0) throw fundix::posixFileError(errno, destination);
}

}  // namespace

// Chooses by the kind of the path and its first four bytes, not by the file name. A directory
// comes back as the same URL, which is how `info` can tell that nothing was unpacked and nothing
// has to be released.
ResultOperationPtr<URL> unpackForReading(const URL& url, const std::shared_ptr<fundix::ArchiverContext>& archiver) {
    struct stat st {};
    if (::stat(url.path().c_str(), &st) != 0) return ResultOperation<URL>::fail(fundix::FileError::fileNotFound(url));
    if (S_ISDIR(st.st_mode)) return ResultOperation<URL>::value(url);
    int fd = ::open(url.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ResultOperation<URL>::fail(fundix::posixFileError(errno, url.path()));
    unsigned char bytes[4] = {0, 0, 0, 0};
    ssize_t got = ::read(fd, bytes, sizeof bytes);
    ::close(fd);
    // The length check makes an empty file, a file of three bytes or a failed read (-1) match no
    // signature, so these end in the unreadable archive error below.
    auto is = [&](const char* text) { return got == 4 && std::memcmp(bytes, text, 4) == 0; };
    // The four bytes of a zip local file header, accepted in either byte order.
    if (is("PK\x03\x04") || is("\x04\x03KP")) return archiver->unpack(url);
    // SQLite databases start with "SQLite format 3"; the first four letters, or their reverse,
    // single out the old document format, which gets an error of its own.
    if (is("SQLi") || is("iLQS")) return ResultOperation<URL>::fail(tessel::FileInfoError(tessel::FileInfoError::oldSketchFormat));
    return ResultOperation<URL>::fail(
        fundix::UnzipError(fundix::UnzipError::Kind::unreadableArchive, url.path(), "", "not a zip archive"));
}

// The caches are built from the member `context`, since the parameter is empty once moved from.
// The member must therefore stay declared before both caches in the class.
DiffManager::DiffManager(std::shared_ptr<DiffManagerContext> context_, Limits limits,
                         std::shared_ptr<const tessel::ApplicationLocator> locator)
    : context(std::move(context_)),
      diffCache(std::make_shared<DiffCache>(context, context, limits.diffCacheCost)),
      infoCache(std::make_shared<FileInfoCache>(context, context, limits.fileInfoCacheCost)),
      locator_(std::move(locator)) {}

// Of the target, just the version enters the name: cache key "abc" and version 136 give
// "abc:v.136".
std::string DiffManager::migratedCopyName(const tessel::ResolvedFileRevision& revision, const FileInfo& target) {
    return revision.cacheKey().rawValue + ":v." + std::to_string(target.version);
}

// The order counts: the pair a, b gives "fastdiff-a-b" and the reverse "fastdiff-b-a", so the two
// directions do not wait for each other.
std::string DiffManager::fastDiffIdentifier(const tessel::ResolvedFileRevision& from,
                                            const tessel::ResolvedFileRevision& to) {
    return "fastdiff-" + from.cacheKey().rawValue + "-" + to.cacheKey().rawValue;
}

std::string DiffManager::diffIdentifier(const tessel::ResolvedFileRevision& base,
                                        const tessel::ResolvedFileRevision& edited) {
    return "diff-" + base.cacheKey().rawValue + "-" + edited.cacheKey().rawValue;
}

std::string DiffManager::conflictsIdentifier(const tessel::ResolvedFileRevision& base,
                                             const tessel::ResolvedFileRevision& local,
                                             const tessel::ResolvedFileRevision& remote) {
    return "conflicts-" + base.cacheKey().rawValue + "-" + local.cacheKey().rawValue + "-" + remote.cacheKey().rawValue;
}

// A revision without a local pointer must carry a remote one, as the remote pointer is
// dereferenced unchecked.
ResultOperationPtr<URL> DiffManager::get(const tessel::ResolvedFileRevision& revision,
                                         const tessel::GitProjectInfo& project) {
    if (const auto* local = revision.localPtr()) return getLocal(*local);
    return getRemote(*revision.remotePtr(), project);
}

// A missing repository manager becomes a failed operation, not an exception, and errors of the
// service pass through `diffError`, so callers meet both in the same form.
ResultOperationPtr<URL> DiffManager::getRemote(const tessel::RepoFilePtr& ptr, const tessel::GitProjectInfo& project) {
    auto manager = context->repositoryManager();
    if (!manager) return ResultOperation<URL>::fail(diffError(MissingContextServiceError("repository manager")));
    auto service = manager->repo(project);
    return service->getFile(ptr.path, tessel::CommitLink::sha(ptr.revision))
        ->seize([](const fundix::Error& e) { return ResultOperation<URL>::fail(diffError(e)); });
}

ResultOperationPtr<URL> DiffManager::getLocal(const fundix::LocalFilePtr& ptr) {
    // Captured by the block below, so the folder belongs to the operation and outlasts the single
    // run of the block.
    auto directories = std::make_shared<MadeFolders>(context);
    return fundix::BlockResultOperation<URL>::make("get", [ptr, directories]() -> URL {
        std::optional<URL> resolved;
        try {
            // Whatever makes the bookmark fail to resolve is reported as a missing document.
            resolved = ptr.bookmark.resolve().url;
        } catch (...) {
            throw DiffError::fileDoesNotExist(tessel::PathOrPtr::ptr(ptr));
        }
        const URL url = *resolved;
        FileState before;
        try {
            before = readFileState(url.path());
        } catch (const fundix::PlatformError& e) {
            // ENOTDIR means that a parent in the path is no longer a directory, so the document is
            // as absent as with ENOENT. Other failures, such as denied access, keep their own
            // error.
            if (e.code() == ENOENT || e.code() == ENOTDIR) throw DiffError::fileDoesNotExist(tessel::PathOrPtr::ptr(ptr));
            throw;
        }
        // A directory is checked but not copied: the reader gets the original path, and later
        // changes to it remain visible.
        if (before.isDirectory) {
            if (!matchesPointer(before, ptr)) throw DiffError::fileModified(ptr.path);
            return url;
        }
        // The pointer is compared with the original before and after the copy, so a document saved
        // while it was copied is reported as modified rather than read half old, half new.
        if (!matchesPointer(before, ptr)) throw DiffError::fileModified(ptr.path);
        URL folder = directories->make(url);
        URL copy = folder.appendingPathComponent(url.lastPathComponent());
        copyKeepingTimes(url.path(), copy.path(), before);
        // The copy is checked too, so one that came out short, or whose time the file system
        // stored differently, is refused as well.
        if (!matchesPointer(readFileState(url.path()), ptr) || !matchesPointer(readFileState(copy.path()), ptr))
            throw DiffError::fileModified(ptr.path);
        return copy;
    });
}

ResultOperationPtr<FileInfo> DiffManager::info(const tessel::ResolvedFileRevision& revision,
                                               const tessel::GitProjectInfo& project) {
    return info(get(revision, project), FileInfoCache::FileInfoCacheKey{revision, project.id});
}

// Looks in memory, then on disk, and chains to `file` when both fail. The key must describe the
// revision that `file` delivers, because the result is saved under it.
ResultOperationPtr<FileInfo> DiffManager::info(const ResultOperationPtr<URL>& file,
                                               const FileInfoCache::FileInfoCacheKey& key) {
    auto cache = infoCache;
    auto lookup = fundix::BlockResultOperation<FileInfo>::make("lookup", [cache, key]() -> FileInfo {
        try {
            return cache->cachedInfo(key);
        } catch (const DiffManagerError& e) {
            // Of this error type, `notCached` alone leads on to the disk. Another kind trips the
            // assertion and is rethrown, which skips the disk lookup.
            if (e.kind() != DiffManagerError::Kind::notCached) {
                FUNDIX_ASSERT(false, "");
                throw;
            }
        }
        return cache->diskCachedInfo(key);
    });
    auto ctx = context;
    // A local document is read from a copy: a failure to read it names the designer's document.
    std::optional<std::string> original;
    if (const auto* local = key.revision.localPtr()) original = local->bookmark.originalPath;
    // The error is ignored on purpose of the fallback: a plain miss and an unreadable disk entry
    // both lead to reading the document itself.
    return lookup->seize([file, ctx, cache, key, original](const fundix::Error&) {
        return file
            ->chain([ctx, original](const URL& url) {
                auto unpacked = unpackForReading(url, ctx);
                if (original && !(url.path() == *original))
                    unpacked = unpacked->seize([copy = url.path(), original = *original](const fundix::Error& e) -> ResultOperationPtr<URL> {
                        const auto* unzip = e.as<fundix::UnzipError>();
                        // An unzip error about the copy is rebuilt with the original path, keeping
                        // kind, entry and reason. Errors about another archive, or of another
                        // type, pass unchanged.
                        if (!unzip || unzip->archive() != copy) return ResultOperation<URL>::fail(e);
                        return ResultOperation<URL>::fail(fundix::UnzipError(unzip->kind(), original, unzip->entry(), unzip->reason()));
                    });
                // When `folder` differs from `url` it was unpacked, and its parent directory is
                // released after the reading, whether that succeeded or failed.
                return unpacked->chain([ctx, url](const URL& folder) {
                    ResultOperationPtr<FileInfo> meta = std::make_shared<cli::ReadMetaOperation>(folder, ctx);
                    auto read = cli::retryOnCorruptedOutput(std::move(meta));
                    // A copy unpacked for this reading alone goes once it is read.
                    if (!(folder == url)) read->always([ctx, folder] { ctx->release(folder.deletingLastPathComponent()); });
                    return read;
                });
            })
            ->thenConvert([cache, key](const FileInfo& info) {
                // Reached on success alone, so a failed reading is not remembered and the next
                // request tries again.
                cache->save(info, key);
                return info;
            });
    });
}

ResultOperationPtr<URL> DiffManager::migratedFile(const ResultOperationPtr<URL>& file,
                                                  const tessel::ResolvedFileRevision& revision, const FileInfo& from,
                                                  const FileInfo& to) {
    // Equal information means no migration: the caller gets the very operation it passed in,
    // without a cache entry or a folder.
    if (from == to) return file;
    std::string name = migratedCopyName(revision, to);
    auto ctx = context;
    auto lookup = fundix::BlockResultOperation<URL>::make("lookup", [ctx, name]() -> URL {
        if (auto url = ctx->keptURL(name)) return *url;
        // A miss has to be thrown, because `seize` below acts on failures; a kept copy skips the
        // file and the tool altogether.
        throw DiffManagerError::notCached();
    });
    auto locator = locator_;
    // The migration's folder lives as long as this operation, which its readers hold.
    auto folders = std::make_shared<MadeFolders>(context);
    return lookup->seize([file, ctx, name, to, locator, folders](const fundix::Error&) {
        return file->chain([ctx, name, to, locator, folders](const URL& url) {
            ResultOperationPtr<URL> migration = std::make_shared<cli::MigrateOperation>(
                url, folders->make(url), to, cli::MigrateOperationMode::folder, ctx, locator);
            return migration->thenConvert([ctx, name](const URL& migrated) {
                // The cache keeps a copy; the caller reads the migration's own output.
                ctx->tryKeep(migrated, name);
                return migrated;
            });
        });
    });
}

ResultOperationPtr<URL> DiffManager::get(const tessel::ResolvedFileRevision& revision,
                                         const tessel::GitProjectInfo& project, const FileInfo& target) {
    auto fileInfo = info(revision, project);
    // The operations that made the file hold its working folder (a local document's copy): kept with
    // this chain, and so for as long as the reader holds it, not only until the chain has the file.
    auto held = std::make_shared<fundix::Atomic<std::vector<ResultOperationPtr<URL>>>>();
    return fileInfo->chain([self = shared_from_this(), revision, project, target, held](const FileInfo& from) {
        // Made only now that the information is known, and separate from the file operation that
        // `info` used for itself.
        auto file = self->get(revision, project);
        auto migrated = self->migratedFile(file, revision, from, target);
        held->mutating([&](std::vector<ResultOperationPtr<URL>>& ops) {
            ops.push_back(file);
            ops.push_back(migrated);
        });
        return migrated;
    });
}

ResultOperationPtr<URL> DiffManager::migrate(const tessel::ResolvedFileRevision& revision,
                                             const tessel::GitProjectInfo& project, const FileInfo& target) {
    // One file operation serves both the information and the migration here.
    auto file = get(revision, project);
    auto fileInfo = info(file, FileInfoCache::FileInfoCacheKey{revision, project.id});
    // The migration holds its folder: kept with this chain, as `get` keeps the operations it chains.
    auto held = std::make_shared<fundix::Atomic<std::vector<ResultOperationPtr<URL>>>>();
    return fileInfo->chain([self = shared_from_this(), file, revision, target, held](const FileInfo& from) {
        auto migrated = self->migratedFile(file, revision, from, target);
        // `file` needs no place in the list, since the closure captures it already.
        held->mutating([&](std::vector<ResultOperationPtr<URL>>& ops) { ops.push_back(migrated); });
        return migrated;
    });
}

ResultOperationPtr<URL> DiffManager::migrate(const URL& url) {
    auto ctx = context;
    auto locator = locator_;
    auto tools = std::make_shared<cli::GetSketchtoolsOperation>(std::set<tessel::BundleId>{tessel::BundleId::sketch()},
                                                                ctx->sketchtoolLibPath(), locator);
    ResultOperationPtr<cli::SketchtoolInfos> found = tools;
    // The migrated document's folder lives as long as this operation, which its reader holds.
    auto folders = std::make_shared<MadeFolders>(context);
    return found->chain([url, ctx, locator, folders](const cli::SketchtoolInfos& infos) -> ResultOperationPtr<URL> {
        // The check also protects `infos.begin()` below, which may not be dereferenced on an empty
        // result. The target format is that of the first tool found.
        if (infos.empty()) return ResultOperation<URL>::fail(cli::SketchToolNotFound(std::nullopt, std::nullopt));
        return std::make_shared<cli::MigrateOperation>(url, folders->make(url), infos.begin()->second,
                                                       cli::MigrateOperationMode::folder, ctx, locator);
    });
}

ResultOperationPtr<URL> DiffManager::restore(const URL& url) {
    // The restored document's folder lives as long as this operation, which its reader holds.
    auto ctx = context;
    auto folders = std::make_shared<MadeFolders>(context);
    // Starting from a ready value places the making of the folder and of the tool operation inside
    // the chain's block.
    return ResultOperation<URL>::value(url)->chain([ctx, url, folders]() -> ResultOperationPtr<URL> {
        ResultOperationPtr<URL> run = std::make_shared<cli::RestoreOperation>(url, folders->make(url), ctx);
        return cli::retryOnCorruptedOutput(std::move(run));
    });
}

}  // namespace marbrel
