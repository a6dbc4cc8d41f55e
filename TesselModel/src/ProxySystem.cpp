/*
 * Works out which proxies apply to a URL and returns them as a JSON array of entries, where a
 * direct connection is an entry of its own type. EnvironmentProxySystem decides from the proxy
 * variables alone, while DesktopProxySystem asks libproxy and then turns its answers into entries
 * with the same entryFor() helper. Neither evaluates auto-configuration scripts: those methods
 * throw ProxyError. A mutex-guarded global holds the default system, which is a DesktopProxySystem
 * until another one is set.
 */
#include "tesselmodel/ProxySystem.h"

#include <glob.h>
#include <proxy.h>

#include <cstdlib>
#include <mutex>

#include <fundix/Text.h>

namespace tessel {

using fundix::Json;

ProxyError ProxyError::autoConfigurationUnsupported(std::string source) { return ProxyError(std::move(source)); }

// An empty source stands for an inline script, which is why the script overloads below throw with
// {} and the URL overloads pass the address.
std::string ProxyError::description() const {
    std::string what = source_.empty() ? "an inline proxy auto-configuration script" : "the proxy auto-configuration script at " + source_;
    return "Automatic proxy configuration is not supported: " + what +
           " cannot be evaluated. Set http_proxy/https_proxy (and no_proxy) instead.";
}

namespace {

// Folds ASCII letters only, so the result doesn't depend on the locale and other bytes pass
// through unchanged.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<int> parsePort(std::string_view text) {
    // The five-digit cap also keeps the sum below from overflowing an int.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    return port;
}

struct HostPort {
    std::string host;
    std::optional<int> port;
    // Tells a port that failed to parse from one that was absent, since port is empty in both
    // cases.
    bool portMalformed = false;
};

// "host", "host:port", "[v6]" or "[v6]:port".
HostPort splitHostPort(std::string_view text) {
    HostPort out;
    std::string_view portText;
    bool hasPort = false;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        // Without a closing bracket the whole text is kept as the host.
        if (close == std::string_view::npos) return {std::string(text), std::nullopt, false};
        out.host = std::string(text.substr(1, close - 1));
        auto rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() == ':') {
            hasPort = true;
            portText = rest.substr(1);
        }
    } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
        out.host = std::string(text.substr(0, colon));
        hasPort = true;
        portText = text.substr(colon + 1);
    } else {
        out.host = std::string(text);
    }
    // A trailing colon with nothing after it, as in "proxy:", counts as no port and not as a
    // malformed one.
    if (hasPort && !portText.empty()) {
        out.port = parsePort(portText);
        out.portMalformed = !out.port;
    }
    return out;
}

// Text that can't be percent-decoded is used as it stands, so a badly escaped user name or
// password still reaches the entry.
std::string decoded(std::string_view text) {
    auto d = fundix::removingPercentEncoding(text);
    return d ? *d : std::string(text);
}

// One entry for a proxy address from the environment.
Json entryFor(std::string_view value, bool targetIsHTTPS) {
    // The views below point into this string, so it has to outlive them.
    std::string text = fundix::trimmed(value);
    std::string scheme = "http";
    std::string_view rest = text;
    if (auto sep = rest.find("://"); sep != std::string_view::npos) {
        scheme = lower(rest.substr(0, sep));
        rest = rest.substr(sep + 3);
    }
    Json entry = Json::object();
    if (scheme.rfind("pac+", 0) == 0) {
        entry[proxy_keys::type] = proxy_types::autoConfigurationURL;
        entry[proxy_keys::pacURL] = text.substr(4);
        return entry;
    }
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    std::string_view hostPart = authority;
    // Splitting at the last '@' lets a password contain an unescaped one: "user:p@ss@host:8080"
    // gives user info "user:p@ss" and host part "host:8080". The user name ends at the first
    // colon, so a password may contain colons too.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        auto userInfo = authority.substr(0, at);
        hostPart = authority.substr(at + 1);
        auto colon = userInfo.find(':');
        entry[proxy_keys::username] = decoded(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) entry[proxy_keys::password] = decoded(userInfo.substr(colon + 1));
    }
    auto hp = splitHostPort(hostPart);
    if (scheme == "http" || scheme == "https")
        entry[proxy_keys::type] = targetIsHTTPS ? proxy_types::https : proxy_types::http;
    else if (scheme.rfind("socks", 0) == 0)
        entry[proxy_keys::type] = proxy_types::socks;
    else
        entry[proxy_keys::type] = scheme;
    entry[proxy_keys::host] = hp.host;
    if (hp.port) entry[proxy_keys::port] = *hp.port;
    return entry;
}

Json direct() { return Json::array({Json{{proxy_keys::type, proxy_types::none}}}); }

}  // namespace

// Decides whether a no_proxy list exempts a host. Entries are separated by commas, spaces or tabs;
// "*" exempts everything, and an entry with a port applies to that port alone. Host and entries
// are compared in lower case, without IPv6 brackets or trailing dots.
bool noProxyMatches(std::string_view noProxy, std::string_view host, int port) {
    std::string h = lower(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    while (!h.empty() && h.back() == '.') h.pop_back();
    std::string list(noProxy);
    for (auto& c : list)
        if (c == ' ' || c == '\t') c = ',';
    std::string_view rest = list;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        auto item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty()) continue;
        if (item == "*") return true;
        // A bare IPv6 address has colons of its own and no port.
        auto hp = item.front() != '[' && item.find(':') != item.rfind(':') ? HostPort{std::string(item), std::nullopt, false}
                                                                           : splitHostPort(item);
        // An entry whose port can't be read is skipped, not applied to all ports.
        if (hp.portMalformed || (hp.port && *hp.port != port)) continue;
        std::string entry = lower(hp.host);
        // "*.example.com", ".example.com" and "example.com" all reduce to "example.com", so each
        // covers the domain itself as well as its subdomains.
        if (entry.rfind("*.", 0) == 0) entry.erase(0, 1);
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        while (!entry.empty() && entry.back() == '.') entry.pop_back();
        if (entry.empty()) continue;
        if (h == entry) return true;
        // The suffix must start right after a dot. With entry "example.com" (11 characters),
        // "api.example.com" (15) has a dot at index 3 and matches, while "myexample.com" (13) has
        // 'y' at index 1 and doesn't.
        if (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
            h[h.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

EnvironmentProxySystem::EnvironmentProxySystem(Lookup lookup) : lookup_(std::move(lookup)) {
    if (!lookup_) lookup_ = fundix::processEnvironment;
}

// The lower-case name wins, but a blank value counts as unset and lets the upper-case one through.
// The value is returned untrimmed; entryFor() trims it.
std::optional<std::string> EnvironmentProxySystem::variable(std::string_view lowerName, std::string_view upperName) const {
    for (auto name : {lowerName, upperName}) {
        auto value = lookup_(name);
        if (value && !fundix::trimmed(*value).empty()) return value;
    }
    return std::nullopt;
}

Json EnvironmentProxySystem::proxiesForURL(const fundix::URL& target) const {
    bool https = target.scheme() == "https";
    if (!https && target.scheme() != "http") return direct();
    // Fills in the scheme's default port so that a no_proxy entry such as "example.com:443" also
    // matches an https URL that names no port.
    int port = target.port().value_or(https ? 443 : 80);
    if (auto noProxy = variable("no_proxy", "NO_PROXY"); noProxy && noProxyMatches(*noProxy, target.host(), port)) return direct();
    // An https target doesn't fall back to http_proxy here, unlike the variable order used in
    // DesktopProxySystem.
    auto value = https ? variable("https_proxy", "HTTPS_PROXY") : variable("http_proxy", "HTTP_PROXY");
    if (!value) return direct();
    return Json::array({entryFor(*value, https)});
}

Json EnvironmentProxySystem::proxiesFromAutoConfigurationURL(const fundix::URL& pacURL, const fundix::URL&) const {
    throw ProxyError::autoConfigurationUnsupported(pacURL.absoluteString());
}

Json EnvironmentProxySystem::proxiesFromAutoConfigurationScript(const std::string&, const fundix::URL&) const {
    throw ProxyError::autoConfigurationUnsupported({});
}

// Owns the libproxy factory. The mutex serializes lookups, because proxiesForURL() is const and
// may be called on one shared instance from several threads.
struct DesktopProxySystem::Resolver {
    std::mutex mutex;
    pxProxyFactory* factory = px_proxy_factory_new();
    ~Resolver() {
        if (factory) px_proxy_factory_free(factory);
    }
};

DesktopProxySystem::DesktopProxySystem() : resolver_(std::make_unique<Resolver>()) {}

// Defined here because the unique_ptr needs the complete Resolver type to delete it.
DesktopProxySystem::~DesktopProxySystem() = default;

// Looks for libproxy's pacrunner modules on disk, first under PX_MODULE_PATH and then in the
// system library directories. It tests that a file exists and doesn't load it.
bool DesktopProxySystem::canRunAutoConfiguration() {
    std::vector<std::string> patterns;
    if (const char* path = std::getenv("PX_MODULE_PATH"); path && *path) patterns.push_back(std::string(path) + "/pacrunner_*");
    patterns.push_back("/usr/lib/*/libproxy/*/modules/pacrunner_*");
    patterns.push_back("/usr/lib/libproxy/*/modules/pacrunner_*");
    for (const auto& pattern : patterns) {
        // Zeroed so that globfree() has a valid structure to work on even when nothing matched.
        glob_t found{};
        bool any = ::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0;
        ::globfree(&found);
        if (any) return true;
    }
    return false;
}

Json DesktopProxySystem::proxiesForURL(const fundix::URL& target) const {
    bool https = target.scheme() == "https";
    if (!https && target.scheme() != "http") return direct();
    std::vector<std::string> answer;
    {
        std::lock_guard lock(resolver_->mutex);
        if (!resolver_->factory) return direct();
        char** proxies = px_proxy_factory_get_proxies(resolver_->factory, target.absoluteString().c_str());
        // Copies the strings out before libproxy's array is freed; the conversion to JSON can then
        // run without the lock.
        for (char** p = proxies; p && *p; ++p) answer.emplace_back(*p);
        px_proxy_factory_free_proxies(proxies);
    }
    Json list = Json::array();
    // Stays true for an empty answer too, so the check for a script address below also runs then.
    bool directOnly = true;
    for (const auto& proxy : answer) {
        if (lower(proxy).rfind("direct://", 0) == 0) {
            list.push_back(Json{{proxy_keys::type, proxy_types::none}});
        } else {
            directOnly = false;
            list.push_back(entryFor(proxy, https));
        }
    }
    // With no module to run a script, a "pac+" variable would otherwise look like a plain direct
    // connection. Returning its auto-configuration entry lets the caller see that a script was
    // configured.
    if (directOnly && !canRunAutoConfiguration()) {
        // The resolver read the same variables, in this order, and fell back to a direct connection.
        for (auto name : https ? std::vector<std::string_view>{"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}
                               : std::vector<std::string_view>{"http_proxy", "HTTP_PROXY"}) {
            const char* value = std::getenv(std::string(name).c_str());
            if (!value || fundix::trimmed(value).empty()) continue;
            if (lower(fundix::trimmed(value)).rfind("pac+", 0) == 0) return Json::array({entryFor(value, https)});
            // The first variable that isn't blank decides; later ones are not consulted even if
            // they hold a script address.
            break;
        }
    }
    if (list.empty()) return direct();
    return list;
}

Json DesktopProxySystem::proxiesFromAutoConfigurationURL(const fundix::URL& pacURL, const fundix::URL&) const {
    throw ProxyError::autoConfigurationUnsupported(pacURL.absoluteString());
}

Json DesktopProxySystem::proxiesFromAutoConfigurationScript(const std::string&, const fundix::URL&) const {
    throw ProxyError::autoConfigurationUnsupported({});
}

namespace {
std::mutex systemMutex;
std::shared_ptr<const ProxySystem>& currentSystem() {
    static std::shared_ptr<const ProxySystem> system;
    return system;
}
}  // namespace

std::shared_ptr<const ProxySystem> defaultProxySystem() {
    std::lock_guard lock(systemMutex);
    auto& system = currentSystem();
    if (!system) system = std::make_shared<DesktopProxySystem>();
    return system;
}

// Callers that already hold the previous system keep it alive through their shared_ptr. Setting
// null makes the next defaultProxySystem() call create a new DesktopProxySystem.
void setDefaultProxySystem(std::shared_ptr<const ProxySystem> system) {
    std::lock_guard lock(systemMutex);
    currentSystem() = std::move(system);
}

}  // namespace tessel
