#pragma once
// The signed-in user's account at the web service, with a profile per hosting provider.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/URL.h>

#include "tesselmodel/Identifier.h"
#include "tesselmodel/Username.h"
#include "tesselmodel/VCSProvider.h"

namespace tessel {

// The user's identity at one service.
struct UserProfile {
    // The keys of the coded object, each its field's name.
    enum class CodingKeys { email, name, username };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("email", "name", "username"); }

    std::string email;
    std::optional<std::string> name;
    Username username;

    friend bool operator==(const UserProfile&, const UserProfile&) = default;
};

void encodeJson(fundix::Encoder& e, const UserProfile& profile);
UserProfile decodeJson(const fundix::Decoder& d, fundix::Tag<UserProfile>);

// One optional profile per hosting provider. The Azure DevOps profile is coded under "vsts" and
// declared before GitHub Enterprise.
struct Profiles {
    std::optional<UserProfile> tessel;
    std::optional<UserProfile> bitbucket;
    std::optional<UserProfile> bbserver;
    std::optional<UserProfile> github;
    std::optional<UserProfile> azure;
    std::optional<UserProfile> githubenterprise;
    std::optional<UserProfile> gitlab;
    std::optional<UserProfile> gitlabonprem;

    const std::optional<UserProfile>& profile(VCSProvider provider) const;
    std::optional<UserProfile>& profile(VCSProvider provider);

    struct Provided {
        VCSProvider provider;
        UserProfile profile;
        friend bool operator==(const Provided&, const Provided&) = default;
    };
    // The present profiles in the providers' order.
    std::vector<Provided> providedProfiles() const;

    friend bool operator==(const Profiles&, const Profiles&) = default;
};

void encodeJson(fundix::Encoder& e, const Profiles& profiles);
Profiles decodeJson(const fundix::Decoder& d, fundix::Tag<Profiles>);

struct Account {
    // The keys of the coded object, in field order; `name` is coded under "displayName".
    enum class CodingKeys { id, email, name, avatar, profiles };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::listedTexts("id", "email", "displayName", "avatar", "profiles");
    }

    UserId id;
    std::string email;
    std::optional<std::string> name;  // "displayName" in JSON
    std::optional<fundix::URL> avatar;
    Profiles profiles;

    static const Account& empty();

    friend bool operator==(const Account&, const Account&) = default;
};

void encodeJson(fundix::Encoder& e, const Account& account);
Account decodeJson(const fundix::Decoder& d, fundix::Tag<Account>);

}  // namespace tessel
