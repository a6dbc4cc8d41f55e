/*
 * Keeps proxy credentials behind one replaceable, process-wide store. The getter installs a
 * NoKeychain when nothing has been set, and the setter swaps the pointer; both hold storeMutex,
 * which guards the pointer and not the reads and writes made through it.
 * MemoryProxyCredentialStore is the variant that holds its items in a vector.
 */
#include "tesselmodel/ProxyCredentialStore.h"

#include <mutex>

#include <fundix/Error.h>

namespace tessel {

namespace {
// Server and port must be equal, but an account or label left unset in the query matches whatever
// is stored.
bool matches(const ProxyKeychainQuery& stored, const ProxyKeychainQuery& query) {
    return stored.server == query.server && stored.port == query.port && (!query.account || stored.account == query.account) &&
           (!query.label || stored.label == query.label);
}
}  // namespace

std::vector<ProxyKeychainItem> MemoryProxyCredentialStore::read(const ProxyKeychainQuery& query) const {
    std::vector<ProxyKeychainItem> found;
    for (const auto& item : items_)
        if (matches(item.attributes, query)) found.push_back({item.attributes.account, item.data, item.attributes.label});
    return found;
}

// Replaces on full equality, not through matches(): a query without an account adds its own item
// instead of overwriting one that has an account.
void MemoryProxyCredentialStore::write(const ProxyKeychainQuery& query, const std::string& data) {
    for (auto& item : items_) {
        if (item.attributes == query) {
            item.data = data;
            return;
        }
    }
    items_.push_back({query, data});
}

namespace {
// Until a keychain is configured, nothing is stored and every write fails visibly.
class NoKeychain final : public ProxyCredentialStore {
public:
    // Throws instead of returning an empty list, so a missing keychain can't be mistaken for "no
    // credentials found".
    std::vector<ProxyKeychainItem> read(const ProxyKeychainQuery&) const override {
        throw fundix::GenericError("No keychain is configured for proxy credentials");
    }
    void write(const ProxyKeychainQuery&, const std::string&) override {
        throw fundix::GenericError("No keychain is configured for proxy credentials");
    }
};

std::mutex storeMutex;
std::shared_ptr<ProxyCredentialStore>& currentStore() {
    static std::shared_ptr<ProxyCredentialStore> store;
    return store;
}
}  // namespace

std::shared_ptr<ProxyCredentialStore> defaultProxyCredentialStore() {
    std::lock_guard lock(storeMutex);
    auto& store = currentStore();
    if (!store) store = std::make_shared<NoKeychain>();
    return store;
}

// Passing null brings NoKeychain back on the next defaultProxyCredentialStore() call.
void setDefaultProxyCredentialStore(std::shared_ptr<ProxyCredentialStore> store) {
    std::lock_guard lock(storeMutex);
    currentStore() = std::move(store);
}

}  // namespace tessel
