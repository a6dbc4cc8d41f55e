#pragma once
// Helpers the diff-service caches share: the cost of a file and the report of a failed disk store.

#include <cstdint>
#include <memory>
#include <string_view>

#include <fundix/Error.h>
#include <fundix/LoggerContext.h>
#include <fundix/URL.h>

namespace marbrel {

// The file's size in bytes; a size that cannot be read is reported through the assertion hook and
// counts 0, so a store never fails on it.
std::int64_t fileSizeCost(const fundix::URL& url);

// Logs the error with the message through the context's logger, when it supplies one.
void reportCacheFailure(const std::shared_ptr<fundix::LoggerContext>& context, const fundix::Error& error,
                        std::string_view message);

}  // namespace marbrel
