#pragma once
// The one place where the client talks HTTP: an operation that sends one request description against
// the base URL, with the session, and ends with the description's parsed answer on status 200 or
// with a typed error otherwise.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include <fundix/Either.h>
#include <fundix/ReplicatingOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/Token.h>

#include "tesselapi/APIRequestError.h"
#include "tesselapi/BaseRequests.h"
#include "tesselapi/URLSession.h"

namespace tesselapi {

// An operation that carries an access token, which a condition may set before it starts.
class WithToken {
public:
    virtual ~WithToken() = default;
    virtual std::optional<tessel::Token> token() const = 0;
    virtual void setToken(std::optional<tessel::Token> token) = 0;
};

namespace detail {

using AnswerBody = fundix::Either<std::string, fundix::URL>;

struct PreparedRequest {
    HTTPRequest http;
    std::optional<std::string> body;
};

// Resolves the endpoint, writes the query, checks and sets the headers and the body. Throws
// `APIRequestError` (invalidUrl, invalidHeader) or the body's writing error; nothing is sent then.
PreparedRequest prepareRequest(const BaseRequest& request, const fundix::URL& baseURL, const std::string& userAgent,
                               const std::optional<tessel::Token>& token);

// Creates the transfer of the description's kind; `completion` runs on the session's delegate queue.
std::shared_ptr<SessionTask> makeTransfer(
    const BaseRequest& request, URLSession& session, HTTPRequest http,
    std::function<void(std::optional<AnswerBody>, std::optional<HTTPResponse>, std::optional<fundix::Error>)> completion);

// The answer of a finished transfer: the body of a status 200 answer, or the failure, logged as the
// failure rules say. An error answer's file is removed. `secrets` are what the request carried (its
// own and the token): an answer echoing them has them redacted in the log line and in the error.
struct Answer {
    std::optional<AnswerBody> body;
    std::optional<fundix::Error> error;
};
Answer handleAnswer(const BaseRequest& request, std::optional<AnswerBody> body, const std::optional<HTTPResponse>& response,
                    const std::optional<fundix::Error>& transferError, const std::optional<std::string>& requestBody,
                    const std::vector<std::string>& secrets);

// Reads and removes a downloaded file.
std::string takeFile(const fundix::URL& file);
void removeFile(const fundix::URL& file);
void logFailure(const fundix::Error& error);

}  // namespace detail

template <WithResponseType Request>
class APIRequestOperation final
    : public fundix::ReplicatableOperation<APIRequestOperation<Request>, typename Request::ResponseType>,
      public WithToken {
    using Value = typename Request::ResponseType;
    using Base = fundix::ReplicatableOperation<APIRequestOperation<Request>, Value>;

public:
    APIRequestOperation(std::shared_ptr<Request> request, fundix::URL baseURL, std::shared_ptr<URLSession> session,
                        std::string userAgent, std::optional<tessel::Token> token = std::nullopt)
        : Base(nullptr, std::make_shared<fundix::OperationProgress>()),
          request_(std::move(request)),
          session_(std::move(session)),
          baseURL_(std::move(baseURL)),
          userAgent_(std::move(userAgent)),
          token_(std::move(token)) {
        this->descr = "Request(" + request_->loggableEndpoint() + ")";
    }
    // A fresh copy for a retry: the same description (shared), the token held now, no transfer.
    APIRequestOperation(const APIRequestOperation& other)
        : Base(other),
          request_(other.request_),
          session_(other.session_),
          baseURL_(other.baseURL_),
          userAgent_(other.userAgent_),
          token_(other.token()) {}

    const std::shared_ptr<Request>& request() const { return request_; }
    const fundix::URL& baseURL() const { return baseURL_; }

    std::optional<tessel::Token> token() const override {
        std::lock_guard lock(mutex_);
        return token_;
    }
    void setToken(std::optional<tessel::Token> token) override {
        std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }

    // "Request(<endpoint>) <address>", one-time tokens in the path redacted.
    std::string description() const { return this->descr + " " + this->address(); }

    void cancel() override {
        std::shared_ptr<SessionTask> task;
        {
            std::lock_guard lock(mutex_);
            task = task_;
        }
        if (task) task->cancel();
        Base::cancel();
    }

protected:
    void execute() override {
        const auto sentToken = token();
        detail::PreparedRequest prepared = detail::prepareRequest(*request_, baseURL_, userAgent_, sentToken);
        std::vector<std::string> secrets = request_->secrets();
        if (sentToken) secrets.push_back(sentToken->token());
        std::weak_ptr<APIRequestOperation> weak = std::static_pointer_cast<APIRequestOperation>(this->shared_from_this());
        auto task = detail::makeTransfer(
            *request_, *session_, std::move(prepared.http),
            [weak, request = request_, requestBody = std::move(prepared.body), secrets = std::move(secrets)](
                std::optional<detail::AnswerBody> body, std::optional<HTTPResponse> response,
                std::optional<fundix::Error> error) {
                auto op = weak.lock();
                if (!op || op->isFinished()) {
                    // Nobody receives the file any more.
                    if (body && body->ifSecond()) detail::removeFile(*body->ifSecond());
                    return;
                }
                op->finish(detail::handleAnswer(*request, std::move(body), response, error, requestBody, secrets));
            });
        std::weak_ptr<fundix::OperationProgress> progress = this->progress();
        task->setProgressHandler([progress](double fraction) {
            if (auto p = progress.lock()) p->setFraction(fraction);
        });
        {
            std::lock_guard lock(mutex_);
            task_ = task;
        }
        if (this->isCancelled())
            task->cancel();
        else
            task->resume();
    }

private:
    void finish(detail::Answer answer) {
        if (answer.error) return this->reject(*answer.error);
        try {
            if (const std::string* bytes = answer.body->ifFirst()) {
                if constexpr (std::is_same_v<Value, fundix::URL>) {
                    throw APIRequestError::invalidData();
                } else {
                    return this->resolve(request_->parse(*bytes));
                }
            }
            const fundix::URL& file = *answer.body->ifSecond();
            if constexpr (std::is_same_v<Value, fundix::URL>) {
                this->resolve(file);
                // Cancelled meanwhile: nobody receives the file.
                if (this->error()) detail::removeFile(file);
                return;
            } else if constexpr (std::is_same_v<Value, fundix::Unit>) {
                detail::removeFile(file);
                return this->resolve(fundix::Unit{});
            } else {
                return this->resolve(request_->parse(detail::takeFile(file)));
            }
        } catch (...) {
            auto error = fundix::Error::current();
            detail::logFailure(error);
            this->reject(error);
        }
    }

    std::shared_ptr<Request> request_;
    std::shared_ptr<URLSession> session_;
    fundix::URL baseURL_;
    std::string userAgent_;
    mutable std::mutex mutex_;
    std::optional<tessel::Token> token_;
    std::shared_ptr<SessionTask> task_;
};

}  // namespace tesselapi
