#pragma once
// Where the proxy credentials the user entered are kept: internet passwords of the keychain, one
// item per proxy and user name, with the data being the password.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessel {

// An item as far as proxy credentials use it. The protocol (HTTPS), the path and the comment are
// the same for every item and are added by the store.
struct ProxyKeychainQuery {
    std::string server;
    int port = 0;
    std::optional<std::string> account;
    std::optional<std::string> label;

    friend bool operator==(const ProxyKeychainQuery&, const ProxyKeychainQuery&) = default;
};

struct ProxyKeychainItem {
    std::optional<std::string> account;
    std::string data;
    std::optional<std::string> label;
};

class ProxyCredentialStore {
public:
    static constexpr const char* path = "io.kelvane.tessel";
    static constexpr const char* comment =
        "Tessel stores your proxy username and password to be able to connect to network and upload/download designs";

    virtual ~ProxyCredentialStore() = default;
    // The items matching every attribute the query sets; empty when there are none. Throws when the
    // keychain cannot be read.
    virtual std::vector<ProxyKeychainItem> read(const ProxyKeychainQuery& query) const = 0;
    // Adds the item the query describes, or replaces its data. Throws on failure, leaving what was
    // stored before.
    virtual void write(const ProxyKeychainQuery& query, const std::string& data) = 0;
};

// Items in memory, in the order added, for tests and for hosts without a keychain.
class MemoryProxyCredentialStore final : public ProxyCredentialStore {
public:
    struct Stored {
        ProxyKeychainQuery attributes;
        std::string data;
    };
    std::vector<ProxyKeychainItem> read(const ProxyKeychainQuery& query) const override;
    void write(const ProxyKeychainQuery& query, const std::string& data) override;
    // Adds an item as another program might have written it.
    void add(Stored item) { items_.push_back(std::move(item)); }
    const std::vector<Stored>& items() const { return items_; }

private:
    std::vector<Stored> items_;
};

// The store that proxy credentials use unless given one. Thread-safe.
std::shared_ptr<ProxyCredentialStore> defaultProxyCredentialStore();
void setDefaultProxyCredentialStore(std::shared_ptr<ProxyCredentialStore> store);

}  // namespace tessel
