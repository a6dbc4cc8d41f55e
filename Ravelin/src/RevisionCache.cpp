/*
 * Caches what is costly to ask of a repository: tree diffs, changed paths and the revision of a
 * path at a commit. Single values live in sharded least-recently-used maps, while a `RevisionWalk`
 * stores answers that cover a whole run of visited commits; a revision lookup tries the single
 * entry first and then the walks. Changed paths are found by comparing trees directly, and a
 * `WalkTrees` can carry trees from one comparison to the next. Shards, the list of revision
 * entries, the list of walks and each walk have their own mutex, and the code here holds one of
 * them at a time.
 */
#include <ravelin/RevisionCache.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace ravelin {
namespace {

using Value = std::variant<std::shared_ptr<const TreeDiff>, std::shared_ptr<const ChangedPaths>, std::string>;

// Names a revision entry by its parts, so that a dropped entry can be taken out of `revisionsAt`
// without parsing its key.
struct RevisionAt {
    std::string commit;
    std::string path;
};

// Independent least-recently-used maps, so that threads working on different keys rarely meet on
// one lock.
constexpr std::size_t shardCount = 16;

// `index` holds iterators into `order`; they survive splicing and the removal of other entries.
// The two containers must gain and lose entries together, and `cost` must stay the sum of the
// listed costs.
struct Shard {
    struct Entry {
        std::string key;
        Value value;
        std::size_t cost;
        RevisionAt revisionAt;  // for a revision entry: its commit and path; else empty
    };
    mutable std::mutex mutex;
    std::list<Entry> order;  // least recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
    std::size_t cost = 0;

    std::optional<Value> get(const std::string& key) {
        std::lock_guard guard(mutex);
        auto it = index.find(key);
        if (it == index.end()) return std::nullopt;
        // Moves the entry to the newest end without copying it; the iterator stays valid, so the
        // index needs no update.
        order.splice(order.end(), order, it->second);
        return it->second->value;
    }

    // Returns the revision entries it dropped.
    std::vector<RevisionAt> put(const std::string& key, Value value, std::size_t entryCost, std::size_t limit,
                                RevisionAt revisionAt, bool& added) {
        std::lock_guard guard(mutex);
        added = false;
        // A replaced entry gives back its old cost before the new one is added below. `added`
        // stays false, which tells the caller that the revision is already listed under its
        // commit.
        if (auto it = index.find(key); it != index.end()) {
            cost -= it->second->cost;
            it->second->value = std::move(value);
            it->second->cost = entryCost;
            order.splice(order.end(), order, it->second);
        } else {
            order.push_back(Entry{key, std::move(value), entryCost, std::move(revisionAt)});
            index.emplace(key, std::prev(order.end()));
            added = true;
        }
        cost += entryCost;
        return evict(limit);
    }

    // Drops the oldest entries beyond the limit, but never the newest one.
    std::vector<RevisionAt> evict(std::size_t limit) {
        std::vector<RevisionAt> dropped;
        // With limit 10 and costs 4, 5 and a new 6, the sum 15 falls to 11 and then to 6, leaving
        // the new entry alone. A single entry that costs more than the limit stays until another
        // one arrives.
        while (cost > limit && order.size() > 1) {
            cost -= order.front().cost;
            if (!order.front().revisionAt.commit.empty()) dropped.push_back(std::move(order.front().revisionAt));
            // The index goes first, because the key it is erased by lives in the list entry.
            index.erase(order.front().key);
            order.pop_front();
        }
        return dropped;
    }
};

std::string oidOrNil(const git_oid* oid) { return oid != nullptr ? oidText(*oid) : std::string("<nil>"); }

}  // namespace

// Trees carried between the comparisons of one walk. `entries` must change with `kept`, since the
// limit is checked against it. Nothing here locks, so one `WalkTrees` must not be used by two
// threads at once.
struct WalkTrees::Trees {
    // Enough for the trees of a snapshot of a large project; beyond it a tree is read again when met.
    static constexpr std::size_t entryLimit = 250'000;

    git_repository* repo = nullptr;                  // where the kept trees were read
    std::unordered_map<std::string, GitTree> kept;   // by raw id
    std::size_t entries = 0;                         // the entries of the kept trees
};

WalkTrees::WalkTrees() : trees_(std::make_unique<Trees>()) {}
// Defaulted here because destroying the trees needs the full definition of `Trees`.
WalkTrees::~WalkTrees() = default;
std::size_t WalkTrees::size() const { return trees_->kept.size(); }

namespace {

enum class Side { commit, parent };

// Where one comparison takes its trees. A tree on the parent's side is kept by the walk until a
// later comparison meets it on the commit's side, where it is taken back and freed with that
// comparison; every other tree is read from the repository and freed with the comparison.
class TreeReads {
public:
    TreeReads(git_repository* repo, WalkTrees::Trees* walk) : repo_(repo), walk_(walk) {
        // The kept trees belong to the repository they were read from, so a walk that moves to
        // another repository starts empty, even where ids would match.
        if (walk_ && walk_->repo != repo_) {
            walk_->kept.clear();
            walk_->entries = 0;
            walk_->repo = repo_;
        }
    }

    // The returned pointer is borrowed: its tree is owned by `held_` or by the walk, so it must
    // not be used after this object or freed by the caller. Throws when the tree cannot be read.
    const git_tree* read(const git_oid& id, Side side) {
        std::string key;
        if (walk_) {
            // Raw ids may contain zero bytes, so the length is given explicitly.
            key.assign(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ);
            if (auto it = walk_->kept.find(key); it != walk_->kept.end()) {
                const git_tree* tree = it->second.get();
                if (side == Side::commit) {
                    walk_->entries -= git_tree_entrycount(tree);
                    // Only ownership moves here. The tree itself stays where it is, so pointers
                    // handed out earlier in this comparison remain valid.
                    held_.push_back(std::move(walk_->kept.extract(it).mapped()));
                }
                return tree;
            }
        }
        git_tree* raw = nullptr;
        gitCheck(git_tree_lookup(&raw, repo_, &id));
        GitTree tree(raw);
        const std::size_t entries = git_tree_entrycount(raw);
        // With 249,900 entries kept, a tree of 100 still fits, while one of 200 goes to `held_`
        // and is freed with the comparison. The limit counts entries, not trees, because a tree
        // can hold any number of them.
        if (walk_ && side == Side::parent && walk_->entries + entries <= WalkTrees::Trees::entryLimit) {
            walk_->entries += entries;
            walk_->kept.emplace(std::move(key), std::move(tree));
        } else {
            held_.push_back(std::move(tree));
        }
        return raw;
    }
    // A root tree, or none when it cannot be read.
    const git_tree* root(const git_commit* commit, Side side) {
        try {
            return read(*git_commit_tree_id(commit), side);
        } catch (const GitLibraryError&) {
            return nullptr;
        }
    }

private:
    git_repository* repo_;
    WalkTrees::Trees* walk_;
    std::vector<GitTree> held_;  // the trees this comparison reads and nobody keeps
};

// Every file path under the tree (what a diff against nothing lists).
void collectAll(TreeReads& reads, Side side, const git_tree* tree, const std::string& prefix, ChangedPaths& out) {
    size_t count = git_tree_entrycount(tree);
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry* e = git_tree_entry_byindex(tree, i);
        std::string path = prefix + git_tree_entry_name(e);
        if (git_tree_entry_type(e) == GIT_OBJECT_TREE) {
            collectAll(reads, side, reads.read(*git_tree_entry_id(e), side), path + "/", out);
        } else {
            out.insert(std::move(path));
        }
    }
}

// The paths a libgit2 tree-to-tree diff with default options reports, found the way git itself
// finds them: both entry lists are walked in tree order and subtrees with equal ids are never
// opened, so a commit costs what it changed rather than the size of its tree. A file that became a
// folder (or the reverse) is a deletion and additions, as the diff has it without type changes.
void compareTrees(TreeReads& reads, const git_tree* tree, const git_tree* parent, const std::string& prefix,
                  ChangedPaths& out) {
    // A missing tree counts as empty: a commit without a parent lists all its files, and two
    // missing trees list nothing.
    if (tree == nullptr && parent == nullptr) return;
    if (parent == nullptr) return collectAll(reads, Side::commit, tree, prefix, out);
    if (tree == nullptr) return collectAll(reads, Side::parent, parent, prefix, out);
    size_t newCount = git_tree_entrycount(tree), oldCount = git_tree_entrycount(parent);
    size_t i = 0, j = 0;
    auto oneSide = [&](const git_tree_entry* e, Side side) {
        std::string path = prefix + git_tree_entry_name(e);
        if (git_tree_entry_type(e) == GIT_OBJECT_TREE) {
            collectAll(reads, side, reads.read(*git_tree_entry_id(e), side), path + "/", out);
        } else {
            out.insert(std::move(path));
        }
    };
    while (i < newCount || j < oldCount) {
        const git_tree_entry* n = i < newCount ? git_tree_entry_byindex(tree, i) : nullptr;
        const git_tree_entry* o = j < oldCount ? git_tree_entry_byindex(parent, j) : nullptr;
        // A list that has run out sorts last, so the rest of the other one is taken as one-sided.
        // For new entries a, c and old entries a, b, c: the a entries pair up, c against b gives a
        // positive order and reports b as deleted, and then the c entries pair up.
        int order = n == nullptr ? 1 : o == nullptr ? -1 : git_tree_entry_cmp(n, o);
        if (order < 0) {
            oneSide(n, Side::commit);
            ++i;
        } else if (order > 0) {
            oneSide(o, Side::parent);
            ++j;
        } else {
            ++i, ++j;
            // The mode is compared as well, because making a file executable changes its mode but
            // leaves its id alone.
            if (git_oid_equal(git_tree_entry_id(n), git_tree_entry_id(o)) &&
                git_tree_entry_filemode(n) == git_tree_entry_filemode(o))
                continue;
            std::string path = prefix + git_tree_entry_name(n);
            bool newIsTree = git_tree_entry_type(n) == GIT_OBJECT_TREE, oldIsTree = git_tree_entry_type(o) == GIT_OBJECT_TREE;
            if (newIsTree && oldIsTree) {
                compareTrees(reads, reads.read(*git_tree_entry_id(n), Side::commit),
                             reads.read(*git_tree_entry_id(o), Side::parent), path + "/", out);
            } else if (newIsTree || oldIsTree) {
                // Both sides are listed: a file `a` replaced by a folder with `b` and `c` gives
                // `a`, `a/b` and `a/c`.
                oneSide(n, Side::commit);
                oneSide(o, Side::parent);
            } else {
                out.insert(std::move(path));
            }
        }
    }
}

}  // namespace

// The shared state behind the cache. `revisionsAt` mirrors the revision entries in the shards but
// is updated after the shard's lock is released, so a listed path may already be gone and readers
// must look the value up again. A walk's `counted_` and `evicted_` are guarded by `walksMutex`,
// not by the walk's own mutex.
struct RevisionCache::Impl {
    std::array<Shard, shardCount> shards;
    std::atomic<std::size_t> limit;
    // The paths of the single revision entries of each commit.
    mutable std::mutex revisionsMutex;
    std::unordered_map<std::string, std::unordered_set<std::string>> revisionsAt;
    // Walks: their records, least recently made first, and where each visited commit stands in them.
    mutable std::mutex walksMutex;
    std::list<std::shared_ptr<RevisionWalk>> walks;
    // The weak pointers keep no walk alive; the number is the commit's position in that walk's
    // chain.
    std::unordered_map<std::string, std::vector<std::pair<std::weak_ptr<RevisionWalk>, std::size_t>>> walksAt;
    std::size_t walksCost = 0;

    explicit Impl(std::size_t limit) : limit(limit) {}

    Shard& shard(const std::string& key) { return shards[std::hash<std::string>{}(key) % shardCount]; }
    // A limit of 1600 gives each shard 100; a limit below 16 would divide to 0 and is raised to 1.
    // Walks are measured against the whole limit separately, so shards and walks together can
    // exceed it.
    std::size_t shardLimit() const { return std::max<std::size_t>(1, limit.load() / shardCount); }

    template <class T>
    std::optional<T> get(const std::string& key) {
        auto value = shard(key).get(key);
        if (!value) return std::nullopt;
        if (auto* typed = std::get_if<T>(&*value)) return *typed;
        return std::nullopt;  // a value of another kind is a miss
    }
    void put(const std::string& key, Value value, std::size_t cost, const RevisionAt& revisionAt = {}) {
        bool added = false;
        auto dropped = shard(key).put(key, std::move(value), cost, shardLimit(), revisionAt, added);
        // Most calls for diffs and paths end here without touching `revisionsMutex`, as do
        // replaced revisions that dropped nothing.
        if (dropped.empty() && !(added && !revisionAt.commit.empty())) return;
        std::lock_guard guard(revisionsMutex);
        if (added && !revisionAt.commit.empty()) revisionsAt[revisionAt.commit].insert(revisionAt.path);
        forget(dropped);
    }
    // Called with `revisionsMutex` held.
    void forget(const std::vector<RevisionAt>& entries) {
        for (const RevisionAt& entry : entries) {
            auto it = revisionsAt.find(entry.commit);
            if (it == revisionsAt.end()) continue;
            it->second.erase(entry.path);
            if (it->second.empty()) revisionsAt.erase(it);
        }
    }
    // Called with `walksMutex` held: drops the oldest walks beyond the limit, never the newest.
    void evictWalks() {
        while (walksCost > limit.load() && walks.size() > 1) {
            // Subtracts what was charged for this walk rather than its `cost()`, which may already
            // include growth that `walkGrew` has not added yet.
            walksCost -= walks.front()->counted_;
            walks.front()->evicted_ = true;
            walks.pop_front();  // its commits' places expire with it
        }
    }
};

RevisionCache::RevisionCache(std::size_t costLimit) : impl_(std::make_unique<Impl>(costLimit)) {}
RevisionCache::~RevisionCache() = default;

RevisionCache& RevisionCache::shared() {
    static RevisionCache cache;  // made once, also when several threads ask first
    return cache;
}

// Keyed by tree ids, so commits with the same pair of trees share one diff. A missing side reads
// `<nil>`.
std::string RevisionCache::diffKey(const git_oid* treeId, const git_oid* parentTreeId) {
    return oidOrNil(treeId) + "->" + oidOrNil(parentTreeId);
}
// Keyed by commit ids, with a suffix that keeps these keys apart from those of diffs.
std::string RevisionCache::filesKey(const git_oid& commitId, const git_oid* parentId) {
    return oidText(commitId) + "->" + oidOrNil(parentId) + ".files";
}
std::string RevisionCache::revisionKey(const fundix::FilePath& path, const std::string& commitId) {
    return path.text() + ":" + commitId;
}

// Returns null when the tree cannot be read, whereas `parents` throws.
GitTree RevisionCache::tree(const git_commit* commit) {
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit) < 0) return nullptr;
    return GitTree(tree);
}

// Keeps git's parent order, so the first parent comes first. A root commit gives an empty list.
std::vector<GitCommit> RevisionCache::parents(const git_commit* commit) {
    std::vector<GitCommit> list;
    unsigned count = git_commit_parentcount(commit);
    list.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        git_commit* parent = nullptr;
        gitCheck(git_commit_parent(&parent, commit, i));
        list.emplace_back(parent);
    }
    return list;
}

// No lock is held while the diff is made, so two threads may both compute the same one; the later
// `put` then replaces an equal value.
std::shared_ptr<const TreeDiff> RevisionCache::diff(const git_tree* tree, const git_tree* parentTree,
                                                    git_repository* repo) {
    std::string key = diffKey(tree ? git_tree_id(tree) : nullptr, parentTree ? git_tree_id(parentTree) : nullptr);
    if (auto cached = impl_->get<std::shared_ptr<const TreeDiff>>(key)) return *cached;

    git_diff* raw = nullptr;
    // The parent is the old side and the commit's tree the new one; swapped, additions would read
    // as deletions. The casts are there because the C function takes non-const trees.
    gitCheck(git_diff_tree_to_tree(&raw, repo, const_cast<git_tree*>(parentTree), const_cast<git_tree*>(tree), nullptr));
    GitDiff owned(raw);
    auto deltas = std::make_shared<TreeDiff>();
    size_t count = git_diff_num_deltas(raw);
    deltas->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* d = git_diff_get_delta(raw, i);
        TreeDelta delta;
        delta.status = d->status;
        // libgit2 may fill in both paths even for an added or deleted file, so the status decides
        // which one stays empty. The strings are copied because `owned` frees the diff on return.
        if (d->status != GIT_DELTA_ADDED && d->old_file.path) delta.oldPath = d->old_file.path;
        if (d->status != GIT_DELTA_DELETED && d->new_file.path) delta.newPath = d->new_file.path;
        deltas->push_back(std::move(delta));
    }
    // Charged by size: a diff of 3 deltas costs 30, while 3 changed paths cost 6 and a single
    // revision 1.
    impl_->put(key, std::shared_ptr<const TreeDiff>(deltas), 10 * deltas->size());
    return deltas;
}

std::shared_ptr<const ChangedPaths> RevisionCache::files(const git_commit* commit, const git_commit* parent,
                                                         git_repository* repo, WalkTrees* trees) {
    std::string key = filesKey(*git_commit_id(commit), parent ? git_commit_id(parent) : nullptr);
    if (auto cached = impl_->get<std::shared_ptr<const ChangedPaths>>(key)) return *cached;

    // Made after the cache lookup, so a hit leaves the walk's trees untouched. It must outlive the
    // comparison, which works on pointers borrowed from it.
    TreeReads reads(repo, trees ? trees->trees_.get() : nullptr);
    const git_tree* commitTree = reads.root(commit, Side::commit);
    const git_tree* parentTree = parent ? reads.root(parent, Side::parent) : nullptr;
    auto paths = std::make_shared<ChangedPaths>();
    // A subtree that cannot be read gives an empty result that is not cached, so a later call
    // tries again.
    try {
        compareTrees(reads, commitTree, parentTree, "", *paths);
    } catch (const GitLibraryError&) {
        return std::make_shared<const ChangedPaths>();
    }
    impl_->put(key, std::shared_ptr<const ChangedPaths>(paths), 2 * paths->size());
    return paths;
}

std::optional<std::string> RevisionCache::revision(const fundix::FilePath& path, const std::string& commitId) {
    if (auto single = impl_->get<std::string>(revisionKey(path, commitId))) return single;
    // Walks are pinned under `walksMutex` but asked after it is released, because asking takes the
    // walk's own mutex. A walk evicted in between still answers.
    std::vector<std::pair<std::shared_ptr<RevisionWalk>, std::size_t>> places;
    {
        std::lock_guard guard(impl_->walksMutex);
        if (auto it = impl_->walksAt.find(commitId); it != impl_->walksAt.end())
            for (const auto& [weak, index] : it->second)
                if (auto walk = weak.lock()) places.emplace_back(walk, index);
    }
    for (const auto& [walk, index] : places)
        if (auto found = walk->revision(path.text(), index)) return found;
    return std::nullopt;
}

void RevisionCache::setRevision(const std::string& revision, const fundix::FilePath& path,
                                const std::string& commitId) {
    impl_->put(revisionKey(path, commitId), revision, 1, RevisionAt{commitId, path.text()});
}

RevisionWalk::RevisionWalk(RevisionCache& cache) : cache_(cache) {}

// Appends the commit to the chain and tells the cache its position. `shared_from_this` needs a
// walk owned by a shared pointer, as `beginWalk` makes it.
void RevisionWalk::visit(const std::string& commitId) {
    std::size_t index;
    {
        std::lock_guard guard(mutex_);
        index = chain_.size();
        chain_.push_back(commitId);
    }
    cache_.walkVisited(shared_from_this(), commitId, index);
}

// Stores the revision as the path's answer for all commits visited so far, together with the
// position of the last one. A later record replaces both, also for the earlier commits.
void RevisionWalk::record(const std::string& revision, const std::string& path) {
    std::size_t added;
    {
        std::lock_guard guard(mutex_);
        // Without a visited commit there is no position to store, and `chain_.size() - 1` would
        // wrap around.
        if (chain_.empty()) return;
        auto [it, inserted] = answers_.try_emplace(path, revision, chain_.size() - 1);
        if (!inserted) {
            // Cost counts the commits an answer covers. First recorded after 3 visits, a path
            // costs 3 and its answer ends at position 2; recorded again after 5 visits it adds 4 -
            // 2 = 2, making 5. Recording again at the same commit adds 0.
            added = chain_.size() - 1 - std::min(it->second.second, chain_.size() - 1);
            it->second = {revision, chain_.size() - 1};
        } else {
            added = chain_.size();
        }
        cost_ += added;
    }
    cache_.walkGrew(*this, added);
}

// An answer ending at position 2 holds for positions 0 to 2; position 3 is a miss until the path
// is recorded again.
std::optional<std::string> RevisionWalk::revision(const std::string& path, std::size_t index) const {
    std::lock_guard guard(mutex_);
    auto it = answers_.find(path);
    if (it == answers_.end() || it->second.second < index) return std::nullopt;
    return it->second.first;
}

std::vector<std::pair<std::string, std::string>> RevisionWalk::revisions(std::size_t index) const {
    std::lock_guard guard(mutex_);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [path, answer] : answers_)
        if (answer.second >= index) out.emplace_back(path, answer.first);
    return out;
}

std::size_t RevisionWalk::cost() const {
    std::lock_guard guard(mutex_);
    return cost_;
}

// The walk keeps a reference to this cache and calls it on each visit, so the cache must outlive
// the walk.
std::shared_ptr<RevisionWalk> RevisionCache::beginWalk() {
    std::shared_ptr<RevisionWalk> walk(new RevisionWalk(*this));
    std::lock_guard guard(impl_->walksMutex);
    impl_->walks.push_back(walk);
    return walk;
}

void RevisionCache::walkVisited(const std::shared_ptr<RevisionWalk>& walk, const std::string& commitId,
                                std::size_t index) {
    std::lock_guard guard(impl_->walksMutex);
    auto& places = impl_->walksAt[commitId];
    // Places of destroyed walks are cleared when their commit is visited again; until then readers
    // skip them because `lock` yields null.
    std::erase_if(places, [](const auto& place) { return place.first.expired(); });
    places.emplace_back(walk, index);
}

void RevisionCache::walkGrew(RevisionWalk& walk, std::size_t cost) {
    std::lock_guard guard(impl_->walksMutex);
    // An evicted walk may still be running in its caller's hands. Its cost has already been taken
    // off, so counting further growth would leave a sum that nothing subtracts.
    if (walk.evicted_) return;
    walk.counted_ += cost;
    impl_->walksCost += cost;
    impl_->evictWalks();
}

// Gathers the single entries first, then the answers of walks other than `except`. Nothing is
// merged, so a path can appear several times, even with different revisions.
std::vector<std::pair<std::string, std::string>> RevisionCache::revisions(const std::string& commitId,
                                                                           const RevisionWalk* except) {
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> singles;
    {
        std::lock_guard guard(impl_->revisionsMutex);
        if (auto it = impl_->revisionsAt.find(commitId); it != impl_->revisionsAt.end())
            singles.assign(it->second.begin(), it->second.end());
    }
    // Entries evicted since the paths were copied are skipped. The lookup also marks the others as
    // recently used.
    for (const std::string& path : singles)
        if (auto r = impl_->get<std::string>(revisionKey(fundix::FilePath(path), commitId))) out.emplace_back(path, *r);
    std::vector<std::pair<std::shared_ptr<RevisionWalk>, std::size_t>> places;
    {
        std::lock_guard guard(impl_->walksMutex);
        if (auto it = impl_->walksAt.find(commitId); it != impl_->walksAt.end())
            for (const auto& [weak, index] : it->second)
                if (auto walk = weak.lock(); walk && walk.get() != except) places.emplace_back(walk, index);
    }
    for (const auto& [walk, index] : places)
        for (auto& answer : walk->revisions(index)) out.push_back(std::move(answer));
    return out;
}

std::size_t RevisionCache::costLimit() const { return impl_->limit.load(); }

void RevisionCache::setCostLimit(std::size_t limit) {
    // Stored before evicting, so that a `put` running meanwhile already works with the new limit.
    // Even at limit 0 a shard keeps its newest entry, and so does the list of walks.
    impl_->limit.store(limit);
    for (Shard& shard : impl_->shards) {
        std::vector<RevisionAt> dropped;
        {
            std::lock_guard guard(shard.mutex);
            dropped = shard.evict(impl_->shardLimit());
        }
        std::lock_guard guard(impl_->revisionsMutex);
        impl_->forget(dropped);
    }
    std::lock_guard guard(impl_->walksMutex);
    impl_->evictWalks();
}

// Locks one part after another, so under concurrent use the sum need not match any single moment.
std::size_t RevisionCache::totalCost() const {
    std::size_t total = 0;
    {
        std::lock_guard guard(impl_->walksMutex);
        total += impl_->walksCost;
    }
    for (const Shard& shard : impl_->shards) {
        std::lock_guard guard(shard.mutex);
        total += shard.cost;
    }
    return total;
}

// Counts the entries in the shards; walks are left out, though `totalCost` includes them.
std::size_t RevisionCache::count() const {
    std::size_t total = 0;
    for (const Shard& shard : impl_->shards) {
        std::lock_guard guard(shard.mutex);
        total += shard.index.size();
    }
    return total;
}

void RevisionCache::removeAll() {
    for (Shard& shard : impl_->shards) {
        std::lock_guard guard(shard.mutex);
        shard.index.clear();
        shard.order.clear();
        shard.cost = 0;
    }
    {
        std::lock_guard guard(impl_->revisionsMutex);
        impl_->revisionsAt.clear();
    }
    std::lock_guard guard(impl_->walksMutex);
    // Walks still held by callers live on, and the flag keeps their later growth out of the total
    // that is reset below.
    for (const auto& walk : impl_->walks) walk->evicted_ = true;
    impl_->walks.clear();
    impl_->walksAt.clear();
    impl_->walksCost = 0;
}

// Does not mark the entry as used, unlike a lookup through `get`, and does not check which kind of
// value it holds.
bool RevisionCache::contains(const std::string& key) const {
    const Shard& shard = impl_->shards[std::hash<std::string>{}(key) % shardCount];
    std::lock_guard guard(shard.mutex);
    return shard.index.contains(key);
}

}  // namespace ravelin
