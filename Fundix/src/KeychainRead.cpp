#include "fundix/KeychainRead.h"

#include <algorithm>
#include <charconv>

#include "KeychainSupport.h"
#include "fundix/KeychainBackend.h"
#include "fundix/KeychainError.h"

namespace fundix {

namespace {

using keychain_detail::isValidUtf8;

const std::string* attribute(const KeychainItemContent& content, std::string_view key) {
    auto it = content.attributes.find(key);
    return it == content.attributes.end() ? nullptr : &it->second;
}

std::string trimNuls(std::string_view text) {
    auto first = text.find_first_not_of('\0');
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of('\0');
    return std::string(text.substr(first, last - first + 1));
}

// Items written by this layer hold the raw value in decimal; anything else is read as a code. An
// empty attribute holds no type.
std::optional<KeychainTypeAttr> typeFromAttribute(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return KeychainTypeAttr(value);
    return KeychainTypeAttr::fromCodeBytes(text);
}

KeychainPair passwordPair(const KeychainItemContent& content) {
    if (!content.data) throw KeychainOperationError::invalidResult("keychain item without data");
    KeychainPair pair;
    pair.data = *content.data;
    if (auto* account = attribute(content, keychainAttr::account); account && isValidUtf8(*account)) {
        pair.account = trimNuls(*account);
    }
    if (auto* type = attribute(content, keychainAttr::type)) pair.type = typeFromAttribute(*type);
    // Not UTF-8, or no date of the attribute's form: the distant past.
    if (content.modified && isValidUtf8(*content.modified)) pair.modified = parseKeychainDate(*content.modified).value_or(keychainDistantPast);
    if (auto* label = attribute(content, keychainAttr::label); label && isValidUtf8(*label)) pair.label = *label;
    return pair;
}

bool isUnsupportedFormat(const Error& error) {
    const auto* status = error.as<KeychainOperationError>();
    return status && status->kind() == KeychainOperationError::Kind::osStatus && status->status() == errSecUnsupportedFormat;
}

// A key is given out in the first form its item supports; any other refusal ends the item's read.
KeychainPair keyPair(const KeychainItem& item) {
    for (auto format : {KeychainExportFormat::sshv2, KeychainExportFormat::pemSequence}) {
        try {
            KeychainPair pair;
            pair.data = item.exportKey(format);
            return pair;
        } catch (...) {
            if (!isUnsupportedFormat(Error::current())) throw;
        }
    }
    throw KeychainOperationError::invalidResult("key item in no supported format");
}

}  // namespace

std::vector<KeychainPair> KeychainRead(const KeychainQuery& query, const KeychainReadOptions& options) {
    keychain_detail::SemaphoreHold hold;
    auto backend = defaultKeychainBackend();
    const auto& log = options.log;
    if (log) log(keychain_detail::operationLine("KeychainRead", query, options.accessGroup));

    auto match = query.attributes();
    if (options.accessGroup) match[std::string(keychainAttr::accessGroup)] = *options.accessGroup;
    if (options.keychain) keychain_detail::openKeychain(*backend, *options.keychain, log);
    auto items = backend->search(match, options.keychain);

    std::vector<KeychainPair> pairs;
    std::optional<Error> lastError;
    for (const auto& item : items) {
        try {
            if (query.isKey()) {
                pairs.push_back(keyPair(*item));
                continue;
            }
            KeychainItemContent content;
            try {
                content = item->content();
            } catch (...) {
                if (log) {
                    log("KeychainRead: SecKeychainItemCopyContent has failed with " +
                        keychainErrorName(Error::current()));
                }
                throw;
            }
            pairs.push_back(passwordPair(content));
        } catch (...) {
            lastError = Error::current();
        }
    }
    if (pairs.empty()) {
        if (lastError) lastError->raise();
        throw KeychainError(KeychainError::errSecItemNotFound);
    }
    if (log) log("KeychainRead done: read " + std::to_string(pairs.size()) + " records");
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const KeychainPair& a, const KeychainPair& b) { return a.modified > b.modified; });
    return pairs;
}

}  // namespace fundix
