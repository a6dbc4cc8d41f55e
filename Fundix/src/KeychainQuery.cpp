#include "fundix/KeychainQuery.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace fundix {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> protocolNames{{
    {"imap", "imap"},
    {"imaps", "imps"},
    {"ftps", "ftps"},
    {"https", "htps"},
    {"http", "http"},
    {"smtp", "smtp"},
}};

constexpr std::array<std::string_view, 11> keyTypeNames{"rsa", "dsa", "aes",   "des", "3des",
                                                        "rc4", "rc2", "cast",  "ecdsa", "ec",
                                                        "ecsecprimerandom"};

void put(KeychainAttributes& attributes, std::string_view key, const std::optional<std::string>& value) {
    if (value) attributes.emplace(key, *value);
}

template <class Integer>
void put(KeychainAttributes& attributes, std::string_view key, const std::optional<Integer>& value) {
    if (value) attributes.emplace(key, std::to_string(*value));
}

void put(KeychainAttributes& attributes, std::string_view key, const std::optional<KeychainTypeAttr>& value) {
    if (value) attributes.emplace(key, std::to_string(value->rawValue()));
}

// Collects "name: value" parts of the fields that are present.
class FieldList {
public:
    void text(std::string_view name, const std::optional<std::string>& value) {
        if (value) add(name, fmt::format("\"{}\"", *value));
    }
    template <class Integer>
    void number(std::string_view name, const std::optional<Integer>& value) {
        if (value) add(name, std::to_string(*value));
    }
    void type(const std::optional<KeychainTypeAttr>& value) {
        if (!value) return;
        auto code = value->code();
        bool printable = code.find('\0') == std::string::npos && !code.empty();
        add("type", printable ? fmt::format("\"{}\"", code) : std::to_string(value->rawValue()));
    }
    void add(std::string_view name, const std::string& value) {
        if (!text_.empty()) text_ += ", ";
        text_ += fmt::format("{}: {}", name, value);
    }
    std::string result(std::string_view caseName) const { return fmt::format("{}({})", caseName, text_); }

private:
    std::string text_;
};

}  // namespace

std::string_view rawValue(KeychainProtocolType protocol) { return protocolNames[static_cast<std::size_t>(protocol)].first; }

std::optional<KeychainProtocolType> keychainProtocolType(std::string_view rawValue) {
    for (std::size_t i = 0; i < protocolNames.size(); ++i) {
        if (protocolNames[i].first == rawValue) return static_cast<KeychainProtocolType>(i);
    }
    return std::nullopt;
}

std::string_view protocolCode(KeychainProtocolType protocol) {
    return protocolNames[static_cast<std::size_t>(protocol)].second;
}

std::string_view rawValue(KeychainKeyQuery::KeyType keyType) { return keyTypeNames[static_cast<std::size_t>(keyType)]; }

std::optional<KeychainKeyQuery::KeyType> keychainKeyType(std::string_view rawValue) {
    for (std::size_t i = 0; i < keyTypeNames.size(); ++i) {
        if (keyTypeNames[i] == rawValue) return static_cast<KeychainKeyQuery::KeyType>(i);
    }
    return std::nullopt;
}

KeychainAttributes KeychainQuery::attributes() const {
    namespace a = keychainAttr;
    KeychainAttributes out;
    if (auto* q = std::get_if<KeychainKeyQuery>(&value)) {
        out.emplace(a::itemClass, keychainClass::key);
        out.emplace(a::applicationTag, q->applicationTag);
        out.emplace(a::keyType, rawValue(q->keyType));
        put(out, a::applicationLabel, q->applicationLabel);
        put(out, a::keySizeInBits, q->sizeInBits);
        put(out, a::effectiveKeySize, q->effectiveKeySize);
    } else if (auto* q = std::get_if<KeychainInternetPasswordQuery>(&value)) {
        out.emplace(a::itemClass, keychainClass::internetPassword);
        put(out, a::account, q->account);
        put(out, a::securityDomain, q->securityDomain);
        if (q->protocol) out.emplace(a::protocol, protocolCode(*q->protocol));
        put(out, a::server, q->server);
        put(out, a::authType, q->authType);
        put(out, a::port, q->port);
        put(out, a::path, q->path);
        put(out, a::type, q->type);
        put(out, a::label, q->label);
        put(out, a::comment, q->comment);
    } else if (auto* q = std::get_if<KeychainGenericPasswordQuery>(&value)) {
        out.emplace(a::itemClass, keychainClass::genericPassword);
        put(out, a::account, q->account);
        put(out, a::service, q->service);
        put(out, a::type, q->type);
    }
    return out;
}

std::string description(const KeychainQuery& query) {
    FieldList f;
    if (auto* q = std::get_if<KeychainKeyQuery>(&query.value)) {
        f.text("applicationTag", q->applicationTag);
        f.text("applicationLabel", q->applicationLabel);
        f.add("keyType", std::string(rawValue(q->keyType)));
        f.number("sizeInBits", q->sizeInBits);
        f.number("effectiveKeySize", q->effectiveKeySize);
        return f.result("key");
    }
    if (auto* q = std::get_if<KeychainInternetPasswordQuery>(&query.value)) {
        f.text("account", q->account);
        f.text("securityDomain", q->securityDomain);
        if (q->protocol) f.add("protocol", std::string(rawValue(*q->protocol)));
        f.text("server", q->server);
        f.number("authType", q->authType);
        f.number("port", q->port);
        f.text("path", q->path);
        f.type(q->type);
        f.text("label", q->label);
        f.text("comment", q->comment);
        return f.result("internetPassword");
    }
    const auto& q = std::get<KeychainGenericPasswordQuery>(query.value);
    f.text("account", q.account);
    f.text("service", q.service);
    f.type(q.type);
    return f.result("genericPassword");
}

}  // namespace fundix
