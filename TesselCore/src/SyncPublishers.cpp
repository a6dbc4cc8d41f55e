#include "tesselcore/SyncPublishers.h"

#include <store/AbstractCombineLatest.h>

namespace tesselcore {

using namespace tessel;

store::AnyPublisher<std::set<ProjectId>, store::Never> activeUserProjectIds(const store::Store<TesselState>& state) {
    auto user = state[&TesselState::user];
    return store::combineLatest(state[&TesselState::projects].deepPublisher(), user,
                                [user](const std::map<ProjectId, fundix::Box<_Project>>& projects, const std::optional<UserId>&) {
                                    // The user as the store holds it now, not as the pair carried it: the
                                    // two sides may arrive one write apart.
                                    std::set<ProjectId> ids;
                                    auto current = user.value();
                                    if (!current) return ids;
                                    for (const auto& [id, project] : projects)
                                        if (project->userId() == *current) ids.insert(project->id());
                                    return ids;
                                })
        .removeDuplicates();
}

}  // namespace tesselcore
