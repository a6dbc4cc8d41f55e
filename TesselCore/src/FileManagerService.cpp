#include "tesselcore/FileManagerService.h"

#include <fundix/ZipOperation.h>

namespace tesselcore {

FileManagerService::URLOperation FileManagerService::archiveFolder(const fundix::URL& folder,
                                                                   const fundix::ArchiveFilter& filter) {
    auto scratch = temporaryDirectory(std::nullopt);
    auto name = folder.lastPathComponent();
    auto archive = scratch.appendingPathComponent((name.empty() ? std::string("archive") : name) + ".zip");
    return std::make_shared<fundix::ZipOperation>(folder, archive, filter);
}

}  // namespace tesselcore
