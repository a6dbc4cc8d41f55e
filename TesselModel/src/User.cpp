#include "tesselmodel/User.h"

#include "CodingSupport.h"

namespace tessel {

_User::_User(UserId id, Account account, std::optional<fundix::URL> sloURL, std::optional<bool> canCreatePersonalProjects)
    : account(std::move(account)),
      sloURL(std::move(sloURL)),
      canCreatePersonalProjects(canCreatePersonalProjects),
      id_(std::move(id)) {}

_User _User::empty() { return _User(UserId::empty(), Account::empty(), std::nullopt, std::nullopt); }

fundix::Box<_User> makeUser(std::optional<UserId> id, Account account, std::optional<fundix::URL> sloURL,
                            std::optional<bool> canCreatePersonalProjects) {
    UserId userId = id ? std::move(*id) : account.id;
    return fundix::Box<_User>(_User(std::move(userId), std::move(account), std::move(sloURL), canCreatePersonalProjects));
}

Username username(const fundix::Box<_User>& user) { return Username(user->account.email); }

void encodeJson(fundix::Encoder& e, const _User& user) {
    detail::beginObject(e, 4);
    e.encode("id", user.id());
    e.encode("account", user.account);
    e.encodeIfPresent("sloURL", user.sloURL);
    e.encodeIfPresent("canCreatePersonalProjects", user.canCreatePersonalProjects);
}

_User decodeJson(const fundix::Decoder& d, fundix::Tag<_User>) {
    auto id = d.decode<UserId>("id");
    auto account = d.decode<Account>("account");
    auto slo = d.decodeIfPresent<fundix::URL>("sloURL");
    auto can = d.decodeIfPresent<bool>("canCreatePersonalProjects");
    return _User(std::move(id), std::move(account), std::move(slo), can);
}

}  // namespace tessel
