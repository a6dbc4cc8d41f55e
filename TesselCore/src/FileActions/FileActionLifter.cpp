/*
 * Connects the reducer of a single file to the actions and state of all projects. `preview`
 * narrows a project action and its store to one file, `review` widens a file action and store back
 * again, and `flatMap` wraps the actions of a file effect with the file's id.
 */
#include "tesselcore/FileActions/FileActionLifter.h"

namespace tesselcore {

using Files = std::map<tessel::FileId, FileActionLifter::File>;

std::optional<std::pair<FileAction, store::DispatchingMutatingStore<FileActionLifter::File, FileAction>>> FileActionLifter::preview(
    const ProjectsAction& action, const store::DispatchingMutatingStore<State, ProjectsAction>& store) const {
    auto* lifted = action.as<ProjectsAction::fileAction>();
    if (!lifted) return std::nullopt;
    auto record = store[&State::files][store::entryOf<Files>(lifted->id)].unwrapped();
    if (!record) return std::nullopt;  // no such file: its actions are not reduced
    return std::pair{lifted->action, record->dispatching<FileAction>()};
}

std::optional<std::pair<ProjectsAction, store::Store<FileActionLifter::State>>> FileActionLifter::review(
    const FileAction& action, const store::Store<File>& store) const {
    // The same root and path are viewed as an optional, so a record that has gone reads as empty
    // instead of being assumed present.
    store::Store<std::optional<File>> entry(store.rootStore(), store.path());
    auto file = entry.value();
    if (!file) return std::nullopt;  // the record was removed meanwhile
    return std::pair{ProjectsAction(ProjectsAction::fileAction{(*file)->id(), action}), entry.unwrapped().parent<State>()};
}

std::optional<store::Effect<ProjectsAction>> FileActionLifter::flatMap(store::Effect<FileAction> effect, const File& file) const {
    // The id is copied into the effect, which may run after the `file` reference has ended.
    return store::Effect<ProjectsAction>([effect = std::move(effect), id = file->id()](const store::Dispatcher<ProjectsAction>& dispatch) {
        effect([dispatch, id](FileAction a) { dispatch(ProjectsAction(ProjectsAction::fileAction{id, std::move(a)})); });
    });
}

}  // namespace tesselcore
