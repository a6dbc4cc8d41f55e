/*
 * Carries preview sections, their items, colors and item errors to and from JSON. A section
 * encodes its list of items, and each item in turn its optional color, so one call on a section
 * covers the whole tree. The picture is left out on the way: a decoded item holds the `notLoaded`
 * failure in its place, and its image must be obtained again.
 */
#include "tesselcore/Loaders/PreviewSection.h"

#include <array>

namespace tesselcore {

namespace {
// Indexed by the numeric value of the enumerator, so the order here must follow the enum. The
// texts are also the JSON form, and renaming one makes stored values unreadable.
constexpr std::array<std::string_view, 4> kPreviewItemErrorNames{"notLoaded", "imageNotFound", "previewError", "other"};
}  // namespace

void encodeJson(fundix::Encoder& e, const PreviewItemColor& color) {
    e.encode("red", color.red);
    e.encode("green", color.green);
    e.encode("blue", color.blue);
    e.encode("alpha", color.alpha);
}

// The four components are read in the order of the struct's members, since the braces fill it by
// position.
PreviewItemColor decodeJson(const fundix::Decoder& d, fundix::Tag<PreviewItemColor>) {
    return {d.decode<double>("red"), d.decode<double>("green"), d.decode<double>("blue"), d.decode<double>("alpha")};
}

// There is no range check: the value must be one of the four named errors. Value 1, for example,
// gives "imageNotFound".
std::string_view rawValue(PreviewItemError error) { return kPreviewItemErrorNames[static_cast<std::size_t>(error)]; }

// The match is exact, including case: "other" gives index 3, while "Other" gives nothing.
std::optional<PreviewItemError> previewItemErrorFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kPreviewItemErrorNames.size(); ++i)
        if (kPreviewItemErrorNames[i] == text) return static_cast<PreviewItemError>(i);
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, PreviewItemError error) { e.encode(rawValue(error)); }

PreviewItemError decodeJson(const fundix::Decoder& d, fundix::Tag<PreviewItemError>) {
    auto text = d.decode<std::string>();
    auto error = previewItemErrorFromRawValue(text);
    // The dereference below relies on this call not returning.
    if (!error) d.throwDataCorrupted("Cannot initialize PreviewItemError from an invalid String value");
    return *error;
}

PreviewItem::PreviewItem(std::string id, std::optional<std::string> title, std::optional<fundix::URL> imageUrl, PreviewImage preview,
                         bool isAdded, bool isDeleted, bool isModified, double width, double height,
                         std::optional<PreviewItemColor> backgroundColor)
    : title(std::move(title)),
      preview(std::move(preview)),
      isAdded(isAdded),
      isDeleted(isDeleted),
      isModified(isModified),
      imageUrl(std::move(imageUrl)),
      id_(std::move(id)),
      width_(width),
      height_(height),
      backgroundColor_(std::move(backgroundColor)) {}

// A preview that holds a failure gives a null handle, so callers must be ready for one.
tessel::ImageHandle PreviewItem::image() const { return preview.value().value_or(nullptr); }

void encodeJson(fundix::Encoder& e, const PreviewItem& item) {
    e.encode("id", item.id());
    e.encodeNullable("title", item.title);
    e.encodeNullable("imageUrl", item.imageUrl);
    e.encode("width", item.width());
    e.encode("height", item.height());
    e.encodeNullable("backgroundColor", item.backgroundColor());
    // The flags are written only when true, and the decoder reads a missing one as false. An item
    // that is just added gets "added" and neither of the other two keys.
    if (item.isAdded) e.encode("added", true);
    if (item.isDeleted) e.encode("deleted", true);
    if (item.isModified) e.encode("modified", true);
}

PreviewItem decodeJson(const fundix::Decoder& d, fundix::Tag<PreviewItem>) {
    auto id = d.decode<std::string>("id");
    auto title = d.decodeIfPresent<std::string>("title");
    auto imageUrl = d.decodeIfPresent<fundix::URL>("imageUrl");
    // Missing sizes are read as 0, so a size of 0 can also mean that none was given.
    auto width = d.decodeIfPresent<double>("width").value_or(0);
    auto height = d.decodeIfPresent<double>("height").value_or(0);
    auto backgroundColor = d.decodeIfPresent<PreviewItemColor>("backgroundColor");
    auto isAdded = d.decodeIfPresent<bool>("added").value_or(false);
    auto isDeleted = d.decodeIfPresent<bool>("deleted").value_or(false);
    auto isModified = d.decodeIfPresent<bool>("modified").value_or(false);
    // A picture never travels through JSON.
    return PreviewItem(std::move(id), std::move(title), std::move(imageUrl), PreviewImage::failure(PreviewItemError::notLoaded), isAdded,
                       isDeleted, isModified, width, height, std::move(backgroundColor));
}

// The keys differ from those of an item: a section writes "isAdded" whether true or false, an item
// writes "added" only when true.
void encodeJson(fundix::Encoder& e, const PreviewSection& section) {
    e.encode("title", section.title);
    e.encode("isAdded", section.isAdded);
    e.encode("isDeleted", section.isDeleted);
    e.encode("isModified", section.isModified);
    e.encode("items", section.items);
}

// Every field is read with `decode`, without the defaults an item falls back on.
PreviewSection decodeJson(const fundix::Decoder& d, fundix::Tag<PreviewSection>) {
    PreviewSection section;
    section.title = d.decode<std::string>("title");
    section.isAdded = d.decode<bool>("isAdded");
    section.isDeleted = d.decode<bool>("isDeleted");
    section.isModified = d.decode<bool>("isModified");
    section.items = d.decode<std::vector<PreviewItem>>("items");
    return section;
}

}  // namespace tesselcore
