#pragma once
// The names of keychain items: a query selects items by their attributes, and its attribute
// dictionary is what every keychain operation starts from. An absent field neither restricts a search
// nor is written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fundix/KeychainTypeAttr.h"

namespace fundix {

// Attribute name to value. Every value is text: numbers are written in decimal, the protocol as its
// four-character code, so that other programs reading the same items agree on them.
using KeychainAttributes = std::map<std::string, std::string, std::less<>>;

// The attribute names the layer reads and writes.
namespace keychainAttr {
inline constexpr std::string_view itemClass = "class";
inline constexpr std::string_view account = "account";
inline constexpr std::string_view securityDomain = "securityDomain";
inline constexpr std::string_view protocol = "protocol";
inline constexpr std::string_view server = "server";
inline constexpr std::string_view authType = "authType";
inline constexpr std::string_view port = "port";
inline constexpr std::string_view path = "path";
inline constexpr std::string_view type = "type";
inline constexpr std::string_view label = "label";
inline constexpr std::string_view comment = "comment";
inline constexpr std::string_view service = "service";
inline constexpr std::string_view applicationTag = "applicationTag";
inline constexpr std::string_view applicationLabel = "applicationLabel";
inline constexpr std::string_view keyType = "keyType";
inline constexpr std::string_view keySizeInBits = "keySizeInBits";
inline constexpr std::string_view effectiveKeySize = "effectiveKeySize";
inline constexpr std::string_view accessGroup = "accessGroup";
inline constexpr std::string_view accessible = "accessible";
}  // namespace keychainAttr

// Values of the item class attribute.
namespace keychainClass {
inline constexpr std::string_view key = "key";
inline constexpr std::string_view internetPassword = "internetPassword";
inline constexpr std::string_view genericPassword = "genericPassword";
}  // namespace keychainClass

enum class KeychainProtocolType { imap, imaps, ftps, https, http, smtp };

// The case name ("https").
std::string_view rawValue(KeychainProtocolType protocol);
// Exact, case-sensitive match of a case name.
std::optional<KeychainProtocolType> keychainProtocolType(std::string_view rawValue);
// The four-character protocol code stored in items ("htps" for https).
std::string_view protocolCode(KeychainProtocolType protocol);

struct KeychainKeyQuery {
    enum class KeyType { rsa, dsa, aes, des, _3des, rc4, rc2, cast, ecdsa, ec, ecsecprimerandom };

    std::string applicationTag;
    std::optional<std::string> applicationLabel;
    KeyType keyType = KeyType::rsa;
    std::optional<std::int64_t> sizeInBits;
    std::optional<std::int64_t> effectiveKeySize;

    friend bool operator==(const KeychainKeyQuery&, const KeychainKeyQuery&) = default;
};

// The key-type constant stored in items ("3des" for _3des).
std::string_view rawValue(KeychainKeyQuery::KeyType keyType);
std::optional<KeychainKeyQuery::KeyType> keychainKeyType(std::string_view rawValue);

struct KeychainInternetPasswordQuery {
    std::optional<std::string> account;
    std::optional<std::string> securityDomain;
    std::optional<KeychainProtocolType> protocol;
    std::optional<std::string> server;
    std::optional<std::int32_t> authType;
    std::optional<std::int64_t> port;
    std::optional<std::string> path;
    std::optional<KeychainTypeAttr> type;
    std::optional<std::string> label;
    std::optional<std::string> comment;

    friend bool operator==(const KeychainInternetPasswordQuery&, const KeychainInternetPasswordQuery&) = default;
};

struct KeychainGenericPasswordQuery {
    std::optional<std::string> account;
    std::optional<std::string> service;
    std::optional<KeychainTypeAttr> type;

    friend bool operator==(const KeychainGenericPasswordQuery&, const KeychainGenericPasswordQuery&) = default;
};

struct KeychainQuery {
    using TypeAttr = KeychainTypeAttr;
    using Case = std::variant<KeychainKeyQuery, KeychainInternetPasswordQuery, KeychainGenericPasswordQuery>;

    KeychainQuery(KeychainKeyQuery q) : value(std::move(q)) {}                            // NOLINT: implicit
    KeychainQuery(KeychainInternetPasswordQuery q) : value(std::move(q)) {}               // NOLINT: implicit
    KeychainQuery(KeychainGenericPasswordQuery q) : value(std::move(q)) {}                // NOLINT: implicit

    bool isKey() const { return std::holds_alternative<KeychainKeyQuery>(value); }

    // The item class and every field that is present.
    KeychainAttributes attributes() const;

    Case value;

    friend bool operator==(const KeychainQuery&, const KeychainQuery&) = default;
};

// The case and its present fields, for log lines: `internetPassword(server: "h", type: "__GH")`.
// Queries carry no secrets, so the text is safe to log.
std::string description(const KeychainQuery& query);

}  // namespace fundix
