#include "tesselcore/Folders/FSEventReducer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fundix/Assert.h>
#include <fundix/Log.h>
#include <fundix/ResultOperationBase.h>
#include <fundix/Text.h>

namespace tesselcore {

using store::DelayedEffectDispatchMethod;
using store::EffectDispatchMethod;
using tessel::_Branch;
using tessel::_File;
using tessel::_Project;
using tessel::BranchId;
using tessel::FileId;
using tessel::ProjectId;
using tessel::ProjectProblem;
using tessel::TesselState;

namespace {

fundix::URL realFolder(fundix::URL folder) {
    if (!folder.isFileURL()) return folder;
    std::error_code error;
    auto real = std::filesystem::canonical(folder.path(), error);
    if (error) return folder;
    return fundix::URL::fileURL(real.string(), true);
}

std::vector<fundix::URL> realFolders(std::vector<fundix::URL> folders) {
    for (auto& folder : folders) folder = realFolder(std::move(folder));
    return folders;
}

bool hasNoProblem(const _Project& project) { return !project.problems || project.problems->isEmpty(); }
bool isHealthy(const _Project& project) { return hasNoProblem(project) && project.url.has_value(); }

template <class Map>
const typename Map::mapped_type* lookUp(const Map& map, const typename Map::key_type& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// The project's branch and its record, when the project is on one.
const fundix::Box<_Branch>* activeBranch(const _Project& project, const TesselState& context) {
    const BranchId* id = project.branch.id();
    return id ? lookUp(context.branches, *id) : nullptr;
}

// Cancels the branch's running scan and forgets it; says whether one was there.
bool cancelScan(const FSEventReducer::View& view, const BranchId& branch) {
    auto scans = view[&FSEventState::runningScans];
    auto running = scans.value();
    auto found = running.find(branch);
    if (found == running.end()) return false;
    if (found->second.cancel) found->second.cancel();
    scans.set(std::nullopt, branch);
    return true;
}

void cancelActiveScan(const FSEventReducer::View& view, const ProjectId& id, const TesselState& context) {
    if (const auto* project = lookUp(context.projects, id))
        if (const BranchId* branch = (*project)->branch.id()) cancelScan(view, *branch);
}

// The local sides the copy of the records held for the records a result changes or drops.
std::shared_ptr<const std::map<FileId, fundix::LocalFileRef>> localSidesSeen(const std::vector<fundix::Box<_File>>& copied,
                                                                             const UpdateLocalFilesResult& result) {
    auto seen = std::make_shared<std::map<FileId, fundix::LocalFileRef>>();
    if (result.modified.empty() && result.removed.empty()) return seen;
    for (const auto& record : copied) {
        const FileId& id = record->id();
        if (result.modified.count(id) || result.removed.count(id)) seen->emplace(id, record->local());
    }
    return seen;
}

// Takes out of a scan's result what a writer since the scan's copy made out of date: the changes of
// records whose local side is no longer the one the copy saw (a download wrote or moved the
// document), and new records at paths that a record's document now takes and keeps after the result.
// Says what it took out, in words; empty when the result stands whole.
std::string keepCurrent(UpdateLocalFilesResult& result, const std::map<FileId, fundix::LocalFileRef>& seen, const _Branch& branch,
                        const TesselState& context) {
    std::string skipped;
    auto note = [&](const std::string& part) { skipped += (skipped.empty() ? "" : ", ") + part; };
    auto writtenSince = [&](const FileId& id) {
        const auto* record = lookUp(context.files, id);
        auto copy = seen.find(id);
        if (record && copy != seen.end() && (*record)->local() == copy->second) return false;
        note("record " + id.rawValue);
        return true;
    };
    std::erase_if(result.modified, [&](const auto& entry) { return writtenSince(entry.first); });
    std::erase_if(result.removed, [&](const auto& entry) { return writtenSince(entry.first); });
    if (result.added.empty()) return skipped;
    // The paths the records' documents take once the result is applied.
    std::set<fundix::FilePath> taken;
    for (const auto& id : branch.fileIds) {
        if (result.modified.count(id) || result.removed.count(id)) continue;
        const auto* record = lookUp(context.files, id);
        if (const auto* pointer = record ? (*record)->local().ptrIfPresent() : nullptr) taken.insert(pointer->path);
    }
    for (const auto& [id, pointer] : result.modified) taken.insert(pointer.path);
    std::erase_if(result.added, [&](const fundix::Box<_File>& file) {
        const auto* pointer = file->local().ptrIfPresent();
        if (!pointer || !taken.count(pointer->path)) return false;
        note("new document " + pointer->path.text());
        return true;
    });
    return skipped;
}

void sendProjectAction(const FSEventReducer::View& view, const ProjectId& id, ProjectAction action,
                       const EffectDispatchMethod& method = EffectDispatchMethod::inCurrentScope()) {
    view.dispatch(method, FSEventEffect::projectAction{id, std::move(action)});
}

}  // namespace

FSEventReducer::FSEventReducer(fundix::URL projectsDir, FileManagerServicePtr fileManager, fundix::OperationQueuePtr queue,
                               std::vector<fundix::URL> ownFolders)
    : projectsDir(realFolder(std::move(projectsDir))),
      fileManager(std::move(fileManager)),
      queue(std::move(queue)),
      ownFolders(realFolders(std::move(ownFolders))) {}

FSEventReducer::Reduce FSEventReducer::reducer(GetContext getContext) const {
    return [self = *this, getContext = std::move(getContext)](const FSEventAction& action, View view) {
        const auto context = getContext(view);
        self.reduce(action, view, *context);
    };
}

void FSEventReducer::reduce(const FSEventAction& action, const View& view, const TesselState& context) const {
    if (action.is<FSEventAction::started>()) {
        if (context.user) rescanAll(*context.user, view, context);
    } else if (const auto* login = action.as<FSEventAction::logInAction>()) {
        if (const auto* in = login->action.as<LogInAction::loggedIn>()) return rescanAll(in->id, view, context);
        if (login->action.is<LogInAction::logOut>()) {
            auto scans = view[&FSEventState::runningScans];
            for (const auto& [branch, entry] : scans.value())
                if (entry.cancel) entry.cancel();
            scans.set({});
        }
    } else if (const auto* rescan = action.as<FSEventAction::rescan>()) {
        const auto* project = lookUp(context.projects, rescan->id);
        if (!project) return;
        const auto* branch = activeBranch(**project, context);
        if (!branch || !isHealthy(**project)) return;
        scan(view, **project, **branch, context, {});
    } else if (const auto* dir = action.as<FSEventAction::dirAction>()) {
        dirAction(dir->action, view, context);
    } else if (const auto* project = action.as<FSEventAction::projectAction>()) {
        projectAction(project->id, project->action, view, context);
    } else if (action.is<FSEventAction::localFilesUpdated>()) {
        localFilesUpdated(action, view, context);
    }
}

void FSEventReducer::rescanAll(const tessel::UserId& user, const View& view, const TesselState& context) const {
    for (const auto& [id, project] : context.projects)
        if (project->userId() == user && isHealthy(*project))
            view.dispatch(EffectDispatchMethod::defaultBackground(), FSEventEffect::rescan{id});
}

void FSEventReducer::dirAction(const DirObservingAction& action, const View& view, const TesselState& context) const {
    if (const auto* touch = action.as<DirObservingAction::touchURLs>()) {
        const auto* project = lookUp(context.projects, touch->id);
        if (!project) return;
        // No health check: without a folder the scan gives up by itself.
        if (const auto* branch = activeBranch(**project, context)) scan(view, **project, **branch, context, touch->urls);
    } else if (const auto* problem = action.as<DirObservingAction::problemDetected>()) {
        sendProjectAction(view, problem->id, ProjectAction::addProblem{ProjectProblem::missing()});
    } else if (const auto* moved = action.as<DirObservingAction::urlUpdated>()) {
        if (auto problem = locationProblem(moved->id, moved->url, context))
            sendProjectAction(view, moved->id, ProjectAction::addProblem{*problem});
        else
            sendProjectAction(view, moved->id, ProjectAction::updateURL{moved->url});
    }
}

// A project folder lies strictly inside the projects folder and neither inside nor around another
// project's folder: a folder holding another project's would list that project's documents as its own.
// Nor inside or around one of the program's own folders, whose files the program clears and replaces.
std::optional<ProjectProblem> FSEventReducer::locationProblem(const ProjectId& id, const std::optional<fundix::URL>& url,
                                                              const TesselState& context) const {
    if (!url) return ProjectProblem::missing();
    auto inside = url->relativePath(projectsDir);
    if (!inside || inside->empty()) return ProjectProblem::invalidLocation();
    for (const auto& own : ownFolders)
        if (url->relativePath(own) || own.relativePath(*url)) return ProjectProblem::invalidLocation();
    for (const auto& [otherId, other] : context.projects) {
        if (otherId == id || !other->url) continue;
        if (url->relativePath(*other->url) || other->url->relativePath(*url)) return ProjectProblem::invalidLocation();
    }
    return std::nullopt;
}

void FSEventReducer::projectAction(const ProjectId& id, const ProjectAction& action, const View& view, const TesselState& context) const {
    if (const auto* set = action.as<ProjectAction::setActiveBranch>()) {
        if (const auto* switching = set->branch.ifSwitching()) {
            if (switching->from) cancelScan(view, *switching->from);
        } else if (const BranchId* to = set->branch.id()) {
            // The project is found through the branch record.
            const auto* branch = lookUp(context.branches, *to);
            const auto* project = branch ? lookUp(context.projects, (*branch)->projectId()) : nullptr;
            if (!branch || !project) return FUNDIX_ASSERT(false, "");  // a branch made active without its records
            scan(view, **project, **branch, context, {});
        } else {
            cancelActiveScan(view, id, context);
        }
    } else if (const auto* remove = action.as<ProjectAction::removeBranch>()) {
        cancelScan(view, remove->id);
    } else if (const auto* branchAction = action.as<ProjectAction::branchAction>()) {
        // The scan works from records the new head changes, so it stops; but what it was asked to look
        // at (a save, or what a result left out) is still unseen, so the folder is scanned again once
        // the head has landed in the records.
        if (branchAction->action.is<BranchAction::updateHead>() && cancelScan(view, branchAction->id))
            view.dispatch(EffectDispatchMethod::defaultBackground(), FSEventEffect::rescan{id});
    } else if (const auto* update = action.as<ProjectAction::updateURL>()) {
        const auto* project = lookUp(context.projects, id);
        if (!project || !(*project)->branch.id()) return;
        if (update->url && hasNoProblem(**project))
            view.dispatch(EffectDispatchMethod::defaultBackground(), FSEventEffect::rescan{id});
        else
            cancelScan(view, *(*project)->branch.id());
    } else if (const auto* add = action.as<ProjectAction::addProblem>()) {
        if (add->problem.isEmpty()) return FUNDIX_ASSERT(false, "");  // no problem to add
        cancelActiveScan(view, id, context);
    }
}

void FSEventReducer::localFilesUpdated(const FSEventAction& action, const View& view, const TesselState& context) const {
    const auto& result = *action.as<FSEventAction::localFilesUpdated>();
    auto scans = view[&FSEventState::runningScans];
    auto running = scans.value();
    auto entry = running.find(result.id);
    if (entry == running.end()) return;
    if (action.scan) {
        // A result of a scan that was replaced or cancelled meanwhile is stale, whatever its URLs.
        if (entry->second.scan != action.scan || action.scan->isCancelled()) return;
    } else if (entry->second.urls != result.urls) {
        return;
    }
    const auto* branch = lookUp(context.branches, result.id);
    const auto* project = branch ? lookUp(context.projects, (*branch)->projectId()) : nullptr;
    if (!project) return;
    const BranchId* active = (*project)->branch.id();
    if (!active || !(*active == result.id)) return;
    scans.set(std::nullopt, result.id);
    // What was written since the scan's copy stays as written, and the folder is scanned again from
    // the records as they are now: the writer's own changes on the disk may have been reported to the
    // scan that is ending, and no later report would tell of them.
    UpdateLocalFilesResult current = result.result;
    const std::string skipped = action.seen ? keepCurrent(current, *action.seen, **branch, context) : std::string();
    sendProjectAction(view, (*project)->id(), ProjectAction::branchAction{result.id, BranchAction::updateLocalFiles{std::move(current)}});
    if (skipped.empty()) return;
    fundix::log(fundix::LogLevel::info, "Scan of branch " + result.id.rawValue + " left out what changed since its copy (" + skipped +
                                            "); the folder is scanned again");
    view.dispatch(EffectDispatchMethod::defaultBackground(), FSEventEffect::rescan{(*project)->id()});
}

void FSEventReducer::scan(const View& view, const _Project& project, const _Branch& branch, const TesselState& context,
                          const std::vector<fundix::URL>& urls) const {
    view.dispatch(DelayedEffectDispatchMethod::defaultBackground(), scheduleScan(view, project, branch, context.files, urls));
}

FSEventReducer::ScanEffect FSEventReducer::scheduleScan(const View& store, const _Project& project, const _Branch& branch,
                                                        const std::map<FileId, fundix::Box<_File>>& files,
                                                        const std::vector<fundix::URL>& urls) const {
    std::set<fundix::URL> wanted(urls.begin(), urls.end());
    auto scans = store[&FSEventState::runningScans];
    {
        auto running = scans.value();
        if (auto found = running.find(branch.id()); found != running.end()) {
            if (found->second.cancel) found->second.cancel();
            // An empty set is the whole folder, which takes in any other request.
            if (found->second.urls.empty() || wanted.empty())
                wanted.clear();
            else
                wanted.insert(found->second.urls.begin(), found->second.urls.end());
        }
    }

    // A scan of a few reported items looks only at the records of documents at or below them (a moved
    // document is reported at both its places), at the records of documents recorded as gone and at the
    // repository's records; a local record elsewhere matters only when it is new and its path is a
    // repository record's. So one change in a large project costs no index of all its documents.
    std::vector<fundix::FilePath> reported;
    const bool fewReported = project.url && !wanted.empty() && wanted.size() <= UpdateLocalFilesOperation::maxChangedURLs;
    if (fewReported)
        for (const auto& url : wanted) {
            if (!url.isFileURL()) continue;
            const auto components = url.pathComponents();
            if (std::find(components.begin(), components.end(), "..") != components.end()) continue;
            if (auto relative = url.relativePath(*project.url); relative && !relative->empty()) reported.emplace_back(*relative);
        }
    auto isReported = [&](const fundix::FilePath& path) {
        return std::any_of(reported.begin(), reported.end(), [&](const fundix::FilePath& item) {
            // Plain ASCII paths without empty components compare byte for byte; others as paths.
            const std::string_view mine = path.text();
            std::string_view theirs = item.text();
            while (!theirs.empty() && theirs.back() == '/') theirs.remove_suffix(1);
            const auto plain = [](std::string_view text) {
                return fundix::isASCII(text) && !text.empty() && text.front() != '/' && text.back() != '/' &&
                       text.find("//") == std::string_view::npos;
            };
            if (plain(mine) && plain(theirs))
                return mine.starts_with(theirs) && (mine.size() == theirs.size() || mine[theirs.size()] == '/');
            return path.isRelative(item);
        });
    };
    using Tracked = UpdateLocalFilesOperation::Tracked;
    std::vector<Tracked> addedElsewhere;

    // Paths are keyed exactly: two documents whose names differ only in letter case are two records.
    // The snapshot shares the records: it keeps their boxes and reads their pointers in place.
    UpdateLocalFilesOperation::FilesState state;
    auto records = std::make_shared<std::vector<fundix::Box<_File>>>();
    std::vector<Tracked> pointers;  // in the order of the branch's records
    std::vector<FileId> remoteTwins;  // later records of a repository path already taken
    for (const auto& id : branch.fileIds) {
        const auto* record = lookUp(files, id);
        if (!record) continue;
        const _File& file = **record;
        const auto& local = file.local();
        if (const auto* pointer = local.ptrIfPresent()) {
            const Tracked tracked{&file.id(), pointer, file.origin().isNone()};
            if (fewReported && !isReported(pointer->path)) {
                if (!tracked.locallyAdded) continue;
                addedElsewhere.push_back(tracked);
            } else {
                pointers.push_back(tracked);
            }
            records->push_back(*record);
        } else if (const auto* path = local.pathRefIfPresent()) {
            if (path->bookmark) state.removed.emplace_back(id, *path->bookmark);
            state.gone.emplace(path->path, id);
            records->push_back(*record);
        } else if (auto origin = file.origin().path()) {
            if (!state.remote.emplace(*origin, id).second) remoteTwins.push_back(id);
            records->push_back(*record);
        }
    }

    // Of two records of one path, the later one that is in the repository takes it from the one
    // before; a later one that is not is removed.
    UpdateLocalFilesOperation::inPathOrder(pointers);
    state.local.reserve(pointers.size());
    for (const Tracked& tracked : pointers) {
        if (state.local.empty() || !(state.local.back().path() == tracked.path())) {
            state.local.push_back(tracked);
            continue;
        }
        if (tracked.locallyAdded) {
            store.dispatch(EffectDispatchMethod::inCurrentScope(), FSEventEffect::fileAction{*tracked.id, FileAction::fileRemoved{}});
            continue;
        }
        // The removed record takes no part in the scan: its results would name a record that is gone.
        store.dispatch(EffectDispatchMethod::inCurrentScope(), FSEventEffect::fileAction{*state.local.back().id, FileAction::fileRemoved{}});
        state.local.back() = tracked;
    }
    for (const FileId& id : remoteTwins) {
        // Runs at once, nested, before the preparation goes on.
        sendProjectAction(store, project.id(), ProjectAction::branchAction{branch.id(), BranchAction::removeFile{id}},
                          EffectDispatchMethod::now());
        FUNDIX_ASSERT(false, "");  // two records of one repository path
    }

    // A new record outside the reported items still matters where its path is a repository record's.
    std::vector<Tracked> alsoTracked;
    for (const Tracked& tracked : addedElsewhere)
        if (state.remote.count(tracked.path()) && !state.tracked(tracked.path()) &&
            std::none_of(alsoTracked.begin(), alsoTracked.end(), [&](const Tracked& t) { return t.path() == tracked.path(); }))
            alsoTracked.push_back(tracked);
    if (!alsoTracked.empty()) {
        state.local.insert(state.local.end(), alsoTracked.begin(), alsoTracked.end());
        UpdateLocalFilesOperation::inPathOrder(state.local);
    }
    state.records = records;

    if (!project.url) return [](const store::Dispatcher<FSEventEffect>&) {};

    auto cancellation = fundix::ResultOperationBase::delayedCancellation();
    scans.set(FSEventState::UpdateState{wanted, [cancellation] { cancellation->cancel(); }, cancellation}, branch.id());
    // The snapshot is shared: the effect is copied on its way to the queue, and a copy of the records
    // of a large project per copy cost more than the scan of one changed document.
    std::shared_ptr<const std::vector<fundix::Box<_File>>> copied = std::move(records);
    return [root = *project.url, branchId = branch.id(), state = std::make_shared<const UpdateLocalFilesOperation::FilesState>(std::move(state)),
            copied, fileManager = fileManager, wanted, cancellation,
            queue = queue](const store::Dispatcher<FSEventEffect>& dispatch) {
        auto operation = UpdateLocalFilesOperation::make(root, branchId, state, fileManager, wanted);
        operation
            ->success([dispatch, branchId, wanted, cancellation, copied](const UpdateLocalFilesResult& result) {
                if (cancellation->isCancelled()) return;
                FSEventEffect effect(FSEventEffect::localFilesUpdated{branchId, wanted, result});
                effect.scan = cancellation;
                effect.seen = localSidesSeen(*copied, result);
                dispatch(std::move(effect));
            })
            ->cancelled(cancellation)
            ->on(queue);
    };
}

}  // namespace tesselcore
