/*
 * Turns the JSON diff of a document and its summary into a DocumentDiff, and joins two such diffs
 * with a common base into a three-way one. map() reads the local side and, if its three URLs are
 * given, the remote side, then calls merge(); loadDiff() takes a ready summary instead of a
 * summary file. Within one side the parsed JSON is consumed: layers are moved out of it into a
 * base and a local map, and the trees are then built from these maps by id. Input that is rejected
 * ends in an exception, while tree ids without a layer are skipped.
 */
#include "cli/SketchDiffMapper.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

#include <fundix/Assert.h>
#include <fundix/Coding.h>
#include <fundix/FileError.h>

namespace cli {

using fundix::Json;
using fundix::URL;
using tessel::DocumentDiff;
using tessel::Layer;
using tessel::LayerMap;
using tessel::StringNode;
using tessel::Summary;
using tessel::SummaryInfo;
using Info = tessel::_DocumentDiff::Info;
using StringTree = tessel::Node<std::string>;

std::string SketchMapError::description() const {
    switch (kind_) {
    case Kind::unexpectedObjectType: {
        std::string list = "[";
        // A path of "local" and "layers" prints as ["local", "layers"], inside the outer quotes of
        // the message.
        for (std::size_t i = 0; i < path_.size(); ++i) list += (i ? ", \"" : "\"") + path_[i] + "\"";
        return "Mapping error: Unexpected object type at \"" + list + "]\"";
    }
    case Kind::duplicateLayers: return "Mapping error: Duplicate layers: " + id_;
    case Kind::emptyContents: return "Mapping error: Empty contents";
    case Kind::unexpectedRootType: return "Mapping error: Unexpected root type";
    case Kind::noLocalDict: return "Mapping error: No local dict";
    case Kind::cancelled: return "Interrupted";
    case Kind::invalidLayerTree:
        return "Mapping error: The layers below " + id_ + " lead back to an ancestor or are nested too deeply";
    // For this kind id_ holds the node limit as text, not a layer id.
    case Kind::tooManyTreeNodes: return "Mapping error: The layers unfold into more than " + id_ + " tree nodes";
    }
    return "Mapping error";
}

const std::string& SketchDiffMapper::Consts::sectionDocument() {
    // A function-local static is built on first use, so it can also be asked for while other
    // statics are still being set up.
    static const std::string value = "sec_document";
    return value;
}

namespace {

// Root value of the base and local layer trees; the summary and conflicts trees are rooted at
// sectionDocument() instead.
const std::string documentNode = "document";

using SectionPath = std::vector<std::string>;
// Where layers are found below "base" and "local" alike; readSection() puts the side's name in
// front. Within one side an id may occur in just one of these sections, which readLayers()
// enforces.
const std::vector<SectionPath>& sectionPaths() {
    static const std::vector<SectionPath> paths{{"layers"},
                                                {"shared", "textStyles"},
                                                {"shared", "layerStyles"},
                                                {"shared", "foreignSymbols"},
                                                {"shared", "foreignLayerStyles"},
                                                {"shared", "foreignTextStyles"}};
    return paths;
}

// A "deleted" entry that is no key path.
class KeyPathError final : public fundix::ErrorImpl<KeyPathError> {
public:
    explicit KeyPathError(std::string text) : text(std::move(text)) {}
    std::string text;
    std::string description() const override { return "Not a key path: \"" + text + "\""; }
    friend bool operator==(const KeyPathError&, const KeyPathError&) = default;
};

// Keys separated by "."; no key may be empty.
std::vector<std::string> parseKeyPath(const std::string& text) {
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        auto key = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // "style.fills" gives the keys style and fills. An empty text, a leading or trailing dot
        // and two dots in a row each leave an empty key and throw, with the whole text in the
        // error.
        if (key.empty()) throw KeyPathError(text);
        keys.push_back(std::move(key));
        if (dot == std::string::npos) return keys;
        start = dot + 1;
    }
}

// The value at `keys` below `json`, or null when a key is missing or a step is no object.
Json* valueAt(Json& json, const std::vector<std::string>& keys) {
    // With no keys the result is `json` itself; takeValue() relies on this for a path of one key,
    // whose parent is the document. The lookup uses find, so a missing key is not created.
    Json* current = &json;
    for (const auto& key : keys) {
        if (!current->is_object()) return nullptr;
        auto found = current->find(key);
        if (found == current->end()) return nullptr;
        current = &*found;
    }
    return current;
}

// Removes and returns the value at `keys`; none when there is nothing there.
std::optional<Json> takeValue(Json& json, const std::vector<std::string>& keys) {
    // Without this check the parent path below would end before the start of an empty vector.
    if (keys.empty()) return std::nullopt;
    Json* parent = valueAt(json, {keys.begin(), keys.end() - 1});
    if (!parent || !parent->is_object()) return std::nullopt;
    auto found = parent->find(keys.back());
    if (found == parent->end()) return std::nullopt;
    // The value is moved out before the erase, which destroys the element it sits in.
    Json value = std::move(*found);
    parent->erase(found);
    return value;
}

// joined("local", {"shared", "textStyles"}, "x") gives local, shared, textStyles, x; without
// `last` the path ends at the section.
SectionPath joined(const std::string& first, const SectionPath& path, const std::string& last = {}) {
    SectionPath keys{first};
    keys.insert(keys.end(), path.begin(), path.end());
    if (!last.empty()) keys.push_back(last);
    return keys;
}

Layer decodeLayer(const Json& entry) { return fundix::fromJson<Layer>(entry); }

// The layers of one diff before and after its changes. A layer that did not change is listed in
// base alone, since local is filled only from the entries under "local".
struct SideLayers {
    LayerMap base;
    LayerMap local;
};

// One section of both sides. The parsed document is consumed: the section and each base entry
// that a local entry changes are removed from it as they are read.
SideLayers readSection(Json& root, const SectionPath& path) {
    SideLayers layers;
    // The local section is read first because each of its entries needs its base counterpart,
    // which must still be in `root` at that point. A section that is missing or no object counts
    // as empty.
    if (auto section = takeValue(root, joined("local", path)); section && section->is_object()) {
        for (auto& [id, entry] : section->items()) {
            if (!entry.is_object()) throw SketchMapError::unexpectedObjectType(joined("local", path, id));
            auto basePath = joined("base", path, id);
            Json* counterpart = valueAt(root, basePath);
            // An entry without a base counterpart is a new layer and is decoded as it stands, with
            // no merge and no deletions applied.
            if (counterpart && counterpart->is_object()) {
                Json baseEntry = std::move(*takeValue(root, basePath));
                // Decoded before the merge below moves "value" out of the base entry; the other
                // order would lose the base layer's content.
                layers.base.insert_or_assign(id, decodeLayer(baseEntry));
                // The local value is the base value with the patch laid over it, key by key at the
                // top level: a nested object in the patch replaces the base one whole. Base {"a":
                // 1, "b": 2} with patch {"a": 3} gives {"a": 3, "b": 2}, and "b" in the deleted
                // list then leaves {"a": 3}. Fields other than "value" come from the local entry
                // alone.
                Json merged = Json::object();
                if (auto value = baseEntry.find("value"); value != baseEntry.end() && value->is_object())
                    merged = std::move(*value);
                if (auto patch = entry.find("value"); patch != entry.end() && patch->is_object())
                    for (auto& [key, value] : patch->items()) merged[key] = std::move(value);
                entry["value"] = std::move(merged);
                auto deleted = entry.find("deleted");
                if (deleted != entry.end() && deleted->is_array()) {
                    // The list is taken whole or not at all: one item that is no text means that
                    // none of the deletions is applied.
                    bool allTexts = true;
                    for (const auto& item : *deleted) allTexts = allTexts && item.is_string();
                    if (allTexts) {
                        auto keyPaths = *deleted;
                        for (const auto& item : keyPaths) {
                            auto keys = parseKeyPath(item.get<std::string>());
                            // Deleted paths are relative to the layer's value, so "style.fills"
                            // removes value, style, fills. A path that leads nowhere changes
                            // nothing, but a malformed one throws.
                            keys.insert(keys.begin(), "value");
                            takeValue(entry, keys);
                        }
                    }
                }
            }
            layers.local.insert_or_assign(id, decodeLayer(entry));
        }
    }
    // Changed entries have been taken out above, so what is left is the unchanged and removed
    // layers. With a and b in base and a in local, a is already in the base map and b is added
    // here. A counterpart that was no object was left in place, and is rejected here.
    if (auto section = takeValue(root, joined("base", path)); section && section->is_object()) {
        for (auto& [id, entry] : section->items()) {
            if (!entry.is_object()) throw SketchMapError::unexpectedObjectType(joined("base", path, id));
            layers.base.insert_or_assign(id, decodeLayer(entry));
        }
    }
    return layers;
}

SideLayers readLayers(Json& root) {
    SideLayers all;
    // An id may occur in base and in local, but not twice on one side, since the maps would then
    // lose a layer. try_emplace leaves its argument unmoved when the id is taken, so the layer's
    // id can still be read for the error.
    auto add = [](LayerMap& into, LayerMap& from) {
        for (auto& [id, layer] : from)
            if (!into.try_emplace(id, std::move(layer)).second) throw SketchMapError::duplicateLayers(layer.id);
    };
    for (const auto& path : sectionPaths()) {
        auto section = readSection(root, path);
        add(all.base, section.base);
        add(all.local, section.local);
    }
    return all;
}

Json readDiffDocument(const URL& url) {
    std::ifstream in(url.path(), std::ios::binary);
    // A stream is not bound to set errno when opening fails, so zero is reported as ENOENT.
    if (!in) throw fundix::posixFileError(errno ? errno : ENOENT, url.path());
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) throw fundix::posixFileError(EIO, url.path());
    if (bytes.empty()) throw SketchMapError::emptyContents();
    Json root = fundix::parseJson(bytes);
    if (!root.is_object()) throw SketchMapError::unexpectedRootType();
    return root;
}

// An empty file gives an empty string here and no error; mapSide() turns that into emptyContents.
std::string readWholeFile(const URL& url) {
    std::ifstream in(url.path(), std::ios::binary);
    if (!in) throw fundix::posixFileError(errno ? errno : ENOENT, url.path());
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) throw fundix::posixFileError(EIO, url.path());
    return bytes;
}

// The quoted name inside the value ("a \"name\"" gives name), the whole value without quotes.
std::optional<std::string> documentName(const Json& root, const char* key) {
    auto found = root.find(key);
    if (found == root.end() || !found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    auto first = text.find('"');
    if (first == std::string::npos) return text;
    auto second = text.find('"', first + 1);
    // An opening quote without a closing one takes the rest of the text: a "name gives name.
    return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

DocumentDiff mapDocument(Json& root, const URL& diffUrl, const URL& rawDiffUrl, const URL& summaryUrl, Summary summary,
                         const Info& base, const Info& local) {
    auto localSide = root.find("local");
    // Only "local" is required. Without "base" the sections are simply not found, and the diff has
    // no base layers.
    if (localSide == root.end() || !localSide->is_object()) throw SketchMapError::noLocalDict();
    auto layers = readLayers(root);

    auto baseTree = StringTree::make(documentNode, std::nullopt);
    auto localTree = StringTree::make(documentNode, std::nullopt);
    auto roots = summary.roots();
    // One budget per side is shared by its roots, so it bounds the side's whole forest rather than
    // each tree on its own.
    auto baseBudget = mapping::TreeNodeBudget::forSide(layers.base, roots.size());
    auto localBudget = mapping::TreeNodeBudget::forSide(layers.local, roots.size());
    // A root that exists on one side only, such as an added one, shows up in that side's tree
    // alone.
    for (const auto& id : roots) {
        if (auto found = layers.base.find(id); found != layers.base.end())
            baseTree->add(mapping::makeLayerTree(found->second, layers.base, &baseBudget));
        if (auto found = layers.local.find(id); found != layers.local.end())
            localTree->add(mapping::makeLayerTree(found->second, layers.local, &localBudget));
    }
    auto modifications = root.find("hasModifications");
    // A missing or non-boolean value counts as no modifications; the type is tested first because
    // get<bool> would throw on another type.
    bool hasModifications = modifications != root.end() && modifications->is_boolean() && modifications->get<bool>();
    auto tree = mapping::makeSummaryTree(summary);
    // This reads the summary and the local layers, so it has to run before both are moved into the
    // result below.
    auto changesInfo = mapping::makeChangesInfo(summary, localTree, layers.local);

    // A two-way diff: this side fills the local places and the remote ones stay empty. For a
    // remote side merge() later copies the local places of its diff into the remote places of the
    // joined one.
    return tessel::makeDocumentDiff({documentName(root, "base_name"),
                                     documentName(root, "local_name"),
                                     std::nullopt,
                                     tree,
                                     std::nullopt,
                                     baseTree,
                                     localTree,
                                     std::nullopt,
                                     std::move(layers.base),
                                     std::move(layers.local),
                                     tessel::LayerMap(),
                                     diffUrl,
                                     rawDiffUrl,
                                     summaryUrl,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     base,
                                     local,
                                     Info::none(),
                                     tessel::DiffMode::twoWay,
                                     tessel::ConflictMap(),
                                     std::move(summary),
                                     std::move(changesInfo),
                                     tessel::IdListMap(),
                                     hasModifications,
                                     false});
}

DocumentDiff mapSide(const URL& diffUrl, const URL& rawDiffUrl, const URL& summaryUrl, const Info& base, const Info& side,
                     const SketchDiffMapper::IsCancelled& isCancelled) {
    // Cancelling is polled between the steps, not within them: a request made while a file is
    // being parsed takes effect once that step is done. An empty callback means the work can't be
    // cancelled.
    auto checkCancelled = [&] {
        if (isCancelled && isCancelled()) throw SketchMapError::cancelled();
    };
    Json root = readDiffDocument(diffUrl);
    checkCancelled();
    auto bytes = readWholeFile(summaryUrl);
    if (bytes.empty()) throw SketchMapError::emptyContents();
    checkCancelled();
    auto summary = fundix::decodeFromString<Summary>(bytes);
    checkCancelled();
    return mapDocument(root, diffUrl, rawDiffUrl, summaryUrl, std::move(summary), base, side);
}

// Two infos without a version count as equal, while one with and one without differ, because the
// optionals themselves are compared.
bool sameCompatibility(const Info& a, const Info& b) {
    auto version = [](const Info& info) -> std::optional<std::int64_t> {
        auto format = info.info();
        if (!format || !format->compatibilityVersion) return std::nullopt;
        return static_cast<std::int64_t>(*format->compatibilityVersion);
    };
    return version(a) == version(b);
}

}  // namespace

DocumentDiff SketchDiffMapper::loadDiff(const URL& url, const std::optional<SummaryInfo>& summary) const {
    // The file is read before the summary is checked, so an unreadable file is reported ahead of a
    // missing summary.
    Json root = readDiffDocument(url);
    if (!summary) throw SketchMapError::emptyContents();
    return mapDocument(root, url, url, url, Summary{*summary}, Info::none(), Info::none());
}

DocumentDiff SketchDiffMapper::map(const URL& localDiffUrl, const URL& localRawDiffUrl, const URL& localSummaryUrl,
                                   const std::optional<URL>& remoteDiffUrl, const std::optional<URL>& remoteRawDiffUrl,
                                   const std::optional<URL>& remoteSummaryUrl,
                                   const std::optional<tessel::ConflictMap>& conflicts, const Info& base,
                                   const Info& local, const Info& remote, const IsCancelled& isCancelled) const {
    auto localDiff = mapSide(localDiffUrl, localRawDiffUrl, localSummaryUrl, base, local, isCancelled);
    // If even one of the three remote URLs is missing the result is the two-way local diff, and
    // `conflicts` is not used.
    if (!remoteDiffUrl || !remoteRawDiffUrl || !remoteSummaryUrl) return localDiff;
    auto remoteDiff = mapSide(*remoteDiffUrl, *remoteRawDiffUrl, *remoteSummaryUrl, base, remote, isCancelled);
    return merge(localDiff, remoteDiff, conflicts.value_or(tessel::ConflictMap{}));
}

DocumentDiff SketchDiffMapper::merge(const DocumentDiff& localBox, const DocumentDiff& remoteBox,
                                     const tessel::ConflictMap& conflicts) const {
    const auto& local = *localBox;
    const auto& remote = *remoteBox;
    // Both diffs must start from the same base, as the result takes its base tree and base info
    // from the local one. The revisions are tested for presence first because they are
    // dereferenced right after.
    FUNDIX_ASSERT(local.base.revision() && remote.base.revision() &&
                      local.base.revision()->matches(*remote.base.revision()) && sameCompatibility(local.base, remote.base),
                  "Diffs cannot be merged!");
    FUNDIX_ASSERT(local.baseName == remote.baseName, "");

    Summary summary{local.summary.summary.merge(remote.summary.summary)};
    // The remote diff was mapped on its own, so the remote changes are in its localTree and
    // localLayers.
    auto changesInfo = mapping::makeChangesInfo(summary, local.localTree, local.localLayers, remote.localTree,
                                                &remote.localLayers);
    std::set<std::string> conflictIds;
    for (const auto& [id, state] : conflicts) conflictIds.insert(id);
    tessel::IdListMap conflictsInfo;
    // The keys of changesInfo are summary items, so a conflicting layer that is no item itself
    // gets no entry here; makeConflictsTree() finds it through the item's list of changes.
    for (const auto& [id, layers] : changesInfo)
        if (conflictIds.count(id)) conflictsInfo.emplace(id, layers);
    auto tree = mapping::makeSummaryTree(summary);
    auto conflictsTree = mapping::makeConflictsTree(summary, conflictIds, changesInfo);
    auto baseLayers = local.baseLayers;
    // Each diff may hold base layers the other lacks, so the union is kept; for an id in both the
    // remote copy replaces the local one.
    for (const auto& [id, layer] : remote.baseLayers) baseLayers.insert_or_assign(id, layer);

    auto merged = tessel::makeDocumentDiff({local.baseName,
                                     local.localName,
                                     remote.localName,
                                     tree,
                                     conflictsTree,
                                     local.baseTree,
                                     local.localTree,
                                     remote.localTree,
                                     std::move(baseLayers),
                                     local.localLayers,
                                     remote.localLayers,
                                     local.localDiffUrl,
                                     local.localRawDiffUrl,
                                     local.localSummaryUrl,
                                     remote.localDiffUrl,
                                     remote.localRawDiffUrl,
                                     remote.localSummaryUrl,
                                     local.base,
                                     local.local,
                                     remote.local,
                                     tessel::DiffMode::threeWay,
                                     conflicts,
                                     std::move(summary),
                                     std::move(changesInfo),
                                     std::move(conflictsInfo),
                                     local.hasLocalModifications,
                                     remote.hasLocalModifications});
    // It reads both sides' files: what keeps them stays with it.
    if (local.filesKept || remote.filesKept)
        merged.mutate().filesKept = std::make_shared<const std::pair<std::shared_ptr<const void>, std::shared_ptr<const void>>>(local.filesKept, remote.filesKept);
    return merged;
}

namespace mapping {

// The limit grows with the layer count, and each root adds one. An empty map with one root
// therefore still allows that root's node.
TreeNodeBudget TreeNodeBudget::forSide(const LayerMap& layers, std::size_t roots) {
    return TreeNodeBudget(SketchDiffMapper::treeNodesPerLayer * layers.size() + roots);
}

void TreeNodeBudget::take() {
    // Tested before the decrement, so a remaining count of 1 admits one more node and the
    // following call throws instead of wrapping below zero.
    if (remaining == 0) throw SketchMapError::tooManyTreeNodes(limit);
    --remaining;
}

// Unfolds the layers below `layer` depth first, with its own stack in place of recursion. A layer
// listed by two parents gets a node under each, so a small map can unfold into a huge tree: ten
// levels in which each layer lists the next one twice end in 1024 nodes. The budget bounds that
// growth, and the path check stops cycles.
StringNode makeLayerTree(const Layer& layer, const LayerMap& layers, TreeNodeBudget* budget) {
    // Used only when the caller passes no budget; it lives at function scope because the pointer
    // is used until the loop ends.
    auto own = TreeNodeBudget::forSide(layers, 1);
    if (!budget) budget = &own;
    struct Frame {
        const Layer* layer;
        StringNode node;
        std::size_t next;
    };
    budget->take();
    auto root = StringTree::make(layer.id, std::nullopt);
    std::vector<Frame> stack{{&layer, root, 0}};
    // The layers on the path from the root to the one being filled.
    std::unordered_set<const Layer*> onPath{&layer};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const auto& children = frame.layer->children;
        if (!children || frame.next == children->size()) {
            // Leaving the path lets the same layer appear again in a sibling branch; only a repeat
            // below itself is a cycle.
            onPath.erase(frame.layer);
            stack.pop_back();
            continue;
        }
        // The position moves on before the lookup, so the skip of an unknown child below can't
        // come back to the same id forever.
        const auto& childId = (*children)[frame.next++];
        auto found = layers.find(childId);
        if (found == layers.end()) continue;
        const Layer& child = found->second;
        // The stack size is the depth of the parent, with the root at 1. If maxDepth were 3, a
        // grandchild would be accepted and a child of it rejected. Layers are compared by address,
        // which works because the map does not change here. The error names the top layer, not the
        // offending child.
        if (onPath.count(&child) || stack.size() >= StringTree::maxDepth) throw SketchMapError::invalidLayerTree(layer.id);
        budget->take();
        auto node = StringTree::make(child.id, std::nullopt);
        frame.node->add(node);
        onPath.insert(&child);
        // The push comes last: it may reallocate the stack, after which `frame` no longer refers
        // to a live element.
        stack.push_back({&child, node, 0});
    }
    return root;
}

// Pages come first, each with its items directly below it, then one node per non-paged kind. Page
// P with items A and B gives sec_document, P, then A and B side by side. A page without items is
// kept, while a kind without items is left out.
StringNode makeSummaryTree(const Summary& summary) {
    auto root = StringTree::make(SketchDiffMapper::Consts::sectionDocument(), std::nullopt);
    const auto& info = summary.summary;
    if (auto pages = info.items.find(SummaryInfo::ItemType::pages); pages != info.items.end()) {
        for (const auto& page : pages->second) {
            auto pageNode = StringTree::make(page.id, std::nullopt);
            for (const auto& item : info.itemsOnPage(page.id)) pageNode->add(StringTree::make(item.id, std::nullopt));
            root->add(pageNode);
        }
    }
    for (auto type : SummaryInfo::nonPaged) {
        auto kindNode = StringTree::make(std::string(tessel::title(type)), std::nullopt);
        if (auto items = info.items.find(type); items != info.items.end())
            for (const auto& item : items->second) kindNode->add(StringTree::make(item.id, std::nullopt));
        if (!kindNode->children().empty()) root->add(kindNode);
    }
    return root;
}

// Lists for each summary item the ids of the modified layers that belong to it. If local changed x
// and remote changed x and y below item A, A gets x and y: the set drops the repeat and sorts the
// ids. An item with no modified layers still gets an entry, with an empty list.
tessel::IdListMap makeChangesInfo(const Summary& summary, const StringNode& localTree, const LayerMap& localLayers,
                                  const StringNode& remoteTree, const LayerMap* remoteLayers) {
    tessel::IdListMap result;
    static const LayerMap noLayers;
    // The first node of each value in pre-order (what a search of the tree finds), looked up once per
    // item instead of searching the tree for each.
    auto firstNodes = [](const StringNode& tree) {
        std::unordered_map<std::string, StringNode> index;
        if (!tree) return index;
        // emplace keeps the entry that is already there, so for a layer unfolded in several places
        // the first node wins. The root goes in ahead of its descendants.
        index.emplace(tree->value, tree);
        tree->enumerate([&](const StringNode& node, bool&) { index.emplace(node->value, node); });
        return index;
    };
    auto localNodes = firstNodes(localTree);
    auto remoteNodes = firstNodes(remoteTree);
    for (const auto& item : summary.summary.all()) {
        std::set<std::string> ids;
        auto collect = [&](const std::unordered_map<std::string, StringNode>& nodes, const LayerMap& layers) {
            auto found = nodes.find(item.id);
            if (found == nodes.end()) return;
            const auto& node = found->second;
            if (auto own = layers.find(item.id); own != layers.end() && own->second.isModified()) ids.insert(own->second.id);
            // An item without a page, or a page itself, reports just its own change. Otherwise a
            // page would repeat the changes of each item on it.
            if (!item.pageId || *item.pageId == item.id) return;
            node->enumerate([&](const StringNode& descendant, bool&) {
                if (auto found = layers.find(descendant->value); found != layers.end() && found->second.isModified())
                    ids.insert(found->second.id);
            });
        };
        collect(localNodes, localLayers);
        // A remote tree given without its layers is searched against an empty map and adds
        // nothing.
        if (remoteTree) collect(remoteNodes, remoteLayers ? *remoteLayers : noLayers);
        result.insert_or_assign(item.id, std::vector<std::string>(ids.begin(), ids.end()));
    }
    return result;
}

// Has the shape of makeSummaryTree() but keeps only what leads to a conflict. With x in conflict
// and x listed in changesInfo for item A on page P, the result is sec_document, P, A, although
// neither A nor P is in conflict itself.
StringNode makeConflictsTree(const Summary& summary, const std::set<std::string>& conflictIds,
                             const tessel::IdListMap& changesInfo) {
    auto root = StringTree::make(SketchDiffMapper::Consts::sectionDocument(), std::nullopt);
    const auto& info = summary.summary;
    auto holdsConflict = [&](const std::string& id) {
        auto found = changesInfo.find(id);
        if (found == changesInfo.end()) return false;
        for (const auto& layer : found->second)
            if (conflictIds.count(layer)) return true;
        return false;
    };
    if (auto pages = info.items.find(SummaryInfo::ItemType::pages); pages != info.items.end()) {
        for (const auto& page : pages->second) {
            auto pageNode = StringTree::make(page.id, std::nullopt);
            for (const auto& item : info.itemsOnPage(page.id))
                if (conflictIds.count(item.id) || holdsConflict(item.id)) pageNode->add(StringTree::make(item.id, std::nullopt));
            // Decided after the items are added: a page stays for its own conflict or for the sake
            // of an item kept below it.
            if (conflictIds.count(page.id) || !pageNode->children().empty()) root->add(pageNode);
        }
    }
    for (auto type : SummaryInfo::nonPaged) {
        // For the non-paged kinds only the item's own id counts; changesInfo is not consulted.
        auto kindNode = StringTree::make(std::string(tessel::title(type)), std::nullopt);
        if (auto items = info.items.find(type); items != info.items.end())
            for (const auto& item : items->second)
                if (conflictIds.count(item.id)) kindNode->add(StringTree::make(item.id, std::nullopt));
        if (!kindNode->children().empty()) root->add(kindNode);
    }
    return root;
}

}  // namespace mapping

}  // namespace cli
