#pragma once
// Environment variables read through a value: the process's own by default, or a table the caller
// gives. Code that reads a variable takes a lookup where a caller may want another, so nothing has to
// change the process's environment (a race with every thread that reads it) to point it elsewhere.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace fundix {

// The value of the variable `name`; none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's environment.
std::optional<std::string> processEnvironment(std::string_view name);
// The variables of `table` and no others.
EnvironmentLookup environmentOf(std::map<std::string, std::string, std::less<>> table);

}  // namespace fundix
