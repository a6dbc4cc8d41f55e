/*
 * Holds one process-wide bundle identity, replaced or cleared through set() and read as a copy
 * under the same mutex. The string getters treat an empty field like a missing identity.
 */
#include "fundix/MainBundle.h"

#include <mutex>

namespace fundix {

namespace {
std::mutex& identityMutex() {
    static std::mutex m;
    return m;
}
std::optional<BundleIdentity>& storedIdentity() {
    static std::optional<BundleIdentity> identity;
    return identity;
}
}  // namespace

void MainBundle::set(std::optional<BundleIdentity> identity) {
    std::lock_guard lock(identityMutex());
    storedIdentity() = std::move(identity);
}

std::optional<BundleIdentity> MainBundle::identity() {
    std::lock_guard lock(identityMutex());
    return storedIdentity();
}

std::optional<std::string> MainBundle::identifier() {
    // Works on a copy, so the lock is already released and a concurrent set() cannot change the
    // identifier between check and return.
    auto id = identity();
    if (!id || id->identifier.empty()) return std::nullopt;
    return id->identifier;
}

std::string MainBundle::versionNumber() {
    auto id = identity();
    return id && !id->version.empty() ? id->version : "0";
}

std::string MainBundle::buildNumber() {
    auto id = identity();
    return id && !id->build.empty() ? id->build : "0";
}

}  // namespace fundix
