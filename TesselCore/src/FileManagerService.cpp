/*
 * Sets up the zipping of a folder into a temporary directory, and tells which recorded file
 * pointers still match the disk.
 */
#include "tesselcore/FileManagerService.h"

#include <fundix/ZipOperation.h>

namespace tesselcore {

FileManagerService::URLOperation FileManagerService::archiveFolder(const fundix::URL& folder,
                                                                   const fundix::ArchiveFilter& filter) {
    auto scratch = temporaryDirectory(std::nullopt);
    auto name = folder.lastPathComponent();
    // A URL without a last component would give a bare ".zip", hence the fallback; "Plans" gives
    // "Plans.zip".
    auto archive = scratch.appendingPathComponent((name.empty() ? std::string("archive") : name) + ".zip");
    return std::make_shared<fundix::ZipOperation>(folder, archive, filter);
}

// Flags line up with `pointers` by index, so an entry that throws must still push one. Entries
// must not be null.
std::vector<bool> FileManagerService::unchangedDocuments(const fundix::URL& folder, const std::vector<const fundix::LocalFilePtr*>& pointers) {
    std::vector<bool> out;
    out.reserve(pointers.size());
    for (const fundix::LocalFilePtr* ptr : pointers) {
        try {
            const fundix::URL url = fundix::URL::inFolder(folder, ptr->path.text());
            // The bookmark is built only when size and date both match.
            out.push_back(fileSize(url) == ptr->size && modificationDate(url) == ptr->modified &&
                          fundix::FileBookmark::make(url, {}) == ptr->bookmark);
        } catch (const std::exception&) {
            out.push_back(false);  // unreadable: the caller looks closer
        }
    }
    return out;
}

}  // namespace tesselcore
