/*
 * Gives the system clock's time as fractional seconds counted from the start of 2001 in UTC.
 */
#include "fundix/Cache.h"

namespace fundix {

double referenceDateNow() {
    constexpr double referenceDateUnixSeconds = 978307200.0;  // 2001-01-01T00:00:00Z
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count() - referenceDateUnixSeconds;
}

}  // namespace fundix
