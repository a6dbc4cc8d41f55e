/*
 * Matches two indexed documents by layer id and turns the differences into JSON. compare runs
 * first and its result feeds the three writers; it holds only pointers to the indexes and the
 * layers inside them, so both indexes must outlive it unchanged. The data and summary outputs
 * widen from single changes to the trees and items that hold them, while the raw output keeps one
 * record per change, which readRawDiff can load again.
 */
#include "Comparison.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

namespace difftool {

namespace fs = std::filesystem;

namespace {

// Page, root and ancestors are not compared, so layers carried along inside a moved parent do not
// count as changed themselves. Removed and altered properties come before added ones: base {a:1,
// b:2} against local {b:3, c:4} gives value.a, value.b, value.c. compare takes an empty result as
// "unchanged".
std::vector<std::string> changedKeys(const FlatLayer& base, const FlatLayer& local) {
    std::vector<std::string> keys;
    if (base.name != local.name) keys.push_back("name");
    if (base.cls != local.cls) keys.push_back("class");
    if (base.children != local.children) keys.push_back("children");
    if (base.parent != local.parent) keys.push_back("parent");
    // contains must come before the lookup, because operator[] on a const Json is undefined
    // behaviour for a missing key.
    for (const auto& [key, value] : base.properties.items())
        if (!local.properties.contains(key) || local.properties[key] != value) keys.push_back("value." + key);
    for (const auto& [key, value] : local.properties.items())
        if (!base.properties.contains(key)) keys.push_back("value." + key);
    return keys;
}

Json fullEntry(const FlatLayer& layer) {
    return Json{{"id", layer.id},
                {"name", layer.name},
                {"class", layer.cls},
                {"children", layer.children},
                {"value", layer.properties}};
}

// Properties equal on both sides are left out, so the layer is the base entry with value applied
// and the deleted keys removed. Base {a:1, b:2} and local {b:3} give value {b:3} and deleted [a].
// change is null for an unchanged layer.
Json deltaEntry(const FlatLayer& base, const FlatLayer& local, const Change* change) {
    Json value = Json::object();
    Json deleted = Json::array();
    for (const auto& [key, item] : local.properties.items())
        if (!base.properties.contains(key) || base.properties[key] != item) value[key] = item;
    for (const auto& [key, item] : base.properties.items())
        if (!local.properties.contains(key)) deleted.push_back(key);
    return Json{{"id", local.id},
                {"name", local.name},
                {"class", local.cls},
                {"children", local.children},
                {"changes", change ? change->keys : std::vector<std::string>{}},
                {"value", value},
                {"deleted", deleted}};
}

Json& sectionIn(Json& side, const std::string& section) {
    if (section == "layers") return side["layers"];
    return side["shared"][section];
}

// Roots (pages and shared items) whose tree holds a change, in document order.
std::vector<std::string> changedRoots(const Comparison& comparison) {
    // The roots of both sides count, so a layer moved from one page to another marks both pages.
    std::set<std::string> roots;
    for (const auto& change : comparison.changes) {
        if (change.base) roots.insert(change.base->root);
        if (change.local) roots.insert(change.local->root);
    }
    std::vector<std::string> ordered;
    auto collect = [&](const DocumentIndex& index) {
        for (const auto& id : index.order) {
            const auto& layer = index.layers.at(id);
            if (layer.root == id && roots.count(id) && std::find(ordered.begin(), ordered.end(), id) == ordered.end())
                ordered.push_back(id);
        }
    };
    // Base goes first and the find above drops repeats, so roots of the base keep their base order
    // and roots only in the compared document follow.
    collect(*comparison.base);
    collect(*comparison.local);
    return ordered;
}

std::string documentName(const fs::path& path) { return "\"" + path.stem().string() + "\""; }

// Null tells summaryDocument to file the layer under its own section name.
const char* itemKind(const FlatLayer& layer) {
    if (layer.section != "layers") return nullptr;
    if (layer.cls == "page") return "pages";
    if (layer.cls == "artboard") return "artboards";
    if (layer.cls == "symbolMaster") return "symbols";
    return "layers";
}

}  // namespace

// A linear scan. The result points into changes and must not be kept once that vector is modified.
const Change* Comparison::find(const std::string& id) const {
    for (const auto& change : changes)
        if (change.id == id) return &change;
    return nullptr;
}

Comparison compare(const DocumentIndex& base, const DocumentIndex& local) {
    Comparison comparison{&base, &local, {}};
    for (const auto& id : base.order) {
        const auto* before = base.find(id);
        const auto* after = local.find(id);
        if (!after) {
            comparison.changes.push_back(Change{id, 'D', before, nullptr, {"layer"}});
        } else if (auto keys = changedKeys(*before, *after); !keys.empty()) {
            comparison.changes.push_back(Change{id, 'M', before, after, std::move(keys)});
        }
    }
    for (const auto& id : local.order)
        if (!base.find(id)) comparison.changes.push_back(Change{id, 'A', nullptr, local.find(id), {"layer"}});
    return comparison;
}

Json diffDocument(const Comparison& comparison, const SideNames& names) {
    Json root{{"base_name", documentName(names.basePath)},
              {"local_name", documentName(names.localPath)},
              {"hasModifications", !comparison.changes.empty()},
              {"base", Json::object()},
              {"local", Json::object()}};
    for (const auto& rootId : changedRoots(comparison)) {
        for (const auto& id : comparison.base->order) {
            const auto& layer = comparison.base->layers.at(id);
            if (layer.root == rootId) sectionIn(root["base"], layer.section)[id] = fullEntry(layer);
        }
        for (const auto& id : comparison.local->order) {
            const auto& layer = comparison.local->layers.at(id);
            if (layer.root != rootId) continue;
            const auto* change = comparison.find(id);
            Json entry;
            // The lookup covers the whole base document, not just this root, so a layer moved in
            // from another page is written as changes over its old self. A layer new to the
            // document has nothing to build on and is written in full.
            if (const auto* before = comparison.base->find(id)) {
                entry = deltaEntry(*before, layer, change);
            } else {
                entry = fullEntry(layer);
                entry["changes"] = std::vector<std::string>{"layer"};
            }
            sectionIn(root["local"], layer.section)[id] = std::move(entry);
        }
    }
    return root;
}

Json summaryDocument(const Comparison& comparison) {
    std::vector<std::string> kinds{"pages",       "artboards",      "symbols",           "layers",
                                   "layerStyles", "textStyles",     "foreignSymbols",    "foreignTextStyles",
                                   "foreignLayerStyles"};
    Json summary = Json::object();
    for (const auto& kind : kinds) summary[kind] = Json::array();
    std::set<std::string> items;
    // A change brings in both its item and its root: an edit deep inside an artboard lists the
    // artboard and the page. The set removes repeats.
    for (const auto& change : comparison.changes) {
        items.insert(change.any().item);
        items.insert(change.any().root);
    }
    // Called for the base, then for the compared document with onlyMissingInBase set, so an id
    // present in both is listed once, with its base name and frame.
    auto add = [&](const DocumentIndex& index, bool onlyMissingInBase) {
        for (const auto& id : index.order) {
            if (!items.count(id)) continue;
            if (onlyMissingInBase && comparison.base->find(id)) continue;
            const auto& layer = index.layers.at(id);
            const auto* before = comparison.base->find(id);
            const auto* after = comparison.local->find(id);
            // Status follows from presence alone, so an item whose own fields are equal still gets
            // M when only something inside it changed.
            std::string status = !before ? "A" : !after ? "D" : "M";
            Json item{{"id", id}, {"name", layer.name}, {"type", layer.cls}, {"status", status}};
            if (!layer.page.empty()) item["pageId"] = layer.page;
            if (layer.properties.contains("frame") && layer.properties["frame"].is_object()) {
                Json frame = Json::object();
                for (const char* key : {"width", "height"})
                    if (layer.properties["frame"].contains(key) && layer.properties["frame"][key].is_number())
                        frame[key] = layer.properties["frame"][key];
                item["frame"] = frame;
            }
            const char* kind = itemKind(layer);
            summary[kind ? kind : layer.section].push_back(std::move(item));
        }
    };
    add(*comparison.base, false);
    add(*comparison.local, true);
    return Json{{"summary", summary}};
}

Json rawDiff(const Comparison& comparison, const SideNames& names) {
    Json changes = Json::array();
    for (const auto& change : comparison.changes) {
        const auto& layer = change.any();
        // status goes out as a one-character string because a plain char would become a JSON
        // number. For a modified layer the place fields describe the compared document. record is
        // null for a deletion, baseRecord for an addition.
        changes.push_back(Json{{"id", change.id},
                               {"status", std::string(1, change.status)},
                               {"section", layer.section},
                               {"page", layer.page},
                               {"item", layer.item},
                               {"ancestors", layer.ancestors},
                               {"keys", change.keys},
                               {"record", change.local ? ownRecord(*change.local) : Json()},
                               {"baseRecord", change.base ? ownRecord(*change.base) : Json()}});
    }
    // readRawDiff tests for this exact format text, so the two must change together. Absolute
    // paths keep their meaning when a later run starts in another directory.
    return Json{{"format", "fake-difftool raw diff"},
                {"version", 1},
                {"base", fs::absolute(names.basePath).string()},
                {"local", fs::absolute(names.localPath).string()},
                {"changes", changes}};
}

std::vector<RawChange> readRawDiff(const fs::path& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read raw diff " + path.string());
    Json root;
    try {
        root = Json::parse(in);
    } catch (const Json::exception& error) {
        throw std::runtime_error("raw diff " + path.string() + " is not JSON: " + error.what());
    }
    // is_object is tested first because value throws a type error on anything else. A missing
    // changes key also ends here: operator[] inserts null for it, which is not an array.
    if (!root.is_object() || root.value("format", "") != "fake-difftool raw diff" || !root["changes"].is_array())
        throw std::runtime_error(path.string() + " is not a raw diff");
    std::vector<RawChange> changes;
    for (const auto& change : root["changes"])
        changes.push_back(RawChange{change.at("id").get<std::string>(), change.at("status").get<std::string>(),
                                    change.at("ancestors").get<std::vector<std::string>>(), change.at("record")});
    return changes;
}

}  // namespace difftool
