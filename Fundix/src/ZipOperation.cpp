/*
 * Runs zipping and unzipping as operations: executeSync passes the stored arguments to the archive
 * function along with hooks that report progress to the operation and ask it about cancellation.
 */
#include "fundix/ZipOperation.h"

namespace fundix {

namespace {

// The cancellation hook holds the operation by reference, so the hooks must not outlive it;
// progress is captured by value.
ArchiveHooks hooksOf(ResultOperationBase& operation) {
    auto progress = operation.progress();
    return {[progress](double fraction) { progress->setFraction(fraction); },
            [&operation] { return operation.isCancelled(); }};
}

}  // namespace

ZipOperation::ZipOperation(URL src, URL dest, ArchiveFilter filter, ZipCompression compression)
    : src(std::move(src)), dest(std::move(dest)), filter(std::move(filter)), compression(compression) {
    descr = "zip";
}

URL ZipOperation::executeSync() { return zipItem(src, dest, filter, compression, hooksOf(*this)); }

UnzipOperation::UnzipOperation(URL src, URL dest, ArchiveFilter filter, UnzipLimits limits)
    : src(std::move(src)), dest(std::move(dest)), filter(std::move(filter)), limits(limits) {
    descr = "unzip";
}

URL UnzipOperation::executeSync() { return unzipItem(src, dest, filter, hooksOf(*this), limits); }

}  // namespace fundix
