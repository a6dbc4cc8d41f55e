#include <ravelin/GetFileOperation.h>

#include <filesystem>
#include <system_error>

#include <fundix/ContainedPath.h>

#include "ravelin/GitCheckoutPathOperation.h"
#include "ravelin/MaterialisableTree.h"
#include "ravelin/RepoExclusionScope.h"
#include "ravelin/TreeLookup.h"

namespace ravelin {

namespace {

// What the revision's tree writes for the path (its own Unicode form), after refusing what may not
// become a document; the path itself when the revision is unknown (git reports that); none when the
// revision is known and holds no such path.
std::optional<std::string> stagedPathOf(git_repository* repo, const fundix::FilePath& path, const fundix::SHA& revision) {
    GitCommit commit;
    try {
        git_oid oid = oidFromText(revision.rawValue);
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &oid) < 0) return path.text();
        commit = GitCommit(raw);
    } catch (const GitLibraryError&) {
        return path.text();
    }
    git_tree* rawTree = nullptr;
    if (git_commit_tree(&rawTree, commit.get()) < 0) return path.text();
    GitTree tree(rawTree);
    requireMaterialisable(repo, tree.get(), path);
    try {
        return resolvedPath(tree.get(), path);
    } catch (const GitLibraryError&) {
    }
    return path.text();
}

}  // namespace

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
    std::shared_ptr<fundix::AtomicPlacement> placement;
    std::string stagedPath;
    try {
        // The one containment step: the path, the revision's entries on the way and the folders on
        // disk are checked before anything is written, and the new version is written beside the old.
        destination = fundix::URL::inFolder(*workdir, path.text());
        auto staged = stagedPathOf(repo.get(), path, revision);
        // A revision without the file says so in the repository's own terms, before git runs.
        if (!staged) return Result::fail(tessel::RepoError::fileNotFound(path, revision));
        stagedPath = "wt/" + *staged;
        placement = std::make_shared<fundix::AtomicPlacement>(
            fundix::ContainedItem::resolve(workdir->path(), path.text(), true));
        std::filesystem::create_directory(placement->stagingFolder() / "wt");
    } catch (...) {
        return Result::fail(fundix::Error::current());
    }
    const std::filesystem::path privateFolder = placement->stagingFolder();
    auto first = std::make_shared<GitCheckoutPathOperation>(repo, path, revision, false, privateFolder);
    return first
        ->seize([repo, path, revision, privateFolder](const fundix::Error&) -> fundix::ResultOperationPtr<cli::Bytes> {
            std::error_code ignored;
            std::filesystem::remove_all(privateFolder / "wt", ignored);
            std::filesystem::create_directory(privateFolder / "wt", ignored);
            return std::make_shared<GitCheckoutPathOperation>(repo, path, revision, true, privateFolder);
        })
        ->chain([destination = *destination, placement, stagedPath](const cli::Bytes&) -> fundix::ResultOperationPtr<fundix::URL> {
            try {
                placement->commit(stagedPath);
            } catch (...) {
                return Result::fail(fundix::Error::current());
            }
            return Result::value(destination);
        });
}

void requireRestored(const fundix::URL& destination, const fundix::FilePath& path, const fundix::SHA& revision) {
    if (fundix::fileExists(destination) == fundix::FileExistence::none)
        throw tessel::RepoError::fileNotFound(path, revision);
}

}  // namespace ravelin
