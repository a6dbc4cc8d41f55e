// The clients' menus, built from the states of what they are for, and what the entries do: a
// selection's or a project's sync, a revert, the sync screen's rows, a branch switch, the history of
// a document or a project in the form of `tessel status`, and a report of broken documents. Every
// place a client names is only looked up among the documents of the signed-in user's projects.
#include "ClientServiceImpl.h"

#include <iomanip>
#include <sstream>

#include <fundix/Log.h>
#include <marbrel/AppAction.h>
#include <tesselcore/TesselAction.h>

#include "tesselhost/Wording.h"

namespace tesselhost {

using clients::Connection;
using clients::DocumentEntry;
using clients::ProjectFolder;
using tessel::FileId;
using tessel::ProjectId;
using tessel::ReducedFileState;
using tesselcore::SyncItemSection;
using tesseloverlay::FIMenuKind;
using tesseloverlay::Json;
using tesseloverlay::MenuElement;
using tesseloverlay::RequestCommands;

namespace {

// A menu request's selection comes in at most this many parts.
constexpr std::int64_t maxSelectionParts = 32;
// Menus of which the sync entry's selection is remembered, per client.
constexpr std::size_t rememberedSelections = 16;
// Room left in a packet for the envelope of the answer.
constexpr std::size_t menuRoom = tesseloverlay::maxPacketSize - 4096;

// The result of fileURL() is used without a check, so the place must be one that a file URL can be
// made from. The callers pass places and folders taken from the index, not a path straight from a
// client.
tesseloverlay::URL urlOf(const std::string& place) { return *tesseloverlay::URL::fileURL(place); }

// Decides which selected documents the sync entry counts and remembers. A document without a known
// state is left out, as are the three states listed here; whatever other state it has makes it
// count. This is a choice for the menu only: when the entry is used, syncRows() sorts by the
// sections of the sync screen, so a document settled in the meantime simply has no row there.
bool isSyncable(const DocumentEntry& entry) {
    if (!entry.state) return false;
    switch (*entry.state) {
        case ReducedFileState::ok:
        case ReducedFileState::processing:
        case ReducedFileState::problem: return false;
        default: return true;
    }
}

// For exactly one item the number itself is left out: "Sync " with 1 gives "Sync File", with 3
// "Sync 3 Files".
std::string counted(std::size_t n, const std::string& one, const std::string& many) { return n == 1 ? one : std::to_string(n) + " " + many; }

// Names for a line or a commit message: up to three, then how many more.
std::string names(const std::vector<std::string>& paths) {
    // Five paths a to e come out as "a, b, c and 2 more", and exactly three as "a, b, c". An empty
    // list gives an empty string, so callers check for that first.
    std::string out;
    for (std::size_t i = 0; i < paths.size() && i < 3; ++i) out += (i ? ", " : "") + paths[i];
    if (paths.size() > 3) out += " and " + std::to_string(paths.size() - 3) + " more";
    return out;
}

// A document's line as `tessel status` prints it, with the revision it last came from.
std::string statusLine(const DocumentEntry& entry) {
    // The raw value at the end of the line is that of the state when there is one and that of the
    // badge otherwise, so a document whose state is not known yet still prints something.
    std::ostringstream line;
    line << documentLine(inWords(entry.state, entry.badge), entry.relative,
                         entry.state ? tessel::rawValue(*entry.state) : tesseloverlay::rawValue(entry.badge), std::nullopt);
    // An origin with an empty revision counts as no origin: no "last changed in" is printed rather
    // than a blank commit. The author's name is a further optional part and may be missing on its
    // own.
    if (entry.origin && !entry.origin->revision.isEmpty()) {
        line << "  last changed in " << entry.origin->revision.shortSHA().rawValue;
        if (entry.origin->lastCommiter && entry.origin->lastCommiter->name) line << " by " << *entry.origin->lastCommiter->name;
    }
    if (entry.error) line << "\n      " << *entry.error;
    return line.str();
}

// An empty branch name is shown as "(switching)", so the brackets are never empty: "Logo [main]
// /p/Logo" becomes "Logo [(switching)] /p/Logo".
std::string projectLine(const ProjectFolder& folder) {
    return folder.name + " [" + (folder.branchName.empty() ? std::string("(switching)") : folder.branchName) + "] " + folder.folder;
}

// The project's sync screen without a window: downloads and uploads of the rows of `files` (every
// row when empty); a row changed on both sides is only named, as it needs the user's decisions.
void syncRows(Host& host, const ProjectFolder& folder, const std::vector<FileId>& files, const std::function<void(const std::string&)>& say) {
    // This runs as queued work on the thread that calls runPendingWork(), not on the server's
    // thread. If opening the screen throws, the guard below does not exist yet and nothing is
    // closed; the error then reaches runPendingWork(), which logs and says it.
    const auto rows = host.openSync(folder.id);
    // Closes the sync screen on whichever way the function is left, the early return for "nothing
    // to sync" included. The destructor keeps a failing close to itself, because an exception that
    // leaves a destructor ends the program.
    struct Close {
        Host& host;
        ProjectId project;
        ~Close() {
            try {
                host.closeSync(project);
            } catch (...) {
                fundix::log(fundix::Error::current(), "Closing the sync screen");
            }
        }
    } close{host, folder.id};
    std::vector<FileId> down, up;
    std::vector<std::string> downNames, upNames, conflicts;
    for (const auto& row : rows) {
        // An empty `files` means every row, so a caller that has lost its selection must not call
        // this with an empty list: it would sync the whole project. A selected document without a
        // row is passed over.
        if (!files.empty() && std::find(files.begin(), files.end(), row.id) == files.end()) continue;
        if (row.section == SyncItemSection::toDownload) {
            down.push_back(row.id);
            downNames.push_back(row.path);
        } else if (row.section == SyncItemSection::toUpload) {
            up.push_back(row.id);
            upNames.push_back(row.path);
        } else if (row.section == SyncItemSection::toResolve) {
            conflicts.push_back(row.path);
        }
    }
    if (down.empty() && up.empty() && conflicts.empty()) return say(folder.name + ": nothing to sync");
    if (!down.empty()) {
        // Download and upload each catch their own failure, so a download that fails is reported
        // and the upload is still tried, and the conflicts are still named after both.
        try {
            host.download(folder.id, down);
            say(folder.name + ": downloaded " + names(downNames));
        } catch (...) {
            say(folder.name + ": " + fundix::Error::current().description());
        }
    }
    if (!up.empty()) {
        try {
            // The commit message is made from the rows' paths and stays short however many there
            // are: four uploads give "Update a, b, c and 1 more".
            const auto commit = host.upload(folder.id, "Update " + names(upNames), up);
            say(folder.name + ": uploaded " + names(upNames) + " in commit " + commit);
        } catch (...) {
            say(folder.name + ": " + fundix::Error::current().description());
        }
    }
    for (const auto& path : conflicts)
        say(folder.name + ": " + path + " is changed on both sides; settle it with \"tessel resolve\", then sync again");
}

}  // namespace

// Answers a menu request, or stores one part of it and answers when the last part is in. It is
// called from received() with the connection's mutex held, which is what guards `partialMenu`, and
// later the selections that menu() remembers.
void ClientService::Impl::menuRequest(Connection& c, const RequestCommands::menuForKind& request, const Json& message) {
    // The id may be missing, and is then null. It is kept as raw JSON, is compared to tell the
    // parts of one request from those of another, and goes back in the answer unchanged.
    const Json requestId = message.contains("menuRequestId") ? message["menuRequestId"] : Json();
    auto url = request.url;
    auto kind = request.menuKind;
    std::vector<tesseloverlay::URL> selected;
    auto part = message.find("selectionPart");
    if (part == message.end()) {
        c.partialMenu.reset();  // a whole request is newer than any unfinished one
        selected = request.selectedItems;
    } else {
        // A selection too large for one packet comes in parts, in order, each with the same request.
        auto number = [&](const char* key) -> std::optional<std::int64_t> {
            // Everything that is not an integer member of an object gives nullopt, so the range
            // check below handles a missing, misspelt or wrongly typed number in the same way as
            // one out of range.
            if (!part->is_object()) return std::nullopt;
            auto value = part->find(key);
            if (value == part->end() || !value->is_number_integer()) return std::nullopt;
            return value->get<std::int64_t>();
        };
        const auto index = number("index"), count = number("count");
        // With a count of 3 the valid indexes are 0, 1 and 2. A count of 1 is refused, as a
        // selection that fits one packet comes without a part. The upper bound also limits the
        // vector that is allocated from the client's number just below.
        if (!index || !count || *count < 2 || *count > maxSelectionParts || *index < 0 || *index >= *count)
            return fault(c, "a menu request with a malformed selection part", "");
        // A part with another request id starts a new assembly and throws away the unfinished one,
        // so at most one request per client is being put together.
        if (!c.partialMenu || c.partialMenu->requestId != requestId)
            c.partialMenu = clients::PartialMenu{requestId, url, kind, std::vector<std::optional<std::vector<tesseloverlay::URL>>>(static_cast<std::size_t>(*count))};
        auto& partial = *c.partialMenu;
        // The first part received fixes the count, the URL and the kind. A later part that differs
        // in one of them ends the whole assembly, since it is unclear which of the two to believe.
        if (partial.parts.size() != static_cast<std::size_t>(*count) || partial.url != url || partial.kind != kind) {
            c.partialMenu.reset();
            return fault(c, "the parts of one menu request that disagree", "");
        }
        auto& slot = partial.parts[static_cast<std::size_t>(*index)];
        // The part received first stays in its slot and the assembly goes on waiting for the
        // others.
        if (slot) return fault(c, "a part of a menu request twice", "");
        slot = request.selectedItems;
        // With parts 0 and 2 of 3 received, slot 1 is still empty and no answer is sent; part 1
        // then completes the request. An empty list in a slot does count as received, as the slot
        // is an optional.
        for (const auto& received : partial.parts)
            if (!received) return;  // more parts to come
        // The parts are joined by index, not by arrival, so the order of the selection is kept.
        // menu() builds its groups in that order.
        for (auto& received : partial.parts) selected.insert(selected.end(), received->begin(), received->end());
        c.partialMenu.reset();
    }
    auto elements = menu(c, url, selected, kind);
    Json extra = Json::object();
    if (!requestId.is_null()) extra["menuRequestId"] = requestId;
    send(c, RequestCommands::menuElements{std::move(elements)}, extra);
}

std::vector<MenuElement> ClientService::Impl::menu(Connection& c, const std::optional<tesseloverlay::URL>& url, const std::vector<tesseloverlay::URL>& selected, FIMenuKind kind) {
    // The index stays locked for reading until the menu is built, because the groups below hold
    // pointers to its folders and documents.
    std::shared_lock lock(indexMutex);
    auto projectEntries = [&](const ProjectFolder& folder, bool withBranches) {
        // This sync entry carries the bare project id. menuAction() takes an id without "#" for
        // the whole project, while the entries for a selection append "#" and a token. The
        // dashboard entry carries the remote id instead, and is looked up by that.
        std::vector<MenuElement> out{MenuElement::sync{"Sync Project", folder.id.rawValue},
                                     MenuElement::openProjectDashboard{"Show Sync Screen", folder.remoteId.rawValue},
                                     MenuElement::showProjectHistory{urlOf(folder.folder)}};
        if (withBranches && !folder.branchNames.empty()) {
            std::vector<MenuElement> branches;
            // The mark "(current)" is part of the title alone. The entry itself carries the plain
            // name, which menuAction() compares with the project's branch names.
            for (const auto& name : folder.branchNames)
                branches.push_back(MenuElement::branch{name == folder.branchName ? name + " (current)" : name, folder.id.rawValue, name});
            out.push_back(MenuElement::simple{"Branches", std::move(branches)});
        }
        return out;
    };

    switch (kind) {
        case FIMenuKind::contextualMenuForItems: {
            // The selection's documents, by project, in the order they were selected.
            std::vector<std::pair<const ProjectFolder*, std::vector<const DocumentEntry*>>> groups;
            // A document selected twice is counted once, and a place the index does not know is
            // dropped without a word, so a mixed selection still gets a menu for the documents
            // that are known.
            std::set<FileId> seen;
            for (const auto& item : selected) {
                auto path = clients::plainPath(item);
                const auto* entry = path ? index.at(*path) : nullptr;
                if (!entry || !seen.insert(entry->id).second) continue;
                const auto* folder = index.project(entry->project);
                if (!folder) continue;
                // Groups are matched by the folder's address, which holds while the index is
                // locked. Selecting A1, B1, A2 gives the group A with A1 and A2, followed by B
                // with B1.
                auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == folder; });
                if (group == groups.end()) group = groups.insert(groups.end(), {folder, {}});
                group->second.push_back(entry);
            }
            std::vector<MenuElement> out;
            for (const auto& [folder, documents] : groups) {
                std::vector<MenuElement> entries;
                std::vector<FileId> syncable;
                // Stays true while each syncable document is in the state `remote`; documents that
                // are not syncable have no say. Two remote ones and one that is ok give "Download
                // 2 Files"; one more with another syncable state makes it "Sync 3 Files".
                bool onlyGhosts = true;
                std::vector<tesseloverlay::URL> changed, broken;
                for (const auto* entry : documents) {
                    if (isSyncable(*entry)) {
                        syncable.push_back(entry->id);
                        onlyGhosts = onlyGhosts && entry->state == ReducedFileState::remote;
                    }
                    if (entry->hasLocalChanges()) changed.push_back(urlOf(entry->place));
                    if (entry->state == ReducedFileState::problem) broken.push_back(urlOf(entry->place));
                }
                if (!syncable.empty()) {
                    // The entry carries a short token instead of the selected documents, which
                    // stay here with the connection. The counter only goes up, so a token is not
                    // handed out again to the same client, and an old menu cannot pick up a newer
                    // selection.
                    const std::string token = "s" + std::to_string(++c.menus);
                    c.selections.push_back(clients::MenuSelection{token, folder->id, syncable});
                    // Each project in a menu takes one place of the 16, so a menu across three
                    // projects uses three. The oldest selection goes first, and menuAction() then
                    // asks the user to open the menu again.
                    if (c.selections.size() > rememberedSelections) c.selections.pop_front();
                    const auto title = onlyGhosts ? "Download " + counted(syncable.size(), "File", "Files") : "Sync " + counted(syncable.size(), "File", "Files");
                    entries.push_back(MenuElement::sync{title, folder->id.rawValue + "#" + token});
                }
                // The `true` asks for confirmation: menuAction() shows a dialog before it reverts.
                if (!changed.empty()) entries.push_back(MenuElement::discardChanges{std::move(changed), true});
                if (documents.size() == 1) entries.push_back(MenuElement::showFileHistory{urlOf(documents.front()->place)});
                if (!broken.empty()) entries.push_back(MenuElement::report{std::move(broken)});
                entries.push_back(MenuElement::showProjectHistory{urlOf(folder->folder)});
                // With one project its entries are the menu itself; with several, each project
                // gets a submenu under its name, so that it is clear what an entry applies to.
                if (groups.size() == 1) out = std::move(entries);
                else out.push_back(MenuElement::simple{folder->name, std::move(entries)});
            }
            // Entries that carry every URL of a huge selection would not fit the answer: they are left out.
            if (tesseloverlay::writeJson(tesseloverlay::encodeJson(out)).size() > menuRoom) {
                // The sync entry of a single project stays, as it carries a token and not the
                // URLs. With several projects the entries sit inside submenus, which are removed
                // as a whole, and the notice is what remains.
                std::erase_if(out, [](const MenuElement& e) { return e.as<MenuElement::discardChanges>() || e.as<MenuElement::report>() || e.as<MenuElement::simple>(); });
                out.push_back(MenuElement::simple{"Select fewer documents to revert them", {}});
            }
            return out;
        }
        case FIMenuKind::contextualMenuForContainer:
        case FIMenuKind::contextualMenuForSidebar: {
            // These kinds go by the URL of the place the menu was opened on and ignore the
            // selection. A missing URL or a place outside the projects gives an empty menu.
            auto path = url ? clients::plainPath(*url) : std::nullopt;
            const auto* folder = path ? index.projectAt(*path) : nullptr;
            if (!folder) return {};
            return projectEntries(*folder, true);
        }
        case FIMenuKind::toolbarItemMenu: {
            if (!index.signedIn()) return {MenuElement::simple{"Not signed in: run \"tessel login\"", {}}};
            if (index.projects().empty()) return {MenuElement::simple{"No projects here: run \"tessel add-project\"", {}}};
            std::vector<MenuElement> out;
            for (const auto& folder : index.projects()) out.push_back(MenuElement::simple{folder.name, projectEntries(folder, false)});
            return out;
        }
    }
    return {};
}

// Carries out a chosen entry. What it names is looked up again here, since the menu may be old or
// the element may name something it was never offered. Operations on the sync screen and branch
// switches are queued for runPendingWork(); histories and reports are said at once. The
// connection's mutex is held throughout, the index only for the lookups.
void ClientService::Impl::menuAction(Connection& c, const MenuElement& element) {
    auto sayLater = [this](std::string line) { say(line); };
    auto outside = [&](const std::string& what) {
        fault(c, "a menu entry for " + what + " outside the user's projects", "");
        say("A menu entry named " + what + " outside your projects; nothing was done");
    };
    if (auto* sync = element.as<MenuElement::sync>()) {
        // "p1#s3" splits into project "p1" and token "s3". Without "#", find() gives npos,
        // substr(0, npos) is the whole id, and `files` stays empty, which syncRows() reads as the
        // whole project.
        const auto hash = sync->localId.find('#');
        const ProjectId project(sync->localId.substr(0, hash));
        // The folder is copied, as a pointer into the index is good only while the lock is held
        // and the queued work runs later.
        std::optional<ProjectFolder> folder;
        {
            std::shared_lock lock(indexMutex);
            if (const auto* found = index.project(project)) folder = *found;
        }
        if (!folder) return outside("a project");
        std::vector<FileId> files;
        if (hash != std::string::npos) {
            const auto token = sync->localId.substr(hash + 1);
            auto selection = std::find_if(c.selections.begin(), c.selections.end(),
                                          [&](const clients::MenuSelection& s) { return s.token == token && s.project == project; });
            // An unknown token must end here: going on with an empty `files` would sync the whole
            // project instead of the few documents selected.
            if (selection == c.selections.end()) {
                fault(c, "a sync entry of a menu it was not given", "");
                return say("The selection of that menu is no longer known: open the menu again");
            }
            files = selection->files;
        }
        return queue("Sync of " + folder->name, [folder = *folder, files, sayLater](Host& host) { syncRows(host, folder, files, sayLater); });
    }
    if (auto* revert = element.as<MenuElement::discardChanges>()) {
        std::set<FileId> ids;
        std::vector<std::string> paths;
        bool refused = false;
        {
            std::shared_lock lock(indexMutex);
            for (const auto& url : revert->urls) {
                auto path = clients::plainPath(url);
                const auto* entry = path ? index.at(*path) : nullptr;
                if (!entry) {
                    // A place that is inside a project but not in the index is passed over
                    // quietly. What counts as refused is a URL without a plain path or a place in
                    // no project.
                    refused = refused || !path || !index.projectAt(*path);
                    continue;
                }
                // The changes are checked again, as a document may have been uploaded or reverted
                // since the menu was built. The set also keeps a document named twice from
                // appearing twice in the dialog's text.
                if (entry->hasLocalChanges() && ids.insert(entry->id).second) paths.push_back(entry->relative);
            }
        }
        if (refused) outside("a document");
        if (ids.empty()) return say("Nothing to revert: the documents have no local changes");
        auto action = marbrel::AppAction(marbrel::AppAction::tesselAction{
            tesselcore::TesselAction::revertFiles{ids, {}, tesselcore::DownloadFilesPostflightAction::none()}});
        // Without confirmation the revert is dispatched at once. Otherwise the dialog holds the
        // same action behind its "Revert" button, and "Cancel" carries none.
        if (!revert->confirmation) return host->dispatch(std::move(action));
        return host->showDialog("Revert Changes",
                                "The local changes of " + names(paths) + " will be lost: each document goes back to the project's latest version.",
                                {{"Revert", std::move(action)}, {"Cancel", std::nullopt}});
    }
    if (auto* history = element.as<MenuElement::showFileHistory>()) {
        // The text is built under the lock and said after it is released, so the index is not held
        // while the line is logged and passed to the caller's `say` function.
        std::optional<std::string> line;
        {
            std::shared_lock lock(indexMutex);
            auto path = clients::plainPath(history->url);
            if (const auto* entry = path ? index.at(*path) : nullptr) {
                const auto* folder = index.project(entry->project);
                line = (folder ? projectLine(*folder) + "\n" : std::string()) + statusLine(*entry);
            }
        }
        if (!line) return outside("a document");
        return say(*line);
    }
    if (auto* history = element.as<MenuElement::showProjectHistory>()) {
        std::optional<std::string> text;
        {
            std::shared_lock lock(indexMutex);
            auto path = clients::plainPath(history->url);
            if (const auto* folder = path ? index.projectAt(*path) : nullptr) {
                text = projectLine(*folder);
                for (const auto* entry : index.documentsOf(folder->id)) *text += "\n" + statusLine(*entry);
            }
        }
        if (!text) return outside("a project");
        return say(*text);
    }
    if (auto* dashboard = element.as<MenuElement::openProjectDashboard>()) {
        std::optional<ProjectFolder> folder;
        {
            std::shared_lock lock(indexMutex);
            if (const auto* found = index.projectByRemoteId(tessel::RemoteProjectId(dashboard->remoteId))) folder = *found;
        }
        if (!folder) return outside("a project");
        return queue("The sync screen of " + folder->name, [folder = *folder, sayLater](Host& host) {
            std::string text = projectLine(folder);
            // The dashboard is the screen a person asked to see.
            const auto rows = host.openSync(folder.id, true);
            if (rows.empty()) text += "\n  up to date";
            for (const auto& row : rows) text += "\n" + documentLine(inWords(row.state), row.path, tesselcore::rawValue(row.state), row.error);
            host.closeSync(folder.id);
            sayLater(text);
        });
    }
    if (auto* branch = element.as<MenuElement::branch>()) {
        std::optional<ProjectFolder> folder;
        {
            std::shared_lock lock(indexMutex);
            if (const auto* found = index.project(ProjectId(branch->localId))) folder = *found;
        }
        if (!folder) return outside("a project");
        // The name comes from the client, so it has to be one of the branches known for this
        // project before a switch is queued.
        if (std::find(folder->branchNames.begin(), folder->branchNames.end(), branch->gitName) == folder->branchNames.end())
            return say(folder->name + " has no branch \"" + branch->gitName + "\"");
        if (branch->gitName == folder->branchName) return say(folder->name + " is on branch " + branch->gitName + " already");
        // The first argument is the text for a failure: if the switch throws, runPendingWork()
        // says "The switch of Logo to main failed: " and the reason.
        return queue("The switch of " + folder->name + " to " + branch->gitName, [folder = *folder, name = branch->gitName, sayLater](Host& host) {
            host.switchBranch(folder.id, name);
            sayLater(folder.name + " is on branch " + name);
        });
    }
    if (auto* report = element.as<MenuElement::report>()) {
        std::vector<std::string> lines;
        bool refused = false;
        {
            std::shared_lock lock(indexMutex);
            for (const auto& url : report->urls) {
                auto path = clients::plainPath(url);
                if (const auto* entry = path ? index.at(*path) : nullptr) lines.push_back(statusLine(*entry));
                else refused = true;
            }
        }
        if (refused) outside("a document");
        for (const auto& line : lines) say("Reported:" + line);
        return;
    }
    // The name of the entry goes into the detail and not into the kind. fault() logs once per
    // kind, so a client that sends several such entries fills one log line, while the user is told
    // each time.
    fault(c, "a menu entry this host does not offer", std::string(element.caseName()));
    say("\"" + element.displayTitle() + "\" is not available in this host");
}

// The editor's own way to sync one document. It ends in the same syncRows() as the menu's entry,
// with a list of exactly one file, so it cannot widen to the whole project.
void ClientService::Impl::syncDocument(Connection& c, const tesseloverlay::URL& url) {
    std::optional<ProjectFolder> folder;
    std::optional<FileId> file;
    {
        std::shared_lock lock(indexMutex);
        auto path = clients::plainPath(url);
        if (const auto* entry = path ? index.at(*path) : nullptr) {
            file = entry->id;
            if (const auto* found = index.project(entry->project)) folder = *found;
        }
    }
    if (!folder || !file) {
        fault(c, "a sync request for a document outside the user's projects", "");
        return say("A sync was asked for a document outside your projects; nothing was done");
    }
    queue("Sync of " + folder->name, [folder = *folder, files = std::vector<FileId>{*file}, this](Host& host) {
        syncRows(host, folder, files, [this](const std::string& line) { say(line); });
    });
}

}  // namespace tesselhost
