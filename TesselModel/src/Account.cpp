/*
 * Converts an account to JSON and back and finds the profile that belongs to a provider. Coding
 * nests: the account passes its profiles on, and these pass each filled slot to the user profile's
 * functions. One table of keys and members drives both directions for the slots, while lookup by
 * provider goes through a separate switch.
 */
#include "tesselmodel/Account.h"

#include "CodingSupport.h"

namespace tessel {
namespace {

using ProfileKey = UserProfile::CodingKeys;
using AccountKey = Account::CodingKeys;
using fundix::stringValue;

}  // namespace

void encodeJson(fundix::Encoder& e, const UserProfile& profile) {
    // The number counts every key the object can have, including the name, which is written only
    // when present.
    detail::beginObject(e, 3);
    e.encode(stringValue(ProfileKey::email), profile.email);
    e.encodeIfPresent(stringValue(ProfileKey::name), profile.name);
    e.encode(stringValue(ProfileKey::username), profile.username);
}

UserProfile decodeJson(const fundix::Decoder& d, fundix::Tag<UserProfile>) {
    UserProfile p;
    p.email = d.decode<std::string>(stringValue(ProfileKey::email));
    p.name = d.decodeIfPresent<std::string>(stringValue(ProfileKey::name));
    p.username = d.decode<Username>(stringValue(ProfileKey::username));
    return p;
}

namespace {

// Field order of the record (and of its JSON), which differs from the providers' order.
struct ProfileField {
    const char* key;
    // A pointer to member lets one loop reach the same slot in whichever record it is given, for
    // writing and for reading.
    std::optional<UserProfile> Profiles::*member;
};
// Row order is the order in which the keys are written. A new provider needs a row here, a case in
// `profile`, an entry in `allVCSProviders` and a higher count in the encoder below.
constexpr ProfileField profileFields[] = {
    {"tessel", &Profiles::tessel},   {"bitbucket", &Profiles::bitbucket},
    {"bbserver", &Profiles::bbserver}, {"github", &Profiles::github},
    {"vsts", &Profiles::azure},      {"githubenterprise", &Profiles::githubenterprise},
    {"gitlab", &Profiles::gitlab},   {"gitlabonprem", &Profiles::gitlabonprem},
};

}  // namespace

// Returns the slot itself, so a caller can fill or clear it through the reference.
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
    // Reached only by a value outside the enumerators. With no default label, a compiler can still
    // warn about a provider that has no case.
    return tessel;
}

const std::optional<UserProfile>& Profiles::profile(VCSProvider provider) const {
    // Reuses the switch above instead of repeating it. That overload may be called on a const
    // record, so it must only select a slot and never write.
    return const_cast<Profiles*>(this)->profile(provider);
}

std::vector<Profiles::Provided> Profiles::providedProfiles() const {
    std::vector<Provided> out;
    // Results follow `allVCSProviders`, not the table: `githubenterprise` comes before `azure`
    // here but after it in the JSON. Empty slots are skipped.
    for (VCSProvider p : allVCSProviders)
        if (const auto& profile = this->profile(p)) out.push_back({p, *profile});
    return out;
}

void encodeJson(fundix::Encoder& e, const Profiles& profiles) {
    detail::beginObject(e, 8);
    for (const auto& f : profileFields) e.encodeIfPresent(f.key, profiles.*f.member);
}

Profiles decodeJson(const fundix::Decoder& d, fundix::Tag<Profiles>) {
    // Each key is optional, so being an object is the only demand made on the value itself; {}
    // reads as a record with no profiles.
    d.requireObject();
    Profiles p;
    for (const auto& f : profileFields) p.*f.member = d.decodeIfPresent<UserProfile>(f.key);
    return p;
}

// One shared instance, built on the first call; the returned reference stays valid between calls.
const Account& Account::empty() {
    static const Account account{};
    return account;
}

void encodeJson(fundix::Encoder& e, const Account& account) {
    detail::beginObject(e, 5);
    e.encode(stringValue(AccountKey::id), account.id);
    e.encode(stringValue(AccountKey::email), account.email);
    e.encodeIfPresent(stringValue(AccountKey::name), account.name);
    e.encodeIfPresent(stringValue(AccountKey::avatar), account.avatar);
    // Written even when no slot is filled, because the reader below requires this key, unlike the
    // name and avatar.
    e.encode(stringValue(AccountKey::profiles), account.profiles);
}

Account decodeJson(const fundix::Decoder& d, fundix::Tag<Account>) {
    Account a;
    a.id = d.decode<UserId>(stringValue(AccountKey::id));
    a.email = d.decode<std::string>(stringValue(AccountKey::email));
    a.name = d.decodeIfPresent<std::string>(stringValue(AccountKey::name));
    a.avatar = d.decodeIfPresent<fundix::URL>(stringValue(AccountKey::avatar));
    a.profiles = d.decode<Profiles>(stringValue(AccountKey::profiles));
    return a;
}

}  // namespace tessel
