#include "RedactingLogger.h"

#include <algorithm>

namespace ravelin {

RedactingLogger::RedactingLogger(std::shared_ptr<fundix::LoggerProtocol> inner, std::vector<std::string> secrets)
    : inner_(std::move(inner)), secrets_(std::move(secrets)) {
    std::erase_if(secrets_, [](const std::string& s) { return s.empty(); });
    // Longer secrets first, so that one holding another is replaced whole.
    std::sort(secrets_.begin(), secrets_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string RedactingLogger::redacted(std::string_view message) const {
    std::string text(message);
    for (const auto& secret : secrets_) {
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + replacement.size()))
            text.replace(at, secret.size(), replacement);
    }
    return text;
}

void RedactingLogger::write(fundix::LogLevel level, std::string_view message) { inner_->write(level, redacted(message)); }

}  // namespace ravelin
