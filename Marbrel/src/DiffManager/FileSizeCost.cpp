/*
 * Small helpers for the caches: one weighs a file by its size, the other logs a cache failure.
 */
#include "marbrel/DiffManager/FileSizeCost.h"

#include <fundix/Assert.h>
#include <fundix/Log.h>

namespace marbrel {

std::int64_t fileSizeCost(const fundix::URL& url) {
    try {
        return url.fileSize();
    } catch (...) {
        FUNDIX_ASSERT(false, "");
        // An unreadable size counts as 0 instead of making the caller fail.
        return 0;
    }
}

void reportCacheFailure(const std::shared_ptr<fundix::LoggerContext>& context, const fundix::Error& error,
                        std::string_view message) {
    auto logger = context ? context->logger() : nullptr;
    // Without a context or a logger the failure is dropped silently.
    if (!logger) return;
    logger->log(fundix::LogLevel::error, std::string(message) + ": " + error.description());
}

}  // namespace marbrel
