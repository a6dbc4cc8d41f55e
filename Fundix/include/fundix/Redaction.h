#pragma once
// The one rule for secrets in text that leaves the process (log lines, error texts, reports): a
// secret the code knows (a token it sends, a password it was given) is replaced wherever it appears,
// and in JSON the value of every secret-bearing key is replaced, known or not. Both show
// "<redacted>" in the secret's place.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/Error.h"
#include "fundix/Log.h"

namespace fundix {

inline constexpr std::string_view redactedText = "<redacted>";

// Whether a JSON key names a secret: without "_" and "-" and compared without case, it holds
// "token", "password", "secret" or "authorization" ("accessToken", "refresh_token", "clientSecret").
bool isSecretKey(std::string_view key);

// `text` with every occurrence of each secret replaced, longer secrets first, so one holding another
// goes whole. Also replaces a secret as JSON text escapes it. Empty secrets are ignored.
std::string redactSecrets(std::string_view text, std::vector<std::string> secrets);

// JSON text with the value of every secret-bearing key replaced: a string or other scalar by
// "<redacted>" as a string, everything inside an object or array value likewise. Works on any text,
// whole JSON or cut short: a value cut inside is replaced up to the end of the text, and text that is
// no JSON passes unchanged (apart from what looks like a key and its value).
std::string redactSecretValues(std::string_view jsonText);

// The string values under secret-bearing keys anywhere in `value`: what a request body carries that
// must not come back in a log line.
std::vector<std::string> secretValues(const Json& value);

// Passes every line on to `inner` with the given secrets replaced.
class RedactingLogger final : public LoggerProtocol {
public:
    RedactingLogger(std::shared_ptr<LoggerProtocol> inner, std::vector<std::string> secrets);

    LogLevel level() const override { return inner_->level(); }
    void write(LogLevel level, std::string_view message) override;
    void decodingFailureLogged() override { inner_->decodingFailureLogged(); }
    void flush() override { inner_->flush(); }

private:
    std::shared_ptr<LoggerProtocol> inner_;
    std::vector<std::string> forms_;  // every form of every secret, longest first
};

}  // namespace fundix
