#include "fundix/ArchiverContext.h"

#include "fundix/ZipOperation.h"

namespace fundix {

ZipArchiver::ZipArchiver(std::shared_ptr<DirectoryContext> directories) : directories_(std::move(directories)) {}

ResultOperationPtr<URL> ZipArchiver::unpack(const URL& archive) {
    std::string name = archive.lastPathComponent();
    std::string ext = archive.pathExtension();
    if (!ext.empty() && name.size() > ext.size() + 1) name.resize(name.size() - ext.size() - 1);
    URL folder = directories_->directory(archive).appendingPathComponent(name, true);
    return std::make_shared<UnzipOperation>(archive, folder, ArchiveFilter::all());
}

}  // namespace fundix
