#pragma once
// Archive operations: `zipItem` and `unzipItem` run on an operation queue, reporting their progress
// and stopping when cancelled.

#include "fundix/Archive.h"
#include "fundix/ReplicatingOperation.h"
#include "fundix/URL.h"

namespace fundix {

// Packs `src` into the archive `dest`; its value is `dest`.
class ZipOperation final : public ReplicatableOperation<ZipOperation, URL> {
public:
    ZipOperation(URL src, URL dest, ArchiveFilter filter = ArchiveFilter::all(),
                 ZipCompression compression = ZipCompression::none);

    URL src;
    URL dest;
    ArchiveFilter filter;
    ZipCompression compression;

protected:
    URL executeSync() override;
};

// Unpacks the archive `src` into the folder `dest`; its value is the folder's URL.
class UnzipOperation final : public ReplicatableOperation<UnzipOperation, URL> {
public:
    UnzipOperation(URL src, URL dest, ArchiveFilter filter = ArchiveFilter::all(), UnzipLimits limits = {});

    URL src;
    URL dest;
    ArchiveFilter filter;
    UnzipLimits limits;

protected:
    URL executeSync() override;
};

}  // namespace fundix
