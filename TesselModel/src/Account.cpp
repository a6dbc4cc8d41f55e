#include "tesselmodel/Account.h"

#include "CodingSupport.h"

#include <array>

namespace tessel {
namespace {

// A key enumeration's texts, in case order.
template <class Key, std::size_t N>
std::optional<Key> keyOfText(const std::array<std::string_view, N>& texts, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (texts[i] == text) return static_cast<Key>(i);
    return std::nullopt;
}

constexpr std::array<std::string_view, 3> profileKeys{"email", "name", "username"};
constexpr std::array<std::string_view, 5> accountKeys{"id", "email", "displayName", "avatar", "profiles"};

using ProfileKey = UserProfile::CodingKeys;
using AccountKey = Account::CodingKeys;

}  // namespace

std::optional<UserProfile::CodingKeys> UserProfile::codingKey(std::string_view text) { return keyOfText<CodingKeys>(profileKeys, text); }
std::optional<UserProfile::CodingKeys> UserProfile::codingKey(int) { return std::nullopt; }
std::string_view UserProfile::stringValue(CodingKeys key) { return profileKeys[static_cast<std::size_t>(key)]; }

void encodeJson(fundix::Encoder& e, const UserProfile& profile) {
    detail::beginObject(e, 3);
    e.encode(UserProfile::stringValue(ProfileKey::email), profile.email);
    e.encodeIfPresent(UserProfile::stringValue(ProfileKey::name), profile.name);
    e.encode(UserProfile::stringValue(ProfileKey::username), profile.username);
}

UserProfile decodeJson(const fundix::Decoder& d, fundix::Tag<UserProfile>) {
    UserProfile p;
    p.email = d.decode<std::string>(UserProfile::stringValue(ProfileKey::email));
    p.name = d.decodeIfPresent<std::string>(UserProfile::stringValue(ProfileKey::name));
    p.username = d.decode<Username>(UserProfile::stringValue(ProfileKey::username));
    return p;
}

namespace {

// Field order of the record (and of its JSON), which differs from the providers' order.
struct ProfileField {
    const char* key;
    std::optional<UserProfile> Profiles::*member;
};
constexpr ProfileField profileFields[] = {
    {"tessel", &Profiles::tessel},   {"bitbucket", &Profiles::bitbucket},
    {"bbserver", &Profiles::bbserver}, {"github", &Profiles::github},
    {"vsts", &Profiles::azure},      {"githubenterprise", &Profiles::githubenterprise},
    {"gitlab", &Profiles::gitlab},   {"gitlabonprem", &Profiles::gitlabonprem},
};

}  // namespace

std::optional<UserProfile>& Profiles::profile(VCSProvider provider) {
    switch (provider) {
        case VCSProvider::tessel: return tessel;
        case VCSProvider::bitbucket: return bitbucket;
        case VCSProvider::bbserver: return bbserver;
        case VCSProvider::github: return github;
        case VCSProvider::githubenterprise: return githubenterprise;
        case VCSProvider::azure: return azure;
        case VCSProvider::gitlab: return gitlab;
        case VCSProvider::gitlabonprem: return gitlabonprem;
    }
    return tessel;
}

const std::optional<UserProfile>& Profiles::profile(VCSProvider provider) const {
    return const_cast<Profiles*>(this)->profile(provider);
}

std::vector<Profiles::Provided> Profiles::providedProfiles() const {
    std::vector<Provided> out;
    for (VCSProvider p : allVCSProviders)
        if (const auto& profile = this->profile(p)) out.push_back({p, *profile});
    return out;
}

void encodeJson(fundix::Encoder& e, const Profiles& profiles) {
    detail::beginObject(e, 8);
    for (const auto& f : profileFields) e.encodeIfPresent(f.key, profiles.*f.member);
}

Profiles decodeJson(const fundix::Decoder& d, fundix::Tag<Profiles>) {
    d.requireObject();
    Profiles p;
    for (const auto& f : profileFields) p.*f.member = d.decodeIfPresent<UserProfile>(f.key);
    return p;
}

const Account& Account::empty() {
    static const Account account{};
    return account;
}

std::optional<Account::CodingKeys> Account::codingKey(std::string_view text) { return keyOfText<CodingKeys>(accountKeys, text); }
std::optional<Account::CodingKeys> Account::codingKey(int) { return std::nullopt; }
std::string_view Account::stringValue(CodingKeys key) { return accountKeys[static_cast<std::size_t>(key)]; }

void encodeJson(fundix::Encoder& e, const Account& account) {
    detail::beginObject(e, 5);
    e.encode(Account::stringValue(AccountKey::id), account.id);
    e.encode(Account::stringValue(AccountKey::email), account.email);
    e.encodeIfPresent(Account::stringValue(AccountKey::name), account.name);
    e.encodeIfPresent(Account::stringValue(AccountKey::avatar), account.avatar);
    e.encode(Account::stringValue(AccountKey::profiles), account.profiles);
}

Account decodeJson(const fundix::Decoder& d, fundix::Tag<Account>) {
    Account a;
    a.id = d.decode<UserId>(Account::stringValue(AccountKey::id));
    a.email = d.decode<std::string>(Account::stringValue(AccountKey::email));
    a.name = d.decodeIfPresent<std::string>(Account::stringValue(AccountKey::name));
    a.avatar = d.decodeIfPresent<fundix::URL>(Account::stringValue(AccountKey::avatar));
    a.profiles = d.decode<Profiles>(Account::stringValue(AccountKey::profiles));
    return a;
}

}  // namespace tessel
