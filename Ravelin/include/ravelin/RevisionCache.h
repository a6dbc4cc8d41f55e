#pragma once
// The process-wide memory of history answers that queries ask for again and again: the changes
// between a commit's tree and its parent's, the paths those changes touch, and the latest revision
// of a design document as seen from a commit.
//
// Keys are built from object ids (and a path), never from a repository: an id names the same
// content in every repository, so one entry serves every repository of the process. Values are
// plain data, never libgit2 handles: a handle belongs to one repository, which may be closed or
// recreated, and to one thread at a time, while this cache is shared by all of them. Trees and
// parent lists are therefore looked up in the caller's repository, where libgit2 keeps its own
// object cache; the commit object already carries their ids.
//
// Every entry has a cost; past the cost limit the least recently used entries are dropped (a walk's
// record counts one per answer and commit it stands for, and goes as a whole, oldest walk first).
// Callers recompute a missing entry, so eviction never changes an answer. Every member may be called
// from any thread; a walk must not outlive its cache.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fundix/FilePath.h>

#include "ravelin/Git.h"

namespace ravelin {

// One change between two trees; a side that does not exist (an added or deleted file) is none.
struct TreeDelta {
    git_delta_t status = GIT_DELTA_UNMODIFIED;
    std::optional<std::string> oldPath;
    std::optional<std::string> newPath;
    friend bool operator==(const TreeDelta&, const TreeDelta&) = default;
};
using TreeDiff = std::vector<TreeDelta>;
using ChangedPaths = std::set<std::string>;

class RevisionCache;

// The trees that a walk back along first parents read on a parent's side and has not yet met on a
// commit's side. Walking back, a tree first read as part of a parent is read again as part of the
// commit that made it, often many commits further; kept until then, each tree of the history is read
// once instead of twice (libgit2 keeps no trees in its object cache). What is kept is bounded by the
// trees of about one snapshot, with a limit on their entries. Trees are kept by id and only for the
// repository they were read from, so a kept tree is always the tree asked for. A walk holds one for
// its whole length and uses it from one thread.
class WalkTrees {
public:
    WalkTrees();
    ~WalkTrees();
    WalkTrees(const WalkTrees&) = delete;
    WalkTrees& operator=(const WalkTrees&) = delete;

    // The number of trees kept (for tests).
    std::size_t size() const;

    struct Trees;  // defined where the comparisons are made

private:
    friend class RevisionCache;
    std::unique_ptr<Trees> trees_;
};

// The answers of one walk back along first parents: a revision found for a path holds at every
// commit the walk had visited when it was found. One record stands for all those entries, so a walk
// over thousands of commits that resolves thousands of documents stores each answer once.
class RevisionWalk : public std::enable_shared_from_this<RevisionWalk> {
public:
    // The commit the walk has come to (the next of its chain).
    void visit(const std::string& commitId);
    // `revision` for `path` at every commit visited so far.
    void record(const std::string& revision, const std::string& path);
    // The revision for the path at the chain's place `index`, when known.
    std::optional<std::string> revision(const std::string& path, std::size_t index) const;
    // Every (path, revision) that holds at the chain's place `index`.
    std::vector<std::pair<std::string, std::string>> revisions(std::size_t index) const;
    // The number of single entries the record stands for.
    std::size_t cost() const;

private:
    friend class RevisionCache;
    explicit RevisionWalk(RevisionCache& cache);
    RevisionCache& cache_;
    mutable std::mutex mutex_;
    std::vector<std::string> chain_;
    std::unordered_map<std::string, std::pair<std::string, std::size_t>> answers_;  // path → revision, last place
    std::size_t cost_ = 0;
    // Guarded by the cache's walk lock: the cost counted in the cache's total, and whether it was dropped.
    std::size_t counted_ = 0;
    bool evicted_ = false;
};

class RevisionCache {
public:
    // Enough for the answers of a few thousand documents over a few thousand commits.
    static constexpr std::size_t defaultCostLimit = 4'000'000;

    explicit RevisionCache(std::size_t costLimit = defaultCostLimit);
    ~RevisionCache();
    RevisionCache(const RevisionCache&) = delete;
    RevisionCache& operator=(const RevisionCache&) = delete;

    // The one cache of the process, made on first use.
    static RevisionCache& shared();

    // The commit's root tree, or none when it cannot be read.
    GitTree tree(const git_commit* commit);
    // The commit's parents, first parent first, looked up in the commit's repository; a parent that
    // cannot be read throws the library's error.
    std::vector<GitCommit> parents(const git_commit* commit);
    // The changes from `parentTree` to `tree` (an absent side is the empty tree), without path
    // restriction or rename detection. Throws the library's error and stores nothing on failure.
    std::shared_ptr<const TreeDiff> diff(const git_tree* tree, const git_tree* parentTree, git_repository* repo);
    // The paths that the commit changed against `parent` (every path of its tree for none): those
    // that `diff` reports, the new side of each change, the old side when there is no new one. A
    // comparison that fails gives the empty set and stores nothing, so the next call tries again.
    // A walk passes its `trees`: the comparison takes the commit's trees from those the walk kept,
    // and leaves its parent's trees with the walk.
    std::shared_ptr<const ChangedPaths> files(const git_commit* commit, const git_commit* parent, git_repository* repo,
                                              WalkTrees* trees = nullptr);

    // The latest revision of the document `path` as seen from `commitId`, when known. Paths are keys
    // as written: two normalisation forms of one path are two keys.
    std::optional<std::string> revision(const fundix::FilePath& path, const std::string& commitId);
    void setRevision(const std::string& revision, const fundix::FilePath& path, const std::string& commitId);
    // A new walk whose records answer `revision` like single entries.
    std::shared_ptr<RevisionWalk> beginWalk();
    // Every (path, revision) known at the commit, leaving out the records of `except` (a walk never
    // needs its own answers back).
    std::vector<std::pair<std::string, std::string>> revisions(const std::string& commitId,
                                                               const RevisionWalk* except = nullptr);

    std::size_t costLimit() const;
    void setCostLimit(std::size_t limit);  // evicts at once down to the new limit
    std::size_t totalCost() const;
    std::size_t count() const;
    void removeAll();

    // The keys of the entries, as the cache builds them (for diagnostics and tests).
    static std::string diffKey(const git_oid* treeId, const git_oid* parentTreeId);
    static std::string filesKey(const git_oid& commitId, const git_oid* parentId);
    static std::string revisionKey(const fundix::FilePath& path, const std::string& commitId);
    bool contains(const std::string& key) const;

private:
    friend class RevisionWalk;
    void walkVisited(const std::shared_ptr<RevisionWalk>& walk, const std::string& commitId, std::size_t index);
    void walkGrew(RevisionWalk& walk, std::size_t cost);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ravelin
