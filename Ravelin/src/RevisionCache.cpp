#include <ravelin/RevisionCache.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>
#include <variant>

namespace ravelin {
namespace {

using Value = std::variant<std::shared_ptr<const TreeDiff>, std::shared_ptr<const ChangedPaths>, std::string>;

// Independent least-recently-used maps, so that threads working on different keys rarely meet on
// one lock.
constexpr std::size_t shardCount = 16;

struct Shard {
    struct Entry {
        std::string key;
        Value value;
        std::size_t cost;
        std::string revisionCommit;  // the commit of a revision entry, else empty
    };
    mutable std::mutex mutex;
    std::list<Entry> order;  // least recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
    std::size_t cost = 0;

    std::optional<Value> get(const std::string& key) {
        std::lock_guard guard(mutex);
        auto it = index.find(key);
        if (it == index.end()) return std::nullopt;
        order.splice(order.end(), order, it->second);
        return it->second->value;
    }

    // Returns the revision commits of the entries it dropped.
    std::vector<std::string> put(const std::string& key, Value value, std::size_t entryCost, std::size_t limit,
                                 std::string revisionCommit, bool& added) {
        std::lock_guard guard(mutex);
        added = false;
        if (auto it = index.find(key); it != index.end()) {
            cost -= it->second->cost;
            it->second->value = std::move(value);
            it->second->cost = entryCost;
            order.splice(order.end(), order, it->second);
        } else {
            order.push_back(Entry{key, std::move(value), entryCost, std::move(revisionCommit)});
            index.emplace(key, std::prev(order.end()));
            added = true;
        }
        cost += entryCost;
        return evict(limit);
    }

    // Drops the oldest entries beyond the limit, but never the newest one.
    std::vector<std::string> evict(std::size_t limit) {
        std::vector<std::string> dropped;
        while (cost > limit && order.size() > 1) {
            cost -= order.front().cost;
            if (!order.front().revisionCommit.empty()) dropped.push_back(std::move(order.front().revisionCommit));
            index.erase(order.front().key);
            order.pop_front();
        }
        return dropped;
    }
};

std::string oidOrNil(const git_oid* oid) { return oid != nullptr ? oidText(*oid) : std::string("<nil>"); }

}  // namespace

struct RevisionCache::Impl {
    std::array<Shard, shardCount> shards;
    std::atomic<std::size_t> limit;
    // How many revision entries each commit has.
    mutable std::mutex revisionsMutex;
    std::unordered_map<std::string, std::size_t> revisionsAt;

    explicit Impl(std::size_t limit) : limit(limit) {}

    Shard& shard(const std::string& key) { return shards[std::hash<std::string>{}(key) % shardCount]; }
    std::size_t shardLimit() const { return std::max<std::size_t>(1, limit.load() / shardCount); }

    template <class T>
    std::optional<T> get(const std::string& key) {
        auto value = shard(key).get(key);
        if (!value) return std::nullopt;
        if (auto* typed = std::get_if<T>(&*value)) return *typed;
        return std::nullopt;  // a value of another kind is a miss
    }
    void put(const std::string& key, Value value, std::size_t cost, const std::string& revisionCommit = {}) {
        bool added = false;
        auto dropped = shard(key).put(key, std::move(value), cost, shardLimit(), revisionCommit, added);
        if (dropped.empty() && !(added && !revisionCommit.empty())) return;
        std::lock_guard guard(revisionsMutex);
        if (added && !revisionCommit.empty()) ++revisionsAt[revisionCommit];
        forget(dropped);
    }
    // Called with `revisionsMutex` held.
    void forget(const std::vector<std::string>& commits) {
        for (const std::string& commit : commits) {
            auto it = revisionsAt.find(commit);
            if (it != revisionsAt.end() && --it->second == 0) revisionsAt.erase(it);
        }
    }
};

RevisionCache::RevisionCache(std::size_t costLimit) : impl_(std::make_unique<Impl>(costLimit)) {}
RevisionCache::~RevisionCache() = default;

RevisionCache& RevisionCache::shared() {
    static RevisionCache cache;  // made once, also when several threads ask first
    return cache;
}

std::string RevisionCache::diffKey(const git_oid* treeId, const git_oid* parentTreeId) {
    return oidOrNil(treeId) + "->" + oidOrNil(parentTreeId);
}
std::string RevisionCache::filesKey(const git_oid& commitId, const git_oid* parentId) {
    return oidText(commitId) + "->" + oidOrNil(parentId) + ".files";
}
std::string RevisionCache::revisionKey(const fundix::FilePath& path, const std::string& commitId) {
    return path.text() + ":" + commitId;
}

GitTree RevisionCache::tree(const git_commit* commit) {
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit) < 0) return nullptr;
    return GitTree(tree);
}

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

std::shared_ptr<const TreeDiff> RevisionCache::diff(const git_tree* tree, const git_tree* parentTree,
                                                    git_repository* repo) {
    std::string key = diffKey(tree ? git_tree_id(tree) : nullptr, parentTree ? git_tree_id(parentTree) : nullptr);
    if (auto cached = impl_->get<std::shared_ptr<const TreeDiff>>(key)) return *cached;

    git_diff* raw = nullptr;
    gitCheck(git_diff_tree_to_tree(&raw, repo, const_cast<git_tree*>(parentTree), const_cast<git_tree*>(tree), nullptr));
    GitDiff owned(raw);
    auto deltas = std::make_shared<TreeDiff>();
    size_t count = git_diff_num_deltas(raw);
    deltas->reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* d = git_diff_get_delta(raw, i);
        TreeDelta delta;
        delta.status = d->status;
        if (d->status != GIT_DELTA_ADDED && d->old_file.path) delta.oldPath = d->old_file.path;
        if (d->status != GIT_DELTA_DELETED && d->new_file.path) delta.newPath = d->new_file.path;
        deltas->push_back(std::move(delta));
    }
    impl_->put(key, std::shared_ptr<const TreeDiff>(deltas), 10 * deltas->size());
    return deltas;
}

std::shared_ptr<const ChangedPaths> RevisionCache::files(const git_commit* commit, const git_commit* parent,
                                                         git_repository* repo) {
    std::string key = filesKey(*git_commit_id(commit), parent ? git_commit_id(parent) : nullptr);
    if (auto cached = impl_->get<std::shared_ptr<const ChangedPaths>>(key)) return *cached;

    GitTree commitTree = tree(commit);
    GitTree parentTree = parent ? tree(parent) : nullptr;
    std::shared_ptr<const TreeDiff> changes;
    try {
        changes = diff(commitTree.get(), parentTree.get(), repo);
    } catch (const GitLibraryError&) {
        return std::make_shared<const ChangedPaths>();
    }
    auto paths = std::make_shared<ChangedPaths>();
    for (const TreeDelta& delta : *changes) {
        if (delta.newPath) {
            paths->insert(*delta.newPath);
        } else if (delta.oldPath) {
            paths->insert(*delta.oldPath);
        }
    }
    impl_->put(key, std::shared_ptr<const ChangedPaths>(paths), 2 * paths->size());
    return paths;
}

std::optional<std::string> RevisionCache::revision(const fundix::FilePath& path, const std::string& commitId) {
    return impl_->get<std::string>(revisionKey(path, commitId));
}

void RevisionCache::setRevision(const std::string& revision, const fundix::FilePath& path,
                                const std::string& commitId) {
    impl_->put(revisionKey(path, commitId), revision, 1, commitId);
}

bool RevisionCache::hasRevisions(const std::string& commitId) const {
    std::lock_guard guard(impl_->revisionsMutex);
    return impl_->revisionsAt.contains(commitId);
}

std::size_t RevisionCache::costLimit() const { return impl_->limit.load(); }

void RevisionCache::setCostLimit(std::size_t limit) {
    impl_->limit.store(limit);
    for (Shard& shard : impl_->shards) {
        std::vector<std::string> dropped;
        {
            std::lock_guard guard(shard.mutex);
            dropped = shard.evict(impl_->shardLimit());
        }
        std::lock_guard guard(impl_->revisionsMutex);
        impl_->forget(dropped);
    }
}

std::size_t RevisionCache::totalCost() const {
    std::size_t total = 0;
    for (const Shard& shard : impl_->shards) {
        std::lock_guard guard(shard.mutex);
        total += shard.cost;
    }
    return total;
}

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
    std::lock_guard guard(impl_->revisionsMutex);
    impl_->revisionsAt.clear();
}

bool RevisionCache::contains(const std::string& key) const {
    const Shard& shard = impl_->shards[std::hash<std::string>{}(key) % shardCount];
    std::lock_guard guard(shard.mutex);
    return shard.index.contains(key);
}

}  // namespace ravelin
