#pragma once
// A tree of values keyed by path components: each node holds a value and its children by key.

#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fundix {

// Nodes are found by hashed lookup of one component at a time. Empty nodes may stay in the tree;
// `prune` removes those the caller no longer needs.
template <class Key, class Value, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<Key>>
struct Tree {
    using Path = std::vector<Key>;
    using Children = std::unordered_map<Key, Tree, Hash, KeyEqual>;

    Value value{};
    Children children;

    // The node at `path` below this one, or null.
    template <class Range = Path>
    const Tree* node(const Range& path) const {
        const Tree* n = this;
        for (const auto& key : path) {
            auto it = n->children.find(key);
            if (it == n->children.end()) return nullptr;
            n = &it->second;
        }
        return n;
    }
    template <class Range = Path>
    Tree* node(const Range& path) {
        return const_cast<Tree*>(std::as_const(*this).node(path));
    }
    // The node at `path`, made with empty nodes along the way when missing.
    template <class Range = Path>
    Tree& makeNode(const Range& path) {
        Tree* n = this;
        for (const auto& key : path) n = &n->children[key];
        return *n;
    }

    // Visits this node and every node below it once, parents before their children, each with its
    // path (`rootPath` followed by the keys down to it). The visitor may change the values it is
    // handed but must not add or remove children during the walk.
    template <class F>
    void enumerate(Path rootPath, F&& visit) {
        enumerateFrom(rootPath, visit);
    }
    template <class F>
    void enumerate(Path rootPath, F&& visit) const {
        enumerateFrom(rootPath, visit);
    }

    // Removes, below this node, every node for which `isEmpty(value)` holds and that has no
    // children left. Returns whether this node itself is now empty in that sense.
    template <class F>
    bool prune(F&& isEmpty) {
        for (auto it = children.begin(); it != children.end();) {
            if (it->second.prune(isEmpty))
                it = children.erase(it);
            else
                ++it;
        }
        return children.empty() && isEmpty(std::as_const(value));
    }

    // Number of nodes, this one included.
    std::size_t nodeCount() const {
        std::size_t n = 1;
        for (const auto& [key, child] : children) n += child.nodeCount();
        return n;
    }

    friend bool operator==(const Tree&, const Tree&) = default;

private:
    template <class F>
    void enumerateFrom(Path& path, F& visit) {
        visit(std::as_const(path), *this);
        for (auto& [key, child] : children) {
            path.push_back(key);
            child.enumerateFrom(path, visit);
            path.pop_back();
        }
    }
    template <class F>
    void enumerateFrom(Path& path, F& visit) const {
        visit(std::as_const(path), *this);
        for (const auto& [key, child] : children) {
            path.push_back(key);
            child.enumerateFrom(path, visit);
            path.pop_back();
        }
    }
};

}  // namespace fundix
