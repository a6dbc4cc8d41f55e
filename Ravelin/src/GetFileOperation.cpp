#include <ravelin/GetFileOperation.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fundix/ContainedPath.h>
#include <fundix/UUID.h>

#include "ravelin/GitCheckoutPathOperation.h"
#include "ravelin/PendingRestores.h"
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
    // The folders on the way are read from the kept listings: every document of a download asks.
    const git_oid* tree = git_commit_tree_id(commit.get());
    requireMaterialisable(repo, *tree, path);
    try {
        return resolvedPath(repo, *tree, path);
    } catch (const GitLibraryError&) {
    }
    return path.text();
}

}  // namespace

namespace {

// At most this many paths go to one git run; the rest wait for the next.
constexpr std::size_t restoreBatchLimit = 512;

// Moves a restored item into the placement's work tree at `stagedPath` (below "wt").
void moveRestored(const std::filesystem::path& from, const std::filesystem::path& stagingFolder, const std::string& stagedPath) {
    const auto to = stagingFolder / "wt" / stagedPath;
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::rename(from, to);
}

}  // namespace

fundix::ResultOperationPtr<fundix::URL> restoreFileStep(const GetRepo& getRepo, const std::string& projectId,
                                                        const fundix::FilePath& path, const fundix::SHA& revision,
                                                        const std::shared_ptr<PendingRestore>& pending, bool exclusive) {
    using Result = fundix::ResultOperation<fundix::URL>;
    // Restored by another retrieval's git run, which checked the path as this one would: taken from
    // that run's folder as it lies, without opening the repository or touching its working folder.
    if (pending && pending->handOver) {
        if (auto batch = PendingRestores::shared().claim(*pending)) {
            try {
                const auto restored = fundix::URL::inFolder(fundix::URL::fileURL(batch->tree().string(), true), path.text());
                std::error_code missing;
                if (std::filesystem::exists(std::filesystem::symlink_status(restored.path(), missing)))
                    return Result::value(pending->handOver(restored));
            } catch (...) {
                return Result::fail(fundix::Error::current());
            }
        }
    }
    // Started without the repository's turn for a version restored for it, which someone removed since.
    if (!exclusive)
        return Result::fail(fundix::RunError::message("The restored version of " + path.text() + " at " + revision.rawValue +
                                                      " is gone from the folder it was restored into"));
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
    std::string staged;
    try {
        // The one containment step: the path, the revision's entries on the way and the folders on
        // disk are checked before anything is written, and the new version is written beside the old.
        destination = fundix::URL::inFolder(*workdir, path.text());
        auto resolved = stagedPathOf(repo.get(), path, revision);
        // A revision without the file says so in the repository's own terms, before git runs.
        if (!resolved) return Result::fail(tessel::RepoError::fileNotFound(path, revision));
        staged = *resolved;
        placement = std::make_shared<fundix::AtomicPlacement>(
            fundix::ContainedItem::resolve(workdir->path(), path.text(), true));
        std::filesystem::create_directory(placement->stagingFolder() / "wt");
        // Restored by another retrieval's git run: only placed here.
        if (pending) {
            if (auto batch = PendingRestores::shared().claim(*pending)) {
                std::error_code missing;
                const auto restored = batch->tree() / staged;
                if (std::filesystem::exists(std::filesystem::symlink_status(restored, missing))) {
                    moveRestored(restored, placement->stagingFolder(), staged);
                    placement->commit("wt/" + staged);
                    return Result::value(*destination);
                }
            }
        }
    } catch (...) {
        return Result::fail(fundix::Error::current());
    }
    const std::string stagedPath = "wt/" + staged;
    const std::filesystem::path privateFolder = placement->stagingFolder();
    auto single = [repo, path, revision, privateFolder]() -> fundix::ResultOperationPtr<cli::Bytes> {
        std::error_code ignored;
        std::filesystem::remove_all(privateFolder / "wt", ignored);
        std::filesystem::create_directory(privateFolder / "wt", ignored);
        auto first = std::make_shared<GitCheckoutPathOperation>(repo, path, revision, false, privateFolder);
        return first->seize([repo, path, revision, privateFolder](const fundix::Error&) -> fundix::ResultOperationPtr<cli::Bytes> {
            std::error_code ignored;
            std::filesystem::remove_all(privateFolder / "wt", ignored);
            std::filesystem::create_directory(privateFolder / "wt", ignored);
            return std::make_shared<GitCheckoutPathOperation>(repo, path, revision, true, privateFolder);
        });
    };

    // The others waiting at this revision whose path git writes as it is named (the common case; a
    // path the tree holds in another Unicode form is restored by its own retrieval).
    std::vector<std::shared_ptr<PendingRestore>> companions;
    std::shared_ptr<RestoredBatch> batch;
    if (pending && staged == path.text()) {
        auto taken = PendingRestores::shared().take(*pending, restoreBatchLimit - 1);
        std::vector<std::shared_ptr<PendingRestore>> refused;
        for (auto& entry : taken) {
            bool plain = false;
            try {
                auto theirs = stagedPathOf(repo.get(), entry->path, revision);
                plain = theirs && *theirs == entry->path.text();
            } catch (...) {
                // Refused by the containment rule: its own retrieval reports it.
            }
            (plain ? companions : refused).push_back(std::move(entry));
        }
        PendingRestores::shared().giveBack(refused);
        if (!companions.empty()) {
            try {
                batch = RestoredBatch::make(repo.get());
            } catch (...) {
                PendingRestores::shared().giveBack(companions);
                companions.clear();
            }
        }
    }

    auto place = [destination = *destination, placement, stagedPath](const cli::Bytes&) -> fundix::ResultOperationPtr<fundix::URL> {
        try {
            placement->commit(stagedPath);
        } catch (...) {
            return Result::fail(fundix::Error::current());
        }
        return Result::value(destination);
    };
    if (!batch) return single()->chain(place);
    std::vector<fundix::FilePath> paths{path};
    for (const auto& entry : companions) paths.push_back(entry->path);
    auto run = std::make_shared<GitRestorePathsOperation>(repo, paths, revision, batch->folder());
    return run
        ->chain([batch, companions, privateFolder, staged, handOver = pending->handOver, place](const cli::Bytes& output)
                    -> fundix::ResultOperationPtr<fundix::URL> {
            // Each companion finds its version in the batch at its turn; one git did not write is
            // restored by its own retrieval.
            std::vector<std::shared_ptr<PendingRestore>> missing;
            for (const auto& entry : companions) {
                std::error_code ec;
                if (std::filesystem::exists(std::filesystem::symlink_status(batch->tree() / entry->path.text(), ec)))
                    PendingRestores::shared().restored(*entry, batch);
                else
                    missing.push_back(entry);
            }
            PendingRestores::shared().giveBack(missing);
            try {
                if (handOver) return Result::value(handOver(fundix::URL::fileURL((batch->tree() / staged).string())));
                moveRestored(batch->tree() / staged, privateFolder, staged);
            } catch (...) {
                return Result::fail(fundix::Error::current());
            }
            return place(output);
        })
        ->seize([companions, single, place](const fundix::Error&) {
            PendingRestores::shared().giveBack(companions);
            return single()->chain(place);
        });
}

void requireRestored(const fundix::URL& destination, const fundix::FilePath& path, const fundix::SHA& revision) {
    if (fundix::fileExists(destination) == fundix::FileExistence::none)
        throw tessel::RepoError::fileNotFound(path, revision);
}

// MARK: Retrievals waiting for the repository



namespace pending_restores {

// A batch folder is named after the process that made it; one whose process has ended is left over
// from a killed run.
bool leftByEndedProcess(const std::string& name) {
    const auto dash = name.find('-');
    if (dash == std::string::npos || dash == 0) return false;
    pid_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        pid = pid * 10 + (name[i] - '0');
    }
    if (pid == ::getpid()) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace pending_restores

std::shared_ptr<RestoredBatch> RestoredBatch::make(git_repository* repo) {
    const char* gitFolder = repo ? git_repository_path(repo) : nullptr;
    if (!gitFolder) throw std::runtime_error("The repository has no folder for restored documents");
    const std::filesystem::path base = std::filesystem::path(gitFolder) / "tessel-restores";
    std::filesystem::create_directories(base);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec))
        if (pending_restores::leftByEndedProcess(entry.path().filename().string())) std::filesystem::remove_all(entry.path(), ec);
    const std::filesystem::path folder = base / (std::to_string(::getpid()) + "-" + fundix::makeUUIDString());
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(folder / "wt");
    return std::shared_ptr<RestoredBatch>(new RestoredBatch(folder));
}

RestoredBatch::~RestoredBatch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

PendingRestores& PendingRestores::shared() {
    // Never destroyed: a retrieval may let go of its entry while the process ends.
    static auto* restores = new PendingRestores;
    return *restores;
}

std::shared_ptr<PendingRestore> PendingRestores::add(std::string repository, fundix::FilePath path, fundix::SHA revision,
                                                     RestoredHandOver handOver) {
    // The owner is made before the entry is listed: `take` reads the entry's weak reference to itself
    // under the lock, and making the owner writes it.
    std::shared_ptr<PendingRestore> entry(new PendingRestore(std::move(repository), std::move(path), std::move(revision), std::move(handOver)),
                                          [this](PendingRestore* gone) {
                                              drop(gone);
                                              delete gone;
                                          });
    std::lock_guard lock(mutex_);
    waiting_[{entry->repository, entry->revision.rawValue}].push_back(entry.get());
    return entry;
}

// Also for an entry that was never listed (its listing failed).
void PendingRestores::drop(PendingRestore* entry) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(entry->repository, entry->revision.rawValue);
    auto list = waiting_.find(key);
    if (list == waiting_.end()) return;
    list->second.remove(entry);
    if (list->second.empty()) waiting_.erase(list);
}

std::vector<std::shared_ptr<PendingRestore>> PendingRestores::take(PendingRestore& self, std::size_t limit) {
    std::vector<std::shared_ptr<PendingRestore>> out;
    std::lock_guard lock(mutex_);
    self.taken_ = true;
    auto list = waiting_.find({self.repository, self.revision.rawValue});
    if (list == waiting_.end()) return out;
    for (auto* entry : list->second) {
        if (out.size() >= limit) break;
        if (entry == &self || entry->taken_) continue;
        // An entry whose last holder is letting go of it is left alone.
        auto held = entry->weak_from_this().lock();
        if (!held) continue;
        entry->taken_ = true;
        out.push_back(std::move(held));
    }
    return out;
}

void PendingRestores::setWaiter(PendingRestore& entry, const std::shared_ptr<fundix::ResultOperationBase>& operation) {
    bool restored = false;
    {
        std::lock_guard lock(mutex_);
        entry.waiter_ = operation;
        restored = entry.batch_ != nullptr;
    }
    if (restored && entry.handOver) operation->waiveExclusivity();
}

void PendingRestores::restored(PendingRestore& entry, std::shared_ptr<RestoredBatch> batch) {
    std::shared_ptr<fundix::ResultOperationBase> waiter;
    {
        std::lock_guard lock(mutex_);
        entry.batch_ = std::move(batch);
        waiter = entry.waiter_.lock();
    }
    // Handing over touches neither the repository nor its working folder.
    if (waiter && entry.handOver) waiter->waiveExclusivity();
}

void PendingRestores::giveBack(const std::vector<std::shared_ptr<PendingRestore>>& entries) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries)
        if (!entry->batch_) entry->taken_ = false;
}

std::shared_ptr<RestoredBatch> PendingRestores::claim(PendingRestore& entry) {
    std::lock_guard lock(mutex_);
    // Whatever happens next, a later turn of this retrieval restores for itself.
    entry.taken_ = true;
    return std::exchange(entry.batch_, nullptr);
}

std::size_t PendingRestores::waiting() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [key, list] : waiting_) count += list.size();
    return count;
}

}  // namespace ravelin
