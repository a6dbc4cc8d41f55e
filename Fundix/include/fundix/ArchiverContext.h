#pragma once
// The host's archiver: unpacks a zipped document into a folder.

#include <memory>

#include "fundix/ArchiveFilter.h"
#include "fundix/DirectoryContext.h"
#include "fundix/ResultOperation.h"
#include "fundix/URL.h"

namespace fundix {

class ArchiverContext {
public:
    virtual ~ArchiverContext() = default;
    // An operation, not started, whose value is the folder holding the unpacked document. The working
    // folder around it is the caller's to give back once read; after a failure it is already gone.
    virtual ResultOperationPtr<URL> unpack(const URL& archive) = 0;
};

// Unpacks the entries that `filter` takes (every entry unless told) with an `UnzipOperation` into a
// fresh working folder for the archive, in a sub-folder named after the archive without its extension.
class ZipArchiver : public ArchiverContext {
public:
    explicit ZipArchiver(std::shared_ptr<DirectoryContext> directories, ArchiveFilter filter = ArchiveFilter::all());
    ResultOperationPtr<URL> unpack(const URL& archive) override;

private:
    std::shared_ptr<DirectoryContext> directories_;
    ArchiveFilter filter_;
};

}  // namespace fundix
