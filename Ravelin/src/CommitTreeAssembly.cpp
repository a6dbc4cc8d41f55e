#include "ravelin/CommitTreeAssembly.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include <fundix/Assert.h>
#include <fundix/ConcurrentPerform.h>
#include <fundix/FileError.h>
#include <fundix/UUID.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/RevisionCache.h"
#include "ravelin/TreeLookup.h"
#include <fundix/Overload.h>

namespace ravelin {
namespace {

namespace fs = std::filesystem;
using fundix::FilePath;
using fundix::LogLevel;
using tessel::CommitItem;

using fundix::Overload;

void log(const fundix::ResultOperationBase* logger, LogLevel level, const std::function<std::string()>& message) {
    if (logger) logger->log(level, message);
}

// What an added or modified item puts into its folder.
struct StagedEntry {
    git_oid id;
    git_object_t type;
    git_filemode_t mode;
};

// A file inside a folder item as the commit keeps it: a link as a link (mode 120000, its target's
// text), anything else as a plain file's bytes. libgit2's blob from disk follows a link, and stored the
// content of the file it names, outside the document too.
StagedEntry stageFile(git_repository* repository, const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        const std::string target = fs::read_symlink(path).native();  // throws the file system's error
        git_oid id;
        gitCheck(git_blob_create_from_buffer(&id, repository, target.data(), target.size()));
        return {id, GIT_OBJECT_BLOB, GIT_FILEMODE_LINK};
    }
    git_oid id;
    gitCheck(git_blob_create_from_disk(&id, repository, path.c_str()));
    return {id, GIT_OBJECT_BLOB, GIT_FILEMODE_BLOB};
}

// The blobs of the local files an assembly will take, written beforehand by several threads: hashing,
// compressing and writing thousands of files is most of a large commit's time, and each object is a
// file of its own in the object database. Each thread writes through a repository handle of its own
// (libgit2 objects are not to be shared across threads). A file that fails is left out, so the
// assembly stages it itself, in its order, and reports its error as before.
class StagedFiles {
public:
    StagedFiles(git_repository* repository, std::vector<fs::path> paths) {
        constexpr std::size_t worthSharing = 64;
        if (paths.size() < worthSharing) return;
        const char* gitDir = git_repository_path(repository);
        const char* workdir = git_repository_workdir(repository);
        if (!gitDir) return;
        std::vector<std::optional<StagedEntry>> staged(paths.size());
        fundix::concurrentPerform(paths.size(), 16, 3, [&](std::size_t i) {
            GitRepository handle = take(gitDir, workdir);
            if (!handle) return;
            try {
                staged[i] = stageFile(handle.get(), paths[i]);
            } catch (...) {
            }
            give(std::move(handle));
        });
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (staged[i]) entries_.emplace(paths[i].native(), *staged[i]);
        idle_.clear();  // the handles' files are not kept open through the rest of the commit
    }

    const StagedEntry* find(const fs::path& path) const {
        auto it = entries_.find(path.native());
        return it == entries_.end() ? nullptr : &it->second;
    }

private:
    // A handle on the same repository, with the same working folder (which the blobs' filters follow).
    GitRepository take(const char* gitDir, const char* workdir) {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                GitRepository handle = std::move(idle_.back());
                idle_.pop_back();
                return handle;
            }
        }
        git_repository* raw = nullptr;
        if (git_repository_open_ext(&raw, gitDir, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) return nullptr;
        GitRepository handle(raw);
        const char* opened = git_repository_workdir(raw);
        if ((opened == nullptr) != (workdir == nullptr) || (opened && std::strcmp(opened, workdir) != 0)) return nullptr;
        return handle;
    }
    void give(GitRepository handle) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(handle));
    }

    std::mutex mutex_;
    std::vector<GitRepository> idle_;
    std::unordered_map<std::string, StagedEntry> entries_;
};

StagedEntry stageFile(git_repository* repository, const fs::path& path, const StagedFiles& staged) {
    if (const StagedEntry* entry = staged.find(path)) return *entry;
    return stageFile(repository, path);
}

StagedEntry stageLocal(git_repository* repository, const fs::path& path, const DirectoryContents& contents,
                       const StagedFiles& staged) {
    auto listed = contents.find(path.string());
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(path, missing))) throw fundix::FileError::fileNotFound(fundix::URL::fileURL(path.string()));
    if (listed == contents.end()) {
        if (fs::is_directory(path)) throw tessel::PutFileError(tessel::PutFileError::Kind::couldNotGetDirectoryContents);
        // The item itself is the file its path names, as the host chose it.
        if (const StagedEntry* entry = staged.find(path); entry && entry->mode == GIT_FILEMODE_BLOB) return *entry;
        git_oid id;
        gitCheck(git_blob_create_from_disk(&id, repository, path.c_str()));
        return {id, GIT_OBJECT_BLOB, GIT_FILEMODE_BLOB};
    }
    TreeEditNode folder = makeRootNode(repository, nullptr);
    for (const auto& relative : listed->second) {
        FilePath rel(relative);
        auto& node = nodeAt(folder, rel.deletingLastComponent());
        StagedEntry file = stageFile(repository, path / relative, staged);
        gitCheck(git_treebuilder_insert(nullptr, node.value.builder.get(), rel.lastComponent().c_str(), &file.id, file.mode));
    }
    GitTree tree = writeTree(folder);
    return {*git_tree_id(tree.get()), GIT_OBJECT_TREE, GIT_FILEMODE_TREE};
}

// The root tree of a revision that items take files from. Each revision's tree is read once per
// assembly: libgit2 keeps no large tree in its object cache, and a merge takes hundreds of items
// from one revision, so a lookup per item would read the whole tree again for each of them.
class RevisionTrees {
public:
    explicit RevisionTrees(git_repository* repository) : repository_(repository) {}

    // None when the revision has no readable tree. Throws `RepoError::notCommit` for an object that
    // is no commit, and libgit2's error when the revision is missing.
    const git_tree* treeOf(const fundix::SHA& revision) {
        auto found = trees_.find(revision.rawValue);
        if (found != trees_.end()) return found->second.get();
        git_oid commitId = oidFromText(revision.rawValue);
        git_object* object = nullptr;
        gitCheck(git_object_lookup(&object, repository_, &commitId, GIT_OBJECT_ANY));
        GitObject owned(object);
        if (git_object_type(object) != GIT_OBJECT_COMMIT)
            throw tessel::RepoError::notCommit(std::string(git_object_type2string(git_object_type(object))) + " " + revision.rawValue);
        // Trees of other revisions come from the shared cache; the object is referenced, never copied.
        GitTree tree = RevisionCache::shared().tree(reinterpret_cast<git_commit*>(object));
        return trees_.emplace(revision.rawValue, std::move(tree)).first->second.get();
    }

private:
    git_repository* repository_;
    std::unordered_map<std::string, GitTree> trees_;
};

StagedEntry stageRemote(RevisionTrees& trees, const tessel::RepoFilePtr& ptr) {
    const git_tree* tree = trees.treeOf(ptr.revision);
    GitTreeEntry entry = tree ? ravelin::entry(tree, ptr.path) : nullptr;
    if (!entry) throw tessel::RepoError::fileNotFound(ptr.path, ptr.revision);
    git_object_t type = git_tree_entry_type(entry.get());
    git_filemode_t mode = type == GIT_OBJECT_TREE ? GIT_FILEMODE_TREE
                          : git_tree_entry_filemode(entry.get()) == GIT_FILEMODE_LINK ? GIT_FILEMODE_LINK
                                                                                       : GIT_FILEMODE_BLOB;
    return {*git_tree_entry_id(entry.get()), type, mode};
}

// The node of an existing folder (in the edit or in the base tree), or null: a removal never makes
// folders that are not there.
TreeEditNode* existingFolder(TreeEditNode& root, const FilePath& folder) {
    TreeEditNode* current = &root;
    for (const auto& component : folder.components()) {
        auto found = current->children.find(component);
        if (found != current->children.end()) {
            current = &found->second;
            continue;
        }
        GitTreeEntry entry = treeEntryNamed(current->value.baseTree.get(), component);
        if (!entry || git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) return nullptr;
        current = &makeChild(component, *current);
    }
    return current;
}

bool hasEntry(const TreeEditNode& node, const std::string& name) {
    return git_treebuilder_get(node.value.builder.get(), name.c_str()) != nullptr || node.children.contains(name);
}

class Assembly {
public:
    Assembly(const std::vector<CommitItem>& items, TreeEditNode& root, const DirectoryContents& contents,
             git_repository* repository, const fundix::ResultOperationBase* logger)
        : root_(root), contents_(contents), repository_(repository), revisionTrees_(repository), logger_(logger),
          staged_(repository, localFiles(items, contents)) {
        std::vector<CommitItem> sorted = items;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const CommitItem& a, const CommitItem& b) { return a.commitOrder() < b.commitOrder(); });
        queue_.assign(sorted.begin(), sorted.end());
        for (const auto& item : queue_) {
            if (const auto* rename = std::get_if<CommitItem::Renamed>(&item.value())) refuseMoveIntoItself(*rename);
        }
    }

    GitTree run(const std::function<void(double)>& progress) {
        log(logger_, LogLevel::verbose, [] { return "Will apply items to the Tree"; });
        std::size_t done = 0;
        while (!queue_.empty()) {
            CommitItem item = std::move(queue_.front());
            queue_.pop_front();
            std::visit(Overload{[&](const CommitItem::Removed& r) { remove(r.path); },
                                [&](const CommitItem::Renamed& r) { rename(r); },
                                [&](const CommitItem::Added& a) { insert(a.path, a.ptr, true); },
                                [&](const CommitItem::Modified& m) { insert(m.path, m.ptr, false); }},
                       item.value());
            ++done;
            if (progress) progress(static_cast<double>(done) / static_cast<double>(done + queue_.size()));
        }
        log(logger_, LogLevel::verbose, [] { return "Building the Tree"; });
        return writeTree(root_);
    }

private:
    // The files the items take from the local disk: each file of a listed folder, or the item's own file.
    static std::vector<fs::path> localFiles(const std::vector<CommitItem>& items, const DirectoryContents& contents) {
        std::vector<fs::path> files;
        for (const auto& item : items) {
            const tessel::CommitItemPtr* ptr = nullptr;
            if (const auto* added = std::get_if<CommitItem::Added>(&item.value())) ptr = &added->ptr;
            if (const auto* modified = std::get_if<CommitItem::Modified>(&item.value())) ptr = &modified->ptr;
            const auto* local = ptr ? std::get_if<fundix::LocalURLPtr>(ptr) : nullptr;
            if (!local) continue;
            const fs::path path(local->url.path());
            auto listed = contents.find(path.string());
            if (listed == contents.end()) {
                files.push_back(path);
                continue;
            }
            for (const auto& relative : listed->second) files.push_back(path / relative);
        }
        return files;
    }

    // A rename into its own subfolder ("f" to "f/g/f") has no tree to give: the folder would have to
    // hold itself. It is refused before any item is applied.
    void refuseMoveIntoItself(const CommitItem::Renamed& item) const {
        if (item.to.components().size() <= item.from.components().size() || !item.to.isRelative(item.from)) return;
        log(logger_, LogLevel::info, [&] { return "Cannot move " + item.from.text() + " into itself, to " + item.to.text(); });
        throw tessel::RepoError(tessel::RepoError::Names::invalidOperation);
    }

    void remove(const FilePath& path) {
        log(logger_, LogLevel::info, [&] { return "Removing " + path.text(); });
        TreeEditNode* folder = nullptr;
        try {
            folder = existingFolder(root_, path.deletingLastComponent());
        } catch (const GitLibraryError&) {
        }
        if (folder == nullptr) return;
        try {
            nodeAt(*folder, FilePath(path.lastComponent()));
        } catch (const GitLibraryError&) {
        }
        folder->children.erase(path.lastComponent());
    }

    void rename(const CommitItem::Renamed& item) {
        log(logger_, LogLevel::info, [&] { return "Renaming " + item.from.text() + " to " + item.to.text(); });
        TreeEditNode& source = nodeAt(root_, item.from.deletingLastComponent());
        TreeEditNode& target = nodeAt(root_, item.to.deletingLastComponent());
        std::string sourceName = item.from.lastComponent();
        if (GitTreeEntry based = treeEntryNamed(source.value.baseTree.get(), sourceName))
            sourceName = git_tree_entry_name(based.get());
        const git_tree_entry* entry = git_treebuilder_get(source.value.builder.get(), sourceName.c_str());
        if (entry != nullptr && git_tree_entry_type(entry) != GIT_OBJECT_TREE) {
            git_oid id = *git_tree_entry_id(entry);
            git_filemode_t mode = git_tree_entry_filemode(entry) == GIT_FILEMODE_LINK ? GIT_FILEMODE_LINK : GIT_FILEMODE_BLOB;
            log(logger_, LogLevel::verbose, [&] { return "Removing file at " + sourceName; });
            gitCheck(git_treebuilder_remove(source.value.builder.get(), sourceName.c_str()));
            std::string targetName = item.to.lastComponent();
            if (GitTreeEntry based = treeEntryNamed(target.value.baseTree.get(), targetName))
                targetName = git_tree_entry_name(based.get());
            targetName = checkedDestination(target, targetName, item);
            log(logger_, LogLevel::verbose, [&] { return "Adding entry at " + targetName; });
            gitCheck(git_treebuilder_insert(nullptr, target.value.builder.get(), targetName.c_str(), &id, mode));
            return;
        }
        log(logger_, LogLevel::verbose, [&] { return "Extracting tree at " + item.from.text(); });
        std::string fromName = item.from.lastComponent();
        nodeAt(source, FilePath(fromName));
        auto moving = source.children.extract(fromName);
        std::string targetName = checkedDestination(target, item.to.lastComponent(), item);
        log(logger_, LogLevel::verbose, [&] { return "Adding subtree at " + targetName; });
        target.children.insert_or_assign(targetName, std::move(moving.mapped()));
    }

    // The name to move to: `name`, or a temporary one when a rename still waiting will free it.
    std::string checkedDestination(TreeEditNode& target, const std::string& name, const CommitItem::Renamed& item) {
        if (!hasEntry(target, name)) return name;
        bool freedLater = std::any_of(queue_.begin(), queue_.end(), [&](const CommitItem& waiting) {
            auto rename = waiting.rename();
            return rename && rename->from() == item.to;
        });
        if (freedLater) {
            std::string parked = fundix::makeUUIDString();
            log(logger_, LogLevel::verbose, [&] { return "Cross rename detected, renaming to " + parked; });
            queue_.push_back(CommitItem::Renamed{item.fileId, item.to.deletingLastComponent().appending(parked), item.to});
            return parked;
        }
        log(logger_, LogLevel::inconsistency, [] { return "Invalid flow: Rename `to` destination already exists"; });
        FUNDIX_ASSERT(false, "Invalid flow: Rename `to` destination already exists");
        return name;
    }

    void insert(const FilePath& path, const tessel::CommitItemPtr& ptr, bool added) {
        StagedEntry entry = std::visit(
            Overload{[&](const fundix::LocalURLPtr& local) {
                         log(logger_, LogLevel::info, [&] { return "Adding " + path.text() + " from " + local.url.path(); });
                         return stageLocal(repository_, fs::path(local.url.path()), contents_, staged_);
                     },
                     [&](const tessel::RepoFilePtr& remote) {
                         log(logger_, LogLevel::info, [&] {
                             return "Adding " + path.text() + " from " + remote.path.text() + "@" + remote.revision.rawValue;
                         });
                         return stageRemote(revisionTrees_, remote);
                     }},
            ptr);
        log(logger_, LogLevel::verbose, [] { return "Inserting to the Tree"; });
        TreeEditNode& folder = nodeAt(root_, path.deletingLastComponent());
        const std::string name = path.lastComponent();
        if (added) FUNDIX_ASSERT(!hasEntry(folder, name), "Added item " + path.text() + " already exists");
        try {
            nodeAt(folder, FilePath(name));
        } catch (const GitLibraryError&) {
        }
        if (entry.type == GIT_OBJECT_TREE) {
            git_tree* tree = nullptr;
            gitCheck(git_tree_lookup(&tree, repository_, &entry.id));
            TreeEditNode child = makeRootNode(repository_, GitTree(tree));
            folder.children.insert_or_assign(name, std::move(child));
            return;
        }
        folder.children.erase(name);
        gitCheck(git_treebuilder_insert(nullptr, folder.value.builder.get(), name.c_str(), &entry.id, entry.mode));
    }

    TreeEditNode& root_;
    const DirectoryContents& contents_;
    git_repository* repository_;
    RevisionTrees revisionTrees_;
    const fundix::ResultOperationBase* logger_;
    StagedFiles staged_;
    std::deque<CommitItem> queue_;
};

}  // namespace

DirectoryContents directoryContents(const std::vector<CommitItem>& items) {
    DirectoryContents contents;
    for (const auto& item : items) {
        auto url = item.localUrl();
        if (!url) continue;
        fs::path folder(url->path());
        if (!fs::is_directory(folder)) continue;
        std::vector<std::string> files;
        // Relative by the names alone: `fs::relative` resolves links, so a link to a file outside the
        // folder gave "../…", and the commit read that file and stored it under ".." entries.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (!entry.is_directory()) files.push_back(entry.path().lexically_relative(folder).generic_string());
        if (files.empty()) continue;
        std::sort(files.begin(), files.end());
        contents[folder.string()] = std::move(files);
    }
    return contents;
}

TreeEditNode prepareTreeBuilder(const std::vector<GitCommit>& targets, git_repository* repository,
                                const fundix::ResultOperationBase* logger) {
    log(logger, LogLevel::verbose, [] { return "Preparing TreeBuilder"; });
    GitTree base;
    if (!targets.empty()) {
        git_tree* tree = nullptr;
        gitCheck(git_commit_tree(&tree, targets.front().get()));
        base.reset(tree);
    }
    log(logger, LogLevel::verbose, [&] { return "Tree " + (base ? oidText(*git_tree_id(base.get())) : "<nil>") + " ready"; });
    return makeRootNode(repository, std::move(base));
}

GitTree buildTree(const std::vector<CommitItem>& items, TreeEditNode& root, const DirectoryContents& contents,
                  git_repository* repository, const std::function<void(double)>& progress,
                  const fundix::ResultOperationBase* logger) {
    return Assembly(items, root, contents, repository, logger).run(progress);
}

}  // namespace ravelin
