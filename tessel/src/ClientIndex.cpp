/*
 * Keeps an in-memory index from places on disk to what clients are told there: badge, project name
 * and branch name. projectFolders turns the state's records into a folder list, setProjects
 * installs that list and empties the index when it differs, and update then fills in documents
 * file by file through a reader. One map holds the entries by place and a second leads from a
 * file's id to its place, so a change has to touch both. Changes add the affected places to the
 * caller's `changed` set, and item gives the current answer for such a place.
 */
#include "ClientIndex.h"

#include <algorithm>
#include <filesystem>

#include <tesselcore/Ghosts/GhostFile.h>

#include "tesselhost/DocumentStatus.h"
#include "tesselhost/Wording.h"

namespace tesselhost::clients {

namespace fs = std::filesystem;
using tessel::ReducedFileState;

// A document without a state counts as unchanged, and so does one that exists only in the
// repository.
bool DocumentEntry::hasLocalChanges() const {
    if (!state) return false;
    switch (*state) {
        case ReducedFileState::localChanged:
        case ReducedFileState::localDeleted:
        case ReducedFileState::localRenamed:
        case ReducedFileState::bothChanged:
        case ReducedFileState::conflict: return true;
        default: return false;
    }
}

std::optional<std::string> plainPath(const tesseloverlay::URL& url) {
    auto path = url.path();
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    // The segments are checked before normalising, which would fold "/a/../b" into "/b" and hide
    // the "..".
    for (const auto& part : fs::path(*path))
        if (part == "." || part == "..") return std::nullopt;
    std::string normal = fs::path(*path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// A matching prefix is not enough: "/a/bc" starts with "/a/b", but the character after the prefix
// is 'c', not '/'. The root is a case of its own because it already ends in the separator.
// `folder` must otherwise have no trailing slash.
bool isBeneath(std::string_view path, std::string_view folder) {
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return folder == "/" || path[folder.size()] == '/';
}

std::vector<ProjectFolder> projectFolders(const std::map<tessel::ProjectId, fundix::Box<tessel::_Project>>& projects,
                                          const std::map<tessel::BranchId, fundix::Box<tessel::_Branch>>& branches,
                                          const std::optional<tessel::UserId>& user) {
    std::vector<ProjectFolder> out;
    if (!user) return out;
    for (const auto& [id, project] : projects) {
        if (!(project->userId() == *user) || !project->url) continue;
        ProjectFolder folder;
        folder.id = id;
        folder.remoteId = project->remoteId();
        folder.name = project->name;
        // The folder gets the same form as plainPath gives, since projectAt compares the two as
        // plain strings.
        folder.folder = fs::path(project->url->path()).lexically_normal().string();
        while (folder.folder.size() > 1 && folder.folder.back() == '/') folder.folder.pop_back();
        // Without an active branch the project is still listed, but setProjects maps no branch to
        // it, so update indexes none of its files.
        if (const auto* branch = project->branch.id()) {
            folder.branch = *branch;
            if (auto record = branches.find(*branch); record != branches.end()) folder.branchName = record->second->name();
        }
        for (const auto& [name, branchId] : project->branches) folder.branchNames.push_back(name);
        out.push_back(std::move(folder));
    }
    return out;
}

bool DocumentIndex::setProjects(std::vector<ProjectFolder> projects, bool signedIn, std::set<std::string>& changed) {
    if (projects == projects_ && signedIn == signedIn_) return false;
    signedIn_ = signedIn;
    projects_ = std::move(projects);
    // The map holds positions in projects_, so it must be rebuilt whenever that vector is
    // replaced.
    projectOfBranch_.clear();
    for (std::size_t i = 0; i < projects_.size(); ++i)
        if (projects_[i].branch) projectOfBranch_[*projects_[i].branch] = i;
    for (const auto& [place, entry] : byPlace_) changed.insert(place);
    byPlace_.clear();
    placeOf_.clear();
    return true;
}

void DocumentIndex::remove(const tessel::FileId& id, std::set<std::string>& changed) {
    auto known = placeOf_.find(id);
    if (known == placeOf_.end()) return;
    auto entry = byPlace_.find(known->second);
    // Two files can claim one place, and the later update then owns the entry. The id check keeps
    // removing the earlier file from erasing the later one's entry.
    if (entry != byPlace_.end() && entry->second.id == id) {
        changed.insert(known->second);
        byPlace_.erase(entry);
    }
    placeOf_.erase(known);
}

// Files that are gone, have no path or belong to no active branch are removed rather than skipped,
// so their old places are reported too. Needs the projects set first.
void DocumentIndex::update(const std::set<tessel::FileId>& ids, const Reader& read, std::set<std::string>& changed) {
    for (const auto& id : ids) {
        const auto snapshot = read(id);
        const auto* file = snapshot.file ? &**snapshot.file : nullptr;
        auto project = file ? projectOfBranch_.find(file->branchId) : projectOfBranch_.end();
        if (!file || project == projectOfBranch_.end()) {
            remove(id, changed);
            continue;
        }
        const auto& folder = projects_[project->second];
        DocumentEntry entry;
        entry.id = id;
        entry.project = folder.id;
        if (snapshot.state) {
            entry.state = tessel::reduced(*snapshot.state);
            if (const auto& result = snapshot.state->result(); result && result->error()) entry.error = inWords(fundix::Error(*result->error()));
        }
        entry.badge = badgeOf(snapshot.state);
        if (auto origin = file->origin().ptr()) entry.origin = *origin;
        // The local path wins over the file's own path, which serves only when there is no local
        // one.
        std::optional<fundix::FilePath> relative = file->local().path();
        if (!relative) relative = file->path();
        if (!relative) {
            remove(id, changed);
            continue;
        }
        entry.relative = relative->text();
        try {
            // A document only the repository has is shown at its ghost file.
            const auto shown = entry.state == ReducedFileState::remote ? tesselcore::ghostRelativePath(*relative) : *relative;
            const auto components = fundix::containedPathComponents(shown.text());
            fs::path place(folder.folder);
            for (const auto& part : components) place /= part;
            entry.place = place.string();
        } catch (const std::exception&) {
            remove(id, changed);  // a path that leaves the folder is shown nowhere
            continue;
        }
        auto known = placeOf_.find(id);
        // A file moved from a.txt to b.txt has its old place dropped here and its new one added
        // below, so both are reported.
        if (known != placeOf_.end() && known->second != entry.place) remove(id, changed);
        // A new slot has an empty place and therefore differs from the entry, so a first
        // appearance counts as a change. An equal entry reports nothing.
        auto& slot = byPlace_[entry.place];
        if (!(slot == entry)) {
            changed.insert(entry.place);
            slot = std::move(entry);
        }
        // Read from the slot because `entry` may have been moved from by now.
        placeOf_[id] = slot.place;
    }
}

// The pointer leads into projects_ and holds only until setProjects replaces the list.
const ProjectFolder* DocumentIndex::project(const tessel::ProjectId& id) const {
    for (const auto& folder : projects_)
        if (folder.id == id) return &folder;
    return nullptr;
}

const ProjectFolder* DocumentIndex::projectByRemoteId(const tessel::RemoteProjectId& id) const {
    for (const auto& folder : projects_)
        if (folder.remoteId == id) return &folder;
    return nullptr;
}

// With nested projects the deepest folder wins: for "/w/a/x", "/w/a" is chosen over "/w".
const ProjectFolder* DocumentIndex::projectAt(std::string_view path) const {
    const ProjectFolder* best = nullptr;
    for (const auto& folder : projects_)
        if ((path == folder.folder || isBeneath(path, folder.folder)) && (!best || folder.folder.size() > best->folder.size())) best = &folder;
    return best;
}

// The match is on the exact string, so a path must be normalised first, as plainPath does.
const DocumentEntry* DocumentIndex::at(const std::string& place) const {
    auto found = byPlace_.find(place);
    return found == byPlace_.end() ? nullptr : &found->second;
}

const DocumentEntry* DocumentIndex::document(const tessel::FileId& id) const {
    auto known = placeOf_.find(id);
    return known == placeOf_.end() ? nullptr : at(known->second);
}

std::vector<const DocumentEntry*> DocumentIndex::documentsOf(const tessel::ProjectId& project) const {
    std::vector<const DocumentEntry*> out;
    for (const auto& [place, entry] : byPlace_)
        if (entry.project == project) out.push_back(&entry);
    // The map has no order of its own. Sorting by relative path puts a document shown at its ghost
    // file under its real name.
    std::sort(out.begin(), out.end(), [](const DocumentEntry* a, const DocumentEntry* b) { return a->relative < b->relative; });
    return out;
}

// A place without an entry gets an item with just its URL, which is how a removed document loses
// its badge.
tesseloverlay::BadgeItem DocumentIndex::item(const std::string& place) const {
    tesseloverlay::BadgeItem item{*tesseloverlay::URL::fileURL(place), std::nullopt, std::nullopt, std::nullopt};
    if (const auto* entry = at(place)) {
        item.badge = entry->badge;
        if (const auto* folder = project(entry->project)) {
            item.projectName = folder->name;
            if (!folder->branchName.empty()) item.branchName = folder->branchName;
        }
    }
    return item;
}

}  // namespace tesselhost::clients
