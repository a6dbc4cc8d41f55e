#pragma once
// What the folder-event reducer's scripts and its host on real folders share: the names they use
// and the reducer of one projects folder over the shared state the test holds.

#include <functional>
#include <memory>

#include <fundix/ResultOperationQueue.h>
#include <fundix/URL.h>
#include <tesselcore/Folders/DirObservingAction.h>
#include <tesselcore/Folders/FSEventReducer.h>

#include "../ProjectFixtures.h"

namespace folder_event_fixtures {

using namespace project_fixtures;
using fundix::URL;
using tessel::TesselState;
using tesselcore::DirObservingAction;
using tesselcore::FileAction;
using tesselcore::FSEventAction;
using tesselcore::FSEventEffect;
using tesselcore::FSEventReducer;
using tesselcore::FSEventState;
using tesselcore::LogInAction;
using tesselcore::ProjectAction;

// The reducer of the projects folder at `projectsDir`, scanning through `service` (none in scripts,
// which never run a scan) on `queue`, reading the shared state from `context` at every action.
inline FSEventReducer::Reduce folderEventReducer(const std::string& projectsDir, tesselcore::FileManagerServicePtr service,
                                                 fundix::OperationQueuePtr queue,
                                                 std::function<std::shared_ptr<const TesselState>()> context) {
    return FSEventReducer(URL::fileURL(projectsDir, true), std::move(service), std::move(queue))
        .reducer([context = std::move(context)](const FSEventReducer::View&) { return context(); });
}

}  // namespace folder_event_fixtures
