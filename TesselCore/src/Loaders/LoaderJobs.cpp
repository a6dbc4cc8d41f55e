#include "tesselcore/Loaders/LoaderJobs.h"

#include <vector>

namespace tesselcore {

LoaderJob LoaderJob::make() { return LoaderJob(std::make_shared<fundix::DelayedCancellation>()); }

void LoaderJob::operator()() const { token_->cancel(); }

bool LoaderJob::isCancelled() const { return token_->isCancelled(); }

void detail::encodeRunningJobs(fundix::Encoder& e, std::string_view key, const LoaderJobTable& running) {
    // The container is opened first, so a record with nothing written is still an object.
    e.makeObject();
    if (!fundix::encodingFullState()) return;
    std::vector<tessel::FileId> ids;
    ids.reserve(running.size());
    for (const auto& entry : running) ids.push_back(entry.first);
    e.encode(key, ids);
}

}  // namespace tesselcore
