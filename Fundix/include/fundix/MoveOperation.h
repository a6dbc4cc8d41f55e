#pragma once
// Moving a file or folder to a destination under a replacement policy. Nothing is ever replaced
// unless the policy allows it, and an item that changed between the policy's look and the
// replacement is not replaced either. Across devices the item is copied next to the destination
// first and renamed into place, so the destination never holds half an item; a source that cannot be
// removed there makes the move fail with the copy removed, so a move never leaves two items.

#include <functional>
#include <memory>

#include "fundix/DirectoryContext.h"
#include "fundix/Replicatable.h"
#include "fundix/ReplacementPolicy.h"
#include "fundix/ReplicatingOperation.h"
#include "fundix/URL.h"

namespace fundix {

// Moves `src` to `dest` (making the destination's folder when missing) and gives `dest`. Throws
// `FileError::fileNotFound` for a missing source, `FileError::fileExists` when an item at `dest` may
// not be replaced, and POSIX `PlatformError`s. `stagingFolder`, when given, is asked for a folder
// where a copy across devices is prepared; it is used only when it lies on the destination's device.
URL moveItem(const URL& src, const URL& dest, const ReplacementPolicy& policy,
             const std::function<URL()>& stagingFolder = {});

class MoveOperation final : public ReplicatableOperation<MoveOperation, URL> {
public:
    // The context, when given, supplies the staging folder of moves across devices.
    MoveOperation(URL src, URL dest, ReplacementPolicy replacementPolicy,
                  std::shared_ptr<DirectoryContext> context = nullptr);

    URL src;
    URL dest;
    ReplacementPolicy replacementPolicy;
    std::shared_ptr<DirectoryContext> context;

protected:
    URL executeSync() override;
};

}  // namespace fundix
