#pragma once
// The failure answer of the web service (its own errors and those of its OAuth token endpoint), and
// the OAuth error identifier it may carry. Read from JSON only.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>

namespace tessel {

// "invalid_grant" or any other identifier, kept as sent.
class APIError {
public:
    static APIError invalidGrant() { return APIError(std::string(invalidGrantText)); }
    static APIError other(std::string text) { return APIError(std::move(text)); }
    // Exactly "invalid_grant" gives `invalidGrant`; every other text (the empty one too) `other`.
    static APIError fromRawValue(std::string text) { return APIError(std::move(text)); }

    bool isInvalidGrant() const { return rawValue_ == invalidGrantText; }
    const std::string& rawValue() const { return rawValue_; }

    // By raw text, so `other("invalid_grant")` equals `invalidGrant()`.
    friend bool operator==(const APIError&, const APIError&) = default;

private:
    static constexpr std::string_view invalidGrantText = "invalid_grant";
    explicit APIError(std::string text) : rawValue_(std::move(text)) {}
    std::string rawValue_;
};

// A bare JSON string; anything else is a type mismatch.
APIError decodeJson(const fundix::Decoder& d, fundix::Tag<APIError>);

class APIResponseError final : public fundix::ErrorImpl<APIResponseError> {
public:
    // The JSON keys, in field order; `descr` is read from "error_description".
    enum class CodingKeys { status, code, message, error, descr, data };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::texts("status", "code", "message", "error", "error_description", "data");
    }

    APIResponseError(std::int64_t status, std::optional<std::string> code, std::string message,
                     std::optional<APIError> error, std::optional<std::string> descr,
                     std::optional<std::string> data = std::nullopt);

    // The well-known failures, built once each.
    static const APIResponseError& unauthorized();
    static const APIResponseError& refreshTokenFailed();
    static const APIResponseError& invalidRefreshToken();
    static const APIResponseError& invalidPassword();
    static const APIResponseError& duplicateKeyTitle();
    static const APIResponseError& duplicateKey();
    static const APIResponseError& emptyRepository();
    static const APIResponseError& refNotFound();

    std::int64_t status() const { return status_; }
    // The service's error code ("code"); `code()` is the error family's number.
    const std::optional<std::string>& serviceCode() const { return code_; }
    const std::string& message() const { return message_; }
    const std::optional<APIError>& error() const { return error_; }
    const std::optional<std::string>& descr() const { return descr_; }
    const std::optional<std::string>& data() const { return data_; }
    void setData(std::optional<std::string> data) { data_ = std::move(data); }

    // "<status> <code>: <message>"; never the answer's data, which may hold anything the service sent.
    std::string description() const override;

    // Status, code and OAuth identifier only: a well-known failure stands for every answer with those,
    // whatever its message says.
    friend bool operator==(const APIResponseError& a, const APIResponseError& b);

private:
    std::int64_t status_;
    std::optional<std::string> code_;
    std::string message_;
    std::optional<APIError> error_;
    std::optional<std::string> descr_;
    std::optional<std::string> data_;
};

// Whether `error` is a web-service failure equal to `record`.
bool matches(const fundix::Error& error, const APIResponseError& record);

// Reads "status", "code", "error", "error_description", "data", then "message": a string, or else an
// object of string arrays (null members count as empty) joined with "; ".
APIResponseError decodeJson(const fundix::Decoder& d, fundix::Tag<APIResponseError>);

}  // namespace tessel
