/*
 * Makes random UUIDs and reads them from text, both ending in the same 36-character upper-case
 * form; the JSON coding writes that text and accepts hex digits of either case.
 */
#include "fundix/UUID.h"

#include <uuid/uuid.h>

#include <cctype>

namespace fundix {

UUID UUID::make() {
    uuid_t bytes;
    uuid_generate_random(bytes);
    // Room for 36 characters and the terminating zero, which the returned string leaves out.
    char text[37];
    uuid_unparse_upper(bytes, text);
    return UUID{std::string(text, 36)};
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out(text);
    for (std::size_t k = 0; k < out.size(); ++k) {
        bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        auto c = static_cast<unsigned char>(out[k]);
        // Dashes are required at 8, 13, 18 and 23, hex digits everywhere else.
        if (dash ? c != '-' : !std::isxdigit(c)) return std::nullopt;
        out[k] = static_cast<char>(std::toupper(c));
    }
    return UUID{std::move(out)};
}

void encodeJson(Encoder& e, const UUID& value) { e.encode(value.uuidString); }

UUID decodeJson(const Decoder& d, Tag<UUID>) {
    auto text = d.decode<std::string>();
    auto id = UUID::parse(text);
    if (!id) d.throwDataCorrupted("Attempted to decode UUID from invalid UUID string.");
    return *id;
}

}  // namespace fundix
