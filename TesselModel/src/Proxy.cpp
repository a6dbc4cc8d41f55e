#include "tesselmodel/Proxy.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <variant>

#include <fundix/Assert.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/KeychainError.h>
#include <fundix/KeychainRead.h>
#include <fundix/KeychainWrite.h>
#include <fundix/Log.h>
#include <fundix/Text.h>

namespace tessel {

using fundix::Json;
using fundix::URL;

std::vector<std::pair<std::string, std::string>> gitConfigEnvironment(const std::vector<GitConfigEntry>& entries) {
    std::vector<std::pair<std::string, std::string>> env;
    env.emplace_back("GIT_CONFIG_COUNT", std::to_string(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), entries[i].key);
        env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), entries[i].value);
    }
    return env;
}

namespace {

// One entry of the list that the system proposes, reduced to what the lookup acts on.
struct AutoWithPAC {
    URL pacURL;
};
struct AutoWithScript {
    std::string script;
};
struct HTTPProxy {
    URL url;
};
struct HTTPSProxy {
    URL url;
    std::optional<Proxy::Credentials> given;
};
struct NoProxy {};
using SuggestedProxy = std::variant<AutoWithPAC, AutoWithScript, HTTPProxy, HTTPSProxy, NoProxy>;

// Depth of automatic configurations that name further automatic configurations.
constexpr int maxAutoConfigurationDepth = 8;

std::optional<std::string> stringAt(const Json& entry, std::string_view key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> numberAt(const Json& entry, std::string_view key) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_float()) {
        double v = std::trunc(it->get<double>());
        if (!(std::abs(v) < 9.0e18)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return it->get<std::int64_t>();
}

// "http://host[:port]/" whatever kind of proxy the entry names.
std::optional<URL> proxyURL(const Json& entry) {
    auto host = stringAt(entry, proxy_keys::host);
    if (!host || host->empty()) return std::nullopt;
    std::string text = "http://";
    text += host->find(':') != std::string::npos && host->front() != '[' ? "[" + *host + "]" : *host;
    if (auto port = numberAt(entry, proxy_keys::port)) text += ":" + std::to_string(*port);
    text += "/";
    return URL::parse(text);
}

std::optional<SuggestedProxy> suggested(const Json& entry) {
    auto type = stringAt(entry, proxy_keys::type);
    if (!type) return std::nullopt;
    if (*type == proxy_types::none || *type == proxy_types::socks || *type == proxy_types::ftp) return NoProxy{};
    if (*type == proxy_types::autoConfigurationURL) {
        auto text = stringAt(entry, proxy_keys::pacURL);
        auto url = text ? URL::parse(*text) : std::nullopt;
        if (!url) return std::nullopt;
        return AutoWithPAC{*url};
    }
    if (*type == proxy_types::autoConfigurationJavaScript) {
        auto script = stringAt(entry, proxy_keys::pacScript);
        if (!script) return std::nullopt;
        return AutoWithScript{*script};
    }
    if (*type == proxy_types::http || *type == proxy_types::https) {
        auto url = proxyURL(entry);
        if (!url) return std::nullopt;
        if (*type == proxy_types::http) return HTTPProxy{*url};
        std::optional<Proxy::Credentials> given;
        if (auto user = stringAt(entry, proxy_keys::username); user && !user->empty())
            given = Proxy::Credentials{*user, stringAt(entry, proxy_keys::password).value_or("")};
        return HTTPSProxy{*url, std::move(given)};
    }
    FUNDIX_ASSERT(false, "Unexpected proxy type: " + *type);
    return std::nullopt;
}

std::vector<SuggestedProxy> suggestedList(const Json& list) {
    std::vector<SuggestedProxy> out;
    if (!list.is_array()) return out;
    for (const auto& entry : list)
        if (!entry.is_object()) return {};
    for (const auto& entry : list)
        if (auto s = suggested(entry)) out.push_back(std::move(*s));
    return out;
}

ProxyLookup choose(const std::vector<SuggestedProxy>& list, const URL& target, const ProxySystem& system, int depth) {
    if (list.empty()) return {};
    const auto& first = list.front();
    if (auto* https = std::get_if<HTTPSProxy>(&first)) {
        FUNDIX_ASSERT(https->url.percentEncodedPath() == "/", "libgit2 expects a non-empty path in proxy urls");
        auto stored = Proxy::credentialsForProxy(https->url);
        return {Proxy(https->url, stored ? stored : https->given), std::nullopt};
    }
    auto* pac = std::get_if<AutoWithPAC>(&first);
    auto* script = std::get_if<AutoWithScript>(&first);
    if (!pac && !script) return {};
    if (depth >= maxAutoConfigurationDepth) return {};
    Json answer;
    try {
        answer = pac ? system.proxiesFromAutoConfigurationURL(pac->pacURL, target)
                     : system.proxiesFromAutoConfigurationScript(script->script, target);
    } catch (...) {
        return {std::nullopt, fundix::Error::current()};
    }
    return choose(suggestedList(answer), target, system, depth + 1);
}

// Everything but the unreserved characters, so that "@ : / # ? %" in a name or password stay inside
// the user information.
const fundix::CharacterSet& userInfoAllowed() {
    static const auto set = fundix::CharacterSet::characters("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");
    return set;
}

std::string encodedUserInfo(const std::string& text) {
    // Texts that are not UTF-8 are encoded byte by byte.
    if (auto e = fundix::addingPercentEncodingWithAllowedCharacters(text, userInfoAllowed())) return *e;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

ProxyLookup Proxy::lookup(const URL& target, const ProxySystem& system) {
    return choose(suggestedList(system.proxiesForURL(target)), target, system, 0);
}

std::optional<Proxy> Proxy::proxy(const URL& target) {
    auto result = lookup(target, *defaultProxySystem());
    if (result.problem) fundix::log(*result.problem, "No proxy for " + target.absoluteString());
    return std::move(result.proxy);
}

std::shared_ptr<fundix::ResultOperation<std::optional<Proxy>>> Proxy::proxyOp(const URL& target) {
    return fundix::BlockResultOperation<std::optional<Proxy>>::make(
        fundix::detail::describe<std::optional<Proxy>>("BlockResultOperation"), [target] { return proxy(target); });
}

GitConfigEntry Proxy::gitConfig() const {
    std::string text = url_.absoluteString();
    if (credentials_) {
        if (auto sep = text.find("://"); sep != std::string::npos)
            text.insert(sep + 3, encodedUserInfo(credentials_->username) + ":" + encodedUserInfo(credentials_->password) + "@");
    }
    return {"http.proxy", text};
}

GitConfigEntry Proxy::emptyGitConfig() { return {"http.proxy", ""}; }

std::optional<fundix::KeychainInternetPasswordQuery> Proxy::keychainQueryForProxy(const URL& proxyURL,
                                                                                  std::optional<std::string> account,
                                                                                  std::optional<std::string> label) {
    if (proxyURL.host().empty()) return std::nullopt;
    fundix::KeychainInternetPasswordQuery query;
    query.account = std::move(account);
    query.protocol = fundix::KeychainProtocolType::https;
    query.server = proxyURL.host();
    query.port = proxyURL.port().value_or(0);
    query.path = std::string(keychainPath);
    query.label = std::move(label);
    query.comment = std::string(keychainComment);
    return query;
}

std::optional<Proxy::Credentials> Proxy::credentialsForProxy(const URL& proxyURL) {
    auto query = keychainQueryForProxy(proxyURL, std::nullopt, std::string(credentialsLabel));
    if (!query) return std::nullopt;
    std::vector<fundix::KeychainPair> items;
    try {
        items = fundix::KeychainRead(*query);
    } catch (...) {
        return std::nullopt;
    }
    if (items.empty() || !items.front().account) return std::nullopt;
    if (!fundix::isValidUTF8(items.front().data)) return std::nullopt;
    return Credentials{*items.front().account, items.front().data};
}

void Proxy::updateCredentialsForProxy(const URL& proxyURL, const std::string& username, const std::string& password) {
    auto query = keychainQueryForProxy(proxyURL, username, std::string(credentialsLabel));
    if (!query) return;
    fundix::KeychainWriteOptions options;
    options.accessLevel = fundix::KeychainAccessLevel::accessibleWhenUnlocked;
    fundix::KeychainWrite(*query, password, options);
    ProxyChallenges::forget(proxyURL);
}

bool Proxy::needsCredentials() const {
    auto query = keychainQueryForProxy(url_, std::nullopt, std::nullopt);
    if (!query) return false;
    if (ProxyChallenges::authenticationRequired(url_)) return true;
    try {
        for (const auto& item : fundix::KeychainRead(*query))
            if (item.label != credentialsLabel) return true;
    } catch (...) {
    }
    return false;
}

namespace {

struct ChallengeRegistry {
    std::mutex mutex;
    std::set<std::pair<std::string, int>> proxies;
};

ChallengeRegistry& challengeRegistry() {
    static ChallengeRegistry registry;
    return registry;
}

std::pair<std::string, int> challengeKey(const URL& proxyURL) {
    return {fundix::lowercased(proxyURL.host()), proxyURL.port().value_or(0)};
}

}  // namespace

void ProxyChallenges::noteAuthenticationRequired(const URL& proxyURL) {
    if (proxyURL.host().empty()) return;
    auto& registry = challengeRegistry();
    std::lock_guard lock(registry.mutex);
    registry.proxies.insert(challengeKey(proxyURL));
}

bool ProxyChallenges::authenticationRequired(const URL& proxyURL) {
    auto& registry = challengeRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.proxies.count(challengeKey(proxyURL)) != 0;
}

void ProxyChallenges::forget(const URL& proxyURL) {
    auto& registry = challengeRegistry();
    std::lock_guard lock(registry.mutex);
    registry.proxies.erase(challengeKey(proxyURL));
}

void ProxyChallenges::forgetAll() {
    auto& registry = challengeRegistry();
    std::lock_guard lock(registry.mutex);
    registry.proxies.clear();
}

bool saysProxyAuthenticationRequired(std::string_view gitOutput) {
    std::string lower = fundix::lowercased(gitOutput);
    for (std::string_view marker : {"407 from proxy", "tunnel failed, response 407", "returned error: 407", "proxy authentication required"})
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

std::string Proxy::description() const {
    // A user name or password written into the address itself stays out as well.
    std::string text = url_.absoluteString();
    if (auto start = text.find("://"); start != std::string::npos) {
        start += 3;
        auto end = text.find_first_of("/?#", start);
        auto at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= start) text.erase(start, at + 1 - start);
    }
    return credentials_ ? text + " (with credentials)" : text;
}

void encodeJson(fundix::Encoder& e, const Proxy& proxy) {
    e.encode(fundix::stringValue(Proxy::CodingKeys::url), proxy.url());
}

Proxy decodeJson(const fundix::Decoder& d, fundix::Tag<Proxy>) {
    using Key = Proxy::CodingKeys;
    auto url = d.decode<URL>(fundix::stringValue(Key::url));
    return Proxy(std::move(url), d.decodeIfPresent<Proxy::Credentials>(fundix::stringValue(Key::credentials)));
}

Proxy::Credentials decodeJson(const fundix::Decoder& d, fundix::Tag<Proxy::Credentials>) {
    using Key = Proxy::Credentials::CodingKeys;
    auto username = d.decode<std::string>(fundix::stringValue(Key::username));
    return {std::move(username), d.decode<std::string>(fundix::stringValue(Key::password))};
}

}  // namespace tessel
