#pragma once
// The lifter between the projects actions on the shared state and the actions of one file record:
// `ProjectsAction::fileAction(id, a)` becomes `a` on the record's own store, and a file action sent
// from a record's store goes back up under the record's own id.

#include <map>
#include <optional>
#include <utility>

#include <fundix/Box.h>
#include <store/Lifter.h>
#include <tesselmodel/File.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/FileActions/FileAction.h"
#include "tesselcore/ProjectsAction.h"

namespace tesselcore {

class FileActionLifter final : public store::Lifter<ProjectsAction, FileAction, ProjectsAction, FileAction> {
public:
    using State = tessel::TesselState;
    using File = fundix::Box<tessel::_File>;

    std::optional<std::pair<FileAction, store::DispatchingMutatingStore<File, FileAction>>> preview(
        const ProjectsAction& action, const store::DispatchingMutatingStore<State, ProjectsAction>& store) const override;
    std::optional<std::pair<ProjectsAction, store::Store<State>>> review(const FileAction& action,
                                                                        const store::Store<File>& store) const override;
    // The id is read now: the effect sends its actions for this file even after the record is gone.
    std::optional<store::Effect<ProjectsAction>> flatMap(store::Effect<FileAction> effect, const File& file) const override;
};

}  // namespace tesselcore
