#pragma once
// A keychain held in memory, for tests and for processes without a session keyring. It matches items
// as the Secret Service does and can be told to refuse single operations with a status, so that every
// failure path of the layer can be exercised.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fundix/KeychainBackend.h"

namespace fundix {

struct KeychainMemoryItem {
    KeychainAttributes attributes;
    KeychainData data;
    std::string keychain;                      // the keychain holding it
    std::optional<std::string> modified;       // the date attribute as stored (`keychainDateText`); none: no date
    std::optional<KeychainAccess> access;
    std::optional<std::int32_t> contentStatus; // reading it fails with this status
    std::optional<std::int32_t> removeStatus;  // removing it fails with this status
    bool givesNoData = false;                  // reading it returns no secret
};

class KeychainMemoryBackend final : public KeychainBackend {
public:
    static constexpr std::string_view defaultKeychain = "login";

    KeychainMemoryBackend();

    // Makes a further keychain usable by name.
    void addKeychain(std::string name);
    // Appends an item as it stands (its dates included).
    void insert(KeychainMemoryItem item);
    std::vector<KeychainMemoryItem> items() const;
    // Every later add fails with this status until cleared.
    void refuseAdds(std::optional<std::int32_t> status);

    void openKeychain(const std::string& keychain) override;
    std::vector<std::shared_ptr<KeychainItem>> search(const KeychainAttributes& match,
                                                      const std::optional<std::string>& keychain) override;
    std::shared_ptr<KeychainItem> add(const KeychainAttributes& attributes, const KeychainData& data,
                                      const std::optional<std::string>& keychain,
                                      const std::optional<KeychainAccess>& access) override;

private:
    class Item;
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace fundix
