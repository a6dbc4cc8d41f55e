#pragma once
// Applies one project action to one project record. It runs on the project's own store; branch and
// file records are reached through the store of the whole state. Purely synchronous: it reads and
// writes the state and dispatches nested project actions in the current scope.
//
// The host builds it once with its services. It keeps them and copies them with itself, but its
// reduction reads none of them: every case works on the state alone.

#include <memory>

#include <fundix/ResultOperationQueue.h>
#include <store/MutatingStore.h>
#include <tesselmodel/FilePathFilter.h>

#include "tesselcore/Folders/FileManagerService.h"
#include "tesselcore/ProjectAction.h"

namespace ravelin {
class Ravelin;
}
namespace tesselapi {
class API;
}

namespace tesselcore {

class TC_ServerProtocol;

struct ProjectActionReducer {
    ProjectActionReducer(tessel::FilePathFilter filter, std::shared_ptr<ravelin::Ravelin> ravelin, FileManagerServicePtr fileManager,
                         std::shared_ptr<tesselapi::API> api, std::shared_ptr<TC_ServerProtocol> server, fundix::OperationQueuePtr queue);

    std::shared_ptr<ravelin::Ravelin> ravelin;       // the repository manager
    FileManagerServicePtr fileManager;               // the host's file service
    fundix::OperationQueuePtr queue;                 // a queue for result operations
    std::shared_ptr<tesselapi::API> api;             // the web-service client
    std::shared_ptr<TC_ServerProtocol> server;       // the host's server of open documents
    tessel::FilePathFilter filter;                   // the project file filter

    void reduce(const ProjectAction& action, const store::DispatchingMutatingStore<fundix::Box<tessel::_Project>, ProjectAction>& project) const;
    void operator()(const ProjectAction& action,
                    const store::DispatchingMutatingStore<fundix::Box<tessel::_Project>, ProjectAction>& project) const {
        reduce(action, project);
    }
};

}  // namespace tesselcore
