#pragma once
// The application's small settings by key ("user defaults"): one JSON object per application
// identifier in `$XDG_CONFIG_HOME/tessel/<application id>.json` (`~/.config` when the variable is
// unset), or in a folder the caller gives. Every change rewrites the file atomically (a temporary file renamed over it) under one lock
// of the process; a file that cannot be read or parsed reads as empty.

#include <filesystem>
#include <optional>
#include <string>

#include "fundix/Environment.h"
#include "fundix/Error.h"

namespace fundix {

class UserDefaults {
public:
    // The store of an application in `folder()`, or in the given folder; throws `GenericError` for an
    // identifier that is no plain file name.
    explicit UserDefaults(std::string applicationId);
    UserDefaults(std::string applicationId, std::filesystem::path folder);
    // The host application's store (its main-bundle identifier), in `folder()` or the given folder;
    // none until the host has set an identifier.
    static std::optional<UserDefaults> standard();
    static std::optional<UserDefaults> standard(const std::filesystem::path& folder);
    // `$XDG_CONFIG_HOME/tessel`, or `~/.config/tessel`, as the environment (the process's unless
    // another is given) says.
    static std::filesystem::path folder(const EnvironmentLookup& environment = processEnvironment);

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
    std::filesystem::path folder_;
};

}  // namespace fundix
