/*
 * Reads single sign-on settings out of a service answer and keeps them as a value that can be
 * encoded and decoded again. `make` walks from the answer down to its SAML object and gives
 * nothing unless a usable sign-in page is there. The helpers treat a member of the wrong JSON kind
 * like a missing one, so a misshapen optional member never fails the whole result.
 */
#include "tesselapi/SSODomainResult.h"

#include "tesselapi/URLOpener.h"

namespace tesselapi {

using fundix::Json;
using fundix::URL;

namespace sso_domain_result {

// The member as an object; none when missing or of another kind.
const Json* objectMember(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    // The pointer leads into `object` itself, so it is good only while the caller's JSON lives.
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

std::optional<bool> boolMember(const Json& object, const char* key) {
    auto found = object.find(key);
    // The number 1 and the text "true" are not Booleans: both give none.
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

// A page the browser may open: http or https only.
std::optional<URL> webPageMember(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    auto url = URL::parse(found->get<std::string>());
    if (!url || !isWebURL(*url)) return std::nullopt;
    return url;
}

}  // namespace sso_domain_result

std::optional<SSODomainResult> SSODomainResult::make(const Json& answer) {
    using namespace sso_domain_result;
    const Json* settings = objectMember(answer, "settings");
    const Json* saml = settings ? objectMember(*settings, "saml") : nullptr;
    if (!saml) return std::nullopt;
    auto sso = webPageMember(*saml, "ssoUrl");
    if (!sso) return std::nullopt;
    // A missing sandbox or logout flag counts as off, and the matching address is then dropped
    // even if the answer has one. The personal project flag stays optional, so "not said" differs
    // from false.
    const bool sandbox = boolMember(*saml, "isSandboxEnabled").value_or(false);
    const bool slo = boolMember(*saml, "isSloEnabled").value_or(false);
    return SSODomainResult(sandbox ? webPageMember(answer, "baseUrl") : std::nullopt, std::move(*sso),
                           slo ? webPageMember(*saml, "sloUrl") : std::nullopt, boolMember(*saml, "isPersonalProjectEnabled"));
}

void encodeJson(fundix::Encoder& e, const SSODomainResult& result) {
    using Key = SSODomainResult::CodingKeys;
    using fundix::stringValue;
    // Optional members are left out when empty, which `decodeJson` reads back as none; only the
    // sign-in page must be present.
    e.encodeIfPresent(stringValue(Key::baseURLOverride), result.baseURLOverride());
    e.encode(stringValue(Key::ssoURL), result.ssoURL());
    e.encodeIfPresent(stringValue(Key::sloURL), result.sloURL());
    e.encodeIfPresent(stringValue(Key::canCreateProjects), result.canCreateProjects());
}

SSODomainResult decodeJson(const fundix::Decoder& d, fundix::Tag<SSODomainResult>) {
    using Key = SSODomainResult::CodingKeys;
    using fundix::stringValue;
    return SSODomainResult(d.decodeIfPresent<URL>(stringValue(Key::baseURLOverride)), d.decode<URL>(stringValue(Key::ssoURL)),
                           d.decodeIfPresent<URL>(stringValue(Key::sloURL)), d.decodeIfPresent<bool>(stringValue(Key::canCreateProjects)));
}

}  // namespace tesselapi
