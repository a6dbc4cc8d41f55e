#pragma once
// Where proxy settings come from. The system proposes, for a URL, an ordered list of proxy entries;
// each entry is a JSON object whose values count only when they have the expected JSON type.
//
// The system of this platform is the desktop's own proxy resolver, libproxy: the environment, the
// desktop's settings where its plugin for them is installed, and automatic configuration (a PAC file
// by URL, WPAD) where a script engine plugin is installed. Without one, a configured PAC file cannot
// be run and asking for it fails with `ProxyError::autoConfigurationUnsupported`. A reader of the
// environment alone (`EnvironmentProxySystem`) stays for callers that give their own variables.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/Coding.h>
#include <fundix/Environment.h>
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
    using Lookup = fundix::EnvironmentLookup;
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

// The desktop's proxy resolver (libproxy). Its answer for a URL becomes one entry per proxy it names,
// in its order: "direct://" a direct connection, http(s) proxies an entry of the target's own kind
// (https for an https target), socks ones a SOCKS entry. When the resolver answers a direct
// connection only because it has no script engine for a PAC file set in the environment
// ("pac+<url>"), the answer is that PAC file, so the lookup reports it cannot be run. Lookups are
// serialised: the resolver downloads and runs PAC files while answering.
class DesktopProxySystem final : public ProxySystem {
public:
    DesktopProxySystem();
    ~DesktopProxySystem() override;
    DesktopProxySystem(const DesktopProxySystem&) = delete;
    DesktopProxySystem& operator=(const DesktopProxySystem&) = delete;

    fundix::Json proxiesForURL(const fundix::URL& target) const override;
    // The resolver runs automatic configurations itself while answering `proxiesForURL`; one named on
    // its own cannot be handed to it, so these fail with `ProxyError::autoConfigurationUnsupported`.
    fundix::Json proxiesFromAutoConfigurationURL(const fundix::URL& pacURL, const fundix::URL& target) const override;
    fundix::Json proxiesFromAutoConfigurationScript(const std::string& script, const fundix::URL& target) const override;

    // Whether the resolver on this machine has a script engine for PAC files (a "pacrunner" module in
    // its module folder, or in `PX_MODULE_PATH`).
    static bool canRunAutoConfiguration();

private:
    struct Resolver;
    std::unique_ptr<Resolver> resolver_;
};

// Whether a `no_proxy` list exempts the host (and port) from proxying: "*" exempts every host; an
// entry exempts its host and the hosts below it ("example.org" and ".example.org" both match
// "git.example.org"); "host:port" only for that port. Host names compare without letter case.
bool noProxyMatches(std::string_view noProxy, std::string_view host, int port);

// The system that lookups use unless given one: the desktop's resolver until replaced. Thread-safe.
std::shared_ptr<const ProxySystem> defaultProxySystem();
void setDefaultProxySystem(std::shared_ptr<const ProxySystem> system);

}  // namespace tessel
