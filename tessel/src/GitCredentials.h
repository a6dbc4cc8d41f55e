#pragma once
// The credential road of git's network runs: the signed-in user's token for the repository's host,
// copied from the web service into the keychain, where git's credential helper reads it. git is
// never given a token any other way: an address that carries one is stripped of it and the token
// goes to the keychain instead.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <fundix/Error.h>
#include <fundix/OperationCondition.h>
#include <fundix/URL.h>
#include <tesselmodel/Project.h>

namespace tesselapi {
class API;
}

namespace tesselhost {

// The address without its user name and password.
fundix::URL withoutCredentials(const fundix::URL& url);
// The password (a token) the address carries after its user name, decoded; none without one.
std::optional<std::string> addressPassword(const fundix::URL& url);

// No usable token for a repository's host: the web service gave none, or could not renew the one
// the host refused.
class GitHostTokenError final : public fundix::ErrorImpl<GitHostTokenError> {
public:
    enum class Kind { noIdentity, notRenewed };
    GitHostTokenError(Kind kind, std::string host, std::string provider, std::optional<fundix::Error> cause = std::nullopt);
    Kind kind() const { return kind_; }
    const std::string& host() const { return host_; }
    const std::string& provider() const { return provider_; }
    const std::optional<fundix::Error>& cause() const { return cause_; }
    std::string description() const override;
    std::string domain() const override { return "TesselHost.GitHostTokenError"; }
    friend bool operator==(const GitHostTokenError& a, const GitHostTokenError& b) {
        return a.kind_ == b.kind_ && a.host_ == b.host_ && a.provider_ == b.provider_;
    }

private:
    Kind kind_;
    std::string host_;
    std::string provider_;
    std::optional<fundix::Error> cause_;
};

struct GitHostTokens {
    std::weak_ptr<tesselapi::API> api;
    // The address git is given for a project's repository (none before the service named it).
    std::function<std::optional<fundix::URL>(const tessel::GitProjectInfo&)> remote;
    // Whether the program was asked to stop: no attempt starts git then.
    std::function<bool()> stopped;
};

// The condition of one network attempt of `project`. A first attempt copies the user's token for
// the repository's host from the web service into the keychain when none is there (a failure is
// logged: git may need no token, and says so when it does). An attempt after a refusal has the service
// renew it, or where it cannot copies again the token the service holds (which also puts back what
// git's helper erased on the refusal), and fails with `GitHostTokenError` when neither gives one. Repositories
// reached by path need no token.
fundix::ConditionPtr gitHostTokenCondition(const GitHostTokens& tokens, const tessel::GitProjectInfo& project, bool retry);

}  // namespace tesselhost
