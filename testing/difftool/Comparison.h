#pragma once
// A two-way comparison of documents by layer id, and the three files a diff writes from it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "DocumentIndex.h"

namespace difftool {

struct Change {
    std::string id;
    char status = 'M';  // 'A' only in the compared document, 'D' only in the base, 'M' both, different
    const FlatLayer* base = nullptr;
    const FlatLayer* local = nullptr;
    std::vector<std::string> keys;  // what changed: "layer", "name", "class", "children", "parent", "value.<key>"

    const FlatLayer& any() const { return local ? *local : *base; }
};

struct Comparison {
    const DocumentIndex* base;
    const DocumentIndex* local;
    std::vector<Change> changes;  // base order, then what only the compared document has

    const Change* find(const std::string& id) const;
};

Comparison compare(const DocumentIndex& base, const DocumentIndex& local);

struct SideNames {
    std::filesystem::path basePath;
    std::filesystem::path localPath;
};

// "data.json": the layers of every changed page or shared item, complete on the base side, as
// changes over the base on the compared side.
Json diffDocument(const Comparison&, const SideNames&);
// "summary.json": the changed items by kind.
Json summaryDocument(const Comparison&);
// "raw.json": every change with the resulting layer, read by checkmarks, checks and merge.
Json rawDiff(const Comparison&, const SideNames&);

// The changes of a raw diff by id, as later runs read them back.
struct RawChange {
    std::string id;
    std::string status;
    std::vector<std::string> ancestors;
    Json record;  // the layer as the compared document has it; null when deleted
};
std::vector<RawChange> readRawDiff(const std::filesystem::path&);  // throws std::runtime_error

}  // namespace difftool
