#pragma once
// Retrievals by revision that missed the disk cache and wait for the repository's turn. Each runs
// alone under the repository's exclusion, so a git run for each of many documents cost a process
// start per document, one after the other. The first of them to run restores, with its own path, the
// paths of the others waiting at the same revision in one git run, into a folder of restored
// documents; each of those retrievals, at its own turn, then only places what was restored for it.
// One that only hands its version over (into the disk cache) needs no turn: it starts at once.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fundix/FilePath.h>
#include <fundix/ResultOperationBase.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>

#include "ravelin/Git.h"

namespace ravelin {

// A private folder of documents restored by one git run: "wt" is its work tree, "index" and "paths"
// belong to the run. It lies in the repository's git folder (the working folder's file system, so
// what it holds moves out by a rename) and is removed with its last holder. Folders of ended
// processes are removed by the next batch of the repository.
class RestoredBatch {
public:
    // A new folder for the repository; throws when it cannot be made.
    static std::shared_ptr<RestoredBatch> make(git_repository* repo);
    ~RestoredBatch();
    RestoredBatch(const RestoredBatch&) = delete;
    RestoredBatch& operator=(const RestoredBatch&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path tree() const { return folder_ / "wt"; }

private:
    explicit RestoredBatch(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

// Takes a restored version away from its batch (into the disk cache) and gives where it now lies.
using RestoredHandOver = std::function<fundix::URL(const fundix::URL& restored)>;

// One waiting retrieval: its repository (the project id that names the exclusion), path and revision.
// With `handOver`, a version that a shared run restored for it goes straight from the run's folder
// to the taker, instead of being placed in the working folder and copied from there.
class PendingRestore : public std::enable_shared_from_this<PendingRestore> {
public:
    PendingRestore(std::string repository, fundix::FilePath path, fundix::SHA revision, RestoredHandOver handOver = {})
        : repository(std::move(repository)), path(std::move(path)), revision(std::move(revision)), handOver(std::move(handOver)) {}

    const std::string repository;
    const fundix::FilePath path;
    const fundix::SHA revision;
    const RestoredHandOver handOver;

private:
    friend class PendingRestores;
    bool taken_ = false;                      // a batch restores it, or has
    std::shared_ptr<RestoredBatch> batch_;    // the folder that holds its restored version
    std::weak_ptr<fundix::ResultOperationBase> waiter_;  // the retrieval's attempt now waiting
};

class PendingRestores {
public:
    static PendingRestores& shared();

    // Registers a retrieval. It leaves the table when its last holder lets go of it.
    std::shared_ptr<PendingRestore> add(std::string repository, fundix::FilePath path, fundix::SHA revision,
                                        RestoredHandOver handOver = {});
    // `self` and up to `limit` others of its repository and revision that no batch took, in the order
    // they came; all of them are taken now. Gives the others.
    std::vector<std::shared_ptr<PendingRestore>> take(PendingRestore& self, std::size_t limit);
    // The operation of the retrieval's current attempt. One that only hands its version over starts
    // without the repository's exclusion once a batch has restored that version.
    void setWaiter(PendingRestore& entry, const std::shared_ptr<fundix::ResultOperationBase>& operation);
    // The batch restored the entry's path below its work tree.
    void restored(PendingRestore& entry, std::shared_ptr<RestoredBatch> batch);
    // Entries a batch did not restore are free again for the next one.
    void giveBack(const std::vector<std::shared_ptr<PendingRestore>>& entries);
    // The batch that holds the entry's restored version, handed over once; none when none does.
    std::shared_ptr<RestoredBatch> claim(PendingRestore& entry);
    // How many retrievals wait (for tests).
    std::size_t waiting() const;

private:
    void drop(PendingRestore* entry);

    mutable std::mutex mutex_;
    // By repository and revision, in the order the retrievals came.
    std::map<std::pair<std::string, std::string>, std::list<PendingRestore*>> waiting_;
};

}  // namespace ravelin
