/*
 * Prepares the unpacking of an archive into a folder named after it, inside a directory taken from
 * the shared directory context, and hands that directory back if the operation ends with an error.
 */
#include "fundix/ArchiverContext.h"

#include "fundix/ZipOperation.h"

namespace fundix {

ZipArchiver::ZipArchiver(std::shared_ptr<DirectoryContext> directories, ArchiveFilter filter)
    : directories_(std::move(directories)), filter_(std::move(filter)) {}

ResultOperationPtr<URL> ZipArchiver::unpack(const URL& archive) {
    std::string name = archive.lastPathComponent();
    std::string ext = archive.pathExtension();
    // "a.zip" has 5 characters and its extension 3, leaving "a"; a bare ".zip" stays whole.
    if (!ext.empty() && name.size() > ext.size() + 1) name.resize(name.size() - ext.size() - 1);
    URL given = directories_->directory(archive);
    URL folder = given.appendingPathComponent(name, true);
    auto unzip = std::make_shared<UnzipOperation>(archive, folder, filter_);
    // A failed or cancelled unpacking leaves nothing anybody reads.
    unzip->alwaysWith([directories = directories_, given](const std::optional<Error>& error) {
        if (error) directories->release(given);
    });
    return unzip;
}

}  // namespace fundix
