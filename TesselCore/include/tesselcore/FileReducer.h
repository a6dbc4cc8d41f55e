#pragma once
// Applies a file action to its file record in the shared state: the local reference, the repository
// pointers, the remote-modification and automatic-download flags, and the removal of a record whose
// document left the disk before it ever reached the repository. It reads the rest of the state only
// to find the record's branch, and dispatches nothing.
//
// The projects reducer does nothing with `ProjectsAction::fileAction`; the host composes this reducer
// beside it through `FileReducerActionLifter`:
//
//     auto reducer = Reducer<ProjectsAction>(projectsReducer)
//                  | Reducer<FileReducerAction, ProjectsAction>(FileReducer::reducer()) ^ FileReducerActionLifter();

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <store/Lifter.h>
#include <store/MutatingStore.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/FileActions/FileAction.h"
#include "tesselcore/ProjectsAction.h"

namespace tesselcore {

// A file action beside the id of the file it concerns, on the whole state. Made only by the lifter
// from `ProjectsAction::fileAction`; never dispatched by itself.
struct FileReducerAction {
    tessel::FileId fileId;
    FileAction action;
    STORE_STRUCT_ACTION(FileReducerAction, tessel::TesselState, fileId, action);

    // The name a decoding by name would take: any text makes one, none is refused. Nothing reads
    // this action by name, so nothing else uses it.
    struct Name {
        std::string rawValue;
    };
};

// A single string.
FileReducerAction::Name decodeJson(const fundix::Decoder& d, fundix::Tag<FileReducerAction::Name>);

class FileReducer {
public:
    using View = store::DispatchingMutatingStore<tessel::TesselState, ProjectsAction>;

    void reduce(const FileReducerAction& action, const View& state) const;

    // The reduce function of one shared reducer, for composition.
    static std::function<void(const FileReducerAction&, View)> reducer(std::shared_ptr<const FileReducer> reducer = std::make_shared<FileReducer>());
};

class FileReducerActionLifter final : public store::Lifter<ProjectsAction, FileReducerAction, ProjectsAction, ProjectsAction> {
public:
    using State = tessel::TesselState;

    // `fileAction(id, a)` becomes `{id, a}` on the very view it came with; nothing for the other cases.
    std::optional<std::pair<FileReducerAction, store::DispatchingMutatingStore<State, ProjectsAction>>> preview(
        const ProjectsAction& action, const store::DispatchingMutatingStore<State, ProjectsAction>& store) const override;
    // Nothing goes up: the action exists only on the way down.
    std::optional<std::pair<ProjectsAction, store::Store<State>>> review(const FileReducerAction&, const store::Store<State>&) const override {
        return std::nullopt;
    }
};

}  // namespace tesselcore
