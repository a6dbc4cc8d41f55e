#include <cstdint>
#include <limits>

#include "cofferkey/CredentialHelper.h"

namespace cofferkey {

namespace {

struct ParsedURL {
    std::optional<std::string> scheme;
    std::optional<std::string> host;
    std::string path;
};

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// The characters a URL may hold as they stand (RFC 3986); anything else must be percent-encoded.
bool isURLCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An absolute URL or a relative reference; none when the text is not a URL at all.
std::optional<ParsedURL> parseURL(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isURLCharacter(text[i])) return std::nullopt;
        if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return std::nullopt;
    }
    if (text.find('#') != text.rfind('#')) return std::nullopt;

    ParsedURL url;
    std::string_view rest = text;
    auto colon = rest.find(':');
    auto delimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 && colon < delimiter && isAlpha(rest[0])) {
        auto scheme = rest.substr(0, colon);
        bool valid = true;
        for (char c : scheme) valid = valid && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
        if (!valid) return std::nullopt;
        url.scheme = std::string(scheme);
        rest.remove_prefix(colon + 1);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto end = rest.find('/');
        auto authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        std::string_view host = authority;
        std::string_view port;
        if (authority.starts_with('[')) {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(1, close - 1);
            auto after = authority.substr(close + 1);
            if (!after.empty() && after[0] != ':') return std::nullopt;
            if (!after.empty()) port = after.substr(1);
        } else if (auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
            host = authority.substr(0, portColon);
            port = authority.substr(portColon + 1);
        }
        if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        for (char c : port) {
            if (!isDigit(c)) return std::nullopt;
        }
        if (!host.empty()) url.host = percentDecoded(host);
    }
    url.path = percentDecoded(rest);
    if (url.path.size() > 1 && url.path.back() == '/') url.path.pop_back();
    return url;
}

std::optional<std::int64_t> parsePort(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) return std::nullopt;
        if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (negative || value < 1) return std::nullopt;
    return value;
}

// An empty attribute would match only items stored with that attribute empty, which nothing stores;
// it is taken as not given.
std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

}  // namespace

std::string BuildQueryError::description() const {
    switch (kind_) {
        case Kind::invalidURL: return "Invalid URL: \"" + value_ + "\"";
        case Kind::unsupportedProtocol: return "Unsupported protocol: \"" + value_ + "\"";
        case Kind::invalidPort: return "Invalid port: \"" + value_ + "\"";
    }
    return {};
}

fundix::KeychainInternetPasswordQuery buildQuery(std::optional<std::string> account, const Properties& properties) {
    std::optional<ParsedURL> url;
    if (auto* text = findProperty(properties, KeychainPropertyKey::url)) {
        url = parseURL(*text);
        if (!url) throw BuildQueryError::invalidURL(*text);
    }

    fundix::KeychainInternetPasswordQuery query;
    query.account = std::move(account);

    std::optional<std::string> protocol;
    if (auto* text = findProperty(properties, KeychainPropertyKey::protocol)) protocol = *text;
    else if (url) protocol = url->scheme;
    if (protocol) {
        query.protocol = fundix::keychainProtocolType(*protocol);
        if (!query.protocol) throw BuildQueryError::unsupportedProtocol(*protocol);
    }

    // The URL's port is never used: git gives the port inside "host".
    if (auto* text = findProperty(properties, KeychainPropertyKey::port)) {
        query.port = parsePort(*text);
        if (!query.port) throw BuildQueryError::invalidPort(*text);
    }

    if (auto* text = findProperty(properties, KeychainPropertyKey::host)) query.server = nonEmpty(*text);
    if (!query.server && url) query.server = nonEmpty(url->host);

    if (auto* text = findProperty(properties, KeychainPropertyKey::path)) query.path = nonEmpty(*text);
    if (!query.path && url) query.path = nonEmpty(url->path);
    return query;
}

}  // namespace cofferkey
