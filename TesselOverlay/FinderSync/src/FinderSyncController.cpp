#include "tesseloverlay/FinderSyncController.h"

#include <string_view>
#include <vector>

namespace tesseloverlay {

namespace {

std::vector<std::string_view> pathComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        auto slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > i) parts.push_back(path.substr(i, slash - i));
        i = slash + 1;
    }
    return parts;
}

}  // namespace

bool isDescendantPath(std::string_view item, std::string_view folder) {
    // Component by component, without allocating: empty components (repeated slashes) do not count.
    std::size_t i = 0, f = 0;
    auto next = [](std::string_view text, std::size_t& at) {
        while (at < text.size() && text[at] == '/') ++at;
        auto end = text.find('/', at);
        if (end == std::string_view::npos) end = text.size();
        auto part = text.substr(at, end - at);
        at = end;
        return part;
    };
    for (;;) {
        auto outer = next(folder, f);
        if (outer.empty()) return !next(item, i).empty();
        if (next(item, i) != outer) return false;
    }
}

bool isDescendant(const URL& item, const URL& folder) {
    auto itemPath = item.path();
    auto folderPath = folder.path();
    return itemPath && folderPath && isDescendantPath(*itemPath, *folderPath);
}

bool isInsideAny(const URL& item, const std::set<URL>& folders) {
    auto itemPath = item.path();
    if (!itemPath) return false;
    for (const auto& folder : folders) {
        auto folderPath = folder.path();
        if (!folderPath) continue;
        if (pathComponents(*itemPath) == pathComponents(*folderPath) || isDescendant(item, folder)) return true;
    }
    return false;
}

std::optional<URL> normalizedFolderURL(const URL& url) {
    if (!url.isFileURL()) return std::nullopt;
    auto path = url.path();
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    std::vector<std::string_view> parts;
    for (auto part : pathComponents(*path)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string normalized;
    for (auto part : parts) {
        normalized += '/';
        normalized += part;
    }
    if (normalized.empty()) normalized = "/";
    return URL::fileURL(normalized);
}

}  // namespace tesseloverlay
