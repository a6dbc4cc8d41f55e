// The file requests of a project's request service: copies from the disk cache or the repository.
#include <ravelin/RepoRequestService.h>

#include <filesystem>

#include <fundix/BlockResultOperation.h>
#include <fundix/FileCopy.h>
#include <fundix/ZipOperation.h>

#include "ravelin/GetFileOperation.h"

namespace ravelin {

namespace {
// Without the project id: local projects bound to one remote project share their copies.
std::string cacheKey(const std::string& remoteId, const fundix::FilePath& path, const fundix::SHA& revision) {
    return remoteId + ":" + path.sha().rawValue + ":" + revision.rawValue;
}
}  // namespace

std::string RepoRequestService::fileCacheKey(const fundix::FilePath& path, const fundix::SHA& revision) const {
    return cacheKey(project.remoteId, path, revision);
}

fundix::ResultOperationPtr<fundix::URL> RepoRequestService::makeGetFileOperation(const fundix::FilePath& path,
                                                                                std::optional<std::string> branch,
                                                                                std::optional<fundix::SHA> revision) {
    auto cache = ravelin->cache;
    auto keyOf = [remoteId = project.remoteId, path](const fundix::SHA& rev) { return cacheKey(remoteId, path, rev); };
    // The copy is kept under the revision it was restored from, so a request by branch also fills the
    // entry that later requests by that revision find.
    auto keep = [cache, keyOf](const fundix::URL& url, const fundix::SHA& rev) -> fundix::URL {
        if (!cache) return url;
        return cache->keep(url, keyOf(rev));
    };
    // A retrieval by revision waits among the others for the repository's turn: the first of them to
    // run restores the paths of the rest with its own, and each version goes from that run's folder
    // straight into the cache (the processor then finds it kept).
    std::shared_ptr<PendingRestore> pending;
    RestoredHandOver handOver;
    if (cache && revision)
        handOver = [cache, key = keyOf(*revision)](const fundix::URL& restored) { return cache->take(restored, key); };
    if (revision) pending = PendingRestores::shared().add(project.id, path, *revision, std::move(handOver));
    auto op = std::make_shared<GetFileOperation<fundix::URL>>(makeGetRepo(), project.id, path, std::move(revision),
                                                              std::move(branch), keep, pending);
    if (pending) PendingRestores::shared().setWaiter(*pending, op);
    return requestRetryPolicy<fundix::URL>(op);
}

fundix::ResultOperationPtr<fundix::URL> RepoRequestService::getFile(const fundix::FilePath& path, const tessel::CommitLink& at) {
    const fundix::SHA* revision = at.commit();
    if (revision == nullptr) return makeGetFileOperation(path, *at.branch(), std::nullopt);

    const std::string key = fileCacheKey(path, *revision);
    auto cache = ravelin->cache;
    auto lookup = fundix::BlockResultOperation<fundix::URL>::make("getFileCache", [cache, key] {
        if (cache) {
            if (auto kept = cache->keptURL(key)) return *kept;
        }
        throw fundix::RunError::message("No cached copy under " + key);
    });
    auto self = shared_from_this();
    auto result = lookup->seize([self, path, rev = *revision](const fundix::Error&) {
        return self->makeGetFileOperation(path, std::nullopt, rev);
    });
    return result->adding(fundix::Condition::mutex(fileCacheCondition(key)));
}

fundix::ResultOperationPtr<fundix::URL> RepoRequestService::getSketchArchive(const fundix::FilePath& path,
                                                                            const tessel::CommitLink& at,
                                                                            std::function<fundix::URL()> to,
                                                                            fundix::ReplacementPolicy replacementPolicy) {
    auto manager = ravelin;
    if (!manager->context || !manager->context->fileManager()) {
        return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::requirementNotSet("context", __FILE__, __LINE__));
    }
    return getFile(path, at)->chain([manager, to, replacementPolicy](const fundix::URL& folder) -> fundix::ResultOperationPtr<fundix::URL> {
        const fundix::URL destination = to();
        const fundix::URL workFolder = manager->context->directory(destination);
        const fundix::URL archive = workFolder.appendingPathComponent(destination.lastPathComponent());
        // The archive is moved into place from the working folder, which goes afterwards, whatever the outcome.
        auto release = [context = manager->context, workFolder] { context->release(workFolder); };
        // A document committed as one file (the archive itself, as plain git adds it) is copied as it
        // stands: packing a file as a folder gives an empty document. Never through a link.
        std::error_code ec;
        if (std::filesystem::symlink_status(folder.path(), ec).type() == std::filesystem::file_type::regular) {
            auto copy = fundix::BlockResultOperation<fundix::URL>::make("copy document", [folder, archive] {
                std::error_code ignored;
                std::filesystem::remove(archive.path(), ignored);
                fundix::copyFile(folder.path(), archive.path());
                return archive;
            });
            return copy
                ->chain([manager, to, replacementPolicy](const fundix::URL& copied) {
                    return manager->context->fileManager()->move(copied, to(), replacementPolicy);
                })
                ->always(release);
        }
        auto zip = std::make_shared<fundix::ZipOperation>(folder, archive, fundix::ArchiveFilter::sketchArchiveFiles(),
                                                          fundix::ZipCompression::standard);
        return zip
            ->chain([manager, to, replacementPolicy](const fundix::URL& zipped) {
                return manager->context->fileManager()->move(zipped, to(), replacementPolicy);
            })
            ->always(release);
    });
}

}  // namespace ravelin
