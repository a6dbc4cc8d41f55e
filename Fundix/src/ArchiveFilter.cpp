/*
 * Builds a path filter that answers false as soon as one component of a slash-separated path is a
 * dot-name or a listed junk name.
 */
#include "fundix/ArchiveFilter.h"

namespace fundix {

bool isFileSystemJunk(std::string_view component) {
    return component.starts_with('.') || component == "__MACOSX" || component == "Thumbs.db" ||
           component == "desktop.ini";
}

ArchiveFilter ArchiveFilter::sketchArchiveFiles() {
    return {[](std::string_view path, bool) {
        // "a/.git/x" is cut into "a", then ".git", and ends there; empty components from doubled
        // slashes pass.
        for (std::string_view rest = path; !rest.empty();) {
            const std::size_t slash = rest.find('/');
            if (isFileSystemJunk(rest.substr(0, slash))) return false;
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        return true;
    }};
}

}  // namespace fundix
