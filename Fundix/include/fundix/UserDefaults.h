#pragma once
// The application's small settings by key ("user defaults"): one JSON object per application
// identifier in `$XDG_CONFIG_HOME/tessel/<application id>.json` (`~/.config` when the variable is
// unset). Every change rewrites the file atomically (a temporary file renamed over it) under one lock
// of the process; a file that cannot be read or parsed reads as empty.

#include <filesystem>
#include <optional>
#include <string>

#include "fundix/Error.h"

namespace fundix {

class UserDefaults {
public:
    // The store of an application; throws `GenericError` for an identifier that is no plain file name.
    explicit UserDefaults(std::string applicationId);
    // The host application's store (its main-bundle identifier); none until the host has set one.
    static std::optional<UserDefaults> standard();
    // `$XDG_CONFIG_HOME/tessel`, or `~/.config/tessel`.
    static std::filesystem::path folder();

    const std::string& applicationId() const { return applicationId_; }
    std::filesystem::path filePath() const;

    // The whole object; empty when the file is missing or unreadable.
    Json all() const;
    std::optional<Json> value(const std::string& key) const;
    // Throw a `PlatformError` when the file cannot be written; the old file then stays.
    void set(const std::string& key, Json value);
    void remove(const std::string& key);

private:
    std::string applicationId_;
};

}  // namespace fundix
