#pragma once
// Publishers that let observers outside the reducers follow the synchronisation state.

#include <set>

#include <store/Publisher.h>
#include <store/Store.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/TesselState.h>

namespace tesselcore {

// The ids of the projects of the signed-in user (none signed in: the empty set), on subscription and
// whenever the projects or the user change; an equal set is not sent again. Delivered on the thread
// that changed the state, after its write; must not be subscribed from a reducer.
store::AnyPublisher<std::set<tessel::ProjectId>, store::Never> activeUserProjectIds(const store::Store<tessel::TesselState>& store);

}  // namespace tesselcore
