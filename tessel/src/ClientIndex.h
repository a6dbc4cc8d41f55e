#pragma once
// What the clients (the file-manager extension and the editor plug-in) are told about documents,
// kept up to date as the state changes: the signed-in user's project folders and, for every document
// of the branches they are on, the badge at its place on disk (the document itself, or its ghost file
// when only the repository has it). A badge request is one lookup; a change costs the changed files.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fundix/Box.h>
#include <fundix/Text.h>
#include <tesseloverlay/Badge.h>
#include <tesseloverlay/RequestCommands.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/File.h>
#include <tesselmodel/FileStateModel.h>
#include <tesselmodel/IdentifierHash.h>
#include <tesselmodel/Project.h>

namespace tesselhost::clients {

struct ProjectFolder {
    tessel::ProjectId id;
    tessel::RemoteProjectId remoteId;
    std::string name;
    std::string folder;  // absolute, lexically normal, without a trailing separator
    std::optional<tessel::BranchId> branch;  // the active branch; none while switching
    std::string branchName;
    std::vector<std::string> branchNames;  // every branch of the project, in name order
    friend bool operator==(const ProjectFolder&, const ProjectFolder&) = default;
};

struct DocumentEntry {
    tessel::FileId id;
    tessel::ProjectId project;
    std::string place;     // the absolute path the file manager shows: the document, or its ghost file
    std::string relative;  // the document's path in the project folder
    tesseloverlay::Badge badge = tesseloverlay::Badge::processing;
    std::optional<tessel::ReducedFileState> state;  // none before the file has a state at all
    std::optional<std::string> error;
    std::optional<tessel::RepoFilePtr> origin;  // the revision the document last came from
    bool hasLocalChanges() const;
    friend bool operator==(const DocumentEntry&, const DocumentEntry&) = default;
};

// One file as the state holds it now.
struct FileSnapshot {
    std::optional<fundix::Box<tessel::_File>> file;
    std::optional<tessel::FileStateLoadable> state;
};

// The signed-in user's project folders, from the records of the projects and branches.
std::vector<ProjectFolder> projectFolders(const std::map<tessel::ProjectId, fundix::Box<tessel::_Project>>& projects,
                                          const std::map<tessel::BranchId, fundix::Box<tessel::_Branch>>& branches,
                                          const std::optional<tessel::UserId>& user);

// The lexically normal absolute path of a file URL with no "." or ".." segment; none otherwise.
std::optional<std::string> plainPath(const tesseloverlay::URL& url);
// Whether `path` lies strictly beneath `folder`, by whole components.
bool isBeneath(std::string_view path, std::string_view folder);

class DocumentIndex {
public:
    using Reader = std::function<FileSnapshot(const tessel::FileId&)>;

    // Takes the projects; when they differ from the index's, every document is forgotten (its place
    // goes to `changed`) and true is given: the caller then brings every file of the active branches in.
    bool setProjects(std::vector<ProjectFolder> projects, bool signedIn, std::set<std::string>& changed);
    // Brings the files up to date from the state; the places whose item changed go to `changed`.
    void update(const std::set<tessel::FileId>& ids, const Reader& read, std::set<std::string>& changed);

    bool signedIn() const { return signedIn_; }
    const std::vector<ProjectFolder>& projects() const { return projects_; }
    const ProjectFolder* project(const tessel::ProjectId& id) const;
    const ProjectFolder* projectByRemoteId(const tessel::RemoteProjectId& id) const;
    // The project whose folder is `path` or holds it.
    const ProjectFolder* projectAt(std::string_view path) const;
    const DocumentEntry* at(const std::string& place) const;
    const DocumentEntry* document(const tessel::FileId& id) const;
    // The documents of a project, by their path in it.
    std::vector<const DocumentEntry*> documentsOf(const tessel::ProjectId& project) const;
    std::size_t size() const { return byPlace_.size(); }

    // What a client is told of the place: its badge, branch and project, or no badge at all.
    tesseloverlay::BadgeItem item(const std::string& place) const;

private:
    void remove(const tessel::FileId& id, std::set<std::string>& changed);

    bool signedIn_ = false;
    std::vector<ProjectFolder> projects_;
    std::unordered_map<tessel::BranchId, std::size_t, tessel::KeyedIdentifierHash> projectOfBranch_;  // active branches
    std::unordered_map<std::string, DocumentEntry, fundix::KeyedHash> byPlace_;  // places end in the server's paths
    std::unordered_map<tessel::FileId, std::string, tessel::KeyedIdentifierHash> placeOf_;
};

}  // namespace tesselhost::clients
