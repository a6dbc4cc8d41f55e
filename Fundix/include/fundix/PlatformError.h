#pragma once
// The platform's general error object: a domain, a code and user information. Any error converts to
// one; its JSON form reads back as an equal object.

#include <cstdint>
#include <string>

#include "fundix/Coding.h"

namespace fundix {

class PlatformError final : public ErrorImpl<PlatformError> {
public:
    static constexpr std::string_view localizedDescriptionKey = "NSLocalizedDescription";
    // The marker under which the JSON form records its type, so that untyped lists recognise it.
    static constexpr std::string_view typeMarker = "NSError";

    PlatformError(std::string domain, std::int64_t code, Json userInfo = Json::object());
    // The bridged form of any error: its domain, code and user information.
    static PlatformError from(const Error& error);

    std::string description() const override;
    std::string domain() const override { return domain_; }
    std::int64_t code() const override { return code_; }
    Json userInfo() const override { return userInfo_; }
    std::optional<Json> json() const override;

    friend bool operator==(const PlatformError&, const PlatformError&) = default;

private:
    std::string domain_;
    std::int64_t code_;
    Json userInfo_;
};

// {"$type":"NSError","domain":…,"code":…,"userInfo":{…}}; decoding ignores the marker.
void encodeJson(Encoder& e, const PlatformError& error);
PlatformError decodeJson(const Decoder& d, Tag<PlatformError>);

// Any error in JSON: its own form when it has one, otherwise its platform-error form. Decoding reads
// a registered type marker back into its type and anything else as a platform error.
void encodeJson(Encoder& e, const Error& error);
Error decodeJson(const Decoder& d, Tag<Error>);

}  // namespace fundix
