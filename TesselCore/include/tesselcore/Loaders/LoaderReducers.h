#pragma once
// The background loaders: each starts one cancellable operation per file through the host's diff
// service, keeps the job in its record's `running` table and reports the outcome as a result action.
// The reducers run under the root store's write lock and never block: the service is asked for the
// operation in a `defaultBackground` effect, and the operation runs on the loader's queue.

#include <functional>
#include <map>
#include <memory>

#include <fundix/Box.h>
#include <fundix/ResultOperationQueue.h>
#include <store/MutatingStore.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Loaders/DiffManager.h"
#include "tesselcore/Loaders/LoaderActions.h"

namespace tesselcore {

using ProjectRecords = std::map<tessel::ProjectId, fundix::Box<tessel::_Project>>;

// Two-way diffs; `background` requests run on `backgroundQueue` with the background priority.
class DiffReducer {
public:
    using View = store::DispatchingMutatingStore<DiffModel, DiffAction>;
    // The project records of the shared state (borrowed in place or owned), asked for `diff` only.
    using GetContext = std::function<std::shared_ptr<const ProjectRecords>(const View&)>;
    using Reduce = std::function<void(const DiffAction&, View)>;

    DiffReducer(DiffManagerPtr diffManager, fundix::OperationQueuePtr queue, fundix::OperationQueuePtr backgroundQueue);
    Reduce get(GetContext getContext) const;

    const DiffManagerPtr diffManager;
    const fundix::OperationQueuePtr queue;
    const fundix::OperationQueuePtr backgroundQueue;
};

// Three-way diffs; `background` requests run on `backgroundQueue` with the background priority.
class ThreeWayDiffReducer {
public:
    using View = store::DispatchingMutatingStore<ThreeWayDiffModel, ThreeWayDiffAction>;
    using GetContext = std::function<std::shared_ptr<const ProjectRecords>(const View&)>;
    using Reduce = std::function<void(const ThreeWayDiffAction&, View)>;

    ThreeWayDiffReducer(DiffManagerPtr diffManager, fundix::OperationQueuePtr userQueue, fundix::OperationQueuePtr backgroundQueue);
    Reduce get(GetContext getContext) const;

    const DiffManagerPtr diffManager;
    const fundix::OperationQueuePtr userQueue;
    const fundix::OperationQueuePtr backgroundQueue;
};

// Whether a revision differs from a repository revision at all.
class FastDiffReducer {
public:
    using View = store::DispatchingMutatingStore<FastDiffModel, FastDiffAction>;
    // The shared state (borrowed in place or owned), asked for `loadDiff` only.
    using GetContext = std::function<std::shared_ptr<const tessel::TesselState>(const View&)>;
    using Reduce = std::function<void(const FastDiffAction&, View)>;

    FastDiffReducer(DiffManagerPtr diffManager, fundix::OperationQueuePtr queue);
    Reduce get(GetContext getContext) const;

    const DiffManagerPtr diffManager;
    const fundix::OperationQueuePtr queue;
};

// The format description of a local document. A newer request for a file cancels the earlier one.
class FileInfoReducer {
public:
    using View = store::DispatchingMutatingStore<FileInfoState, FileInfoAction>;
    using GetContext = std::function<std::shared_ptr<const tessel::TesselState>(const View&)>;
    using Reduce = std::function<void(const FileInfoAction&, View)>;

    FileInfoReducer(DiffManagerPtr diffManager, fundix::OperationQueuePtr queue);
    Reduce get(GetContext getContext) const;

    const DiffManagerPtr diffManager;
    const fundix::OperationQueuePtr queue;
};

// The project record of a file through its branch; none when a record on the way is missing.
std::optional<fundix::Box<tessel::_Project>> projectOfFile(const tessel::TesselState& state, const tessel::FileId& id);

// The context of a record held at a member of a root `TesselState`-holding state `P`: the state in
// place, for the reducer run (a member path keeps it still).
template <class P, class View>
std::shared_ptr<const tessel::TesselState> borrowedTesselState(const View& view, const tessel::TesselState P::*member) {
    std::shared_ptr<const tessel::TesselState> out;
    view.template parent<P>().withValue([&](const P& parent) { out = std::shared_ptr<const tessel::TesselState>(std::shared_ptr<void>(), &(parent.*member)); });
    return out;
}

}  // namespace tesselcore
