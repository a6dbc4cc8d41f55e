#include <ravelin/TreeLookup.h>

#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>

#include <fundix/CostCache.h>
#include <fundix/Text.h>

namespace ravelin {
namespace {

struct Match {
    std::string path;
    GitTreeEntry entry;
};

// Follows the components down from `tree`, taking at each level the first entry (in tree order)
// whose name is canonically equivalent to the component.
std::optional<Match> match(const git_tree* tree, const fundix::FilePath& path) {
    std::vector<std::string> components = path.components();
    if (components.empty() || tree == nullptr) return std::nullopt;
    GitTree owned;  // the subtree being searched, once below the root
    const git_tree* current = tree;
    std::string found;
    for (std::size_t level = 0; level < components.size(); ++level) {
        // A name in ASCII is canonically equivalent to other spellings only where they use a letter
        // beyond ASCII (a Kelvin sign for a "K"), which sorts after it: its own entry, when the tree
        // has one, is the first in tree order, and the tree finds it without reading every name.
        const git_tree_entry* hit = fundix::isASCII(components[level])
                                        ? git_tree_entry_byname(current, components[level].c_str())
                                        : nullptr;
        size_t count = git_tree_entrycount(current);
        for (size_t i = 0; i < count && hit == nullptr; ++i) {
            const git_tree_entry* e = git_tree_entry_byindex(current, i);
            if (fundix::textEquals(git_tree_entry_name(e), components[level])) hit = e;
        }
        if (hit == nullptr) return std::nullopt;
        found = found.empty() ? std::string(git_tree_entry_name(hit)) : found + "/" + git_tree_entry_name(hit);
        if (level + 1 == components.size()) {
            git_tree_entry* copy = nullptr;
            gitCheck(git_tree_entry_dup(&copy, hit));
            return Match{std::move(found), GitTreeEntry(copy)};
        }
        if (git_tree_entry_type(hit) != GIT_OBJECT_TREE) return std::nullopt;
        git_tree* next = nullptr;
        gitCheck(git_tree_lookup(&next, git_tree_owner(current), git_tree_entry_id(hit)));
        owned.reset(next);
        current = next;
    }
    return std::nullopt;
}

// A folder's entries in tree order, with the names beside them for the look-up of a name in ASCII.
struct Listing {
    struct Entry {
        std::string name;
        git_oid id;
        git_filemode_t mode;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string_view, std::size_t> byName;  // views into `entries`, filled once

    // The first entry in tree order canonically equivalent to `name` (see `match`).
    const Entry* find(const std::string& name) const {
        if (fundix::isASCII(name))
            if (auto it = byName.find(name); it != byName.end()) return &entries[it->second];
        for (const auto& entry : entries)
            if (fundix::textEquals(entry.name, name)) return &entry;
        return nullptr;
    }
};

// Bounded by the memory the listings take (about their names' bytes and a fixed part per entry).
fundix::CostCache<std::shared_ptr<const Listing>>& keptListings() {
    static auto* cache = new fundix::CostCache<std::shared_ptr<const Listing>>(32 << 20);
    return *cache;
}

std::shared_ptr<const Listing> listingOf(git_repository* repo, const git_oid& id) {
    char key[GIT_OID_HEXSZ + 1];
    git_oid_tostr(key, sizeof key, &id);
    if (auto kept = keptListings().get(key)) return *kept;
    git_tree* raw = nullptr;
    gitCheck(git_tree_lookup(&raw, repo, &id));
    GitTree tree(raw);
    auto listing = std::make_shared<Listing>();
    const size_t count = git_tree_entrycount(tree.get());
    listing->entries.reserve(count);
    std::int64_t cost = sizeof(Listing);
    for (size_t i = 0; i < count; ++i) {
        const git_tree_entry* e = git_tree_entry_byindex(tree.get(), i);
        listing->entries.push_back({git_tree_entry_name(e), *git_tree_entry_id(e), git_tree_entry_filemode(e)});
        cost += static_cast<std::int64_t>(listing->entries.back().name.size() + sizeof(Listing::Entry) + 32);
    }
    // A name that appears twice (a tree git itself would refuse) answers with its first entry.
    for (size_t i = 0; i < count; ++i) listing->byName.try_emplace(listing->entries[i].name, i);
    keptListings().set(key, listing, cost);
    return listing;
}

struct Collect {
    std::set<fundix::FilePath>* out;
    std::function<std::optional<fundix::FilePath>(const fundix::FilePath&)> accept;
    std::function<bool()> isCancelled;
    std::exception_ptr failure;  // an exception must not cross libgit2's C frames
};

int collectEntry(const char* root, const git_tree_entry* entry, void* payload) {
    auto* collect = static_cast<Collect*>(payload);
    try {
        fundix::FilePath path(std::string(root) + git_tree_entry_name(entry));
        if (auto accepted = collect->accept(path)) {
            collect->out->insert(std::move(*accepted));
            return 1;  // skip its contents
        }
        return collect->isCancelled && collect->isCancelled() ? 1 : 0;
    } catch (...) {
        collect->failure = std::current_exception();
        return -1;
    }
}

}  // namespace

std::optional<std::string> resolvedPath(const git_tree* tree, const fundix::FilePath& path) {
    auto found = match(tree, path);
    if (!found || found->path.empty()) return std::nullopt;
    return std::move(found->path);
}

std::vector<KeptEntry> keptWalk(git_repository* repo, const git_oid& tree, const std::vector<std::string>& components) {
    std::vector<KeptEntry> out;
    git_oid current = tree;
    std::string found;
    for (const auto& component : components) {
        const auto listing = listingOf(repo, current);
        const auto* hit = listing->find(component);
        if (hit == nullptr) break;
        found = found.empty() ? hit->name : found + "/" + hit->name;
        out.push_back({found, hit->id, hit->mode});
        if (hit->mode != GIT_FILEMODE_TREE) break;
        current = hit->id;
    }
    return out;
}

std::optional<std::string> resolvedPath(git_repository* repo, const git_oid& tree, const fundix::FilePath& path) {
    const std::vector<std::string> components = path.components();
    if (components.empty()) return std::nullopt;
    auto walk = keptWalk(repo, tree, components);
    if (walk.size() != components.size()) return std::nullopt;
    return std::move(walk.back().path);
}

GitTreeEntry entry(const git_tree* tree, const fundix::FilePath& path) {
    auto found = match(tree, path);
    if (!found) return nullptr;
    return std::move(found->entry);
}

static std::set<fundix::FilePath> collectPaths(
    const git_tree* tree, std::function<std::optional<fundix::FilePath>(const fundix::FilePath&)> accept,
    std::function<bool()> isCancelled = {}) {
    std::set<fundix::FilePath> out;
    Collect collect{&out, std::move(accept), std::move(isCancelled), nullptr};
    int rc = git_tree_walk(tree, GIT_TREEWALK_PRE, collectEntry, &collect);
    if (collect.failure) std::rethrow_exception(collect.failure);
    gitCheck(rc);
    return out;
}

std::set<fundix::FilePath> paths(const git_tree* tree, std::string_view extension) {
    return collectPaths(tree, [extension](const fundix::FilePath& p) -> std::optional<fundix::FilePath> {
        if (fundix::textEquals(p.pathExtension(), extension)) return p;
        return std::nullopt;
    });
}

std::set<fundix::FilePath> paths(const git_tree* tree, const tessel::FilePathFilter& filter,
                                 const std::function<bool()>& isCancelled) {
    return collectPaths(
        tree, [&filter](const fundix::FilePath& p) { return filter.matchingPath(p, false); }, isCancelled);
}

}  // namespace ravelin
