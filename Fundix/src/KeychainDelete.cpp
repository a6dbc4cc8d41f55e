#include "fundix/KeychainDelete.h"

#include "KeychainSupport.h"
#include "fundix/KeychainError.h"

namespace fundix {

namespace keychain_detail {

std::string operationLine(std::string_view operation, const KeychainQuery& query,
                          const std::optional<std::string>& accessGroup) {
    return std::string(operation) + ": " + description(query) + " group: " + accessGroup.value_or("<nil>");
}

void openKeychain(KeychainBackend& backend, const std::string& keychain, const KeychainTextLog& log) {
    try {
        backend.openKeychain(keychain);
    } catch (...) {
        if (log) log("Open keychain at `" + keychain + "` failed");
        throw;
    }
}

std::vector<std::shared_ptr<KeychainItem>> itemsToDelete(KeychainBackend& backend, const KeychainQuery& query,
                                                         const KeychainDeleteOptions& options) {
    if (options.log) options.log(operationLine("KeychainDelete", query, options.accessGroup));
    auto match = query.attributes();
    if (options.allAccounts) match.erase(std::string(keychainAttr::account));
    if (options.accessGroup) match[std::string(keychainAttr::accessGroup)] = *options.accessGroup;
    // The comment describes an item; it does not decide whether it is replaced. A type given in the
    // query does: one provider's token never replaces or removes another provider's on the same host
    // (a query without a type, as the credential helper's erase, still takes items of every type).
    match.erase(std::string(keychainAttr::comment));
    if (options.keychain) openKeychain(backend, *options.keychain, options.log);
    auto items = backend.search(match, options.keychain);
    if (items.empty()) throw KeychainError(KeychainError::errSecItemNotFound);
    return items;
}

}  // namespace keychain_detail

void KeychainDelete(const KeychainQuery& query, const KeychainDeleteOptions& options) {
    keychain_detail::SemaphoreHold hold;
    auto backend = defaultKeychainBackend();
    std::optional<Error> firstFailure;
    for (auto& item : keychain_detail::itemsToDelete(*backend, query, options)) {
        try {
            item->remove();
        } catch (...) {
            if (!firstFailure) firstFailure = Error::current();
        }
    }
    if (firstFailure) firstFailure->raise();
}

}  // namespace fundix
