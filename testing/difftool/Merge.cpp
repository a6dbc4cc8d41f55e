/*
 * Merges a local and an optional remote document over a common base, layer by layer. Each side is
 * indexed and compared with the base, a side is chosen for each id, and the tree is rebuilt from
 * the chosen layers. Conflicts left open stop the merge with an exception before any output is
 * assembled. Assembly only points into the indexes, so they must live until the rebuild ends.
 */
#include "Merge.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "Comparison.h"

namespace difftool {

namespace {

// The values index the sides array in mergeDocuments, so both must keep the same order.
enum class Side { base, local, remote };

// nullopt leaves a conflict open. States not named here, such as both and auto, mean local, as
// does remote when there is no remote document.
std::optional<Side> sideOf(const std::string& state, bool hasRemote) {
    if (state == "conflict") return std::nullopt;
    if (state == "revert" || state == "batchRevert" || state == "cancel" || state == "batchCancel") return Side::base;
    if ((state == "remote" || state == "batchRemote") && hasRemote) return Side::remote;
    return Side::local;
}

struct Assembly {
    std::map<std::string, const FlatLayer*> chosen;  // id -> the layer as the chosen side has it
    std::vector<std::string> order;                  // every id, local order first

    // The child's own parent field decides membership; the parent's list only gives the order. If
    // the chosen parent lists a and b, but b now sits elsewhere and the remote added c here, the
    // result is a, c.
    std::vector<std::string> childrenOf(const FlatLayer& parent) const {
        std::vector<std::string> children;
        auto belongs = [&](const std::string& id) {
            auto it = chosen.find(id);
            return it != chosen.end() && it->second->parent == parent.id &&
                   std::find(children.begin(), children.end(), id) == children.end();
        };
        for (const auto& id : parent.children)
            if (belongs(id)) children.push_back(id);
        for (const auto& id : order)
            if (belongs(id)) children.push_back(id);
        return children;
    }

    fixtures::Layer build(const std::string& id, std::set<std::string>& visited) const {
        const auto& flat = *chosen.at(id);
        fixtures::Layer layer{flat.id, flat.name, flat.cls, flat.properties, {}};
        // Marked before the recursion and shared by all roots, so no id is built twice.
        visited.insert(id);
        for (const auto& child : childrenOf(flat))
            if (!visited.count(child)) layer.children.push_back(build(child, visited));
        return layer;
    }
};

}  // namespace

fixtures::Document mergeDocuments(const MergeInput& input) {
    auto base = indexDocument(input.base);
    auto local = indexDocument(input.local);
    std::optional<DocumentIndex> remote;
    if (input.remote) remote = indexDocument(*input.remote);
    auto localChanges = compare(base, local);
    std::optional<Comparison> remoteChanges;
    if (remote) remoteChanges = compare(base, *remote);

    const DocumentIndex* sides[] = {&base, &local, remote ? &*remote : &local};
    Assembly assembly;
    // The first occurrence fixes the position: local's order, then ids only the remote adds, then
    // those left only in the base.
    for (const auto* index : {&local, remote ? &*remote : &local, &base})
        for (const auto& id : index->order)
            if (std::find(assembly.order.begin(), assembly.order.end(), id) == assembly.order.end())
                assembly.order.push_back(id);

    std::vector<std::string> unresolved;
    for (const auto& id : assembly.order) {
        const Change* localChange = localChanges.find(id);
        const Change* remoteChange = remoteChanges ? remoteChanges->find(id) : nullptr;
        auto decision = input.decisions.find(id);
        std::optional<Side> side;
        // A conflict needs both sides to change the layer with different results. Two deletions
        // compare null with null and so agree, while a deletion against an edit does not.
        if (localChange && remoteChange &&
            (localChange->local ? ownRecord(*localChange->local) : Json()) !=
                (remoteChange->local ? ownRecord(*remoteChange->local) : Json())) {
            if (decision != input.decisions.end()) side = sideOf(decision->second, remote.has_value());
            if (!side && input.defaultResolution) side = sideOf(*input.defaultResolution, remote.has_value());
            if (!side) {
                unresolved.push_back(id);
                continue;
            }
        } else {
            // Without a conflict the side that changed the layer wins, local if both made the same
            // change. Here a decision can only send the layer back to the base; local or remote
            // has no effect.
            side = localChange ? Side::local : remoteChange ? Side::remote : Side::base;
            if (decision != input.decisions.end())
                if (auto decided = sideOf(decision->second, remote.has_value()); decided && *decided == Side::base)
                    side = Side::base;
        }
        // A layer missing on the chosen side is not entered, which is how a deletion, or the
        // revert of an addition, takes effect.
        if (const auto* layer = sides[static_cast<int>(*side)]->find(id)) assembly.chosen[id] = layer;
    }
    if (!unresolved.empty()) {
        std::string list;
        for (const auto& id : unresolved) list += (list.empty() ? "" : ", ") + id;
        throw std::runtime_error("unresolved conflicts: " + list);
    }

    fixtures::Document merged;
    merged.id = input.local.id;
    merged.meta = input.local.meta;
    merged.previewPng = input.local.previewPng;
    // Entries the tool does not read merge as whole entries: each side's additions, changes and
    // removals apply to the base's, and the local side's win where both changed one.
    merged.otherEntries = input.base.otherEntries;
    std::vector<const fixtures::Document*> changedSides;
    if (input.remote) changedSides.push_back(&*input.remote);
    // Local comes last so that its changes overwrite the remote's. With base 1, remote 2 and local
    // 1 the result is 2, because local equals the base and leaves the entry alone.
    changedSides.push_back(&input.local);
    for (const auto* side : changedSides) {
        for (const auto& [name, bytes] : input.base.otherEntries)
            if (!side->otherEntries.contains(name)) merged.otherEntries.erase(name);
        for (const auto& [name, bytes] : side->otherEntries)
            if (auto it = input.base.otherEntries.find(name); it == input.base.otherEntries.end() || it->second != bytes)
                merged.otherEntries[name] = bytes;
    }
    std::set<std::string> visited;
    // Only chosen layers without a parent start a tree; the others are placed by build. Pages and
    // shared items thus follow the assembly order.
    for (const auto& id : assembly.order) {
        auto it = assembly.chosen.find(id);
        if (it == assembly.chosen.end() || !it->second->parent.empty() || visited.count(id)) continue;
        auto layer = assembly.build(id, visited);
        if (it->second->section == "layers")
            merged.pages.push_back(std::move(layer));
        else
            merged.shared[it->second->section].push_back(std::move(layer));
    }
    return merged;
}

}  // namespace difftool
