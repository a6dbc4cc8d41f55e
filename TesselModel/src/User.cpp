/*
 * Builds users around an account and converts them to and from JSON, where id and account are
 * required and the other two fields are optional.
 */
#include "tesselmodel/User.h"

#include "CodingSupport.h"

namespace tessel {
namespace {
using UserKey = _User::CodingKeys;
using fundix::stringValue;
}  // namespace

_User::_User(UserId id, Account account, std::optional<fundix::URL> sloURL, std::optional<bool> canCreatePersonalProjects)
    : account(std::move(account)),
      sloURL(std::move(sloURL)),
      canCreatePersonalProjects(canCreatePersonalProjects),
      id_(std::move(id)) {}

_User _User::empty() { return _User(UserId::empty(), Account::empty(), std::nullopt, std::nullopt); }

fundix::Box<_User> makeUser(std::optional<UserId> id, Account account, std::optional<fundix::URL> sloURL,
                            std::optional<bool> canCreatePersonalProjects) {
    // Falls back to the account's id when none is given. The id has to be copied in a statement of
    // its own, before the next one moves the account away.
    UserId userId = id ? std::move(*id) : account.id;
    return fundix::Box<_User>(_User(std::move(userId), std::move(account), std::move(sloURL), canCreatePersonalProjects));
}

Username username(const fundix::Box<_User>& user) { return Username(user->account.email); }

void encodeJson(fundix::Encoder& e, const _User& user) {
    detail::beginObject(e, 4);
    e.encode(stringValue(UserKey::id), user.id());
    e.encode(stringValue(UserKey::account), user.account);
    e.encodeIfPresent(stringValue(UserKey::sloURL), user.sloURL);
    e.encodeIfPresent(stringValue(UserKey::canCreatePersonalProjects), user.canCreatePersonalProjects);
}

_User decodeJson(const fundix::Decoder& d, fundix::Tag<_User>) {
    // The id must be present here; the fallback to the account's id applies only in makeUser.
    auto id = d.decode<UserId>(stringValue(UserKey::id));
    auto account = d.decode<Account>(stringValue(UserKey::account));
    auto slo = d.decodeIfPresent<fundix::URL>(stringValue(UserKey::sloURL));
    auto can = d.decodeIfPresent<bool>(stringValue(UserKey::canCreatePersonalProjects));
    return _User(std::move(id), std::move(account), std::move(slo), can);
}

}  // namespace tessel
