/*
 * Looks up environment variables in the process or in a given table; an unset name gives nullopt,
 * while an empty value stays a value.
 */
#include "fundix/Environment.h"

#include <cstdlib>

namespace fundix {

std::optional<std::string> processEnvironment(std::string_view name) {
    // getenv needs a terminated string, which a string_view need not be.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

EnvironmentLookup environmentOf(std::map<std::string, std::string, std::less<>> table) {
    return [table = std::move(table)](std::string_view name) -> std::optional<std::string> {
        auto found = table.find(name);
        if (found == table.end()) return std::nullopt;
        return found->second;
    };
}

}  // namespace fundix
