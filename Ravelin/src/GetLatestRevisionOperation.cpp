/*
 * Resolves a branch or other commit link to a start commit and returns its id, or, when a file
 * path is given, the revision that searchLatestRevision finds for that path from there. Cancelling
 * works through an atomic flag that the search polls by callback, so cancel can be called while
 * executeSync runs on another thread.
 */
#include <ravelin/GetLatestRevisionOperation.h>

#include <tesselmodel/RepoError.h>

#include "ravelin/LatestRevisionSearch.h"
#include "ravelin/RepoLookups.h"

namespace ravelin {

GetLatestRevisionOperation::GetLatestRevisionOperation(GetRepo getRepo, std::string projectId,
                                                       tessel::CommitLink fromCommit,
                                                       std::optional<fundix::FilePath> filePath, bool mutuallyExclusive)
    : ReplicatableRepoOperation(std::move(getRepo), std::move(projectId),
                                tessel::DisplayId::command(tessel::Command::getRevision), mutuallyExclusive),
      fromCommit(std::move(fromCommit)),
      filePath(std::move(filePath)) {
    // Reading or showing a document waits for it: it goes before every other query waiting for a place.
    setQueuePriority(fundix::QueuePriority::veryHigh);
}

// The cancel flag is not taken over, so a request made to the original does not carry into the
// copy.
GetLatestRevisionOperation::GetLatestRevisionOperation(const GetLatestRevisionOperation& other)
    : ReplicatableRepoOperation(other), fromCommit(other.fromCommit), filePath(other.filePath) {}

// Until the operation has finished, only the flag is set and the running search is left to notice
// it; the base class is told only afterwards.
void GetLatestRevisionOperation::cancel() {
    operationCancelled_.store(true);
    if (isFinished()) ReplicatableRepoOperation::cancel();
}

fundix::SHA GetLatestRevisionOperation::executeSync() {
    SharedRepository repo = getRepo();
    log(fundix::LogLevel::info, [&] {
        return "Getting latest revision for " + (filePath ? filePath->text() + " branch" : std::string("branch")) + " " +
               fromCommit.refName() + " in " + workdirName(repo.get());
    });

    // Owns the commit whichever way it is found, and has to outlive the search, which gets the
    // bare pointer.
    GitCommit start;
    if (const auto* branch = fromCommit.branch()) {
        GitReference ref = remoteBranch(repo.get(), *branch);
        start = branchCommit(repo.get(), ref.get());
    } else {
        git_oid oid = commitOID(repo.get(), fromCommit);
        git_commit* raw = nullptr;
        gitCheck(git_commit_lookup(&raw, repo.get(), &oid));
        start.reset(raw);
    }
    const std::string startId = oidText(*git_commit_id(start.get()));
    log(fundix::LogLevel::verbose, [&] { return "Starting from " + startId; });

    // Without a path there is nothing to search for: the start commit is itself the answer.
    if (!filePath) {
        log(fundix::LogLevel::verbose, [&] { return "The result is branch revision: " + startId; });
        return fundix::SHA(startId);
    }
    LatestRevisionSearch search;
    // Both callbacks capture this, so the search object must not outlive the operation; here it
    // ends with the call.
    search.isCancelled = [this] { return operationCancelled_.load(); };
    search.log = [this](fundix::LogLevel level, std::string line) { log(level, line); };
    return fundix::SHA(searchLatestRevision(start.get(), *filePath, search));
}

}  // namespace ravelin
