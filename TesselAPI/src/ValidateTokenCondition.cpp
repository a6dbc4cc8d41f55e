#include "tesselapi/ValidateTokenCondition.h"

#include <fundix/BlockResultOperation.h>
#include <fundix/Condition.h>
#include <tesselmodel/APIResponseError.h>

namespace tesselapi {

using fundix::Error;
using fundix::OperationConditionResult;
using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::RunError;
using fundix::Unit;
using tessel::Token;

ValidateTokenCondition::ValidateTokenCondition(std::shared_ptr<API> api, UserUnauthorized userUnauthorized, bool forceRefresh)
    : api_(std::move(api)), userUnauthorized_(std::move(userUnauthorized)), forceRefresh_(forceRefresh) {}

std::shared_ptr<fundix::OperationCondition> ValidateTokenCondition::replicate() const {
    return std::make_shared<ValidateTokenCondition>(api_, userUnauthorized_, forceRefresh());
}

void ValidateTokenCondition::evaluate(fundix::ResultOperationBase& operation,
                                      std::function<void(OperationConditionResult)> completion) {
    auto userId = api_->currentUserId();
    if (!userId) return completion(OperationConditionResult::failed(RunError::message("Not authorized")));
    // A keychain that cannot be read fails this request only: the tokens are not refused, so the user
    // stays signed in and the next request reads them again.
    std::optional<Token> stored;
    try {
        stored = api_->read(TokenType::token(), *userId);
    } catch (...) {
        return completion(OperationConditionResult::failed(Error::current()));
    }
    if (!forceRefresh() && stored && stored->expirationDate() > api_->currentDate()) {
        if (auto* withToken = dynamic_cast<WithToken*>(&operation)) withToken->setToken(stored);
        return completion(OperationConditionResult::satisfied());
    }
    auto target = operation.shared_from_this();
    auto refresh = tokenRefreshOperation(api_, userUnauthorized_, *userId, stored);
    refresh->alwaysWith([api = api_, userId = *userId, target, completion](const std::optional<Error>& error) {
        if (error) return completion(OperationConditionResult::failed(*error));
        try {
            if (auto* withToken = dynamic_cast<WithToken*>(target.get())) withToken->setToken(api->read(TokenType::token(), userId));
        } catch (...) {
            return completion(OperationConditionResult::failed(Error::current()));
        }
        completion(OperationConditionResult::satisfied());
    });
    refresh->run();
}

ResultOperationPtr<Unit> ValidateTokenCondition::tokenRefreshOperation(std::shared_ptr<API> api,
                                                                       UserUnauthorized userUnauthorized,
                                                                       std::string userId, std::optional<Token> seen) {
    // Decided when the renewal holds the user's singleton, from what is stored then.
    auto renewal = fundix::success()->chain([api, userUnauthorized, userId, seen]() -> ResultOperationPtr<Unit> {
        std::optional<Token> current, refreshToken;
        try {
            current = api->read(TokenType::token(), userId);
            refreshToken = api->read(TokenType::refreshToken(), userId);
        } catch (...) {
            return ResultOperation<Unit>::fail(Error::current());
        }
        if (current && current != seen && current->expirationDate() > api->currentDate()) return fundix::success();
        if (!refreshToken) return reauthenticationOperation(userUnauthorized);
        auto refreshed = api->authenticate(AuthSource::refreshToken(refreshToken->token()))->removeType();
        refreshed->setLogsResult(false);
        return refreshed->seize([userUnauthorized](const Error& error) -> ResultOperationPtr<Unit> {
            auto parts = error.summarized();
            if (parts.empty()) return nullptr;
            const auto* answer = parts.front().as<tessel::APIResponseError>();
            if (answer && (answer->status() == 401 || answer->status() == 403)) return reauthenticationOperation(userUnauthorized);
            return nullptr;
        });
    }, "refreshToken");
    renewal->setLogsResult(false);
    renewal->addCondition(fundix::Condition::singleton(fundix::UniqueIdentifier("refreshToken:" + userId)));
    return renewal;
}

ResultOperationPtr<Unit> ValidateTokenCondition::reauthenticationOperation(UserUnauthorized userUnauthorized) {
    return fundix::AsyncBlockResultOperation<Unit>::make(
        "reauthenticate", [userUnauthorized](const std::shared_ptr<fundix::AsyncBlockResultOperation<Unit>>& operation) {
            if (!userUnauthorized) return operation->reject(RunError::message("Not authorized"));
            userUnauthorized([operation](std::optional<Error> error) {
                if (error)
                    operation->reject(*error);
                else
                    operation->resolve(Unit{});
            });
        });
}

}  // namespace tesselapi
