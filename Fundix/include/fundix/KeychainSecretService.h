#pragma once
// The keychain on the Secret Service of the user's session (gnome-keyring, KeePassXC, ...), through
// libsecret. Items carry the layer's attributes under the schema "org.tessel.Keychain" and the data as
// their secret, so every program using this layer sees the same items. A named keychain is a
// collection, given by alias ("login", "session") or by its D-Bus object path.

#include <memory>

#include "fundix/KeychainBackend.h"

namespace fundix {

inline constexpr std::string_view keychainSchemaName = "org.tessel.Keychain";

// Connects lazily, on the first operation; an unreachable service reports errSecNotAvailable.
std::shared_ptr<KeychainBackend> makeSecretServiceKeychainBackend();

}  // namespace fundix
