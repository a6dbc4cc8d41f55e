#include <ravelin/GetFileOperation.h>

#include <filesystem>
#include <system_error>

#include "ravelin/GitCheckoutPathOperation.h"
#include "ravelin/RepoExclusionScope.h"

namespace ravelin {

fundix::ResultOperationPtr<fundix::URL> restoreFileStep(const GetRepo& getRepo, const std::string& projectId,
                                                        const fundix::FilePath& path, const fundix::SHA& revision) {
    using Result = fundix::ResultOperation<fundix::URL>;
    SharedRepository repo;
    try {
        // The retrieval holds the repository's exclusion while this step runs (on whatever thread),
        // so opening may clear an index lock that a killed restore left behind.
        RepoExclusionScope scope(projectId);
        repo = getRepo();
    } catch (...) {
        return Result::fail(tessel::RepoError::repoNotFound(projectId));
    }
    std::optional<fundix::URL> workdir = repo ? workingFolder(repo.get()) : std::nullopt;
    if (!workdir) return Result::fail(tessel::RepoError::repoNotFound(projectId));
    std::optional<fundix::URL> destination;
    try {
        // The one containment check: nothing outside the working folder is removed or written.
        destination = fundix::URL::inFolder(*workdir, path.text());
    } catch (...) {
        return Result::fail(fundix::Error::current());
    }
    std::error_code ignored;
    std::filesystem::remove_all(destination->path(), ignored);

    auto first = std::make_shared<GitCheckoutPathOperation>(repo, path, revision, false);
    return first
        ->seize([repo, path, revision](const fundix::Error&) -> fundix::ResultOperationPtr<cli::Bytes> {
            return std::make_shared<GitCheckoutPathOperation>(repo, path, revision, true);
        })
        ->thenConvert([destination = *destination](const cli::Bytes&) { return destination; });
}

void requireRestored(const fundix::URL& destination, const fundix::FilePath& path, const fundix::SHA& revision) {
    if (fundix::fileExists(destination) == fundix::FileExistence::none)
        throw tessel::RepoError::fileNotFound(path, revision);
}

}  // namespace ravelin
