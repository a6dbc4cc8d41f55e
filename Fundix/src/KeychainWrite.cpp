#include "fundix/KeychainWrite.h"

#include <system_error>

#include "KeychainSupport.h"
#include "fundix/KeychainBackend.h"
#include "fundix/KeychainError.h"

namespace fundix {

namespace {

bool isStatus(const Error& error, KeychainError::Status status) {
    auto* e = error.as<KeychainError>();
    return e && e->status() == status;
}

std::optional<std::string> typeCode(const std::optional<KeychainTypeAttr>& type) {
    if (!type) return std::nullopt;
    return type->code();
}

// What keyring managers show for the item and what its access list is called.
std::string accessDescriptor(const KeychainQuery& query) {
    if (auto* q = std::get_if<KeychainInternetPasswordQuery>(&query.value)) {
        return q->server ? *q->server : q->account ? *q->account : typeCode(q->type).value_or("Provider access token");
    }
    if (auto* q = std::get_if<KeychainGenericPasswordQuery>(&query.value)) {
        return q->service ? *q->service : q->account ? *q->account : typeCode(q->type).value_or("API access token");
    }
    const auto& q = std::get<KeychainKeyQuery>(query.value);
    return q.applicationLabel.value_or(q.applicationTag);
}

// The writing program first, then each trusted program. A program that cannot be found is logged and
// left out; when the last one is missing the item gets the store's default access.
std::optional<KeychainAccess> makeAccess(const KeychainQuery& query, const std::vector<std::filesystem::path>& trustedApps,
                                         const KeychainErrorLog& log) {
    std::vector<std::optional<std::string>> entries(trustedApps.size() + 1);
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        entries[0] = self.string();
    } else if (log) {
        log(keychainError(KeychainError::errSecParam), "SecTrustedApplicationCreateFromPath failed");
    }
    for (std::size_t i = 0; i < trustedApps.size(); ++i) {
        const auto& path = trustedApps[i];
        if (std::filesystem::exists(path, ec)) {
            entries[i + 1] = std::filesystem::absolute(path, ec).lexically_normal().string();
        } else if (log) {
            log(keychainError(KeychainError::errSecParam),
                "SecTrustedApplicationCreateFromPath(\"" + path.string() + "\") failed");
        }
    }
    if (!entries.back()) return std::nullopt;
    KeychainAccess access{accessDescriptor(query), {}};
    for (auto& entry : entries) {
        if (entry) access.trustedApplications.push_back(std::move(*entry));
    }
    return access;
}

// Changes the data of the items the new item would have replaced; their access stays as it was.
void updateInPlace(KeychainBackend& backend, KeychainAttributes match, const KeychainData& data,
                   const KeychainWriteOptions& options) {
    if (options.allAccounts) match.erase(std::string(keychainAttr::account));
    match.erase(std::string(keychainAttr::comment));
    auto items = backend.search(match, options.keychain);
    if (items.empty()) throw KeychainError(KeychainError::errSecItemNotFound);
    for (auto& item : items) item->setData(data);
}

}  // namespace

KeychainData KeychainWrite(const KeychainQuery& query, const KeychainData& data, const KeychainWriteOptions& options) {
    keychain_detail::SemaphoreHold hold;
    auto backend = defaultKeychainBackend();
    const auto& log = options.log;
    if (log) log(std::nullopt, keychain_detail::operationLine("KeychainWrite", query, options.accessGroup));

    // Find what the new item replaces; the replaced items go only once the new one is stored, so a
    // failed write never loses the secret already kept.
    KeychainTextLog textLog;
    if (log) textLog = [&log](std::string_view line) { log(std::nullopt, line); };
    std::vector<std::shared_ptr<KeychainItem>> replaced;
    try {
        replaced = keychain_detail::itemsToDelete(
            *backend, query, {.allAccounts = options.allAccounts, .keychain = options.keychain, .log = textLog});
    } catch (...) {
        auto error = Error::current();
        if (!isStatus(error, KeychainError::errSecItemNotFound) && log) log(error, "Could not delete keychain key");
    }

    auto attributes = query.attributes();
    if (options.accessGroup) attributes[std::string(keychainAttr::accessGroup)] = *options.accessGroup;
    if (options.keychain) {
        try {
            backend->openKeychain(*options.keychain);
        } catch (...) {
            if (log) log(Error::current(), "Open keychain at `" + *options.keychain + "` failed");
            throw;
        }
    }
    auto stored = attributes;
    stored[std::string(keychainAttr::accessible)] = rawValue(options.accessLevel);
    auto added = backend->add(stored, data, options.keychain, makeAccess(query, options.trustedApps, log));

    bool ownedElsewhere = false;
    for (auto& item : replaced) {
        try {
            item->remove();
        } catch (...) {
            auto error = Error::current();
            if (isStatus(error, KeychainError::errSecInvalidOwnerEdit)) {
                ownedElsewhere = true;
                break;
            }
            if (log) log(error, "Could not delete keychain key");
        }
    }
    if (ownedElsewhere) {
        // Another program owns the item: it stays, with the new data, instead of a second copy.
        try {
            added->remove();
            updateInPlace(*backend, attributes, data, options);
        } catch (...) {
            if (log) log(Error::current(), "Update keychain failed anyway");
            throw;
        }
    }
    if (log) log(std::nullopt, "KeychainWrite done");
    return data;
}

}  // namespace fundix
