#pragma once
// Removing keychain items: every item that matches a query, whatever its type or comment.

#include <optional>
#include <string>

#include "fundix/KeychainQuery.h"
#include "fundix/KeychainRead.h"

namespace fundix {

struct KeychainDeleteOptions {
    bool allAccounts = false;                // the query's account does not restrict the deletion
    std::optional<std::string> keychain;     // one keychain instead of all of the user's
    std::optional<std::string> accessGroup;  // items of this access group only
    KeychainTextLog log;
};

// Fails with errSecItemNotFound when nothing matches. When some items cannot be removed, the others
// still are and the first refusal is thrown.
void KeychainDelete(const KeychainQuery& query, const KeychainDeleteOptions& options = {});

}  // namespace fundix
