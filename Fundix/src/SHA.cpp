#include "fundix/SHA.h"

#include <openssl/evp.h>

#include "fundix/Text.h"

namespace fundix {

ShortSHA SHA::shortSHA() const {
    // Cut at a code-point boundary so any text gives valid UTF-8.
    std::size_t i = 0;
    for (std::size_t n = 0; i < rawValue.size() && n < shortLength; ++n) {
        ++i;
        while (i < rawValue.size() && (static_cast<unsigned char>(rawValue[i]) & 0xC0) == 0x80) ++i;
    }
    return ShortSHA{rawValue.substr(0, i)};
}

namespace {
// The digest fetched once: looking it up again at every call (as a plain `EVP_sha1()` makes the
// digest do) costs about as much as hashing a short path.
const EVP_MD* sha1() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched ? fetched : EVP_sha1();
}
}  // namespace

SHA SHA::hashing(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, sha1(), nullptr) != 1)
        throw RunError::message("SHA-1 digest failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int k = 0; k < size; ++k) {
        text += hex[digest[k] >> 4];
        text += hex[digest[k] & 0xF];
    }
    return SHA(std::move(text));
}

bool operator==(const SHA& a, const SHA& b) { return textEquals(a.rawValue, b.rawValue); }
std::strong_ordering operator<=>(const SHA& a, const SHA& b) { return textCompare(a.rawValue, b.rawValue); }

void encodeJson(Encoder& e, const SHA& value) { e.encode(value.rawValue); }
SHA decodeJson(const Decoder& d, Tag<SHA>) { return SHA(d.decode<std::string>()); }
void encodeJson(Encoder& e, const ShortSHA& value) { e.encode(value.rawValue); }
ShortSHA decodeJson(const Decoder& d, Tag<ShortSHA>) { return ShortSHA{d.decode<std::string>()}; }

}  // namespace fundix

std::size_t std::hash<fundix::SHA>::operator()(const fundix::SHA& sha) const { return fundix::textHash(sha.rawValue); }
