#pragma once
// Signing in and out of the shared state: the actions, what the reducer reports back to the host, and
// the reducer itself. Signing out may delete the signed-out user's projects, branches, files and
// record; other users' records and the per-file state caches are never touched.

#include <optional>

#include <fundix/URL.h>
#include <store/Action.h>
#include <store/MutatingStore.h>
#include <tesselmodel/Account.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/TesselState.h>

namespace tesselcore {

struct LogInAction {
    // An account signed in; the sign-on URL and the permission come when the sign-in path knows them.
    struct logIn {
        tessel::Account account;
        std::optional<fundix::URL> sloURL;
        std::optional<bool> canCreatePersonalProjects;
    };
    struct loggedIn {
        tessel::UserId id;
    };
    struct logOut {
        bool deleteData = false;
    };
    STORE_ACTION(LogInAction, tessel::TesselState, logIn, loggedIn, logOut);
};

struct LogInEffect {
    struct loggedIn {
        tessel::UserId id;
    };
    struct updateAccount {
        tessel::Account account;
    };
    struct loggedOut {};
    STORE_ACTION(LogInEffect, tessel::TesselState, loggedIn, updateAccount, loggedOut);
};

struct LogInActionReducer {
    void reduce(const LogInAction& action, const store::DispatchingMutatingStore<tessel::TesselState, LogInEffect>& state) const;
    void operator()(const LogInAction& action, const store::DispatchingMutatingStore<tessel::TesselState, LogInEffect>& state) const {
        reduce(action, state);
    }
};

}  // namespace tesselcore
