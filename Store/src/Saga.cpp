/*
 * Reports an operation that came back without ever delivering its result.
 */
#include "store/Saga.h"

#include "store/AnyRootStore.h"

namespace store::detail {

void reportUncalledCompletion() { report("Store/Saga", __LINE__, "The operation returned without reporting its result"); }

}  // namespace store::detail
