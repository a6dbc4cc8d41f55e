#pragma once
// An application state with a signed-in user, two projects with their branches and files (local
// copies by path), file state caches and ghost files, and with every field of the current run set
// away from its initial value.

#include <fundix/Box.h>
#include <fundix/Coding.h>
#include <marbrel/AppState.h>

#include "../TesselCore/ProjectFixtures.h"

namespace app_fixtures {

inline tessel::FileStateModel storedFileStates() {
    return fundix::fromJson<tessel::FileStateModel>(fundix::parseJson(R"({
      "diffStateCache":{"limit":40,"interval":3600.0,"entries":[{"key":{"rawValue":"AAAAAAAAAAFhYg=="},"value":true,"time":10.5}]},
      "conflictStateCache":{"limit":40,"interval":3600.0,"entries":[]},
      "fileInfoCache":{"limit":40,"interval":3600.0,"entries":[
        {"key":"7:10:100","value":{"app":"com.bohemiancoding.sketch3","version":130,"compatibilityVersion":99,"appVersion":"99.1","build":170},"time":9.25}]}})"));
}

// The persisted part of the state.
inline marbrel::AppState persistedState() {
    using namespace project_fixtures;
    marbrel::AppState s;
    s.tesselState.user = UserId("U");
    s.tesselState.users.emplace(UserId("U"), userRecord("U"));
    for (const char* id : {"P1", "P2"}) {
        auto records = projectRecords(id);
        for (auto& f : records.files)
            f.mutate().setLocal(fundix::LocalFileRef::pathOnly(fundix::FilePath(f->id().rawValue + ".sketch")));
        insert(s.tesselState, records);
    }
    s.tesselState.fileStates = storedFileStates();
    s.uploadsDiffsWithCommit = true;
    tessel::ProviderConfig providers;
    s.providers = providers;
    // The ghost's bookmark is left out: the ghost model reads back its ids and paths only.
    s.ghosts.ghostFiles.emplace(tessel::FileId("G1"), tesselcore::GhostFileModel::GhostState{});
    s.ghosts.ghostPaths.emplace(fundix::FilePath("gone.sketch"), tessel::FileId("G1"));
    return s;
}

// The same with the fields of the current run away from their initial values.
inline marbrel::AppState stateOfARun() {
    auto s = persistedState();
    s.started = true;
    s.isOnline = false;
    s.route.main.stack.push_back(marbrel::Screen::projects{});
    s.route.main.isShown = true;
    s.route.main.currentProject = tessel::RemoteProjectId("RP1");
    s.route.alerting.insert(marbrel::Alert("T", "M", nullptr, {}));
    s.syncModel.emplace(tessel::ProjectId("P1"), fundix::Box<tesselcore::_ProjectSyncModel>::empty());
    s.mergeModel = fundix::Box<tesselcore::_MergeBranchModel>::empty();
    s.previewState.running.emplace(tessel::FileId("P1-m1"), tesselcore::LoaderJob::make());
    s.checkmarksState.running.emplace(tessel::FileId("P1-m2"), tesselcore::LoaderJob::make());
    s.fileInfoState.running.emplace(tessel::FileId("P1-m3"), tesselcore::LoaderJob::make());
    s.ghosts.ghostFiles.at(tessel::FileId("G1")).cancel = [] {};
    return s;
}

}  // namespace app_fixtures
