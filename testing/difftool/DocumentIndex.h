#pragma once
// A document's layers by id, with where each stands, for comparing documents layer by layer.

#include <map>
#include <string>
#include <vector>

#include <fixtures/Document.h>

namespace difftool {

using fixtures::Json;

struct FlatLayer {
    std::string id;
    std::string name;
    std::string cls;
    Json properties = Json::object();
    std::vector<std::string> children;
    std::string parent;                  // empty for a page or a shared item
    std::string page;                    // the page it lies on; empty for shared items
    std::string section;                 // "layers" or the shared section key
    std::string root;                    // the page or shared item at the top of its tree
    std::string item;                    // the summary item it belongs to (a page's direct child, or the root)
    std::vector<std::string> ancestors;  // root first
};

// The part of a layer that a change can touch.
Json ownRecord(const FlatLayer&);

struct DocumentIndex {
    std::vector<std::string> order;  // pages depth first, then shared items section by section
    std::map<std::string, FlatLayer> layers;
    std::map<std::string, std::vector<Json>> duplicates;  // id -> every place it occurs, when more than one

    const FlatLayer* find(const std::string& id) const;
};

DocumentIndex indexDocument(const fixtures::Document&);

}  // namespace difftool
