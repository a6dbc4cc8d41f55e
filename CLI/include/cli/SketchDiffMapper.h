#pragma once
// Turns the files that the document diff tool writes for one comparison (the diff document, the raw
// diff and the summary) into a two-way diff, and two two-way diffs that share their base into one
// three-way diff with its conflict lists.

#include <functional>
#include <optional>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include <fundix/Error.h>
#include <fundix/URL.h>
#include <tesselmodel/DocumentDiff.h>

namespace cli {

class SketchMapError final : public fundix::ErrorImpl<SketchMapError> {
public:
    enum class Kind {
        unexpectedObjectType,
        duplicateLayers,
        emptyContents,
        unexpectedRootType,
        noLocalDict,
        cancelled,
        // A layer whose child ids lead back to itself or to an ancestor, or a tree too deep to show.
        invalidLayerTree,
        // Layers shared among many parents that would unfold into more tree nodes than the budget.
        tooManyTreeNodes,
    };

    static SketchMapError unexpectedObjectType(std::vector<std::string> path) {
        return SketchMapError(Kind::unexpectedObjectType, std::move(path), {});
    }
    static SketchMapError duplicateLayers(std::string id) { return SketchMapError(Kind::duplicateLayers, {}, std::move(id)); }
    static SketchMapError emptyContents() { return SketchMapError(Kind::emptyContents, {}, {}); }
    static SketchMapError unexpectedRootType() { return SketchMapError(Kind::unexpectedRootType, {}, {}); }
    static SketchMapError noLocalDict() { return SketchMapError(Kind::noLocalDict, {}, {}); }
    static SketchMapError cancelled() { return SketchMapError(Kind::cancelled, {}, {}); }
    static SketchMapError invalidLayerTree(std::string id) { return SketchMapError(Kind::invalidLayerTree, {}, std::move(id)); }
    static SketchMapError tooManyTreeNodes(std::size_t budget) {
        return SketchMapError(Kind::tooManyTreeNodes, {}, std::to_string(budget));
    }

    Kind kind() const { return kind_; }
    const std::vector<std::string>& path() const { return path_; }
    const std::string& id() const { return id_; }

    std::string description() const override;
    std::string errorDescription() const { return description(); }
    friend bool operator==(const SketchMapError&, const SketchMapError&) = default;

private:
    SketchMapError(Kind kind, std::vector<std::string> path, std::string id)
        : kind_(kind), path_(std::move(path)), id_(std::move(id)) {}
    Kind kind_;
    std::vector<std::string> path_;
    std::string id_;
};

// Which compared side a reading is for.
enum class DiffReadMode { local, remote };

class SketchDiffMapper {
public:
    struct Consts {
        // The value of the root node of the summary tree and of the conflicts tree.
        static const std::string& sectionDocument();
    };

    using IsCancelled = std::function<bool()>;

    // The layer trees of one side hold at most this many nodes per layer of that side, plus one per
    // root: the tool writes each layer once, and a crafted document whose layers share children
    // among many parents would otherwise unfold into exponentially many nodes.
    static constexpr std::size_t treeNodesPerLayer = 4;

    SketchDiffMapper() = default;
    virtual ~SketchDiffMapper() = default;

    // A cached diff document with the caller's summary, as a two-way diff whose three local files are
    // `url`; fails with `emptyContents` without a summary.
    tessel::DocumentDiff loadDiff(const fundix::URL& url, const std::optional<tessel::SummaryInfo>& summary) const;

    // The two-way diff of the local comparison; with all three remote files, the three-way diff of
    // both comparisons, merged with `conflicts`.
    tessel::DocumentDiff map(const fundix::URL& localDiffUrl, const fundix::URL& localRawDiffUrl,
                             const fundix::URL& localSummaryUrl, const std::optional<fundix::URL>& remoteDiffUrl,
                             const std::optional<fundix::URL>& remoteRawDiffUrl,
                             const std::optional<fundix::URL>& remoteSummaryUrl,
                             const std::optional<tessel::ConflictMap>& conflicts, const tessel::_DocumentDiff::Info& base,
                             const tessel::_DocumentDiff::Info& local, const tessel::_DocumentDiff::Info& remote,
                             const IsCancelled& isCancelled = {}) const;

    // The three-way diff of two two-way diffs of one base: the local diff's compared side as local,
    // the remote diff's compared side as remote. Inputs of different bases are reported through the
    // assertion hook and merged all the same.
    tessel::DocumentDiff merge(const tessel::DocumentDiff& local, const tessel::DocumentDiff& remote,
                               const tessel::ConflictMap& conflicts) const;
};

// The trees and change lists the mapper builds, for the diff services and tests.
namespace mapping {

// What the layer trees of one side may still hold.
struct TreeNodeBudget {
    explicit TreeNodeBudget(std::size_t nodes) : limit(nodes), remaining(nodes) {}
    // For the trees of one side: `treeNodesPerLayer` per layer of `layers`, one per root.
    static TreeNodeBudget forSide(const tessel::LayerMap& layers, std::size_t roots);
    // Takes one node; fails with `tooManyTreeNodes` when none is left.
    void take();
    std::size_t limit;
    std::size_t remaining;
};

// A node per layer, children in display order; ids missing from `layers` are skipped. A child list
// that leads back to an ancestor, or a tree deeper than a node can hold, fails with `invalidLayerTree`.
// Each node made takes one from `budget` (without one, `treeNodesPerLayer` per layer of `layers`
// plus one); a tree past it fails with `tooManyTreeNodes`.
tessel::StringNode makeLayerTree(const tessel::Layer& layer, const tessel::LayerMap& layers,
                                 TreeNodeBudget* budget = nullptr);

// "sec_document" over the pages (each with its artboards, layers and symbols) and one node per kind
// without pages that has items.
tessel::StringNode makeSummaryTree(const tessel::Summary& summary);
// For every summary item, the ids of the changed layers of it and (for an item on a page) below it,
// on the local side and on the remote side when given.
tessel::IdListMap makeChangesInfo(const tessel::Summary& summary, const tessel::StringNode& localTree,
                                  const tessel::LayerMap& localLayers, const tessel::StringNode& remoteTree = nullptr,
                                  const tessel::LayerMap* remoteLayers = nullptr);
// Like the summary tree, with only the items that are conflicts or hold a conflicting layer.
tessel::StringNode makeConflictsTree(const tessel::Summary& summary, const std::set<std::string>& conflictIds,
                                     const tessel::IdListMap& changesInfo);

}  // namespace mapping

}  // namespace cli
