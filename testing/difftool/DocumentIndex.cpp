/*
 * Flattens a document tree into a map by id plus an order list, noting where each layer stands.
 * indexDocument seeds the place of each page or shared item, and add hands it down depth first,
 * extending the ancestors at each level.
 */
#include "DocumentIndex.h"

namespace difftool {

namespace {

void add(DocumentIndex& index, const fixtures::Layer& layer, FlatLayer place) {
    place.id = layer.id;
    place.name = layer.name;
    place.cls = layer.cls;
    place.properties = layer.properties;
    for (const auto& child : layer.children) place.children.push_back(child.id);
    // The first layer with an id is the one indexed; later ones are only recorded as duplicates,
    // though their children are still visited. The second occurrence also records the first, so
    // three occurrences give three places.
    if (index.layers.count(layer.id)) {
        auto& places = index.duplicates[layer.id];
        const auto& first = index.layers.at(layer.id);
        if (places.empty()) places.push_back(Json{{"name", first.name}, {"page", first.page}, {"section", first.section}});
        places.push_back(Json{{"name", layer.name}, {"page", place.page}, {"section", place.section}});
    } else {
        index.order.push_back(layer.id);
        // Copied, not moved, because the loop over the children still reads place.
        index.layers.emplace(layer.id, place);
    }
    for (const auto& child : layer.children) {
        FlatLayer childPlace;
        childPlace.parent = layer.id;
        childPlace.page = place.page;
        childPlace.section = place.section;
        childPlace.root = place.root;
        // The condition holds only when place is a page, whose direct children each start their
        // own item: page p with artboard a holding r gives items p, a and a. Layers in a shared
        // tree keep the root as their item.
        childPlace.item = place.parent.empty() && place.section == "layers" ? child.id : place.item;
        childPlace.ancestors = place.ancestors;
        childPlace.ancestors.push_back(layer.id);
        add(index, child, std::move(childPlace));
    }
}

}  // namespace

// mergeDocuments compares two of these records to detect a conflict, so a field added here also
// changes what counts as one.
Json ownRecord(const FlatLayer& layer) {
    return Json{{"name", layer.name},         {"class", layer.cls},   {"properties", layer.properties},
                {"children", layer.children}, {"parent", layer.parent}};
}

const FlatLayer* DocumentIndex::find(const std::string& id) const {
    auto it = layers.find(id);
    return it == layers.end() ? nullptr : &it->second;
}

DocumentIndex indexDocument(const fixtures::Document& document) {
    DocumentIndex index;
    for (const auto& page : document.pages) {
        FlatLayer place;
        place.page = page.id;
        place.section = "layers";
        place.root = page.id;
        place.item = page.id;
        add(index, page, std::move(place));
    }
    for (const auto& section : fixtures::sharedSections()) {
        auto it = document.shared.find(section);
        if (it == document.shared.end()) continue;
        for (const auto& item : it->second) {
            FlatLayer place;
            place.section = section;
            place.root = item.id;
            place.item = item.id;
            add(index, item, std::move(place));
        }
    }
    return index;
}

}  // namespace difftool
