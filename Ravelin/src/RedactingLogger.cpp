/*
 * Replaces secrets in each line before the inner logger sees it. The constructor and the static
 * redact both put their list through the same preparation, on which the replacing loop relies.
 */
#include "RedactingLogger.h"

#include <algorithm>

namespace ravelin {

namespace {
std::vector<std::string> prepared(std::vector<std::string> secrets) {
    // An empty secret matches everywhere, so the loop in redact would insert replacements without
    // end.
    std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
    // Longer secrets first, so that one holding another is replaced whole.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return secrets;
}
}  // namespace

RedactingLogger::RedactingLogger(std::shared_ptr<fundix::LoggerProtocol> inner, std::vector<std::string> secrets)
    : inner_(std::move(inner)), secrets_(prepared(std::move(secrets))) {}

std::string RedactingLogger::redact(std::string_view message, std::vector<std::string> secrets) {
    std::string text(message);
    for (const auto& secret : prepared(std::move(secrets))) {
        // The search resumes behind the inserted text; otherwise a secret like "red", which is
        // part of the replacement, would be found again forever.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + replacement.size()))
            text.replace(at, secret.size(), replacement);
    }
    return text;
}

void RedactingLogger::write(fundix::LogLevel level, std::string_view message) { inner_->write(level, redacted(message)); }

}  // namespace ravelin
