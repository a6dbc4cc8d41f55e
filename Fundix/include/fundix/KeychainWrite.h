#pragma once
// Storing a keychain item: the query's attributes with the given data, replacing the items the query
// matches.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/Error.h"
#include "fundix/KeychainAccessLevel.h"
#include "fundix/KeychainPair.h"
#include "fundix/KeychainQuery.h"

namespace fundix {

// Receives each log line of a write with the error it reports, if any; same rules as KeychainTextLog.
using KeychainErrorLog = std::function<void(const std::optional<Error>& error, std::string_view line)>;

struct KeychainWriteOptions {
    bool allAccounts = false;  // the items replaced are those of every account
    std::optional<std::string> keychain;
    KeychainAccessLevel accessLevel = KeychainAccessLevel::accessibleWhenUnlocked;
    std::vector<std::filesystem::path> trustedApps;  // trusted besides the writing program
    std::optional<std::string> accessGroup;          // the new item's access group
    KeychainErrorLog log;
};

// Returns `data`. The new item is added before the items it replaces are removed, so a failed write
// leaves the stored secret as it was. An item that may not be removed (owned by another program) has
// its data changed in place instead.
KeychainData KeychainWrite(const KeychainQuery& query, const KeychainData& data, const KeychainWriteOptions& options = {});

}  // namespace fundix
