#include "fundix/KeychainMemoryBackend.h"

#include <algorithm>
#include <set>

#include "fundix/KeychainError.h"

namespace fundix {

struct KeychainMemoryBackend::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<KeychainMemoryItem>> items;
    std::set<std::string, std::less<>> keychains{std::string(defaultKeychain)};
    std::optional<std::int32_t> addStatus;
    // Changes are dated one second apart, so the newest-first order never depends on the wall clock.
    KeychainDate clock = std::chrono::sys_days{std::chrono::year{2024} / 1 / 1};

    std::string tick() { return keychainDateText(clock += std::chrono::seconds(1)); }
    void erase(const std::shared_ptr<KeychainMemoryItem>& item) { std::erase(items, item); }
    bool holds(const std::shared_ptr<KeychainMemoryItem>& item) const {
        return std::find(items.begin(), items.end(), item) != items.end();
    }
};

class KeychainMemoryBackend::Item final : public KeychainItem {
public:
    Item(std::shared_ptr<State> state, std::shared_ptr<KeychainMemoryItem> item)
        : state_(std::move(state)), item_(std::move(item)) {}

    KeychainItemContent content() const override {
        std::lock_guard lock(state_->mutex);
        if (!state_->holds(item_)) throwKeychainError(KeychainError::errSecItemNotFound);
        if (item_->contentStatus) throwKeychainError(*item_->contentStatus);
        KeychainItemContent content{std::nullopt, item_->attributes, item_->modified};
        if (!item_->givesNoData) content.data = item_->data;
        return content;
    }
    void remove() override {
        std::lock_guard lock(state_->mutex);
        if (!state_->holds(item_)) throwKeychainError(KeychainError::errSecItemNotFound);
        if (item_->removeStatus) throwKeychainError(*item_->removeStatus);
        state_->erase(item_);
    }
    void setData(const KeychainData& data) override {
        std::lock_guard lock(state_->mutex);
        if (!state_->holds(item_)) throwKeychainError(KeychainError::errSecItemNotFound);
        item_->data = data;
        item_->modified = state_->tick();
    }

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<KeychainMemoryItem> item_;
};

KeychainMemoryBackend::KeychainMemoryBackend() : state_(std::make_shared<State>()) {}

void KeychainMemoryBackend::addKeychain(std::string name) {
    std::lock_guard lock(state_->mutex);
    state_->keychains.insert(std::move(name));
}

void KeychainMemoryBackend::insert(KeychainMemoryItem item) {
    std::lock_guard lock(state_->mutex);
    if (item.keychain.empty()) item.keychain = defaultKeychain;
    state_->keychains.insert(item.keychain);
    state_->items.push_back(std::make_shared<KeychainMemoryItem>(std::move(item)));
}

std::vector<KeychainMemoryItem> KeychainMemoryBackend::items() const {
    std::lock_guard lock(state_->mutex);
    std::vector<KeychainMemoryItem> out;
    for (const auto& item : state_->items) out.push_back(*item);
    return out;
}

void KeychainMemoryBackend::refuseAdds(std::optional<std::int32_t> status) {
    std::lock_guard lock(state_->mutex);
    state_->addStatus = status;
}

void KeychainMemoryBackend::openKeychain(const std::string& keychain) {
    std::lock_guard lock(state_->mutex);
    if (!state_->keychains.contains(keychain)) throwKeychainError(errSecNoSuchKeychain);
}

std::vector<std::shared_ptr<KeychainItem>> KeychainMemoryBackend::search(const KeychainAttributes& match,
                                                                         const std::optional<std::string>& keychain) {
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<KeychainItem>> found;
    for (const auto& item : state_->items) {
        if (keychain && item->keychain != *keychain) continue;
        bool matches = std::all_of(match.begin(), match.end(), [&](const auto& entry) {
            auto it = item->attributes.find(entry.first);
            return it != item->attributes.end() && it->second == entry.second;
        });
        if (matches) found.push_back(std::make_shared<Item>(state_, item));
    }
    return found;
}

std::shared_ptr<KeychainItem> KeychainMemoryBackend::add(const KeychainAttributes& attributes, const KeychainData& data,
                                                         const std::optional<std::string>& keychain,
                                                         const std::optional<KeychainAccess>& access) {
    std::lock_guard lock(state_->mutex);
    if (state_->addStatus) throwKeychainError(*state_->addStatus);
    auto name = keychain.value_or(std::string(defaultKeychain));
    if (!state_->keychains.contains(name)) throwKeychainError(errSecNoSuchKeychain);
    auto item = std::make_shared<KeychainMemoryItem>();
    item->attributes = attributes;
    item->data = data;
    item->keychain = std::move(name);
    item->modified = state_->tick();
    item->access = access;
    state_->items.push_back(item);
    return std::make_shared<Item>(state_, item);
}

}  // namespace fundix
