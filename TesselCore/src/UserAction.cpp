#include "tesselcore/UserAction.h"

#include <store/ActionCoding.h>
#include <store/Boxed.h>

namespace tesselcore {

STORE_ACTION_DEFINE(UserAction)

void UserActionReducer::reduce(const UserAction& action,
                               const store::DispatchingMutatingStore<fundix::Box<tessel::_User>, UserAction>& user) const {
    if (auto* update = action.as<UserAction::updateAccount>()) user[store::boxed(&tessel::_User::account)].set(update->account);
}

}  // namespace tesselcore
