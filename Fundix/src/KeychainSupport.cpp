#include "KeychainSupport.h"

#include <unicode/utf8.h>

namespace fundix::keychain_detail {

std::binary_semaphore& keychainSemaphore() {
    static std::binary_semaphore semaphore(1);
    return semaphore;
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
