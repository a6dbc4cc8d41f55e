#pragma once
// A project's sync rows one at a time, for observers that keep something per row.

#include <functional>
#include <optional>

#include <store/Publisher.h>
#include <store/Store.h>
#include <tesselmodel/Identifier.h>

#include "tesselcore/Sync/SyncPublishers.h"

namespace tesselcore {

// Told of a row whose state the subscription starts following, reports as changed, or stops following
// (a row that went). `current` reads the row's state as the store holds it when it is called (none: the
// row is not there): a change told late, or out of order with another thread's, still reads the latest.
using SyncRowTouched = std::function<void(const tessel::FileId& id, const std::function<std::optional<SyncItemState>()>& current)>;

// `syncItemsUpdatedPublisher`, which also tells `touched` of each row (on the thread that delivers)
// before the project's value that row's change gives, and of every row it follows when subscribed.
store::AnyPublisher<tessel::ProjectId, store::Never> syncItemsUpdatedPublisher(const store::Store<SyncModels>& models,
                                                                               const tessel::ProjectId& projectId, SyncRowTouched touched);

}  // namespace tesselcore
