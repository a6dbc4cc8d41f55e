#pragma once
// How the user last signed in, so the host can offer the same way again: e-mail and password, a
// hosting provider in the browser, or single sign-on for a company domain. Kept in the user defaults
// as {"email":{}}, {"provider":{"provider":"github"}} or {"sso":{"url":"<domain>"}}.

#include <string>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <tesselmodel/VCSProvider.h>

namespace tesselapi {

class LastLogin {
public:
    enum class Kind { email, provider, sso };

    // The case keys of the outer object, and the keys inside each case's object ("email" has none).
    enum class CodingKeys { email, provider, sso };
    enum class ProviderCodingKeys { provider };
    enum class SsoCodingKeys { url };
    enum class EmailCodingKeys {};
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("email", "provider", "sso"); }
    friend constexpr auto caseTexts(ProviderCodingKeys) { return fundix::texts("provider"); }
    friend constexpr auto caseTexts(SsoCodingKeys) { return fundix::texts("url"); }
    friend constexpr auto caseTexts(EmailCodingKeys) { return fundix::texts(); }

    static LastLogin email() { return LastLogin(Kind::email, tessel::VCSProvider::tessel, {}); }
    static LastLogin provider(tessel::VCSProvider provider) { return LastLogin(Kind::provider, provider, {}); }
    // `domain` is the company domain the user entered, not a URL.
    static LastLogin sso(std::string domain) { return LastLogin(Kind::sso, tessel::VCSProvider::tessel, std::move(domain)); }

    Kind kind() const { return kind_; }
    // Meaningful for `provider` only.
    tessel::VCSProvider provider() const { return provider_; }
    // Meaningful for `sso` only.
    const std::string& url() const { return url_; }

private:
    LastLogin(Kind kind, tessel::VCSProvider provider, std::string url) : kind_(kind), provider_(provider), url_(std::move(url)) {}
    Kind kind_;
    tessel::VCSProvider provider_;
    std::string url_;
};

// The user-defaults key of the record.
inline constexpr const char* lastLoginDefaultsKey = "tessel.lastlogin";

// Exactly one of "email", "provider" and "sso" (other keys are ignored); any other count is a type
// mismatch "Invalid number of keys found, expected one.".
void encodeJson(fundix::Encoder& e, const LastLogin& login);
LastLogin decodeJson(const fundix::Decoder& d, fundix::Tag<LastLogin>);

}  // namespace tesselapi
