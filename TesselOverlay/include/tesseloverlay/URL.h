#pragma once
// A URL as messages carry it: its RFC 3986 text. A file URL maps to an absolute path, percent-encoded.

#include <optional>
#include <string>
#include <string_view>

#include "tesseloverlay/Coding.h"

namespace tesseloverlay {

class URL {
public:
    // None for "" and for text that is not an RFC 3986 reference (blanks, control characters,
    // other characters outside its set, a "%" without two hex digits).
    static std::optional<URL> make(std::string_view text);
    // The file URL of an absolute path ("file:///a%20b/c.sketch"); none for a relative path or one
    // holding a NUL.
    static std::optional<URL> fileURL(std::string_view absolutePath);

    const std::string& absoluteString() const { return text_; }
    bool isFileURL() const;
    // The decoded absolute path of a file URL with an empty or "localhost" authority; none for any
    // other URL, and for one whose path decodes to a NUL.
    std::optional<std::string> path() const;
    // The extension of the last path component ("sketch"), "" when there is none.
    std::string pathExtension() const;

    friend bool operator==(const URL&, const URL&) = default;
    friend auto operator<=>(const URL&, const URL&) = default;

private:
    explicit URL(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

Json encodeJson(const URL& url);
URL decodeJson(const Decoder& d, Tag<URL>);  // dataCorrupted for text that is no URL

}  // namespace tesseloverlay
