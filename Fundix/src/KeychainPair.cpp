#include "fundix/KeychainPair.h"

#include <ostream>

namespace fundix {

std::ostream& operator<<(std::ostream& out, const KeychainPair& pair) {
    out << "KeychainPair(account: " << (pair.account ? "\"" + *pair.account + "\"" : "none")
        << ", data: " << pair.data.size() << " bytes, type: ";
    if (pair.type) {
        out << pair.type->rawValue();
    } else {
        out << "none";
    }
    out << ", modified: " << pair.modified.time_since_epoch().count()
        << ", label: " << (pair.label ? "\"" + *pair.label + "\"" : "none") << ")";
    return out;
}

}  // namespace fundix
