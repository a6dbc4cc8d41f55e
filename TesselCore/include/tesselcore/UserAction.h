#pragma once
// The action on one user record: replacing its account.

#include <fundix/Box.h>
#include <store/Action.h>
#include <store/MutatingStore.h>
#include <tesselmodel/Account.h>
#include <tesselmodel/User.h>

namespace tesselcore {

struct UserAction {
    struct updateAccount {
        tessel::Account account;
    };
    STORE_ACTION(UserAction, fundix::Box<tessel::_User>, updateAccount);
};

struct UserActionReducer {
    // Replaces exactly the record's account; its id, sign-on URL and permission stay.
    void reduce(const UserAction& action, const store::DispatchingMutatingStore<fundix::Box<tessel::_User>, UserAction>& user) const;
    void operator()(const UserAction& action, const store::DispatchingMutatingStore<fundix::Box<tessel::_User>, UserAction>& user) const {
        reduce(action, user);
    }
};

}  // namespace tesselcore
