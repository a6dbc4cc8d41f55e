#include "tesselcore/Sync/SyncReducer.h"

#include <fundix/Overload.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>

namespace tesselcore {

using namespace tessel;
using store::EffectDispatchMethod;
using store::entryOf;

SyncReducer::Context::Context(TesselState tesselState) : state_(std::make_shared<const TesselState>(std::move(tesselState))) {}

SyncReducer::Context SyncReducer::Context::borrowing(const TesselState& tesselState) {
    return Context(std::shared_ptr<const TesselState>(std::shared_ptr<const TesselState>(), &tesselState));
}

namespace {

using View = SyncReducer::View;

// Makes the project's model when the project has a record and no model yet.
void ensureModel(const ProjectId& id, const View& view, const TesselState& state) {
    bool exists = false;
    view.withValue([&](const SyncModels& models) { exists = models.contains(id); });
    if (exists) return;
    auto project = state.projects.find(id);
    if (project == state.projects.end()) return;
    view.set(std::optional(ProjectSyncModel(_ProjectSyncModel(id, project->second->name))), id);
}

void dispatchProject(const View& view, const EffectDispatchMethod& method, const ProjectId& id, ProjectSyncAction action) {
    view.dispatch(method, SyncAction::projectSyncAction{id, std::move(action)});
}

void teardown(const ProjectId& id, const View& view) {
    dispatchProject(view, EffectDispatchMethod::now(), id, ProjectSyncAction::teardown{});
    auto entry = view[entryOf<SyncModels>(id)];
    auto model = entry.unwrapped();
    if (!model) return;
    bool active = false;
    model->withValue([&](const ProjectSyncModel& m) { active = m->isActive; });
    if (active)
        (*model)[store::boxed(&_ProjectSyncModel::items)].set({});
    else
        view.removeValue(id);
}

void projectAction(const ProjectId& id, const ProjectAction& action, const View& view, const TesselState& state) {
    std::visit(fundix::Overload{
                   [&](const ProjectAction::setName& name) {
                       dispatchProject(view, EffectDispatchMethod::inCurrentScope(), id, ProjectSyncAction::setName{name.name});
                   },
                   [&](const ProjectAction::setActiveBranch& active) {
                       if (!active.branch.id()) return teardown(id, view);
                       ensureModel(id, view, state);
                       dispatchProject(view, EffectDispatchMethod::inCurrentScope(), id, ProjectSyncAction::setup{});
                   },
                   [&](const ProjectAction::addProblem&) { teardown(id, view); },
                   [](const auto&) {},
               },
               action.value);
}

void applySelection(const SyncAction::applySelectionModel& apply, const View& view, const TesselState& state) {
    auto file = state.files.find(apply.id);
    if (file == state.files.end()) return;
    auto branch = state.branches.find(file->second->branchId);
    if (branch == state.branches.end()) return;
    const ProjectId& project = branch->second->projectId();
    bool active = false;
    view.withValue([&](const SyncModels& models) {
        auto it = models.find(project);
        active = it != models.end() && it->second->isActive;
    });
    if (!active) return;
    dispatchProject(view, EffectDispatchMethod::now(), project, ProjectSyncAction::syncItemApplySelectionModel{apply.id, apply.diff, apply.selection});
}

// Back to idle at start-up: rows of vanished documents go, the others lose their progress.
void started(const View& view, const TesselState& state) {
    std::vector<ProjectId> ids;
    view.withValue([&](const SyncModels& models) {
        for (const auto& [id, model] : models) ids.push_back(id);
    });
    if (ids.empty()) return;
    view.modifyValues(ids, [&](const ProjectId&, std::optional<ProjectSyncModel>& entry) {
        if (!entry) return;
        _ProjectSyncModel& model = entry->mutate();
        for (auto it = model.items.cbegin(); it != model.items.cend();) {
            if (!state.files.contains(it->first)) {
                it = model.items.erase(it);
                continue;
            }
            if (it->second->progress) model.items.modifyEntry(it->first, [](std::optional<SyncItem>& row) { row->mutate().progress.reset(); });
            ++it;
        }
        model.isDefaultCommentEditingEnabled = true;
        model.uploadProgress.reset();
        model.isActive = false;
    });
}

}  // namespace

SyncReducer::Reduce SyncReducer::reducer(GetContext getContext) const {
    return [getContext = std::move(getContext)](const SyncAction& action, View view) {
        const Context context = getContext(view);
        const TesselState& state = context.tesselState();
        std::visit(fundix::Overload{
                       [&](const SyncAction::started&) { started(view, state); },
                       [&](const SyncAction::projectSyncAction& p) { ensureModel(p.id, view, state); },
                       [&](const SyncAction::projectAction& p) { projectAction(p.id, p.action, view, state); },
                       [&](const SyncAction::applySelectionModel& a) { applySelection(a, view, state); },
                   },
                   action.value);
    };
}

}  // namespace tesselcore
