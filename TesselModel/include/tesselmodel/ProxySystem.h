#pragma once
// Where proxy settings come from. The system proposes, for a URL, an ordered list of proxy entries;
// each entry is a JSON object whose values count only when they have the expected JSON type.
//
// The system of this platform reads the environment (`http_proxy`, `https_proxy`, `no_proxy`, lower
// case before upper case). Automatic configuration scripts cannot be run here: asking for them fails
// with `ProxyError::autoConfigurationUnsupported`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/URL.h>

namespace tessel {

namespace proxy_keys {
inline constexpr std::string_view type = "type";                 // string, one of proxy_types
inline constexpr std::string_view host = "host";                 // string
inline constexpr std::string_view port = "port";                 // number
inline constexpr std::string_view pacURL = "autoConfigURL";      // string holding a URL
inline constexpr std::string_view pacScript = "autoConfigScript";  // string
inline constexpr std::string_view username = "username";         // string, given with the proxy's address
inline constexpr std::string_view password = "password";         // string
}  // namespace proxy_keys

namespace proxy_types {
inline constexpr std::string_view none = "none";
inline constexpr std::string_view socks = "socks";
inline constexpr std::string_view ftp = "ftp";
inline constexpr std::string_view autoConfigurationURL = "autoConfigurationURL";
inline constexpr std::string_view autoConfigurationJavaScript = "autoConfigurationJavaScript";
inline constexpr std::string_view http = "http";
inline constexpr std::string_view https = "https";
}  // namespace proxy_types

class ProxyError final : public fundix::ErrorImpl<ProxyError> {
public:
    // `source` is the script's address, or empty for an inline script.
    static ProxyError autoConfigurationUnsupported(std::string source);
    const std::string& source() const { return source_; }
    std::string description() const override;
    std::string domain() const override { return "ProxyError"; }
    friend bool operator==(const ProxyError&, const ProxyError&) = default;

private:
    explicit ProxyError(std::string source) : source_(std::move(source)) {}
    std::string source_;
};

class ProxySystem {
public:
    virtual ~ProxySystem() = default;
    // The entries for reaching `target`, in order; anything but an array of objects counts as none.
    virtual fundix::Json proxiesForURL(const fundix::URL& target) const = 0;
    // The entries that an automatic configuration gives for `target`; throws when it cannot be run.
    virtual fundix::Json proxiesFromAutoConfigurationURL(const fundix::URL& pacURL, const fundix::URL& target) const = 0;
    virtual fundix::Json proxiesFromAutoConfigurationScript(const std::string& script, const fundix::URL& target) const = 0;
};

class EnvironmentProxySystem final : public ProxySystem {
public:
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    // Reads the process environment unless given another lookup.
    explicit EnvironmentProxySystem(Lookup lookup = {});

    // For an https target `https_proxy` (or `HTTPS_PROXY`), for an http target `http_proxy` (or
    // `HTTP_PROXY`); a host listed in `no_proxy` (or `NO_PROXY`), an unset variable and any other
    // scheme give a direct connection. A proxy address without scheme is an http proxy; "socks*"
    // schemes give a SOCKS entry and "pac+<url>" an automatic configuration by URL.
    fundix::Json proxiesForURL(const fundix::URL& target) const override;
    fundix::Json proxiesFromAutoConfigurationURL(const fundix::URL& pacURL, const fundix::URL& target) const override;
    fundix::Json proxiesFromAutoConfigurationScript(const std::string& script, const fundix::URL& target) const override;

private:
    std::optional<std::string> variable(std::string_view lower, std::string_view upper) const;
    Lookup lookup_;
};

// Whether a `no_proxy` list exempts the host (and port) from proxying: "*" exempts every host; an
// entry exempts its host and the hosts below it ("example.org" and ".example.org" both match
// "git.example.org"); "host:port" only for that port. Host names compare without letter case.
bool noProxyMatches(std::string_view noProxy, std::string_view host, int port);

// The system that lookups use unless given one: the environment until replaced. Thread-safe.
std::shared_ptr<const ProxySystem> defaultProxySystem();
void setDefaultProxySystem(std::shared_ptr<const ProxySystem> system);

}  // namespace tessel
