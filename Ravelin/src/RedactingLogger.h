#pragma once
// A logger that passes every line on with the given secret texts replaced, so that a value handed to
// a child process (a proxy password in its environment) never reaches a log.

#include <memory>
#include <string>
#include <vector>

#include <fundix/Log.h>

namespace ravelin {

class RedactingLogger final : public fundix::LoggerProtocol {
public:
    RedactingLogger(std::shared_ptr<fundix::LoggerProtocol> inner, std::vector<std::string> secrets);

    fundix::LogLevel level() const override { return inner_->level(); }
    void write(fundix::LogLevel level, std::string_view message) override;
    void flush() override { inner_->flush(); }

    static constexpr std::string_view replacement = "<redacted>";
    std::string redacted(std::string_view message) const { return redact(message, secrets_); }
    // The text with every secret replaced; longer secrets are replaced first.
    static std::string redact(std::string_view text, std::vector<std::string> secrets);

private:
    std::shared_ptr<fundix::LoggerProtocol> inner_;
    std::vector<std::string> secrets_;  // not empty, longest first
};

}  // namespace ravelin
