#include "ravelin/DocumentContent.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <fundix/ArchiveEntries.h>
#include <fundix/ArchiveFilter.h>
#include <fundix/Log.h>

#include "ravelin/Git.h"
#include "ravelin/Ravelin.h"
#include "ravelin/RepoRequestService.h"
#include "ravelin/TreeLookup.h"

namespace ravelin {

namespace document_content {

// One revision's tree in an open repository. libgit2 takes a repository from one thread at a time:
// every use holds `mutex`.
struct OpenRevision {
    std::mutex mutex;
    SharedRepository repository;
    GitTree tree;
};

// The last few revisions asked about, by repository folder and revision, most recent first. Trees
// never change, so an entry stays right as long as it lives.
class OpenRevisions {
public:
    static OpenRevisions& shared() {
        // Never destroyed: an entry may still be in use while the process ends.
        static auto* revisions = new OpenRevisions;
        return *revisions;
    }

    std::shared_ptr<OpenRevision> get(RepoRequestService& service, const fundix::SHA& revision) {
        const std::string key = (service.ravelin->homeDir / service.repoName()).string() + "@" + revision.rawValue;
        std::unique_lock lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first != key) continue;
            entries_.splice(entries_.begin(), entries_, it);
            return it->second;
        }
        // Opened outside the lock: other revisions' questions need not wait for it.
        lock.unlock();
        auto opened = open(service, revision);
        if (!opened) return nullptr;  // not cached: a fetch may bring the revision
        lock.lock();
        for (const auto& [known, entry] : entries_)
            if (known == key) return entry;
        entries_.emplace_front(key, opened);
        if (entries_.size() > capacity) entries_.pop_back();
        return opened;
    }

private:
    static constexpr std::size_t capacity = 4;

    static std::shared_ptr<OpenRevision> open(RepoRequestService& service, const fundix::SHA& revision) {
        auto out = std::make_shared<OpenRevision>();
        try {
            out->repository = service.makeGetRepo()();
            if (!out->repository) return nullptr;
            git_oid oid = oidFromText(revision.rawValue);
            git_commit* rawCommit = nullptr;
            if (git_commit_lookup(&rawCommit, out->repository.get(), &oid) < 0) return nullptr;
            GitCommit commit(rawCommit);
            git_tree* rawTree = nullptr;
            if (git_commit_tree(&rawTree, commit.get()) < 0) return nullptr;
            out->tree = GitTree(rawTree);
        } catch (const std::exception&) {
            return nullptr;
        }
        return out;
    }

    std::mutex mutex_;
    std::list<std::pair<std::string, std::shared_ptr<OpenRevision>>> entries_;
};

struct Listing {
    std::map<std::string, git_oid> files;  // relative path → blob id
    bool plain = true;                      // only regular, non-executable files
};

// What a document's way up and down keeps of it: what file systems and archivers leave behind is no
// part of it, on either side.
bool documentEntry(std::string_view path, bool isFolder) { return fundix::ArchiveFilter::sketchArchiveFiles()(path, isFolder); }

int listEntry(const char* root, const git_tree_entry* entry, void* payload) {
    auto* listing = static_cast<Listing*>(payload);
    const std::string path = std::string(root) + git_tree_entry_name(entry);
    if (!documentEntry(path, git_tree_entry_filemode(entry) == GIT_FILEMODE_TREE)) return 1;  // skipped, with what it holds
    switch (git_tree_entry_filemode(entry)) {
        case GIT_FILEMODE_TREE: return 0;
        case GIT_FILEMODE_BLOB:
            listing->files.emplace(path, *git_tree_entry_id(entry));
            return 0;
        default:
            listing->plain = false;
            return -1;  // stops the walk
    }
}

// The files of the document folder at `path` in the revision; none when the path holds no folder or
// the folder holds anything but regular files.
std::optional<Listing> documentFiles(OpenRevision& revision, const fundix::FilePath& path) {
    std::lock_guard lock(revision.mutex);
    auto found = entry(revision.tree.get(), path);
    if (!found || git_tree_entry_type(found.get()) != GIT_OBJECT_TREE) return std::nullopt;
    git_tree* rawFolder = nullptr;
    if (git_tree_lookup(&rawFolder, revision.repository.get(), git_tree_entry_id(found.get())) < 0) return std::nullopt;
    GitTree folder(rawFolder);
    Listing listing;
    const int rc = git_tree_walk(folder.get(), GIT_TREEWALK_PRE, listEntry, &listing);
    if (!listing.plain || (rc < 0 && rc != GIT_EUSER)) return std::nullopt;
    return listing;
}

// The largest file of a document read whole to be compared; a larger one is left to the tools.
constexpr std::uint64_t maxComparedFile = std::uint64_t{256} << 20;

struct Differs {};

}  // namespace document_content

using namespace document_content;

bool archiveMatchesRevision(RepoRequestService& service, const fundix::FilePath& path, const fundix::SHA& revision,
                            const fundix::URL& archive) {
    ensureGitLibrary();
    auto open = OpenRevisions::shared().get(service, revision);
    if (!open) return false;
    std::optional<Listing> stored;
    try {
        stored = documentFiles(*open, path);
    } catch (const std::exception& e) {
        fundix::log(fundix::LogLevel::warning, "Cannot read " + path.text() + " at " + revision.rawValue + ": " + e.what());
    }
    if (!stored) return false;
    std::set<std::string> matched;
    std::vector<std::string> folders;
    try {
        fundix::forEachArchiveEntry(
            archive,
            [&](const fundix::ArchiveEntry& item) {
                if (!documentEntry(item.path, item.kind == fundix::ArchiveEntry::Kind::folder)) return;
                if (item.kind == fundix::ArchiveEntry::Kind::folder) {
                    folders.push_back(item.path + "/");
                    return;
                }
                if (item.kind != fundix::ArchiveEntry::Kind::file) throw Differs{};
                auto at = stored->files.find(item.path);
                if (at == stored->files.end()) throw Differs{};
                git_oid id;
                gitCheck(git_odb_hash(&id, item.content.data(), item.content.size(), GIT_OBJECT_BLOB));
                if (git_oid_cmp(&id, &at->second) != 0 || !matched.insert(item.path).second) throw Differs{};
            },
            maxComparedFile);
    } catch (const Differs&) {
        return false;
    } catch (const std::exception&) {
        return false;  // an archive this cannot read is left to the tools, which say why
    }
    if (matched.size() != stored->files.size()) return false;  // a file missing
    // A folder with no file below it has no place in a repository.
    for (const auto& folder : folders) {
        auto below = stored->files.lower_bound(folder);
        if (below == stored->files.end() || !below->first.starts_with(folder)) return false;
    }
    return true;
}

}  // namespace ravelin
