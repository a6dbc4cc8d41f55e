#pragma once
// A company domain's single sign-on settings, as the service's lookup describes them: the identity
// provider's sign-on page, and optionally another base URL for the service, a log-out page and
// whether the domain's users may create personal projects.

#include <optional>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/URL.h>

namespace tesselapi {

class SSODomainResult {
public:
    enum class CodingKeys { baseURLOverride, ssoURL, sloURL, canCreateProjects };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("baseURLOverride", "ssoURL", "sloURL", "canCreateProjects"); }

    SSODomainResult(std::optional<fundix::URL> baseURLOverride, fundix::URL ssoURL, std::optional<fundix::URL> sloURL,
                    std::optional<bool> canCreateProjects)
        : baseURLOverride_(std::move(baseURLOverride)),
          ssoURL_(std::move(ssoURL)),
          sloURL_(std::move(sloURL)),
          canCreateProjects_(canCreateProjects) {}

    // The record of a lookup answer; none without "settings", "saml" or a usable "ssoUrl". Pages are
    // opened in the browser, so only http and https URLs are taken: another "ssoUrl" gives none, and
    // another "baseUrl" or "sloUrl" is left out.
    static std::optional<SSODomainResult> make(const fundix::Json& answer);

    const std::optional<fundix::URL>& baseURLOverride() const { return baseURLOverride_; }
    const fundix::URL& ssoURL() const { return ssoURL_; }
    const std::optional<fundix::URL>& sloURL() const { return sloURL_; }
    std::optional<bool> canCreateProjects() const { return canCreateProjects_; }


private:
    std::optional<fundix::URL> baseURLOverride_;
    fundix::URL ssoURL_;
    std::optional<fundix::URL> sloURL_;
    std::optional<bool> canCreateProjects_;
};

// {"baseURLOverride", "ssoURL", "sloURL", "canCreateProjects"}; members that are none are left out and
// read as none when missing. URLs as their absolute text.
void encodeJson(fundix::Encoder& e, const SSODomainResult& result);
SSODomainResult decodeJson(const fundix::Decoder& d, fundix::Tag<SSODomainResult>);

}  // namespace tesselapi
