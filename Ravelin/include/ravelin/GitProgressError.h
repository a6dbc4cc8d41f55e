#pragma once
// A sideband message that could not be read. Part of the public vocabulary of git progress.

#include <string>

#include <fundix/Error.h>

namespace ravelin {

class GitProgressError final : public fundix::ErrorImpl<GitProgressError> {
public:
    static GitProgressError unsupportedSideband(std::string text) { return GitProgressError(std::move(text)); }

    const std::string& text() const { return text_; }
    std::string description() const override { return "unsupportedSideband(\"" + text_ + "\")"; }
    friend bool operator==(const GitProgressError&, const GitProgressError&) = default;

private:
    explicit GitProgressError(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace ravelin
