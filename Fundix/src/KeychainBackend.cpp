#include "fundix/KeychainBackend.h"

#include <mutex>

#include "fundix/KeychainError.h"
#include "fundix/KeychainSecretService.h"

namespace fundix {

namespace {

std::optional<KeychainExportFormat> heldFormat(std::string_view bytes) {
    auto start = bytes.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return std::nullopt;
    bytes.remove_prefix(start);
    if (bytes.starts_with("ssh-") || bytes.starts_with("ecdsa-sha2-") || bytes.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----"))
        return KeychainExportFormat::sshv2;
    if (bytes.starts_with("-----BEGIN ")) return KeychainExportFormat::pemSequence;
    return std::nullopt;
}

}  // namespace

KeychainData KeychainItem::exportKey(KeychainExportFormat format) const {
    auto item = content();
    if (!item.data || heldFormat(*item.data) != format) throwKeychainError(errSecUnsupportedFormat);
    return *item.data;
}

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
