/*
 * Holds the service's error record: fixed values for well-known failures, a log text, an equality
 * that looks at the identifying fields only, and the JSON reader. A failure decoded from a
 * response can be held as any error and passed to `matches` with one of the fixed values to find
 * out which failure it is. The reader flattens both forms of the message into one string.
 */
#include "tesselmodel/APIResponseError.h"

#include <vector>

namespace tessel {

APIError decodeJson(const fundix::Decoder& d, fundix::Tag<APIError>) {
    return APIError::fromRawValue(d.decode<std::string>());
}

APIResponseError::APIResponseError(std::int64_t status, std::optional<std::string> code, std::string message,
                                   std::optional<APIError> error, std::optional<std::string> descr,
                                   std::optional<std::string> data)
    : status_(status), code_(std::move(code)), message_(std::move(message)), error_(std::move(error)),
      descr_(std::move(descr)), data_(std::move(data)) {}

// Defines one accessor per known failure. The value is a function-local static, built on the first
// call and shared by later ones, so its use does not depend on the initialization order of other
// source files. The arguments after the name go to the constructor in its order; the lists below
// stop at `descr` and leave `data` to its default.
#define TESSEL_WELL_KNOWN(name, ...)                              \
    const APIResponseError& APIResponseError::name() {            \
        static const APIResponseError value(__VA_ARGS__);         \
        return value;                                             \
    }

TESSEL_WELL_KNOWN(unauthorized, 401, std::nullopt, "Unauthorized", std::nullopt, std::nullopt)
TESSEL_WELL_KNOWN(refreshTokenFailed, 401, "error.account.refresh_token.failed",
                  "An error occurred while refresh token updating", std::nullopt, std::nullopt)
TESSEL_WELL_KNOWN(invalidRefreshToken, 403, "error", "Invalid refresh token", APIError::invalidGrant(), std::nullopt)
TESSEL_WELL_KNOWN(invalidPassword, 403, "error", "Invalid email or password.", APIError::invalidGrant(), std::nullopt)
TESSEL_WELL_KNOWN(duplicateKeyTitle, 422, "error", "Key title has been used", std::nullopt, std::nullopt)
TESSEL_WELL_KNOWN(duplicateKey, 422, "error", "Key content has been used as non-deploy key", std::nullopt, std::nullopt)
TESSEL_WELL_KNOWN(emptyRepository, 409, "error", "Git Repository is empty.", std::nullopt, std::nullopt)
TESSEL_WELL_KNOWN(refNotFound, 404, "error.ref.notfound", "Unable to find the requested branch", std::nullopt,
                  std::nullopt)

#undef TESSEL_WELL_KNOWN

std::string APIResponseError::description() const {
    // Absent parts leave no gap: `unauthorized` gives "APIResponseError 401: Unauthorized" and
    // `emptyRepository` gives "APIResponseError 409 error: Git Repository is empty." `descr` and
    // `data` are not shown.
    std::string text = "APIResponseError " + std::to_string(status_);
    if (code_) text += " " + *code_;
    if (error_) text += " (" + error_->rawValue() + ")";
    return text + ": " + message_;
}

// The message, `descr` and `data` take no part, so a reworded message still matches. Records that
// differ only in message are therefore equal: `invalidPassword` equals `invalidRefreshToken`, and
// `duplicateKey` equals `duplicateKeyTitle`.
bool operator==(const APIResponseError& a, const APIResponseError& b) {
    return a.status_ == b.status_ && a.code_ == b.code_ && a.error_ == b.error_;
}

// An error of another type gives a null pointer and so false, before any field is compared.
bool matches(const fundix::Error& error, const APIResponseError& record) {
    const auto* own = error.as<APIResponseError>();
    return own != nullptr && *own == record;
}

APIResponseError decodeJson(const fundix::Decoder& d, fundix::Tag<APIResponseError>) {
    using Key = APIResponseError::CodingKeys;
    using fundix::stringValue;
    // The status is the one field required outright; the next four may be absent.
    auto status = d.decode<std::int64_t>(stringValue(Key::status));
    auto code = d.decodeIfPresent<std::string>(stringValue(Key::code));
    auto error = d.decodeIfPresent<APIError>(stringValue(Key::error));
    auto descr = d.decodeIfPresent<std::string>(stringValue(Key::descr));
    auto data = d.decodeIfPresent<std::string>(stringValue(Key::data));
    std::string message;
    // The plain string is tried first; only when it does not read is the value opened as an
    // object.
    if (auto text = d.attempt<std::string>(stringValue(Key::message))) {
        message = std::move(*text);
    } else {
        // The list form: field name to messages; the names never reach the text.
        fundix::Decoder groups = d.nested(stringValue(Key::message));
        std::vector<std::string> parts;
        groups.forEachMember([&](std::string_view, const fundix::Decoder& member) {
            // A field listed with null adds no text, and its value is not decoded as a list.
            if (member.isNull()) return;
            for (auto& s : member.decode<std::vector<std::string>>()) parts.push_back(std::move(s));
        });
        // {"name": ["too short", "taken"], "email": null} becomes "too short; taken"; with no
        // texts at all the message stays empty.
        for (std::size_t i = 0; i < parts.size(); ++i) message += (i ? "; " : "") + parts[i];
    }
    return APIResponseError(status, std::move(code), std::move(message), std::move(error), std::move(descr),
                            std::move(data));
}

}  // namespace tessel
