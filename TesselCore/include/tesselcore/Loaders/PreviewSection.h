#pragma once
// The previews of a document diff: its changed elements, grouped into sections, each element with a
// picture of itself and a mark telling whether it was added, deleted or modified. The host's preview
// service builds them and renders the pictures into files; the sync and merge items keep them.
//
// JSON: an item writes "title", "imageUrl" and "backgroundColor" as null when absent and each of
// "added", "deleted", "modified" only when true; a section always writes "title", "isAdded",
// "isDeleted", "isModified" and "items". The picture itself never travels through JSON.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fundix/Coding.h>
#include <fundix/URL.h>
#include <tesselmodel/Loadable.h>

namespace tessel {
// A picture the host supplies; the model only holds it.
using ImageHandle = std::shared_ptr<const void>;
}  // namespace tessel

namespace tesselcore {

// A colour as the display takes it: the four components, unchanged.
struct RGBAColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
    friend bool operator==(const RGBAColor&, const RGBAColor&) = default;
};

// An element's background colour. JSON: {"red", "green", "blue", "alpha"}, all four required.
struct PreviewItemColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;

    // The display colour made from the four components.
    RGBAColor nsColor() const { return {red, green, blue, alpha}; }
};

void encodeJson(fundix::Encoder& e, const PreviewItemColor& color);
PreviewItemColor decodeJson(const fundix::Decoder& d, fundix::Tag<PreviewItemColor>);

// Why an item's picture is not available. `notLoaded` is what every item read from JSON shows.
enum class PreviewItemError { notLoaded, imageNotFound, previewError, other };

std::string_view rawValue(PreviewItemError error);
// Exact texts only: no other letter case, no blanks.
std::optional<PreviewItemError> previewItemErrorFromRawValue(std::string_view text);
void encodeJson(fundix::Encoder& e, PreviewItemError error);
PreviewItemError decodeJson(const fundix::Decoder& d, fundix::Tag<PreviewItemError>);

using PreviewImage = tessel::Loadable<tessel::ImageHandle, PreviewItemError>;

// One changed element of a group. Its id, size and background colour are fixed when it is made.
class PreviewItem {
public:
    PreviewItem(std::string id, std::optional<std::string> title, std::optional<fundix::URL> imageUrl, PreviewImage preview,
                bool isAdded, bool isDeleted, bool isModified, double width, double height,
                std::optional<PreviewItemColor> backgroundColor);
    // Without a title and a picture file, the two arguments that have a default (none).
    PreviewItem(std::string id, PreviewImage preview, bool isAdded, bool isDeleted, bool isModified, double width, double height,
                std::optional<PreviewItemColor> backgroundColor)
        : PreviewItem(std::move(id), std::nullopt, std::nullopt, std::move(preview), isAdded, isDeleted, isModified, width, height,
                      backgroundColor) {}

    const std::string& id() const { return id_; }  // the element's id in the diff's summary
    double width() const { return width_; }        // 0 when the summary gives no frame
    double height() const { return height_; }
    const std::optional<PreviewItemColor>& backgroundColor() const { return backgroundColor_; }

    std::optional<std::string> title;
    // Loading until the host sets it; copies share the picture.
    PreviewImage preview;
    bool isAdded;
    bool isDeleted;
    bool isModified;
    std::optional<fundix::URL> imageUrl;  // the file of the rendered picture

    // The picture once loaded; none while loading and after a failure.
    tessel::ImageHandle image() const;

private:
    std::string id_;
    double width_;
    double height_;
    std::optional<PreviewItemColor> backgroundColor_;
};

// Reading: only "id" is required; a missing or null "title", "imageUrl", "backgroundColor" gives none,
// "width"/"height" 0 and a flag false; a present value of the wrong type fails. The picture of a read
// item is the failure `notLoaded`.
void encodeJson(fundix::Encoder& e, const PreviewItem& item);
PreviewItem decodeJson(const fundix::Decoder& d, fundix::Tag<PreviewItem>);

// A titled group of changed elements (a page, or a kind of element placed on no page).
struct PreviewSection {
    std::string title;
    bool isAdded = false;  // the group itself
    bool isDeleted = false;
    bool isModified = false;
    std::vector<PreviewItem> items;  // in the summary's order
};

// All five keys are required when reading.
void encodeJson(fundix::Encoder& e, const PreviewSection& section);
PreviewSection decodeJson(const fundix::Decoder& d, fundix::Tag<PreviewSection>);

}  // namespace tesselcore
