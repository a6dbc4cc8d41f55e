#pragma once
// The store behind the keychain layer. The layer builds attribute dictionaries and decides what to do;
// a backend only finds, reads, adds, changes and removes items. Failures are thrown as the layer's own
// errors (`keychainError(status)`), so every backend refuses in the same terms.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundix/KeychainPair.h"
#include "fundix/KeychainQuery.h"

namespace fundix {

// What a read gets from one item.
struct KeychainItemContent {
    std::optional<KeychainData> data;  // none when the item gave no secret at all
    KeychainAttributes attributes;
    std::optional<std::string> modified;  // the modification-date attribute's bytes ("yyyyMMddHHmmssZ")
};

// Who may read a new item: a description (shown by keyring managers) and the programs trusted
// besides the writing one. The calling program comes first.
struct KeychainAccess {
    std::string descriptor;
    std::vector<std::string> trustedApplications;

    friend bool operator==(const KeychainAccess&, const KeychainAccess&) = default;
};

// The forms in which a key item can be given out, by their platform numbers.
enum class KeychainExportFormat : int {
    sshv2 = 14,        // OpenSSH: "ssh-…" public keys and "-----BEGIN OPENSSH PRIVATE KEY-----"
    pemSequence = 10,  // PEM blocks ("-----BEGIN …-----") of any other kind
};

// An item found by a search. Reading or changing it may fail on its own without affecting the others.
class KeychainItem {
public:
    virtual ~KeychainItem() = default;
    virtual KeychainItemContent content() const = 0;
    // A key item's bytes in `format`. Keys are kept as they were stored, so an item gives out its key
    // only in the form it holds and refuses the others with `errSecUnsupportedFormat`; a failure to
    // read the item is thrown as its own status.
    virtual KeychainData exportKey(KeychainExportFormat format) const;
    virtual void remove() = 0;
    virtual void setData(const KeychainData& data) = 0;
};

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    // Checks that a named keychain can be used; throws (errSecNoSuchKeychain) when it cannot.
    virtual void openKeychain(const std::string& keychain) = 0;
    // Every item holding all of `match`'s attributes with equal values, in the store's order, in the
    // named keychain or in all of the user's. An empty result is not an error here.
    virtual std::vector<std::shared_ptr<KeychainItem>> search(const KeychainAttributes& match,
                                                              const std::optional<std::string>& keychain) = 0;
    // Adds a new item, even when one with the same attributes exists, to the named keychain or to the
    // user's default one, and returns it.
    virtual std::shared_ptr<KeychainItem> add(const KeychainAttributes& attributes, const KeychainData& data,
                     const std::optional<std::string>& keychain, const std::optional<KeychainAccess>& access) = 0;
};

// The backend the keychain operations use: the Secret Service until replaced. Thread-safe.
std::shared_ptr<KeychainBackend> defaultKeychainBackend();
void setDefaultKeychainBackend(std::shared_ptr<KeychainBackend> backend);

}  // namespace fundix
