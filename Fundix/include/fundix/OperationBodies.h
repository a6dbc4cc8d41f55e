#pragma once
// The end of a program and the operations still running in it.
#include "fundix/DispatchQueue.h"

namespace fundix {

// A cancelled operation finishes at once and its body returns later, on its own thread. Waits until
// no body runs on another thread than the caller's, at most `timeout`; true when none runs. For the
// end of a program: its working folders and libraries outlast the last write into them.
bool waitUntilOperationBodiesReturned(Duration timeout);

}  // namespace fundix
