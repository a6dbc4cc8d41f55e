/*
 * Keeps the items of a summary in one list per type and derives flat lists, merged summaries, root
 * ids and JSON from them. Lookups go through listOf, so a type without an entry simply contributes
 * no items. The order of allCases, not that of the map, decides how all() joins the lists and how
 * merge and decoding visit them. An item's type comes from the key its list sits under, and
 * decoding stamps it on the item. Preview locations are built only after both of their parts pass
 * as single path segments.
 */
#include "tesselmodel/Summary.h"

#include <set>

namespace tessel {

using ItemType = SummaryInfo::ItemType;

const std::array<ItemType, 9> SummaryInfo::allCases = {
    ItemType::pages,          ItemType::artboards,         ItemType::symbols,
    ItemType::layers,         ItemType::layerStyles,       ItemType::textStyles,
    ItemType::foreignSymbols, ItemType::foreignTextStyles, ItemType::foreignLayerStyles};

// The types that roots() lists after the pages. Artboards, symbols and layers are left out;
// itemsOnPage finds those by page id instead.
const std::array<ItemType, 5> SummaryInfo::nonPaged = {ItemType::layerStyles, ItemType::textStyles,
                                                       ItemType::foreignSymbols, ItemType::foreignLayerStyles,
                                                       ItemType::foreignTextStyles};

namespace {
// Indexed by the integer value of ItemType, as is typeTitles, so both tables must keep the order
// of the enumerators. The bound of 9 in itemTypeFromRawValue must change with their length.
constexpr std::string_view typeNames[] = {"pages",       "artboards",      "symbols",
                                          "layers",      "layerStyles",    "textStyles",
                                          "foreignSymbols", "foreignTextStyles", "foreignLayerStyles"};
constexpr std::string_view typeTitles[] = {"Pages",          "Artboards",           "Symbols",
                                           "Layers",         "Layer Styles",        "Text Styles",
                                           "Library Symbols", "Library Text Styles", "Library Layer Styles"};
// Indexed by the integer value of Action, so the letters must stay in the enumerators' order;
// actionFromRawValue counts 3 of them.
constexpr std::string_view actionNames[] = {"A", "D", "M"};

// The pointer refers into `info.items` and holds only while that entry exists. nullptr means the
// type has no entry, which differs from an entry with an empty list.
const std::vector<SummaryItem>* listOf(const SummaryInfo& info, ItemType type) {
    auto it = info.items.find(type);
    return it == info.items.end() ? nullptr : &it->second;
}

// One plain path segment: not empty, not "." or "..", no "/" and no NUL.
void requireSegment(std::string_view text, const fundix::URL& container) {
    // Doubles as the verdict: the first test that matches fills it, and if it is still empty at
    // the end the segment passes. A name such as "../x" fails on its slash, and ".." alone fails
    // one test earlier.
    std::string reason;
    if (text.empty())
        reason = "empty";
    else if (text == "." || text == "..")
        reason = "not a file name";
    else if (text.find('/') != std::string_view::npos)
        reason = "more than one path component";
    else if (text.find('\0') != std::string_view::npos)
        reason = "NUL character";
    if (!reason.empty()) throw fundix::PathEscapesFolderError(std::string(text), container.path(), reason);
}
}  // namespace

std::string_view rawValue(ItemType type) { return typeNames[static_cast<int>(type)]; }
std::string_view title(ItemType type) { return typeTitles[static_cast<int>(type)]; }

// The match is exact, including case: "pages" is found, "Pages" is not.
std::optional<ItemType> itemTypeFromRawValue(std::string_view text) {
    for (int i = 0; i < 9; ++i)
        if (typeNames[i] == text) return static_cast<ItemType>(i);
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, ItemType type) { e.encode(rawValue(type)); }
ItemType decodeJson(const fundix::Decoder& d, fundix::Tag<ItemType>) {
    auto text = d.decode<std::string>();
    if (auto type = itemTypeFromRawValue(text)) return *type;
    d.throwDataCorrupted("Cannot initialize ItemType from an invalid String value");
}

std::vector<SummaryItem> SummaryInfo::all() const {
    std::vector<SummaryItem> out;
    for (ItemType type : allCases)
        if (auto* list = listOf(*this, type)) out.insert(out.end(), list->begin(), list->end());
    return out;
}

// Joins two summaries type by type, keeping the first item seen for each id. With pages 1, 2 here
// and 2, 3 in `other`, the result holds 1 and 2 from this summary and 3 from the other.
SummaryInfo SummaryInfo::merge(const SummaryInfo& other) const {
    SummaryInfo merged;
    for (ItemType type : allCases) {
        // Indexing creates the entry even when neither side has items, so a merged summary holds
        // every type in allCases and encodes the unused ones as empty lists.
        auto& out = merged.items[type];
        // Starts afresh for each type, so an id used by both a page and a layer survives in both
        // lists.
        std::set<std::string> seen;
        for (const SummaryInfo* info : {this, &other})
            if (auto* list = listOf(*info, type))
                for (const auto& item : *list)
                    if (seen.insert(item.id).second) out.push_back(item);
    }
    return merged;
}

// Gives artboards first, then layers, then symbols. Items without a pageId never match, even for
// an empty argument.
std::vector<SummaryItem> SummaryInfo::itemsOnPage(std::string_view pageId) const {
    std::vector<SummaryItem> out;
    for (ItemType type : {ItemType::artboards, ItemType::layers, ItemType::symbols})
        if (auto* list = listOf(*this, type))
            for (const auto& item : *list)
                if (item.pageId && *item.pageId == pageId) out.push_back(item);
    return out;
}

std::string_view rawValue(SummaryItem::Action action) { return actionNames[static_cast<int>(action)]; }

std::optional<SummaryItem::Action> actionFromRawValue(std::string_view text) {
    for (int i = 0; i < 3; ++i)
        if (actionNames[i] == text) return static_cast<SummaryItem::Action>(i);
    return std::nullopt;
}

// A status other than "A", "D" or "M" counts as modified. The raw text stays in `status`, so
// encoding writes it back as it was.
SummaryItem::Action SummaryItem::action() const { return actionFromRawValue(status).value_or(Action::modified); }

// Checks both parts before building anything, then places the file in a folder named after the
// revision: rev "r1" and file "a.png" end in r1/a.png below the container.
fundix::URL SummaryItem::Preview::url(const fundix::URL& container) const {
    requireSegment(rev, container);
    requireSegment(file, container);
    return container.appendingPathComponent(rev, true).appendingPathComponent(file);
}

void encodeJson(fundix::Encoder& e, const SummaryItem::Preview& p) {
    e.encode("rev", p.rev);
    e.encode("scale", p.scale);
    e.encode("height", p.height);
    e.encode("width", p.width);
    e.encode("file", p.file);
}
SummaryItem::Preview decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryItem::Preview>) {
    SummaryItem::Preview p;
    p.rev = d.decode<std::string>("rev");
    p.scale = d.decode<double>("scale");
    p.height = d.decode<double>("height");
    p.width = d.decode<double>("width");
    p.file = d.decode<std::string>("file");
    return p;
}

void encodeJson(fundix::Encoder& e, const SummaryItem::Frame& f) {
    // Both sizes may be absent, in which case no key would be written; making the object first
    // still yields an empty object, which the decoder's requireObject accepts.
    e.makeObject();
    e.encodeIfPresent("width", f.width);
    e.encodeIfPresent("height", f.height);
}
SummaryItem::Frame decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryItem::Frame>) {
    d.requireObject();
    return {d.decodeIfPresent<double>("width"), d.decodeIfPresent<double>("height")};
}

void encodeJson(fundix::Encoder& e, const SummaryItem::Color& c) {
    e.encode("red", c.red);
    e.encode("green", c.green);
    e.encode("blue", c.blue);
    e.encode("alpha", c.alpha);
}
SummaryItem::Color decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryItem::Color>) {
    // The values fill Color by position, so this order must follow the order of its members.
    return {d.decode<double>("red"), d.decode<double>("green"), d.decode<double>("blue"), d.decode<double>("alpha")};
}

void encodeJson(fundix::Encoder& e, const SummaryItem& item) {
    e.encode("id", item.id);
    e.encode("name", item.name);
    e.encode("type", item.type);
    e.encode("status", item.status);
    e.encodeIfPresent("pageId", item.pageId);
    e.encodeIfPresent("libraryId", item.libraryId);
    e.encodeIfPresent("libraryName", item.libraryName);
    e.encodeIfPresent("previews", item.previews);
    e.encodeIfPresent("frame", item.frame);
    e.encodeIfPresent("background", item.background);
    e.encodeIfPresent("itemType", item.itemType);
}

SummaryItem decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryItem>) {
    SummaryItem item;
    item.id = d.decode<std::string>("id");
    item.name = d.decode<std::string>("name");
    item.type = d.decode<std::string>("type");
    item.status = d.decode<std::string>("status");
    item.pageId = d.decodeIfPresent<std::string>("pageId");
    item.libraryId = d.decodeIfPresent<std::string>("libraryId");
    item.libraryName = d.decodeIfPresent<std::string>("libraryName");
    item.previews = d.decodeIfPresent<std::vector<SummaryItem::Preview>>("previews");
    item.frame = d.decodeIfPresent<SummaryItem::Frame>("frame");
    item.background = d.decodeIfPresent<SummaryItem::Color>("background");
    item.itemType = d.decodeIfPresent<ItemType>("itemType");
    return item;
}

void encodeJson(fundix::Encoder& e, const SummaryInfo& info) {
    // With no lists at all the loop writes nothing, and this call is what makes the result an
    // object.
    e.makeObject();
    for (const auto& [type, list] : info.items) e.encode(rawValue(type), list);
}

SummaryInfo decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryInfo>) {
    d.requireObject();
    SummaryInfo info;
    for (ItemType type : SummaryInfo::allCases) {
        // A list that is missing or can't be read gives no value, so its type stays out of the map
        // while the other types still load.
        auto list = d.attempt<std::vector<SummaryItem>>(rawValue(type));
        if (!list) continue;
        // The key wins over any itemType the item brought along. This has to come before the list
        // is moved into the map.
        for (auto& item : *list) item.itemType = type;
        info.items.emplace(type, std::move(*list));
    }
    return info;
}

// Collects page ids first, then the ids of the types in nonPaged, in that array's own order.
// There, library layer styles come before library text styles, the reverse of allCases. Repeated
// ids are kept.
std::vector<std::string> Summary::roots() const {
    std::vector<std::string> out;
    auto collect = [&](ItemType type) {
        if (auto* list = listOf(summary, type))
            for (const auto& item : *list) out.push_back(item.id);
    };
    collect(ItemType::pages);
    for (ItemType type : SummaryInfo::nonPaged) collect(type);
    return out;
}

void encodeJson(fundix::Encoder& e, const Summary& summary) { e.encode("summary", summary.summary); }
Summary decodeJson(const fundix::Decoder& d, fundix::Tag<Summary>) { return Summary{d.decode<SummaryInfo>("summary")}; }

}  // namespace tessel
