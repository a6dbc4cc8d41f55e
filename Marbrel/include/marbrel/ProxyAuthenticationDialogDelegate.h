#pragma once
// What the proxy-credentials dialog drives: the text naming the proxy, the values to fill its fields
// with, and the user's two answers. Implemented by objects only; screens and routing actions hold it
// by shared pointer, so a dialog keeps its delegate alive.

#include <optional>
#include <string>

namespace marbrel {

class ProxyAuthenticationDialogDelegate {
public:
    struct Credentials {
        std::optional<std::string> username;
        std::optional<std::string> password;
    };

    virtual ~ProxyAuthenticationDialogDelegate() = default;

    virtual std::string proxyDescription() const = 0;
    virtual Credentials credentials() const = 0;
    // The user confirmed the dialog; throws when the credentials cannot be stored.
    virtual void save(const std::string& username, const std::string& password) = 0;
    // The user dismissed the dialog.
    virtual void cancel() = 0;
};

}  // namespace marbrel
