#pragma once
// The summary of the items of one design document that a diff found changed, grouped by kind.

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Coding.h>
#include <fundix/URL.h>

namespace tessel {

struct SummaryItem;

struct SummaryInfo {
    // Declaration order is the order of `allCases`, `all`, `merge` and decoding.
    enum class ItemType {
        pages,
        artboards,
        symbols,
        layers,
        layerStyles,
        textStyles,
        foreignSymbols,
        foreignTextStyles,
        foreignLayerStyles,
    };
    static const std::array<ItemType, 9> allCases;
    // The kinds that lie on no page, in the order their groups are shown.
    static const std::array<ItemType, 5> nonPaged;

    std::map<ItemType, std::vector<SummaryItem>> items;

    // Every item of every kind, kinds in declaration order.
    std::vector<SummaryItem> all() const;
    // Both summaries' items per kind, the receiver's first, one item per id (the first wins). Every
    // kind has an entry in the result.
    SummaryInfo merge(const SummaryInfo& other) const;
    // `items(pageId:)`: the artboards, then layers, then symbols whose page is `pageId`.
    std::vector<SummaryItem> itemsOnPage(std::string_view pageId) const;
};

std::string_view rawValue(SummaryInfo::ItemType type);
std::string_view title(SummaryInfo::ItemType type);
std::optional<SummaryInfo::ItemType> itemTypeFromRawValue(std::string_view text);
void encodeJson(fundix::Encoder& e, SummaryInfo::ItemType type);
SummaryInfo::ItemType decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryInfo::ItemType>);

struct SummaryItem {
    enum class Action { added, deleted, modified };

    struct Preview {
        std::string rev;
        double scale = 0;
        double height = 0;
        double width = 0;
        std::string file;

        // <container>/<rev>/<file>. `rev` and `file` come from the diff tool's output and the file is
        // uploaded later, so each must be one plain path segment: anything else (empty, ".", "..", a
        // "/" or NUL inside) throws `fundix::PathEscapesFolderError`.
        fundix::URL url(const fundix::URL& container) const;
        friend bool operator==(const Preview&, const Preview&) = default;
    };

    struct Size {
        double width = 0;
        double height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };

    struct Frame {
        std::optional<double> width;
        std::optional<double> height;
        Size size() const { return {width.value_or(0), height.value_or(0)}; }
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    struct Color {
        double red = 0;
        double green = 0;
        double blue = 0;
        double alpha = 0;
        friend bool operator==(const Color&, const Color&) = default;
    };

    std::string id;
    std::string name;
    std::string type;
    std::string status;
    std::optional<std::string> pageId;
    std::optional<std::string> libraryId;
    std::optional<std::string> libraryName;
    std::optional<std::vector<Preview>> previews;
    std::optional<Frame> frame;
    std::optional<Color> background;
    std::optional<SummaryInfo::ItemType> itemType;

    // "A" added, "D" deleted, anything else modified.
    Action action() const;

    // An item is its id.
    friend bool operator==(const SummaryItem& a, const SummaryItem& b) { return a.id == b.id; }
};

std::string_view rawValue(SummaryItem::Action action);
std::optional<SummaryItem::Action> actionFromRawValue(std::string_view text);

void encodeJson(fundix::Encoder& e, const SummaryItem::Preview& preview);
SummaryItem::Preview decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryItem::Preview>);
void encodeJson(fundix::Encoder& e, const SummaryItem::Frame& frame);
SummaryItem::Frame decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryItem::Frame>);
void encodeJson(fundix::Encoder& e, const SummaryItem::Color& color);
SummaryItem::Color decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryItem::Color>);
void encodeJson(fundix::Encoder& e, const SummaryItem& item);
SummaryItem decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryItem>);

// An object keyed by kind. Reading is lenient per kind: a list that does not read loses that kind
// only; each item read gets the kind it is listed under as its `itemType`.
void encodeJson(fundix::Encoder& e, const SummaryInfo& info);
SummaryInfo decodeJson(const fundix::Decoder& d, fundix::Tag<SummaryInfo>);

struct Summary {
    SummaryInfo summary;

    // The ids of the pages, then of the items of the kinds without pages (in `nonPaged` order).
    std::vector<std::string> roots() const;
};

// {"summary": {…}}.
void encodeJson(fundix::Encoder& e, const Summary& summary);
Summary decodeJson(const fundix::Decoder& d, fundix::Tag<Summary>);

}  // namespace tessel

template <>
struct std::hash<tessel::SummaryItem> {
    std::size_t operator()(const tessel::SummaryItem& item) const { return std::hash<std::string>{}(item.id); }
};
