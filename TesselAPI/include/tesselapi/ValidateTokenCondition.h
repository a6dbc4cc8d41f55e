#pragma once
// The condition every request that needs a signed-in user waits on: it puts the current user's stored
// access token on the request while that token has not expired, renews it with the stored refresh
// token otherwise, and asks the host to sign the user in again when renewal is impossible or refused.
// Renewals of one user run one at a time under the singleton "refreshToken:" + user id; each reads the
// stored tokens only once it runs, so a renewal that waited behind another uses the token the other
// stored instead of sending a refresh token the service has already replaced.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <fundix/OperationCondition.h>
#include <fundix/ResultOperation.h>
#include <tesselmodel/Token.h>

#include "tesselapi/API.h"

namespace tesselapi {

class ValidateTokenCondition final : public fundix::ReplicatableCondition, public ForceRefreshing {
public:
    ValidateTokenCondition(std::shared_ptr<API> api, UserUnauthorized userUnauthorized, bool forceRefresh);

    const std::shared_ptr<API>& api() const { return api_; }
    bool forceRefresh() const { return forceRefresh_.load(); }
    void setForceRefresh(bool force) override { forceRefresh_.store(force); }

    std::string name() const override { return "ValidateTokenCondition"; }
    // "<ValidateTokenCondition>".
    std::string debugDescription() const { return "<" + name() + ">"; }
    // The same client, callback and `forceRefresh`.
    std::shared_ptr<fundix::OperationCondition> replicate() const override;
    void evaluate(fundix::ResultOperationBase& operation,
                  std::function<void(fundix::OperationConditionResult)> completion) override;

    // The renewal of `userId`'s access token, unstarted, under the user's singleton. `seen` is the
    // access token the caller found stored (none: none stored): when the stored one has changed since
    // and is still valid, the renewal ends at once; otherwise it refreshes with the refresh token
    // stored when it runs, and asks the host when there is none or the service refuses it (401, 403).
    static fundix::ResultOperationPtr<fundix::Unit> tokenRefreshOperation(std::shared_ptr<API> api,
                                                                          UserUnauthorized userUnauthorized,
                                                                          std::string userId,
                                                                          std::optional<tessel::Token> seen);
    // Calls `userUnauthorized` and ends with its answer; fails with "Not authorized" when the host
    // gave no callback.
    static fundix::ResultOperationPtr<fundix::Unit> reauthenticationOperation(UserUnauthorized userUnauthorized);

private:
    std::shared_ptr<API> api_;
    UserUnauthorized userUnauthorized_;
    std::atomic<bool> forceRefresh_;
};

}  // namespace tesselapi
