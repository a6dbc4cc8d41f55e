#pragma once
// The folder-event reducer keeps the records of the project folders in step with the disk. It keeps
// at most one running scan per branch: a request that arrives while a scan of the branch runs cancels
// it and folds both into one new scan, so a burst of folder events never queues scans. It hands the
// result of the current scan to the branch's record, less what a writer (a download) changed since
// the scan's copy of the records, and then scans again. A new head of the branch stops its running
// scan (the scan works from records the head changes) and asks for another, so what that scan was to
// look at is still seen. And it turns what the directory observer reports about a project folder
// into a project problem or a new folder URL.
//
// It changes nothing but its own scan table and touches no file: everything else leaves it as an
// effect. The host routes `rescan` and `localFilesUpdated` back to it (`FSEventEffect::asAction`,
// keeping the scan tag), `projectAction` to the project and `fileAction` to the file record.

#include <functional>
#include <memory>
#include <map>
#include <vector>

#include <fundix/ResultOperationQueue.h>
#include <fundix/URL.h>
#include <store/Effect.h>
#include <store/MutatingStore.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Folders/FSEventAction.h"
#include "tesselcore/Folders/FileManagerService.h"
#include "tesselcore/Folders/UpdateLocalFilesOperation.h"

namespace tesselcore {

class FSEventReducer {
public:
    using View = store::DispatchingMutatingStore<FSEventState, FSEventEffect>;
    // The shared state, read once per action before the action is looked at. Shared, not copied: a
    // state of thousands of records is not copied for every folder event.
    using GetContext = std::function<std::shared_ptr<const tessel::TesselState>(const View& view)>;
    using Reduce = std::function<void(const FSEventAction& action, View view)>;
    using ScanEffect = store::Effect<FSEventEffect>;

    // `projectsDir` is taken by its real path when it exists: the folder watches report real paths.
    // `ownFolders`, the program's own (taken the same way), are never a project's folder, nor inside
    // one, nor around one.
    FSEventReducer(fundix::URL projectsDir, FileManagerServicePtr fileManager, fundix::OperationQueuePtr queue,
                   std::vector<fundix::URL> ownFolders = {});

    Reduce reducer(GetContext getContext) const;

    // Prepares the scan of a branch folder from the branch's records and records it as the branch's
    // running scan (merged with the one it replaces); the returned effect starts it. Without a
    // project folder the effect does nothing.
    ScanEffect scheduleScan(const View& store, const tessel::_Project& project, const tessel::_Branch& branch,
                            const std::map<tessel::FileId, fundix::Box<tessel::_File>>& files,
                            const std::vector<fundix::URL>& urls) const;

    const fundix::URL projectsDir;
    const FileManagerServicePtr fileManager;
    const fundix::OperationQueuePtr queue;
    const std::vector<fundix::URL> ownFolders;

private:
    void reduce(const FSEventAction& action, const View& view, const tessel::TesselState& context) const;
    void dirAction(const DirObservingAction& action, const View& view, const tessel::TesselState& context) const;
    void projectAction(const tessel::ProjectId& id, const ProjectAction& action, const View& view,
                       const tessel::TesselState& context) const;
    void localFilesUpdated(const FSEventAction& action, const View& view, const tessel::TesselState& context) const;
    void scan(const View& view, const tessel::_Project& project, const tessel::_Branch& branch, const tessel::TesselState& context,
              const std::vector<fundix::URL>& urls) const;
    void rescanAll(const tessel::UserId& user, const View& view, const tessel::TesselState& context) const;
    std::optional<tessel::ProjectProblem> locationProblem(const tessel::ProjectId& id, const std::optional<fundix::URL>& url,
                                                          const tessel::TesselState& context) const;
};

}  // namespace tesselcore
