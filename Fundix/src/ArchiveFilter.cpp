#include "fundix/ArchiveFilter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace fundix {

namespace {

std::string lowercasedExtension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

constexpr std::array<std::string_view, 16> documentExtensions = {
    "json", "png", "jpg", "jpeg", "gif", "pdf", "svg", "tif", "tiff", "webp", "heic", "bmp",
    "ttf", "otf", "woff", "woff2",
};

}  // namespace

bool isFileSystemJunk(std::string_view component) {
    return component.starts_with('.') || component == "__MACOSX" || component == "Thumbs.db" ||
           component == "desktop.ini";
}

ArchiveFilter ArchiveFilter::sketchArchiveFiles() {
    return {[](std::string_view path, bool isDirectory) {
        std::string_view rest = path;
        std::string_view last;
        while (!rest.empty()) {
            std::size_t slash = rest.find('/');
            last = rest.substr(0, slash);
            if (isFileSystemJunk(last)) return false;
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        if (isDirectory) return true;
        std::string ext = lowercasedExtension(last);
        return std::find(documentExtensions.begin(), documentExtensions.end(), ext) != documentExtensions.end();
    }};
}

}  // namespace fundix
