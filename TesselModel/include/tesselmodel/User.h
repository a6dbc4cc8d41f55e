#pragma once
// The record of a signed-in user of the web service as the shared state keeps it, in a box.

#include <optional>

#include <fundix/Box.h>
#include <fundix/CaseTexts.h>
#include <fundix/URL.h>

#include "tesselmodel/Account.h"
#include "tesselmodel/Identifier.h"
#include "tesselmodel/Username.h"

namespace tessel {

class _User {
public:
    // The JSON keys, in field order.
    enum class CodingKeys { id, account, sloURL, canCreatePersonalProjects };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::listedTexts("id", "account", "sloURL", "canCreatePersonalProjects");
    }
    const UserId& id() const { return id_; }

    Account account;
    std::optional<fundix::URL> sloURL;
    std::optional<bool> canCreatePersonalProjects;

private:
    // A user record is made by `makeUser`, decoded, or is `Box<_User>::empty()`.
    _User(UserId id, Account account, std::optional<fundix::URL> sloURL, std::optional<bool> canCreatePersonalProjects);
    // The record with the empty id and the empty account, which the box reaches through
    // `fundix::EmptyValueAccess`.
    static _User empty();
    friend struct fundix::EmptyValueAccess;
    UserId id_;

    friend fundix::Box<_User> makeUser(std::optional<UserId>, Account, std::optional<fundix::URL>, std::optional<bool>);
    friend _User decodeJson(const fundix::Decoder&, fundix::Tag<_User>);
};

// A new boxed user record; without an id it takes the account's.
fundix::Box<_User> makeUser(std::optional<UserId> id, Account account, std::optional<fundix::URL> sloURL,
                            std::optional<bool> canCreatePersonalProjects);
// The account's e-mail address as the user's name.
Username username(const fundix::Box<_User>& user);

void encodeJson(fundix::Encoder& e, const _User& user);
_User decodeJson(const fundix::Decoder& d, fundix::Tag<_User>);

}  // namespace tessel
