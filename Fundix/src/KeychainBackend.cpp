#include "fundix/KeychainBackend.h"

#include <mutex>

#include "fundix/KeychainSecretService.h"

namespace fundix {

namespace {
std::mutex backendMutex;
std::shared_ptr<KeychainBackend> backend;
}  // namespace

std::shared_ptr<KeychainBackend> defaultKeychainBackend() {
    std::lock_guard lock(backendMutex);
    if (!backend) backend = makeSecretServiceKeychainBackend();
    return backend;
}

void setDefaultKeychainBackend(std::shared_ptr<KeychainBackend> replacement) {
    std::lock_guard lock(backendMutex);
    backend = std::move(replacement);
}

}  // namespace fundix
