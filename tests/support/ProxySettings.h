#pragma once
// The system's proxy settings name `proxy` (or nothing) for https targets, for one scope: given to the
// lookups, never through this process's environment, which other threads read while they run.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tesselmodel/ProxySystem.h>

namespace testsupport {

class ProxySettings {
public:
    explicit ProxySettings(std::optional<std::string> proxy) : previous_(tessel::defaultProxySystem()) {
        tessel::setDefaultProxySystem(std::make_shared<tessel::EnvironmentProxySystem>(
            [proxy = std::move(proxy)](std::string_view name) -> std::optional<std::string> {
                if (name == "https_proxy") return proxy;
                return std::nullopt;
            }));
    }
    ~ProxySettings() { tessel::setDefaultProxySystem(previous_); }
    ProxySettings(const ProxySettings&) = delete;
    ProxySettings& operator=(const ProxySettings&) = delete;

private:
    std::shared_ptr<const tessel::ProxySystem> previous_;
};

}  // namespace testsupport
