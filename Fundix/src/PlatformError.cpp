/*
 * Holds an error as a domain, a code and a JSON object of user info, and converts errors to and
 * from JSON. Encoding prefers the JSON an error's own type supplies and falls back to this plain
 * form; decoding tries the registered runtime types first.
 */
#include "fundix/PlatformError.h"

#include "fundix/AnyCodable.h"

namespace fundix {

// User info of another JSON type is replaced by an empty object, so the key lookup in
// description() works on an object.
PlatformError::PlatformError(std::string domain, std::int64_t code, Json userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(userInfo.is_object() ? std::move(userInfo) : Json::object()) {}

PlatformError PlatformError::from(const Error& error) {
    if (auto* p = error.as<PlatformError>()) return *p;
    return PlatformError(error.domain(), error.code(), error.userInfo());
}

std::string PlatformError::description() const {
    auto it = userInfo_.find(localizedDescriptionKey);
    if (it != userInfo_.end() && it->is_string()) return it->get<std::string>();
    return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::optional<Json> PlatformError::json() const { return toJson(*this); }

void encodeJson(Encoder& e, const PlatformError& error) {
    RuntimeTypeCoder::encodeMarker(e, PlatformError::typeMarker);
    e.encode("domain", error.domain());
    e.encode("code", error.code());
    e.encode("userInfo", error.userInfo());
}

PlatformError decodeJson(const Decoder& d, Tag<PlatformError>) {
    auto domain = d.decode<std::string>("domain");
    auto code = d.decode<std::int64_t>("code");
    Json userInfo = Json::object();
    if (auto info = d.decodeIfPresent<Json>("userInfo")) {
        // A missing userInfo becomes an empty object, but one of the wrong type is reported here,
        // since the constructor would drop it silently.
        if (!info->is_object()) d.nested("userInfo").throwTypeMismatch("an object");
        userInfo = std::move(*info);
    }
    return PlatformError(std::move(domain), code, std::move(userInfo));
}

namespace {
// Registered during static initialization, under the same marker that encodeJson writes.
const RegisterErrorType<PlatformError> registeredPlatformError{std::string(PlatformError::typeMarker)};
}

void encodeJson(Encoder& e, const Error& error) {
    if (auto own = error.base().json())
        e.encode(*own);
    else
        encodeJson(e, PlatformError::from(error));
}

Error decodeJson(const Decoder& d, Tag<Error>) {
    if (auto value = RuntimeTypeCoder::decode(d)) {
        if (auto* error = std::any_cast<Error>(&*value)) return *error;
    }
    return Error(d.decode<PlatformError>());
}

}  // namespace fundix
