/*
 * Serializes keychain operations through one process-wide semaphore, with a per-thread flag that
 * tells a nested operation from a competing one, and checks bytes for well-formed UTF-8.
 */
#include "KeychainSupport.h"

#include <unicode/utf8.h>

#include "fundix/Error.h"

namespace fundix::keychain_detail {

std::binary_semaphore& keychainSemaphore() {
    static std::binary_semaphore semaphore(1);
    return semaphore;
}

namespace {
thread_local bool holding = false;
}  // namespace

SemaphoreHold::SemaphoreHold() {
    // Throwing before the acquire means no destructor runs, so the outer hold keeps its flag and
    // the semaphore.
    if (holding) throw RunError::message("A keychain operation was started inside another one's log callback");
    keychainSemaphore().acquire();
    holding = true;
}

SemaphoreHold::~SemaphoreHold() {
    holding = false;
    keychainSemaphore().release();
}

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace fundix::keychain_detail
