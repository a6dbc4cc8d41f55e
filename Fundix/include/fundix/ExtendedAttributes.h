#pragma once
// A file's extended attributes, kept in the "user." namespace of the file system. Callers name them
// without the prefix ("com.example.flag" is stored as "user.com.example.flag").

#include <map>
#include <string>
#include <string_view>

#include "fundix/URL.h"

namespace fundix {

namespace FileAttributeKey {
// The key under which a file's attribute set holds its extended attributes (name to value).
inline constexpr std::string_view extended = "NSFileExtendedAttributes";
}  // namespace FileAttributeKey

using ExtendedAttributes = std::map<std::string, std::string>;

// The item's user attributes, names without the prefix; empty where the file system keeps none.
// Throws a POSIX `PlatformError` when the item cannot be read.
ExtendedAttributes extendedAttributes(const URL& url);
// Throws a POSIX `PlatformError` (ENOTSUP where the file system keeps no user attributes).
void setExtendedAttribute(const URL& url, std::string_view name, std::string_view value);
// Removing an attribute that is not there does nothing.
void removeExtendedAttribute(const URL& url, std::string_view name);
// Makes the item's user attributes exactly `attributes`.
void setExtendedAttributes(const URL& url, const ExtendedAttributes& attributes);

}  // namespace fundix
