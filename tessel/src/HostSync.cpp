// The work of the sync and merge screens without a window: the same actions a user's clicks send,
// dispatched in order, with a wait for each outcome.
#include "HostImpl.h"

#include <algorithm>
#include <ranges>
#include <set>

#include <fundix/DiskPath.h>
#include <fundix/Log.h>
#include <fundix/Text.h>
#include <tesselcore/Folders/FSEventAction.h>
#include <tesselcore/Merge/MergeBranchAction.h>

#include "UnreadableDocuments.h"
#include "tesselhost/Wording.h"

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

std::string projectName(const AppState& state, const ProjectId& project) {
    auto record = state.tesselState.projects.find(project);
    return record == state.tesselState.projects.end() ? project.rawValue : record->second->name;
}

// Runs `work`; a failure not already in the host's words is told as "<what> failed: ...".
template <class Work>
void telling(const std::string& what, const AppState& state, const ProjectId& project, Work&& work) {
    try {
        work();
    } catch (const HostError&) {
        throw;
    } catch (...) {
        throw HostError(failureText(what, fundix::Error::current(), projectName(state, project)));
    }
}

// A failure the screen shows: a row's error, or the screen's own (no row).
struct Failure {
    std::optional<FileId> row;
    fundix::Error error;
};

// The first failure the screen shows for the rows: the screen's own error, or a row's error. An
// error that more than one row shows is the work's, not the first row's.
std::optional<Failure> failureOf(const AppState& state, const ProjectId& project, const std::vector<FileId>& rows) {
    const auto* model = modelOf(state, project);
    if (!model) return Failure{std::nullopt, HostError("its sync screen was closed")};
    if ((*model)->error) return Failure{std::nullopt, *(*model)->error};
    std::optional<FileId> first;
    const SyncError* firstError = nullptr;
    for (const auto& id : rows) {
        auto row = (*model)->items.find(id);
        // Previews that could not be made leave the work itself done.
        if (row == (*model)->items.end() || !row->second->error || row->second->error->name() == SyncError::Name::previewError) continue;
        if (!firstError) {
            first = id;
            firstError = &*row->second->error;
        } else if (*row->second->error == *firstError) {
            return Failure{std::nullopt, fundix::Error(*firstError)};
        }
    }
    if (firstError) return Failure{first, fundix::Error(*firstError)};
    return std::nullopt;
}

// Every row of `rows` that shows a failure (previews that could not be made leave the work done), in
// path order.
std::vector<Failure> rowFailures(const AppState& state, const ProjectId& project, const std::vector<FileId>& rows) {
    std::vector<Failure> out;
    const auto* model = modelOf(state, project);
    if (!model) return out;
    for (const auto& id : rows) {
        auto row = (*model)->items.find(id);
        if (row == (*model)->items.end() || !row->second->error || row->second->error->name() == SyncError::Name::previewError) continue;
        out.push_back({id, fundix::Error(*row->second->error)});
    }
    std::sort(out.begin(), out.end(), [&](const Failure& a, const Failure& b) { return describeRow(state, *a.row) < describeRow(state, *b.row); });
    return out;
}

// "The download of Demo left 2 documents not written: A.sketch, B.sketch (why); C.sketch (why)."
// naming each document, those that failed for one reason together, and what to do.
std::string notWrittenText(const AppState& state, const ProjectId& project, const std::vector<Failure>& failures) {
    const auto name = projectName(state, project);
    std::vector<std::pair<std::string, std::vector<std::string>>> byReason;
    bool space = false;
    for (const auto& failure : failures) {
        const auto reason = inWords(failure.error);
        space = space || isOutOfSpace(failure.error);
        auto group = std::find_if(byReason.begin(), byReason.end(), [&](const auto& g) { return g.first == reason; });
        if (group == byReason.end()) group = byReason.insert(byReason.end(), {reason, {}});
        group->second.push_back(describeRow(state, *failure.row));
    }
    std::string told;
    for (const auto& [reason, paths] : byReason) {
        std::string named;
        for (const auto& path : paths) named += (named.empty() ? "" : ", ") + path;
        told += (told.empty() ? "" : "; ") + named + " (" + reason + ")";
    }
    const bool one = failures.size() == 1;
    std::string text = "The download of " + name + " left " + (one ? "a document" : std::to_string(failures.size()) + " documents") +
                       " not written: " + told + ".";
    if (space) text += " Make room there, then run \"tessel sync " + commandWord(name) + " --download\".";
    else if (auto step = nextStep(failures.front().error, name); !step.empty()) text += " " + step;
    return text;
}

// "The upload of Home.sketch failed: ..." for a row's failure, "The upload of Demo failed: ..." for
// the screen's.
std::string failureMessage(const AppState& state, const ProjectId& project, const std::string& work, const Failure& failure) {
    const auto name = projectName(state, project);
    return failureText("The " + work + " of " + (failure.row ? describeRow(state, *failure.row) : name), failure.error, name);
}

// What the screen's notices told of the project's `work`, one line each.
std::string noticesMessage(const AppState& state, const ProjectId& project, const std::string& work, const std::vector<Notice>& told) {
    const auto name = projectName(state, project);
    std::string out;
    for (const auto& notice : told) {
        const auto line = notice.error ? failureText("The " + work + " of " + name, *notice.error, name)
                                       : "The " + work + " of " + name + " did not happen: " + notice.title +
                                             (notice.message.empty() ? std::string() : ": " + notice.message);
        if (out.find(line) == std::string::npos) out += (out.empty() ? "" : "\n") + line;
    }
    return out;
}

// The document on disk of a record added here and by a teammate under one name: it has no revision of
// its own to be based on.
const fundix::LocalFilePtr* addedOnBoth(const AppState& state, const FileId& id) {
    auto file = state.tesselState.files.find(id);
    if (file == state.tesselState.files.end() || !file->second->head.isNone() || file->second->origin().isNone()) return nullptr;
    return file->second->local().ptrIfPresent();
}

// Why a row's change cannot be uploaded as it stands, with what to do; none when it can, or when it has
// no change of its own. A row changed on both sides is the caller's to tell.
std::optional<std::string> refusedUpload(const AppState& state, const ProjectId& project, const FileId& id, const SyncItem& item) {
    const auto path = describeRow(state, id);
    if (addedOnBoth(state, id))
        return path + " was added here and by a teammate, and the two differ: settle it with \"tessel resolve " +
               commandWord(projectName(state, project)) + " " + commandWord(path) + " --mine|--theirs\"";
    switch (item->state) {
        case S::fileContentNotReadable:
        case S::broken:
        case S::oldFileFormat:
        case S::versionMismatch:
        case S::fix:
        case S::loadingLocalDiffFailed:
        case S::invalid:
            return path + " (" + (item->error && isOutOfSpace(fundix::Error(*item->error)) ? "cannot be checked" : inWords(item->state)) +
                   ") cannot be uploaded" + (item->error ? ": " + inWords(fundix::Error(*item->error)) : std::string());
        default: return std::nullopt;
    }
}

// A row changed on both sides, with the way to settle it.
std::string conflictAdvice(const std::string& project, const std::string& path) {
    return path + " is changed on both sides: settle it with \"tessel resolve " + commandWord(project) + " " + commandWord(path) +
           " --mine|--theirs|--decisions FILE\"";
}

// Whether a document only the repository has (a teammate's new one, not downloaded yet) finds a file
// at its place in the folder, under its name in either Unicode form: a document added here, or one
// the records do not know yet (a project added over its documents, before its first scan).
bool teammatesDocumentStandsHere(const AppState& state, const tessel::_Branch& branch, const fs::path& folder) {
    const auto& files = state.tesselState.files;
    return std::any_of(branch.fileIds.begin(), branch.fileIds.end(), [&](const FileId& id) {
        auto file = files.find(id);
        if (file == files.end() || !file->second->local().isEmpty()) return false;
        const auto path = file->second->origin().path();
        return path && fundix::pathOnDisk((folder / path->text()).string());
    });
}

}  // namespace

bool keepsADownload(const SyncRow& row) {
    return row.section == Sec::toDownload || row.section == Sec::toResolve || row.state == S::invalid;
}

std::string notDownloadedText(const std::string& project, const std::vector<SyncRow>& rows) {
    std::string named;
    for (const auto& row : rows) named += (named.empty() ? "" : ", ") + row.path + " (" + inWords(row.state) + ")";
    const bool one = rows.size() == 1;
    return "The download of " + project + " left " + (one ? "a document" : std::to_string(rows.size()) + " documents") +
           " not downloaded: " + named + ". Settle " + (one ? "it" : "each") + " with \"tessel resolve " + commandWord(project) + " " +
           (one ? commandWord(rows.front().path) : std::string("PATH")) + " --mine|--theirs|--decisions FILE\".";
}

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
        if (item->error) {
            row.error = inWords(fundix::Error(*item->error));
            row.notChecked = isOutOfSpace(fundix::Error(*item->error));
        }
        out.push_back(std::move(row));
    }
    std::sort(out.begin(), out.end(), [](const SyncRow& a, const SyncRow& b) { return a.path < b.path; });
    return out;
}

std::vector<SyncRow> Host::freshSyncRows(const ProjectId& project) {
    send(T::fsEventAction{FSEventAction::rescan{project}});
    settle();
    return syncRows(project);
}

std::vector<SyncRow> Host::openSync(const ProjectId& project, bool shown) {
    if (!state().tesselState.projects.contains(project)) throw HostError("There is no project " + project.rawValue);
    // Without its folder the screen would show nothing to do, and wait for scans that never come.
    if (auto problem = folderProblem(project)) throw HostError(*problem);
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

bool Host::showsSync(const ProjectId& project) const { return impl_->syncViewers->shows(project); }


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
        if (failed) throw HostError("\"" + given + "\" cannot be followed: " + failed.message());
        return resolved;
    };
    const fs::path path(given);
    std::error_code noFolder;
    const auto* command = CommandScope::current();
    const std::optional<fs::path> typedIn = command ? command->folder : std::nullopt;
    const fs::path here = typedIn ? *typedIn : fs::current_path(noFolder);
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
        throw HostError("\"" + given + "\" is " + resolved.string() + ", outside the project " + record->second->name + " (" +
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

std::string Host::whyNotUploaded(const ProjectId& project, const FileId& row) const {
    const auto current = state();
    const auto path = describeRow(current, row);
    const auto* model = modelOf(current, project);
    if (!model || !(*model)->items.contains(row)) return path + " has no changes to upload";
    const auto item = (*model)->items.find(row);
    if (item->second->section == Sec::toResolve) return conflictAdvice(projectName(current, project), path);
    if (auto why = refusedUpload(current, project, row, item->second)) return *why;
    return path + " is not ready to upload (" + inWords(item->second->state) + ")";
}

std::string Host::upload(const ProjectId& project, const std::string& comment, std::vector<FileId> rows) {
    if (comment.empty()) throw HostError("An upload needs a comment");
    // Uploads that the records never took are decided before another is made on the recorded head;
    // while they cannot be (the remote cannot be reached), this one does not happen.
    std::vector<RecoveredUpload> takenUp;
    try {
        takenUp = impl_->passUploadGate(project, "upload");
    } catch (const UndecidedUploadsError& error) {
        throw HostError("The upload of " + projectName(state(), project) + " did not happen: " + error.description());
    }
    // The rows are read after the gate: a row an upload taken up there holds is that upload's.
    if (!takenUp.empty()) {
        settle();
        openSync(project);
    }
    if (!modelOf(state(), project)) openSync(project);
    const auto current = state();
    const auto& items = (*modelOf(current, project))->items;
    // The last upload taken up here that changed the document of `id`, if any.
    auto takenUpWith = [&](const FileId& id) -> const RecoveredUpload* {
        const auto path = pathOf(current, id);
        for (auto upload = takenUp.rbegin(); path && upload != takenUp.rend(); ++upload)
            for (const auto& changed : upload->paths)
                if (fundix::textEquals(changed, *path)) return &*upload;
        return nullptr;
    };
    if (rows.empty()) {
        for (const auto& [id, item] : items)
            if (item->section == Sec::toUpload) rows.push_back(id);
        if (rows.empty() && !takenUp.empty()) return takenUp.back().commit;
        if (rows.empty()) {
            std::vector<std::string> unsettled, refused;
            for (const auto& [id, item] : items) {
                if (item->section == Sec::toResolve) unsettled.push_back(describeRow(current, id));
                else if (auto why = refusedUpload(current, project, id, item)) refused.push_back(*why);
            }
            const auto name = projectName(current, project);
            // Each document whose change cannot go up is named with why: one caught half-written, one
            // the machine could not check, one added on both sides.
            if (!refused.empty()) {
                for (const auto& path : unsettled) refused.push_back(conflictAdvice(name, path));
                std::string told;
                for (const auto& why : refused) told += (told.empty() ? "" : "; ") + why;
                throw HostError("There is nothing to upload in " + name + ": " + told + ".");
            }
            if (unsettled.empty()) throw HostError("There is nothing to upload in " + name);
            const auto how = " --mine|--theirs|--decisions FILE\", then upload.";
            if (unsettled.size() == 1)
                throw HostError("There is nothing to upload in " + name + ": " + unsettled.front() +
                                " is changed on both sides. Settle it with \"tessel resolve " + commandWord(name) + " " + commandWord(unsettled.front()) + how);
            throw HostError("There is nothing to upload in " + name + ": " + std::to_string(unsettled.size()) +
                            " documents are changed on both sides. Settle each with \"tessel resolve " + commandWord(name) + " PATH" + how);
        }
    } else {
        // Rows the caller read before an upload was taken up: those it holds are uploaded already.
        const RecoveredUpload* took = nullptr;
        std::vector<FileId> left;
        for (const auto& id : rows) {
            auto row = items.find(id);
            const bool ready = row != items.end() && row->second->section == Sec::toUpload;
            if (const auto* with = ready ? nullptr : takenUpWith(id)) took = with;
            else left.push_back(id);
        }
        if (left.empty() && took) return took->commit;
        rows = std::move(left);
    }
    for (const auto& id : rows) {
        auto row = items.find(id);
        if (row == items.end() || row->second->section != Sec::toUpload)
            throw HostError(describeRow(current, id) + " is not ready to upload" +
                            (row == items.end() ? std::string() : " (" + inWords(row->second->state) + ")"));
    }
    const auto before = commits().size();
    const auto dialogsBefore = impl_->ownDialogs().size();
    // A failure of the upload is the project's: the screen tells it as a notice, which the command
    // tells once, in its own message.
    NoticeHold notices(*impl_, project);
    {
        std::lock_guard lock(impl_->commitCount.mutex);
        impl_->commitCount.total = 0;
    }
    send(T::syncAction{SyncAction::projectSyncAction{project, P::syncViewAction{SyncViewAction::commentUpdated{comment}}}});
    send(T::syncAction{SyncAction::projectSyncAction{project, P::upload{rows, comment}}});
    std::chrono::steady_clock::time_point told{};
    impl_->waitFor(
        [&] {
            return impl_->stateHolds([&](const AppState& s) {
                return commits().size() > before || failureOf(s, project, rows) || notices.any() || unansweredDialogs().size() > 0 ||
                       impl_->ownDialogs().size() > dialogsBefore;
            });
        },
        impl_->options.commandTimeout,
        [&] {
            WorkProgress progress{"Uploading", 0, 0, {}};
            {
                std::lock_guard lock(impl_->commitCount.mutex);
                progress.done = impl_->commitCount.done;
                progress.total = impl_->commitCount.total;
                progress.document = impl_->commitCount.document;
            }
            impl_->tellProgress(progress, told);
        });
    settle();
    if (commits().size() > before) return commits().back();
    const auto now = state();
    if (auto told = notices.take(); !told.empty()) throw HostError(noticesMessage(now, project, "upload", told));
    if (auto failure = failureOf(now, project, rows)) throw HostError(failureMessage(now, project, "upload", *failure));
    throw HostError("The upload of " + projectName(now, project) + " did not happen");
}

void Host::download(const ProjectId& project, std::vector<FileId> rows) {
    if (!modelOf(state(), project)) openSync(project);
    const auto current = state();
    const auto& items = (*modelOf(current, project))->items;
    // A document added here and by a teammate under one name is not downloaded over hers: `resolve`
    // settles it.
    if (rows.empty()) {
        for (const auto& [id, item] : items)
            if (item->section == Sec::toDownload && !addedOnBoth(current, id)) rows.push_back(id);
        if (rows.empty()) return;
    }
    for (const auto& id : rows) {
        auto row = items.find(id);
        if (row == items.end() || row->second->section != Sec::toDownload)
            throw HostError(describeRow(current, id) + " has nothing to download");
        if (addedOnBoth(current, id))
            throw HostError(describeRow(current, id) + " was added here and by a teammate, and the two differ. Settle it with \"tessel resolve " +
                            commandWord(projectName(current, project)) + " " + commandWord(describeRow(current, id)) + " --mine|--theirs\"");
    }
    NoticeHold notices(*impl_, project);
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
    // A check that stops the download says why in a notice ("Files modified" has no button to wait for).
    const bool ended = waitUntil([&](const AppState& s) { return !pending(s) || !unansweredDialogs().empty() || notices.any(); });
    settle();
    const auto now = state();
    if (!ended) {
        std::string waiting;
        if (const auto* model = modelOf(now, project))
            for (const auto& id : rows)
                if (auto row = (*model)->items.find(id); row != (*model)->items.end() && row->second->section != Sec::upToDate)
                    waiting += (waiting.empty() ? "" : ", ") + describeRow(now, id);
        const auto name = projectName(now, project);
        if (auto problem = folderProblem(project)) throw HostError("The download of " + name + " did not happen. " + *problem);
        throw HostError("The download of " + name + " did not finish in time" + (waiting.empty() ? std::string() : ": " + waiting + " still waiting"));
    }
    const auto failure = failureOf(now, project, rows);
    if (failure || pending(now)) {
        if (auto told = notices.take(); !told.empty()) throw HostError(noticesMessage(now, project, "download", told));
    }
    // Each document not written is named with why, not only the first.
    if (failure && failure->row) throw HostError(notWrittenText(now, project, rowFailures(now, project, rows)));
    if (failure) throw HostError(failureMessage(now, project, "download", *failure));
}

std::vector<UnreadableDocument> Host::unreadableDocuments(const ProjectId& project) const {
    std::vector<UnreadableDocument> out;
    const auto current = state();
    auto record = current.tesselState.projects.find(project);
    if (record == current.tesselState.projects.end()) return out;
    const auto name = record->second->name;
    const auto* branchId = record->second->branch.id();
    auto branch = branchId ? current.tesselState.branches.find(*branchId) : current.tesselState.branches.end();
    if (record->second->url) {
        // The exact spellings the records keep: of two names that are one in NFC, the record's stays.
        std::set<std::string> recorded;
        if (branch != current.tesselState.branches.end())
            for (const auto& id : branch->second->fileIds)
                if (auto file = current.tesselState.files.find(id); file != current.tesselState.files.end())
                    if (const auto* local = file->second->local().ptrIfPresent()) recorded.insert(local->path.text());
        using Why = PassedOverDocument::Why;
        for (const auto& document : passedOverDocuments(record->second->url->path(),
                                                        [&](const std::string& path) { return recorded.contains(path); })) {
            const auto path = shownPath(document.path);
            const auto file = fs::path(document.path).filename().string();
            std::string reason, logged;
            switch (document.why) {
                case Why::notUTF8:
                    reason = "its name is not valid UTF-8, which no upload can name; rename it to upload it";
                    logged = "its name is not UTF-8";
                    break;
                case Why::extensionCase:
                    reason = "only \".sketch\" in lower case names a document; rename it to " +
                             file.substr(0, file.size() - std::string_view(".sketch").size()) + ".sketch to upload it";
                    logged = "its extension is not \".sketch\"";
                    break;
                case Why::hidden:
                    reason = "its name begins with a dot, which hides it, and hidden files are never uploaded; rename it to upload it";
                    logged = "its name is hidden";
                    break;
                case Why::folder:
                    reason = "it is a folder, the form in which the repository keeps a document's entries; only a document file "
                             "(a zip archive of them) is uploaded: pack the folder's contents into one to upload it";
                    logged = "it is a folder";
                    break;
                case Why::link:
                    reason = "it is a symbolic link, which is never followed; put the document itself there to upload it";
                    logged = "it is a symbolic link";
                    break;
                case Why::otherUnicodeForm:
                    reason = "its name is that of " + document.kept + ", which is kept, in another Unicode form (" +
                             unicodeFormDifference(document.path, document.kept) +
                             "); the two are one name to the repository, which keeps one document under it: rename one of them";
                    logged = "its name is that of " + document.kept + " in another Unicode form";
                    break;
            }
            out.push_back({path, "cannot be uploaded", reason});
            fundix::log(fundix::LogLevel::warning, "The document " + path + " of " + name + " is not uploaded: " + logged);
        }
    }
    if (branch == current.tesselState.branches.end()) return out;
    try {
        for (const auto& path : documentsInFileForm(repositoryFolder(project), branch->second->head)) {
            out.push_back({shownPath(path), "cannot be read",
                           "the repository keeps it as a single file, not as a document's folder of parts (it was added by other "
                           "means); it is neither downloaded nor replaced by an upload"});
            fundix::log(fundix::LogLevel::warning, "The document " + out.back().path + " of " + name + " is kept as a single file in the repository");
        }
    } catch (...) {
        fundix::log(fundix::Error::current(), "Looking for documents kept as single files in " + name);
    }
    return out;
}

bool Host::downloadAutomatically(const ProjectId& project, bool wait) {
    // The project's active branch in a state, if it has one.
    auto branchOf = [&](const AppState& s) -> const tessel::_Branch* {
        auto record = s.tesselState.projects.find(project);
        if (record == s.tesselState.projects.end()) return nullptr;
        const auto* id = record->second->branch.id();
        auto branch = id ? s.tesselState.branches.find(*id) : s.tesselState.branches.end();
        return branch == s.tesselState.branches.end() ? nullptr : &branch->second.get();
    };
    const bool modified = impl_->autoUpdateModified, removed = impl_->autoDeleteRemoved;
    if (!branchOf(state()) || folderProblem(project)) return true;
    // Right after a fetch the states of what it brought are still being worked out: the documents are
    // judged once the host's work has ended. The watch does not wait for that (a long scan would hold
    // its loop and its fetches) but asks again at a later turn.
    if (!wait && impl_->working()) return false;
    if (!settle()) {
        if (!wait) return false;
        throw HostError("The documents of " + projectName(state(), project) + " were still being looked at when the wait ran out");
    }
    // A command asked to stop while the fetch's documents were put in place stops here, with what
    // was written kept (the waits above see a stop only while they wait).
    auto stopIfAsked = [&] {
        if (impl_->stopAsked()) throw HostInterrupted();
    };
    stopIfAsked();
    // Only a document the automatic download may take is worth the screen's work: one a teammate
    // added (whatever the settings), one changed, renamed or removed by a teammate as its setting or
    // the document's own mark allows.
    using R = tessel::ReducedFileState;
    auto wantedIn = [&](const AppState& s, const tessel::_Branch& branch) {
        return std::any_of(branch.fileIds.begin(), branch.fileIds.end(), [&](const FileId& id) {
            auto file = s.tesselState.files.find(id);
            auto fileState = s.tesselState.fileStates.fileStates.find(id);
            if (file == s.tesselState.files.end() || fileState == s.tesselState.fileStates.fileStates.end()) return false;
            const auto reduced = tessel::reduced(fileState->second);
            const bool marked = file->second->shouldAutoGet();
            return reduced == R::remote || ((reduced == R::remoteChanged || reduced == R::remoteRenamed) && (modified || marked)) ||
                   (reduced == R::deleted && (removed || marked));
        });
    };
    auto current = state();
    const auto* branch = branchOf(current);
    if (!branch || !wantedIn(current, *branch)) return true;
    // A teammate's new document whose place holds a file, in either Unicode form, is that file's: the
    // scan gives the repository's record the document here (as a scan at the next start would), the
    // same document is known as such, and one added on both sides is left to "resolve", instead of
    // the download trying to place the teammate's copy where the designer's stands, or beside it
    // under the other form.
    if (const auto& record = current.tesselState.projects.at(project); record->url && teammatesDocumentStandsHere(current, *branch, record->url->path())) {
        send(T::fsEventAction{FSEventAction::rescan{project}});
        if (!settle() && wait)
            throw HostError("The documents of " + projectName(state(), project) + " were still being looked at when the wait ran out");
        current = state();
        branch = branchOf(current);
    }
    const bool wanted = branch && wantedIn(current, *branch);
    if (!wanted) return true;
    // The automatic download judges the rows of the project's sync screen: one opened for it here
    // closes again once the downloads it started have ended.
    const bool opened = !modelOf(current, project);
    if (opened) openSync(project);
    // Judged now on the settled rows, whatever changes of theirs the observer gathered (its own word
    // comes later, after its interval), so that the downloads have begun when the wait below begins.
    send(T::autoGetAction{AutoGetReducerAction::projectUpdated{project}});
    // The downloads run on the host's queues: a command asked to stop meanwhile stops here (its
    // downloads end after the document being written), as it would in `download`.
    impl_->waitFor([&] { return !impl_->working(); }, impl_->options.commandTimeout);
    settle();
    // Each document the download did not write is named with why, whichever command fetched; a
    // failure already told is not told again while it stands.
    std::vector<Failure> notWritten;
    const auto after = state();
    if (const auto* model = modelOf(after, project)) {
        std::vector<FileId> rows;
        for (const auto& [id, item] : (*model)->items)
            if (item->error && item->error->name() == SyncError::Name::getFileError) rows.push_back(id);
        std::lock_guard lock(impl_->mutex);
        std::map<FileId, std::string> told;
        for (auto& failure : rowFailures(after, project, rows)) {
            auto reason = inWords(failure.error);
            if (impl_->toldNotWritten[*failure.row] != reason) notWritten.push_back(failure);
            told.emplace(*failure.row, std::move(reason));
        }
        for (const auto& id : (*model)->items | std::views::keys) impl_->toldNotWritten.erase(id);
        impl_->toldNotWritten.merge(told);
    }
    if (opened && !showsSync(project)) closeSync(project);
    stopIfAsked();
    if (!notWritten.empty()) throw HostError(notWrittenText(after, project, notWritten));
    return true;
}

namespace {

// A copy of the document beside it, under a name no file has: "<name> (yours).sketch", then
// "<name> (yours 2).sketch" and on. Its path relative to the folder.
std::string keepBeside(const fs::path& folder, const std::string& relative) {
    const fs::path document = folder / relative;
    const fs::path place = fs::path(relative).parent_path();
    const std::string stem = document.stem().string();
    const std::string extension = document.extension().string();
    for (int n = 1; n < 1000; ++n) {
        const auto name = stem + " (yours" + (n == 1 ? std::string() : " " + std::to_string(n)) + ")" + extension;
        std::error_code ec;
        if (fs::symlink_status(folder / place / name, ec).type() != fs::file_type::not_found) continue;
        // Never over a file: a name taken meanwhile is passed over.
        if (fs::copy_file(document, folder / place / name, fs::copy_options::none, ec)) return (place / name).generic_string();
        if (ec != std::errc::file_exists) throw HostError("Cannot keep a copy of " + relative + " beside it: " + ec.message());
    }
    throw HostError("Cannot keep a copy of " + relative + " beside it: every name is taken");
}

}  // namespace

std::optional<std::string> Host::resolveAddedOnBoth(const ProjectId& project, const FileId& id, const Resolution& resolution) {
    const auto current = state();
    const auto* local = addedOnBoth(current, id);
    const auto path = describeRow(current, id);
    if (!local) throw HostError(path + " is not added on both sides");
    if (resolution.kind == Resolution::Kind::decisions)
        throw HostError(path + " was added here and by a teammate: the two have no earlier version in common to decide change by change "
                        "against. Keep yours with --mine or take your teammate's with --theirs (yours is kept beside it)");
    std::optional<std::string> copy;
    if (resolution.kind == Resolution::Kind::theirs) {
        const auto& record = current.tesselState.projects.at(project);
        if (!record->url) throw HostError("The project " + record->name + " has no folder here");
        copy = keepBeside(record->url->path(), local->path.text());
    }
    // The teammate's revision becomes the one this document is based on: what is here is a change of
    // it, which the upload takes, or which the teammate's version replaces.
    send(T::projectsAction{ProjectsAction::fileAction{id, FileAction::setLocal{fundix::LocalFileRef::pointer(*local)}}});
    settle();
    if (resolution.kind == Resolution::Kind::theirs) {
        send(T::revertFiles{{id}, {}, DownloadFilesPostflightAction::none()});
        settle();
    }
    const auto now = state();
    std::optional<tessel::ReducedFileState> reduced;
    if (auto fileState = now.tesselState.fileStates.fileStates.find(id); fileState != now.tesselState.fileStates.fileStates.end())
        if (auto value = fileState->second.value()) reduced = value->reduced();
    const auto wanted = resolution.kind == Resolution::Kind::theirs ? tessel::ReducedFileState::ok : tessel::ReducedFileState::localChanged;
    if (reduced != wanted && !(resolution.kind == Resolution::Kind::mine && reduced == tessel::ReducedFileState::ok))
        throw HostError("The conflict of " + path + " is not resolved" + (reduced ? " (" + inWords(*reduced, {}) + ")" : std::string()));
    if (modelOf(now, project)) openSync(project);
    return copy;
}

std::optional<std::string> Host::resolve(const ProjectId& project, const FileId& id, const Resolution& resolution) {
    if (addedOnBoth(state(), id)) return resolveAddedOnBoth(project, id, resolution);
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
        throw HostError(describeRow(current, id) + " is not changed on both sides" + (at ? " (" + inWords(*at) + ")" : std::string()));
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
        const auto now = state();
        if (auto failure = failureOf(now, project, {id})) throw HostError(failureMessage(now, project, "resolution", *failure));
        throw HostError("The conflict of " + describeRow(now, id) + " is not resolved");
    }
    view(SyncViewAction::itemAction{id, SyncItemAction::apply, std::nullopt});
    waitUntil([&](const AppState& s) {
        auto state = rowState(s);
        return state != S::conflictResolved || failureOf(s, project, {id}).has_value();
    });
    settle();
    const auto now = state();
    if (auto failure = failureOf(now, project, {id})) throw HostError(failureMessage(now, project, "resolution", *failure));
    // The document changed while it was being resolved (a save): the merge stopped before it was put
    // in place, the change is kept, and the row is one to settle again.
    if (const auto* model = modelOf(now, project))
        if (auto row = (*model)->items.find(id); row != (*model)->items.end() && row->second->section == Sec::toResolve) {
            const auto named = describeRow(now, id);
            throw HostError("The resolution of " + named + " stopped: the document changed while it was being resolved, and that change is kept; it is " +
                            inWords(row->second->state) + ". Settle it again with \"tessel resolve " + commandWord(projectName(now, project)) + " " +
                            commandWord(named) + " --mine|--theirs|--decisions FILE\".");
        }
    return std::nullopt;
}

// A merge into the active branch reaches the folder as a teammate's upload would, and is downloaded:
// the records and the documents follow the merge commit. A document changed here as well stays as it
// is, to be settled.
static void followMerge(Host& host, Host::Impl& impl, const ProjectId& project) {
    auto origins = [&] {
        std::map<tessel::FileId, tessel::RepoFileRef> out;
        const auto now = host.state();
        const auto& tessel = now.tesselState;
        auto record = tessel.projects.find(project);
        const auto* branchId = record == tessel.projects.end() ? nullptr : record->second->branch.id();
        auto branch = branchId ? tessel.branches.find(*branchId) : tessel.branches.end();
        if (branch == tessel.branches.end()) return out;
        for (const auto& id : branch->second->fileIds)
            if (auto file = tessel.files.find(id); file != tessel.files.end()) out.emplace(id, file->second->origin());
        return out;
    };
    const auto before = origins();
    telling("Fetching the merge", host.state(), project, [&] { impl.fetch(project); });
    host.settle();
    std::set<tessel::FileId> merged;
    for (const auto& [id, origin] : origins())
        if (auto was = before.find(id); was == before.end() || !(was->second == origin)) merged.insert(id);
    if (merged.empty()) return;
    std::vector<tessel::FileId> down;
    for (const auto& row : host.openSync(project))
        if (row.section == Sec::toDownload && merged.contains(row.id)) down.push_back(row.id);
    if (!down.empty()) host.download(project, down);
    host.closeSync(project);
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
    const auto dialogsBefore = impl_->ownDialogs().size();
    // What stops the merge is told once, by this command.
    NoticeHold projectNotices(*impl_, project);
    NoticeHold mergeNotices(*impl_, std::nullopt);
    auto told = [&] {
        auto all = projectNotices.take();
        for (auto& notice : mergeNotices.take()) all.push_back(std::move(notice));
        return all;
    };
    const auto work = "merge of " + branch;
    // The merge is made of the branches as the remote has them: a teammate's upload to either since
    // the last fetch would make the merge commit's parent stale and its push fail.
    const auto* active = record->second->branch.id();
    auto mainBranch = record->second->branches.find(record->second->mainBranch);
    if (mainBranch == record->second->branches.end()) throw HostError("The project has no record of its main branch \"" + record->second->mainBranch + "\"");
    const tessel::BranchId target = intoMain ? mainBranch->second : named->second;
    telling("Fetching " + record->second->name + " before the " + work, current, project, [&] {
        impl_->fetch(project);
        const auto service = impl_->repository(project);
        for (const auto& id : {named->second, mainBranch->second})
            if (!active || id != *active) impl_->followRemote(project, service, id);
    });
    settle();
    send(T::projectsAction{ProjectsAction::projectAction{project, intoMain ? ProjectAction(ProjectAction::mergeBranchIntoMaster{named->second})
                                                                            : ProjectAction(ProjectAction::pullBranchFromMaster{named->second})}});
    settle();
    if (!state().mergeModel) {
        if (auto notices = told(); !notices.empty()) throw HostError(noticesMessage(state(), project, work, notices));
        const auto shown = impl_->ownDialogs();
        if (shown.size() > dialogsBefore) throw HostError(shown.back().title + ": " + shown.back().message);
        throw HostError("The merge could not start");
    }
    screen(MergeViewAction::mergeStarted{});
    settle();
    auto model = state().mergeModel;
    if (!model) throw HostError("The merge screen closed");
    if ((*model)->error) throw HostError(failureText("Preparing the " + work, *(*model)->error, projectName(current, project)));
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
        const auto made = commits().back();
        screen(MergeViewAction::mergeClosed{});
        settle();
        if (active && *active == target) followMerge(*this, *impl_, project);
        return made;
    }
    if (auto notices = told(); !notices.empty()) throw HostError(noticesMessage(state(), project, work, notices));
    const auto shown = impl_->ownDialogs();
    if (shown.size() > dialogsBefore) throw HostError("The merge failed: " + shown.back().message);
    throw HostError("The merge did not happen");
}

}  // namespace tesselhost
