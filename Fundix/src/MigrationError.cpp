/*
 * Builds the outdated-model message, adding the detail after a colon if present.
 */
#include "fundix/MigrationError.h"

namespace fundix {

std::string MigrationError::description() const {
    return "The stored " + model_ + " is of an outdated model" + (detail_.empty() ? std::string() : ": " + detail_);
}

}  // namespace fundix
