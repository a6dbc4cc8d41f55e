#pragma once
// The proxy through which a connection to a URL must go, with the credentials the user stored for it,
// and the configuration that git needs to use it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/KeychainQuery.h>
#include <fundix/URL.h>

#include "tesselmodel/ProxySystem.h"

namespace fundix {
template <class T>
class ResultOperation;
}

namespace tessel {

// One git configuration setting, handed to git through its environment so that no secret shows on a
// command line.
struct GitConfigEntry {
    std::string key;
    std::string value;

    friend bool operator==(const GitConfigEntry&, const GitConfigEntry&) = default;
};

// GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n> and GIT_CONFIG_VALUE_<n> for the entries, numbered from 0.
std::vector<std::pair<std::string, std::string>> gitConfigEnvironment(const std::vector<GitConfigEntry>& entries);

class Proxy;
struct ProxyLookup;

class Proxy {
public:
    enum class CodingKeys { url, credentials };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("url", "credentials"); }

    struct Credentials {
        enum class CodingKeys { username, password };
        friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("username", "password"); }

        std::string username;
        std::string password;

    };

    static constexpr std::string_view credentialsLabel = "Tessel Proxy Credentials";
    static constexpr std::string_view keychainPath = "io.kelvane.tessel";
    static constexpr std::string_view keychainComment =
        "Tessel stores your proxy username and password to be able to connect to network and upload/download designs";

    Proxy(fundix::URL url, std::optional<Credentials> credentials) : url_(std::move(url)), credentials_(std::move(credentials)) {}

    const fundix::URL& url() const { return url_; }
    const std::optional<Credentials>& credentials() const { return credentials_; }

    // The proxy for reaching `target`, or none for a direct connection. Nothing is reported to the
    // caller; a lookup that cannot be completed is logged.
    static std::optional<Proxy> proxy(const fundix::URL& target);
    static ProxyLookup lookup(const fundix::URL& target, const ProxySystem& system);
    // An operation that runs `proxy(target)` when it executes.
    static std::shared_ptr<fundix::ResultOperation<std::optional<Proxy>>> proxyOp(const fundix::URL& target);

    // "http.proxy" with the proxy's address, user name and password percent-encoded in it. The value
    // holds the password: give it to git with `gitConfigEnvironment`, never on a command line or in a log.
    GitConfigEntry gitConfig() const;
    // "http.proxy" with an empty value: no proxy.
    static GitConfigEntry emptyGitConfig();
    static std::string emptyGitConfigEntry() { return "http.proxy="; }

    // Credentials are internet passwords of the keychain, one item per proxy and user name. The query
    // of a proxy's items; none for an address without host.
    static std::optional<fundix::KeychainInternetPasswordQuery> keychainQueryForProxy(const fundix::URL& proxyURL,
                                                                                      std::optional<std::string> account,
                                                                                      std::optional<std::string> label);
    // The first stored item with an account and a text password; none when the keychain has none or
    // cannot be read.
    static std::optional<Credentials> credentialsForProxy(const fundix::URL& proxyURL);
    // Adds or replaces the item of this proxy and user name. Stores nothing for an address without
    // host; a failure of the keychain is thrown, and what was stored before stays.
    static void updateCredentialsForProxy(const fundix::URL& proxyURL, const std::string& username, const std::string& password);

    // Whether the user should be asked for credentials: a keychain item of this proxy carries another
    // label than ours (credentials stored for it by another program), or the proxy answered 407 to a
    // request of this process since credentials were last stored for it (`ProxyChallenges`). False
    // when the address has no host; a keychain that cannot be read counts as holding nothing.
    bool needsCredentials() const;

    // The address without any user information, and whether credentials go with it; never a user
    // name or password.
    std::string description() const;


private:
    fundix::URL url_;
    std::optional<Credentials> credentials_;
};

// The proxies that answered 407 (proxy authentication required) to a request of this process, by
// host and port, the same identity as their keychain items. Every client that goes through a proxy
// (the git runs, the web-service client) reports such answers here; storing credentials for a proxy
// clears its record, so the new credentials are tried before the user is asked again. Thread-safe.
class ProxyChallenges {
public:
    static void noteAuthenticationRequired(const fundix::URL& proxyURL);
    static bool authenticationRequired(const fundix::URL& proxyURL);
    static void forget(const fundix::URL& proxyURL);
    static void forgetAll();
};

// Whether git's error output says a proxy refused the request for want of credentials: curl's words
// for a 407 answer to a tunnel ("407 from proxy", "tunnel failed, response 407") or to a request
// ("returned error: 407").
bool saysProxyAuthenticationRequired(std::string_view gitOutput);

// The result of a lookup with the reason when it could not be completed.
struct ProxyLookup {
    std::optional<Proxy> proxy;
    std::optional<fundix::Error> problem;
};

// "url" only: credentials live in the keychain and are never written. Reading accepts "credentials"
// (an object with "username" and "password").
void encodeJson(fundix::Encoder& e, const Proxy& proxy);
Proxy decodeJson(const fundix::Decoder& d, fundix::Tag<Proxy>);
// Read only: "username" and "password" are both required.
Proxy::Credentials decodeJson(const fundix::Decoder& d, fundix::Tag<Proxy::Credentials>);

}  // namespace tessel
