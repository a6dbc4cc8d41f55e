#include "cli/LostEntriesError.h"

namespace cli {

std::string LostEntriesError::description() const {
    constexpr std::size_t named = 5;
    std::string list;
    for (std::size_t i = 0; i < entries.size() && i < named; ++i) list += (i ? ", " : "") + entries[i];
    if (entries.size() > named) list += " and " + std::to_string(entries.size() - named) + " more";
    return "The document diff tool's " + command + " lost entries of the document (" + list + "); nothing was changed";
}

}  // namespace cli
