#pragma once
// Publishers that let observers outside the reducers follow the synchronisation state.

#include <map>
#include <optional>
#include <set>

#include <store/Publisher.h>
#include <store/Store.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Sync/ProjectSyncModel.h"

namespace tesselcore {

// The ids of the projects of the signed-in user (none signed in: the empty set), on subscription and
// whenever the projects or the user change; an equal set is not sent again. Delivered on the thread
// that changed the state, after its write; must not be subscribed from a reducer.
store::AnyPublisher<std::set<tessel::ProjectId>, store::Never> activeUserProjectIds(const store::Store<tessel::TesselState>& store);

using SyncModels = std::map<tessel::ProjectId, ProjectSyncModel>;

// `projectId` once after every delivery of the keys of the project's sync rows (after every write of a
// row or of the row set; once on subscription, also without a model or rows), and once per reported
// change of any of those rows' states. A row that leaves the set sends nothing more. The state
// subscriptions of rows that stay are kept across key deliveries, so a change of the row set costs
// what the changed rows cost, not a new subscription per row. Delivered on the thread that changed
// the state; a value that finds no demand is dropped.
store::AnyPublisher<tessel::ProjectId, store::Never> syncItemsUpdatedPublisher(const store::Store<SyncModels>& models,
                                                                               const tessel::ProjectId& projectId);

}  // namespace tesselcore
