#pragma once
// Reading keychain items: every item that matches a query, the newest first.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/KeychainPair.h"
#include "fundix/KeychainQuery.h"

namespace fundix {

// Receives each log line of an operation, on the caller's thread, while the layer's lock is held: it
// must not start another keychain operation. Lines never carry secret data.
using KeychainTextLog = std::function<void(std::string_view line)>;

struct KeychainReadOptions {
    std::optional<std::string> keychain;     // one keychain instead of all of the user's
    std::optional<std::string> accessGroup;  // items of this access group only
    KeychainTextLog log;
};

// Never empty: fails with errSecItemNotFound when nothing matches, and with the last item's error when
// no matching item could be read. Items that cannot be read are skipped otherwise.
std::vector<KeychainPair> KeychainRead(const KeychainQuery& query, const KeychainReadOptions& options = {});

}  // namespace fundix
