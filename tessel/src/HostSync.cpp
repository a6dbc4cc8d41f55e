// The work of the sync and merge screens without a window: the same actions a user's clicks send,
// dispatched in order, with a wait for each outcome.
#include "HostImpl.h"

#include <fundix/Text.h>
#include <tesselcore/Folders/FSEventAction.h>
#include <tesselcore/Merge/MergeBranchAction.h>

namespace tesselhost {

namespace fs = std::filesystem;
using namespace tesselcore;
using marbrel::AppAction;
using marbrel::AppState;
using tessel::FileId;
using tessel::ProjectId;
using T = TesselAction;
using P = ProjectSyncAction;
using S = SyncItemState;
using Sec = SyncItemSection;

namespace {

const ProjectSyncModel* modelOf(const AppState& state, const ProjectId& project) {
    auto model = state.syncModel.find(project);
    return model == state.syncModel.end() ? nullptr : &model->second;
}

std::optional<std::string> pathOf(const AppState& state, const FileId& id) {
    auto file = state.tesselState.files.find(id);
    if (file == state.tesselState.files.end()) return std::nullopt;
    if (auto local = file->second->local().path()) return local->text();
    if (auto path = file->second->path()) return path->text();
    return std::nullopt;
}

std::string describeRow(const AppState& state, const FileId& id) { return pathOf(state, id).value_or(id.rawValue); }

// The first failure the screen shows for the rows: the screen's own error, a row's error, or a
// dialog still waiting for an answer.
std::optional<std::string> failureOf(const AppState& state, const ProjectId& project, const std::vector<FileId>& rows) {
    const auto* model = modelOf(state, project);
    if (!model) return "The sync screen of the project is closed";
    if ((*model)->error) return (*model)->error->description();
    for (const auto& id : rows) {
        auto row = (*model)->items.find(id);
        // Previews that could not be made leave the work itself done.
        if (row != (*model)->items.end() && row->second->error && row->second->error->name() != SyncError::Name::previewError)
            return describeRow(state, id) + ": " + row->second->error->description();
    }
    return std::nullopt;
}

}  // namespace

std::vector<SyncRow> Host::syncRows(const ProjectId& project) const {
    const auto current = state();
    std::vector<SyncRow> out;
    const auto* model = modelOf(current, project);
    if (!model) return out;
    for (const auto& [id, item] : (*model)->items) {
        SyncRow row;
        row.id = id;
        row.path = describeRow(current, id);
        row.state = item->state;
        row.section = item->section;
        if (item->error) row.error = item->error->description();
        out.push_back(std::move(row));
    }
    std::sort(out.begin(), out.end(), [](const SyncRow& a, const SyncRow& b) { return a.path < b.path; });
    return out;
}

std::vector<SyncRow> Host::openSync(const ProjectId& project, bool shown) {
    if (!state().tesselState.projects.contains(project)) throw HostError("There is no project " + project.rawValue);
    if (shown) impl_->syncViewers->show(project);
    send(T::syncAction{SyncAction::projectSyncAction{project, P::setup{}}});
    send(T::syncAction{SyncAction::projectSyncAction{project, P::syncViewAction{SyncViewAction::syncStarted{}}}});
    send(T::fsEventAction{FSEventAction::rescan{project}});
    if (!settle()) {
        if (shown) impl_->syncViewers->hide(project);
        throw HostError("The sync screen did not settle in time");
    }
    return syncRows(project);
}

void Host::closeSync(const ProjectId& project) {
    impl_->syncViewers->hide(project);
    if (!modelOf(state(), project)) return;
    send(T::syncAction{SyncAction::projectSyncAction{project, P::syncViewAction{SyncViewAction::syncClosed{}}}});
    settle();
}

std::string Host::documentPath(const ProjectId& project, const std::string& given) const {
    const auto current = state();
    auto record = current.tesselState.projects.find(project);
    if (record == current.tesselState.projects.end()) throw HostError("There is no project " + project.rawValue);
    if (!record->second->url) throw HostError("The project " + record->second->name + " has no folder here");
    if (given.empty()) throw HostError("An empty path names no document");
    const fs::path folder = record->second->url->path();
    std::error_code ec;
    // Compared where they really are: a link on the way counts as the place it leads to.
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) throw HostError("The folder of " + record->second->name + " (" + folder.string() + ") cannot be read: " + ec.message());
    auto inside = [&](const fs::path& real) -> std::optional<fs::path> {
        auto relative = real.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..") return std::nullopt;
        return relative;
    };
    auto real = [&](const fs::path& path) {
        std::error_code failed;
        auto resolved = fs::weakly_canonical(path, failed);
        if (failed) throw HostError(""" + given + "" cannot be followed: " + failed.message());
        return resolved;
    };
    const fs::path path(given);
    std::error_code noFolder;
    const fs::path here = fs::current_path(noFolder);
    fs::path candidate;
    if (path.is_absolute()) {
        candidate = path;
    } else if (!noFolder && inside(real(here))) {
        candidate = here / path;
    } else {
        // From outside the project, a path that names something here means that, never the
        // project's document of the same name.
        std::error_code missing;
        const bool present = !noFolder && fs::symlink_status(here / path, missing).type() != fs::file_type::not_found && !missing;
        candidate = present ? here / path : folder / path;
    }
    const auto resolved = real(candidate);
    const auto relative = inside(resolved);
    if (!relative)
        throw HostError(""" + given + "" is " + resolved.string() + ", outside the project " + record->second->name + " (" +
                        folder.string() + "); name a document inside the project's folder");
    return relative->generic_string();
}

FileId Host::rowAt(const ProjectId& project, const std::string& path) const {
    const auto relative = documentPath(project, path);
    const auto current = state();
    const auto* model = modelOf(current, project);
    for (const auto& [id, file] : current.tesselState.files) {
        if (model && !(*model)->items.contains(id)) continue;
        for (const auto& candidate : {file->local().path(), file->path()})
            if (candidate && fundix::textEquals(candidate->text(), relative)) return id;
    }
    throw HostError("The sync screen lists no document \"" + path + "\"");
}

std::string Host::upload(const ProjectId& project, const std::string& comment, std::vector<FileId> rows) {
    if (comment.empty()) throw HostError("An upload needs a comment");
    if (!modelOf(state(), project)) openSync(project);
    const auto current = state();
    const auto& items = (*modelOf(current, project))->items;
    if (rows.empty()) {
        for (const auto& [id, item] : items)
            if (item->section == Sec::toUpload) rows.push_back(id);
        if (rows.empty()) throw HostError("There is nothing to upload");
    }
    for (const auto& id : rows) {
        auto row = items.find(id);
        if (row == items.end() || row->second->section != Sec::toUpload)
            throw HostError(describeRow(current, id) + " is not ready to upload" +
                            (row == items.end() ? std::string() : std::string(" (") + std::string(rawValue(row->second->state)) + ")"));
    }
    const auto before = commits().size();
    const auto dialogsBefore = dialogs().size();
    send(T::syncAction{SyncAction::projectSyncAction{project, P::syncViewAction{SyncViewAction::commentUpdated{comment}}}});
    send(T::syncAction{SyncAction::projectSyncAction{project, P::upload{rows, comment}}});
    waitUntil([&](const AppState& s) {
        return commits().size() > before || failureOf(s, project, rows) || unansweredDialogs().size() > 0 || dialogs().size() > dialogsBefore;
    });
    settle();
    if (commits().size() > before) return commits().back();
    if (auto failure = failureOf(state(), project, rows)) throw HostError("The upload failed: " + *failure);
    throw HostError("The upload did not happen");
}

void Host::download(const ProjectId& project, std::vector<FileId> rows) {
    if (!modelOf(state(), project)) openSync(project);
    const auto current = state();
    const auto& items = (*modelOf(current, project))->items;
    if (rows.empty()) {
        for (const auto& [id, item] : items)
            if (item->section == Sec::toDownload) rows.push_back(id);
        if (rows.empty()) return;
    }
    for (const auto& id : rows) {
        auto row = items.find(id);
        if (row == items.end() || row->second->section != Sec::toDownload)
            throw HostError(describeRow(current, id) + " has nothing to download");
    }
    const auto dialogsBefore = dialogs().size();
    send(T::syncAction{SyncAction::projectSyncAction{project, P::download{rows, true}}});
    auto pending = [&](const AppState& s) {
        const auto* model = modelOf(s, project);
        if (!model) return false;
        for (const auto& id : rows) {
            auto row = (*model)->items.find(id);
            if (row != (*model)->items.end() && (row->second->section == Sec::toDownload || row->second->section == Sec::downloading) &&
                !row->second->error)
                return true;
        }
        return false;
    };
    // A check that stops the download says why in a dialog; "Files modified" has no button to wait for.
    auto notice = [&]() -> std::optional<Dialog> {
        const auto shown = dialogs();
        for (auto it = shown.begin() + static_cast<std::ptrdiff_t>(std::min(dialogsBefore, shown.size())); it != shown.end(); ++it)
            if (it->buttons.empty()) return *it;
        return std::nullopt;
    };
    waitUntil([&](const AppState& s) { return !pending(s) || !unansweredDialogs().empty() || notice(); });
    settle();
    if (auto failure = failureOf(state(), project, rows)) throw HostError("The download failed: " + *failure);
    if (auto stopped = notice(); stopped && pending(state()))
        throw HostError("The download did not happen: " + stopped->title + ": " + stopped->message);
}

void Host::resolve(const ProjectId& project, const FileId& id, const Resolution& resolution) {
    if (!modelOf(state(), project)) openSync(project);
    auto rowState = [&](const AppState& s) -> std::optional<S> {
        const auto* model = modelOf(s, project);
        if (!model) return std::nullopt;
        auto row = (*model)->items.find(id);
        if (row == (*model)->items.end()) return std::nullopt;
        return row->second->state;
    };
    const auto current = state();
    const auto at = rowState(current);
    if (at != S::conflict && at != S::conflictResolved)
        throw HostError(describeRow(current, id) + " is not changed on both sides" + (at ? std::string(" (") + std::string(rawValue(*at)) + ")" : ""));
    auto view = [&](SyncViewAction action) { send(T::syncAction{SyncAction::projectSyncAction{project, P::syncViewAction{std::move(action)}}}); };
    switch (resolution.kind) {
        case Resolution::Kind::mine: view(SyncViewAction::itemAction{id, SyncItemAction::resolveMine, std::nullopt}); break;
        case Resolution::Kind::theirs: view(SyncViewAction::itemAction{id, SyncItemAction::resolveTheirs, std::nullopt}); break;
        case Resolution::Kind::decisions: {
            const auto& row = (*modelOf(current, project))->items.at(id);
            if (!row->diff || !row->selection) throw HostError(describeRow(current, id) + " has no comparison to decide on yet");
            auto selection = *row->selection;
            auto& decided = selection.mutate();
            for (const auto& [change, decision] : resolution.decisions) {
                if (std::find(decided.changes.begin(), decided.changes.end(), change) == decided.changes.end())
                    throw HostError("The document has no change \"" + change + "\"");
                decided.state[change] = decision;
            }
            // As the change inspector answers once the user has decided layer by layer.
            dispatch(AppAction(AppAction::inspectComplete{id, *row->diff, selection}));
            break;
        }
    }
    waitUntil([&](const AppState& s) {
        auto state = rowState(s);
        return state == S::conflictResolved || state == S::resolvingFailed || !state || failureOf(s, project, {id});
    });
    settle();
    if (rowState(state()) != S::conflictResolved) {
        auto failure = failureOf(state(), project, {id});
        throw HostError("The conflict of " + describeRow(state(), id) + " is not resolved" + (failure ? ": " + *failure : std::string()));
    }
    view(SyncViewAction::itemAction{id, SyncItemAction::apply, std::nullopt});
    waitUntil([&](const AppState& s) {
        auto state = rowState(s);
        return state != S::conflictResolved || failureOf(s, project, {id}).has_value();
    });
    settle();
    if (auto failure = failureOf(state(), project, {id})) throw HostError("Applying the resolution failed: " + *failure);
}

std::string Host::mergeBranch(const ProjectId& project, const std::string& branch, bool intoMain,
                              const std::map<std::string, Resolution>& resolutions, const std::string& message) {
    const auto current = state();
    auto record = current.tesselState.projects.find(project);
    if (record == current.tesselState.projects.end()) throw HostError("There is no project " + project.rawValue);
    auto named = record->second->branches.find(branch);
    if (named == record->second->branches.end()) throw HostError("The project has no branch \"" + branch + "\"");
    using M = MergeBranchAction;
    auto merge = [&](M action) { send(T::mergeBranchAction{std::move(action)}); };
    auto screen = [&](MergeViewAction action) { merge(M::mergeViewAction{std::move(action)}); };
    const auto dialogsBefore = dialogs().size();
    send(T::projectsAction{ProjectsAction::projectAction{project, intoMain ? ProjectAction(ProjectAction::mergeBranchIntoMaster{named->second})
                                                                            : ProjectAction(ProjectAction::pullBranchFromMaster{named->second})}});
    settle();
    if (!state().mergeModel) {
        const auto shown = dialogs();
        if (shown.size() > dialogsBefore) throw HostError(shown.back().title + ": " + shown.back().message);
        throw HostError("The merge could not start");
    }
    screen(MergeViewAction::mergeStarted{});
    settle();
    auto model = state().mergeModel;
    if (!model) throw HostError("The merge screen closed");
    if ((*model)->error) throw HostError("The merge could not be prepared: " + (*model)->error->description());
    if ((*model)->isUpToDate) {
        screen(MergeViewAction::mergeClosed{});
        settle();
        return {};
    }
    // Rows changed on both branches take the given resolution.
    for (const auto& [id, item] : *(*model)->items) {
        if (item->state != MergeItemState::conflict) continue;
        const auto path = item->filePath.text();
        auto given = resolutions.find(path);
        if (given == resolutions.end()) throw HostError(path + " is changed on both branches: say how to resolve it");
        const auto& resolution = given->second;
        if (resolution.kind == Resolution::Kind::mine)
            screen(MergeViewAction::itemAction{id, MergeItemAction::resolveMine, std::nullopt});
        else if (resolution.kind == Resolution::Kind::theirs)
            screen(MergeViewAction::itemAction{id, MergeItemAction::resolveTheirs, std::nullopt});
        else {
            if (!item->diff || !item->selection) throw HostError(path + " has no comparison to decide on yet");
            auto selection = *item->selection;
            auto& decided = selection.mutate();
            for (const auto& [change, decision] : resolution.decisions) {
                if (std::find(decided.changes.begin(), decided.changes.end(), change) == decided.changes.end())
                    throw HostError("The document " + path + " has no change \"" + change + "\"");
                decided.state[change] = decision;
            }
            dispatch(AppAction(AppAction::inspectComplete{id, *item->diff, selection}));
        }
        settle();
    }
    const auto before = commits().size();
    screen(MergeViewAction::commentUpdated{message});
    screen(MergeViewAction::merge{});
    waitUntil([&](const AppState& s) {
        return commits().size() > before || !s.mergeModel || (!(*s.mergeModel)->isMerging && !(*s.mergeModel)->isLoading);
    });
    settle();
    if (commits().size() > before) {
        screen(MergeViewAction::mergeClosed{});
        settle();
        return commits().back();
    }
    const auto shown = dialogs();
    if (shown.size() > dialogsBefore) throw HostError("The merge failed: " + shown.back().message);
    throw HostError("The merge did not happen");
}

}  // namespace tesselhost
