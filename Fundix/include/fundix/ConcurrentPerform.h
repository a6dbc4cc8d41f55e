#pragma once
// Many independent steps spread over the shared worker pool, for work that waits on the system more
// than it computes (a look at each of thousands of files): the steps run in chunks on the calling
// thread and on helpers of the pool, and the call returns once every step has run.

#include <cstddef>

#include "fundix/FunctionRef.h"

namespace fundix {

// Runs `step(i)` for every `i` below `count`, in chunks of `chunk` steps, at most `helpers` of them
// on pool threads beside the calling thread. The calling thread takes chunks as well and waits only
// for chunks a helper has started, so a full pool never keeps the call waiting. `step` must not throw.
void concurrentPerform(std::size_t count, std::size_t chunk, std::size_t helpers, FunctionRef<void(std::size_t)> step);

}  // namespace fundix
