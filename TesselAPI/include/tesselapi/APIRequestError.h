#pragma once
// The request operation's own failures, and the failure of a transfer itself.

#include <cstdint>
#include <optional>
#include <string>

#include <fundix/Error.h>

namespace tesselapi {

class APIRequestError final : public fundix::ErrorImpl<APIRequestError> {
public:
    enum class Kind {
        invalidStatusCode,  // part of the public surface; non-200 answers fail with the service's error record
        invalidUrl,         // no valid http(s) URL, or one the token must not go to
        invalidResponse,    // no HTTP answer
        invalidData,        // no answer body
        invalidHeader,      // a header name or value that would split the request (CR, LF, NUL)
        repeatedPageOffset, // a page handed out the offset it was asked with
    };

    static APIRequestError invalidStatusCode(std::int64_t status, std::optional<std::string> response) {
        APIRequestError e(Kind::invalidStatusCode);
        e.status_ = status;
        e.text_ = std::move(response);
        return e;
    }
    static APIRequestError invalidUrl() { return APIRequestError(Kind::invalidUrl); }
    static APIRequestError invalidResponse() { return APIRequestError(Kind::invalidResponse); }
    static APIRequestError invalidData() { return APIRequestError(Kind::invalidData); }
    static APIRequestError invalidHeader(std::string name) {
        APIRequestError e(Kind::invalidHeader);
        e.text_ = std::move(name);
        return e;
    }
    static APIRequestError repeatedPageOffset() { return APIRequestError(Kind::repeatedPageOffset); }

    Kind kind() const { return kind_; }
    std::int64_t status() const { return status_; }
    // The answer text (invalidStatusCode) or the header's name (invalidHeader).
    const std::optional<std::string>& text() const { return text_; }

    std::string description() const override;
    std::string domain() const override { return "TesselAPI.APIRequestError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const APIRequestError&, const APIRequestError&) = default;

private:
    explicit APIRequestError(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::int64_t status_ = 0;
    std::optional<std::string> text_;
};

// A transfer that failed below HTTP (connection, TLS, time-out, file), with libcurl's code and message.
// The message never holds the URL's path or query.
class TransferError final : public fundix::ErrorImpl<TransferError> {
public:
    TransferError(int curlCode, std::string message) : curlCode_(curlCode), message_(std::move(message)) {}
    int curlCode() const { return curlCode_; }
    const std::string& message() const { return message_; }
    bool isTimeout() const;
    bool isTLSFailure() const;

    std::string description() const override { return message_; }
    std::string domain() const override { return "TesselAPI.TransferError"; }
    std::int64_t code() const override { return curlCode_; }
    friend bool operator==(const TransferError&, const TransferError&) = default;

private:
    int curlCode_;
    std::string message_;
};

}  // namespace tesselapi
