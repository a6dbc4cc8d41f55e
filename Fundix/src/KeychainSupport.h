#pragma once
// Shared between the keychain operations and backends; not part of the public interface.

#include <semaphore>
#include <string_view>

namespace fundix::keychain_detail {

// The one lock of the keychain layer: every read, write and delete of the process holds it for its
// whole run. Not re-entrant, so log callbacks must not start another operation.
std::binary_semaphore& keychainSemaphore();

// Holds the lock for one operation. An operation started from a log callback of another would wait
// for itself forever, so it fails at once instead.
class SemaphoreHold {
public:
    SemaphoreHold();
    ~SemaphoreHold();
    SemaphoreHold(const SemaphoreHold&) = delete;
    SemaphoreHold& operator=(const SemaphoreHold&) = delete;
};

bool isValidUtf8(std::string_view bytes);

}  // namespace fundix::keychain_detail

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundix/KeychainBackend.h"
#include "fundix/KeychainDelete.h"

namespace fundix::keychain_detail {

// The first line of an operation: "<operation>: <query> group: <group or <nil>>".
std::string operationLine(std::string_view operation, const KeychainQuery& query,
                          const std::optional<std::string>& accessGroup);

// Opens a named keychain, logging "Open keychain at `<path>` failed" before rethrowing a failure.
void openKeychain(KeychainBackend& backend, const std::string& keychain, const KeychainTextLog& log);

// The items a deletion removes, found under the lock the caller holds; logs the deletion's first line.
// Throws errSecItemNotFound when there are none.
std::vector<std::shared_ptr<KeychainItem>> itemsToDelete(KeychainBackend& backend, const KeychainQuery& query,
                                                         const KeychainDeleteOptions& options);

}  // namespace fundix::keychain_detail
