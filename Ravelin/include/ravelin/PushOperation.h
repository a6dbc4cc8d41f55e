#pragma once
// Sends refs to a project's remote with one git push, then brings the local references of those
// refs up to date itself under their escaped names: branches as remote-tracking references of the
// repository's first remote, tags as tags. An item without revision deletes its ref on the remote.
//
// While the push runs, an empty lock file stands in the place of each plain remote-tracking reference
// whose name changes under escaping, so that nothing writes it; stale locks of the other names are
// removed. A failed reference update is logged and does not fail the push.

#include <memory>
#include <vector>

#include <fundix/GroupOperation.h>
#include <fundix/Replicatable.h>
#include <tesselmodel/RefName.h>

#include "ravelin/GitNetworkOperation.h"

namespace ravelin {

class PushOperation final : public fundix::GroupVoidOperation, public fundix::Replicatable {
    struct Token {};

public:
    // Unstarted, with its push chain in the group. Lock files are put in place already.
    static std::shared_ptr<PushOperation> make(std::vector<tessel::RemoteRefItem> items,
                                               GitNetworkOperation::Parameters parameters);
    PushOperation(Token, std::vector<tessel::RemoteRefItem> items, GitNetworkOperation::Parameters parameters,
                  fundix::OperationPtr chain);

    // "+" when forced, the revision (nothing for a deletion), ":" and the ref on the remote.
    static std::string refspec(const tessel::RemoteRefItem& item);

    std::shared_ptr<PushOperation> replicate() const { return make(items, parameters); }
    fundix::OperationPtr replicateBase() const override { return replicate(); }

    const std::vector<tessel::RemoteRefItem> items;
    const GitNetworkOperation::Parameters parameters;

private:
    // Creates, moves or deletes the escaped local references of the pushed items.
    void updateLocalReferences() const;
};

}  // namespace ravelin
