#pragma once
// The identity of the application that hosts the libraries: its identifier, version and build. The
// host sets it once at start; tests set and clear it. Thread-safe.

#include <optional>
#include <string>

namespace fundix {

struct BundleIdentity {
    std::string identifier;
    std::string version;
    std::string build;

    friend bool operator==(const BundleIdentity&, const BundleIdentity&) = default;
};

struct MainBundle {
    static void set(std::optional<BundleIdentity> identity);
    static std::optional<BundleIdentity> identity();
    // The identifier; none until the host has set one.
    static std::optional<std::string> identifier();
    // The version and build texts; "0" while the host has set none.
    static std::string versionNumber();
    static std::string buildNumber();
};

}  // namespace fundix
