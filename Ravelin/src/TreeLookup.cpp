#include <ravelin/TreeLookup.h>

#include <exception>
#include <functional>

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
