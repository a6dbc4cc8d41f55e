/*
 * Reads branches, commits, folders and documents from a bare git repository through libgit2.
 * Requests by branch go through `branchHead` to a commit, and from there `entryAt` finds a path in
 * the commit's tree; requests by commit start from a full object name. History follows first
 * parents only, and `folder` uses `history` to find the latest commit of each document. Names that
 * do not resolve mostly give an empty optional, while objects that should be readable but are not
 * mostly raise `RepositoryError`. The libgit2 objects are held in smart pointers that free them on
 * every way out.
 */
#include "Repository.h"

#include <git2.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include <fixtures/DocumentFile.h>
#include <fundix/ArchiveFilter.h>
#include <fundix/Date.h>

namespace webservice {

namespace repository_internal {

// The free function is part of the type, so the deleter holds no state and each libgit2 type gets
// its own matching pointer.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* object) const { Free(object); }
};
using CommitPtr = std::unique_ptr<git_commit, Freer<git_commit, git_commit_free>>;
using TreePtr = std::unique_ptr<git_tree, Freer<git_tree, git_tree_free>>;
using EntryPtr = std::unique_ptr<git_tree_entry, Freer<git_tree_entry, git_tree_entry_free>>;
using BlobPtr = std::unique_ptr<git_blob, Freer<git_blob, git_blob_free>>;
using WalkPtr = std::unique_ptr<git_revwalk, Freer<git_revwalk, git_revwalk_free>>;
using ReferencePtr = std::unique_ptr<git_reference, Freer<git_reference, git_reference_free>>;

// Call it straight after the failed call: libgit2 keeps only the thread's latest error, and
// another call may replace it.
std::string lastError(const std::string& what) {
    const git_error* error = git_error_last();
    return what + (error && error->message ? std::string(": ") + error->message : std::string());
}

// The buffer has room for every hex digit and the closing zero; with less, `git_oid_tostr` would
// cut the name short.
std::string hex(const git_oid* oid) {
    char text[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(text, sizeof text, oid);
    return text;
}

// Takes full-length names only. An abbreviation such as "abc1234" gives none, even if it would be
// unique in the repository.
std::optional<git_oid> objectId(const std::string& name) {
    git_oid oid;
    if (name.size() != GIT_OID_HEXSZ || git_oid_fromstr(&oid, name.c_str()) != 0) return std::nullopt;
    return oid;
}

// Null when the object is absent or is not a commit, such as a tree or blob; callers treat both as
// not found.
CommitPtr lookupCommit(git_repository* repo, const git_oid& oid) {
    git_commit* commit = nullptr;
    if (git_commit_lookup(&commit, repo, &oid) != 0) return nullptr;
    return CommitPtr(commit);
}

// The date is the committer's time while name and email are the author's, so the two can differ
// after a rebase or an amend. A root commit gets an empty parents array.
Json commitJson(const git_commit* commit) {
    Json parents = Json::array();
    for (unsigned i = 0; i < git_commit_parentcount(commit); ++i) parents.push_back(hex(git_commit_parent_id(commit, i)));
    const git_signature* author = git_commit_author(commit);
    const char* message = git_commit_message(commit);
    return Json{{"hash", hex(git_commit_id(commit))},
                {"parents", std::move(parents)},
                {"message", message ? message : ""},
                {"author", {{"name", author && author->name ? author->name : ""}, {"email", author && author->email ? author->email : ""}}},
                {"date", fundix::iso8601(fundix::Date::fromUnixTime(static_cast<double>(git_commit_time(commit))))}};
}

// Turns {"a", "b"} into "a/b", the form libgit2 expects, with no slash at the start or end.
std::string joined(const std::vector<std::string>& components) {
    std::string path;
    for (const auto& component : components) path += (path.empty() ? "" : "/") + component;
    return path;
}

// The entry at `path` in the commit's tree; the root itself for an empty path (as a null entry and
// the tree).
struct Found {
    // Kept beside the entry because an empty path has no entry, and callers then need the root
    // tree itself.
    TreePtr root;
    EntryPtr entry;
};
std::optional<Found> entryAt(const git_commit* commit, const std::vector<std::string>& path) {
    git_tree* tree = nullptr;
    if (git_commit_tree(&tree, commit) != 0) return std::nullopt;
    Found found{TreePtr(tree), nullptr};
    if (path.empty()) return found;
    git_tree_entry* entry = nullptr;
    // The entry found by path is a copy that the caller has to free, unlike entries taken by
    // index, which belong to their tree.
    if (git_tree_entry_bypath(&entry, tree, joined(path).c_str()) != 0) return std::nullopt;
    found.entry.reset(entry);
    return found;
}

// The object name at `path` in the commit's tree, or none.
std::optional<std::string> entryId(const git_commit* commit, const std::vector<std::string>& path) {
    auto found = entryAt(commit, path);
    if (!found) return std::nullopt;
    return hex(found->entry ? git_tree_entry_id(found->entry.get()) : git_tree_id(found->root.get()));
}

// Whether the commit changed `path` against its first parent.
bool changes(git_repository* repo, const git_commit* commit, const std::vector<std::string>& path) {
    // Compares object names, not contents: a folder's name depends on everything below it, so one
    // comparison covers a whole subtree. A path absent on both sides is equal and so unchanged; a
    // deleted one counts as a change. A root commit changes whatever it contains, and a commit
    // whose parent cannot be read counts as changed.
    auto mine = entryId(commit, path);
    if (git_commit_parentcount(commit) == 0) return mine.has_value();
    auto parent = lookupCommit(repo, *git_commit_parent_id(commit, 0));
    return !parent || entryId(parent.get(), path) != mine;
}

// Yields the newest commit first. Commits that came in through a merged side branch are not
// visited; the merge commit stands for them, which fits `changes`, as that compares with the first
// parent too.
WalkPtr firstParentWalk(git_repository* repo, const git_oid& from) {
    git_revwalk* walk = nullptr;
    if (git_revwalk_new(&walk, repo) != 0) throw RepositoryError(lastError("Cannot walk the history"));
    WalkPtr owned(walk);
    git_revwalk_sorting(walk, GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    git_revwalk_simplify_first_parent(walk);
    if (git_revwalk_push(walk, &from) != 0) throw RepositoryError(lastError("Cannot walk the history"));
    return owned;
}

// Every blob below the tree with its path, links and submodules left out.
void collectEntries(git_repository* repo, const git_tree* tree, const std::string& prefix, fixtures::Entries& entries,
                    const fundix::ArchiveFilter& filter) {
    // Goes down recursively, extending `prefix` by the folder name and "/", so keys look like
    // "pages/x.json". `entries` is filled in place across all levels.
    for (std::size_t i = 0; i < git_tree_entrycount(tree); ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        const std::string path = prefix + git_tree_entry_name(entry);
        const git_filemode_t mode = git_tree_entry_filemode(entry);
        if (mode == GIT_FILEMODE_TREE) {
            // A folder the filter refuses is skipped with everything below it, without being read.
            if (!filter(path, true)) continue;
            git_tree* child = nullptr;
            if (git_tree_lookup(&child, repo, git_tree_entry_id(entry)) != 0) throw RepositoryError(lastError("Cannot read " + path));
            TreePtr owned(child);
            collectEntries(repo, child, path + "/", entries, filter);
        } else if (mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
            if (!filter(path, false)) continue;
            git_blob* blob = nullptr;
            if (git_blob_lookup(&blob, repo, git_tree_entry_id(entry)) != 0) throw RepositoryError(lastError("Cannot read " + path));
            BlobPtr owned(blob);
            // The size is passed along because a blob may contain zero bytes, at which a plain C
            // string would end.
            entries[path].assign(static_cast<const char*>(git_blob_rawcontent(blob)), static_cast<std::size_t>(git_blob_rawsize(blob)));
        }
    }
}

// The entries packed as an archive, through a private temporary file.
std::string packed(const fixtures::Entries& entries) {
    std::string name = (std::filesystem::temp_directory_path() / "tessel-web-service-XXXXXX").string();
    // `mkstemp` creates the file and replaces the Xs inside `name`, so the name is only valid for
    // use from here on.
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw RepositoryError("Cannot make a temporary file for a document");
    ::close(fd);
    // Deletes the file when the function is left, also when writing the archive throws. It is set
    // up after `mkstemp`, so it holds the final name.
    struct Remove {
        std::string path;
        ~Remove() { ::unlink(path.c_str()); }
    } remove{name};
    fixtures::writeArchive(name, entries);
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace repository_internal
using namespace repository_internal;

bool isBranchName(const std::string& name) {
    // libgit2 counts these calls, so the pair works with or without an open `BareRepository` and
    // does not shut the library down under one.
    git_libgit2_init();
    int valid = 0;
    bool ok = !name.empty() && git_reference_name_is_valid(&valid, ("refs/heads/" + name).c_str()) == 0 && valid;
    git_libgit2_shutdown();
    return ok;
}

BareRepository::BareRepository(const std::filesystem::path& path) {
    git_libgit2_init();
    if (git_repository_open_bare(&repo_, path.c_str()) != 0) {
        repo_ = nullptr;
        throw RepositoryError(lastError("No bare repository at " + path.string()));
    }
}

BareRepository::~BareRepository() {
    // The repository has to go before the library's count is lowered, since this may be the last
    // user.
    git_repository_free(repo_);
    git_libgit2_shutdown();
}

std::optional<std::string> BareRepository::headBranch() const {
    git_reference* head = nullptr;
    // Reads HEAD without following it, so a repository with no commits yet still tells its branch.
    // A detached HEAD has no symbolic target and gives none.
    if (git_reference_lookup(&head, repo_, "HEAD") != 0) return std::nullopt;
    ReferencePtr owned(head);
    const char* target = git_reference_symbolic_target(head);
    if (!target) return std::nullopt;
    std::string name = target;
    const std::string prefix = "refs/heads/";
    if (!name.starts_with(prefix)) return std::nullopt;
    // Cuts off only the prefix: "refs/heads/feature/a" becomes "feature/a".
    return name.substr(prefix.size());
}

std::vector<std::string> BareRepository::branchNames() const {
    std::vector<std::string> names;
    git_branch_iterator* iterator = nullptr;
    if (git_branch_iterator_new(&iterator, repo_, GIT_BRANCH_LOCAL) != 0) return names;
    git_reference* reference = nullptr;
    git_branch_t type;
    while (git_branch_next(&reference, &type, iterator) == 0) {
        // Each step hands over a new reference, which this frees at the end of the round. The type
        // is not looked at, as only local branches were asked for.
        ReferencePtr owned(reference);
        const char* name = nullptr;
        if (git_branch_name(&name, reference) == 0 && name) names.emplace_back(name);
    }
    git_branch_iterator_free(iterator);
    return names;
}

std::optional<std::string> BareRepository::branchHead(const std::string& name) const {
    // Checks the name before it becomes part of a reference path; malformed names end here as not
    // found.
    if (!isBranchName(name)) return std::nullopt;
    git_oid oid;
    if (git_reference_name_to_id(&oid, repo_, ("refs/heads/" + name).c_str()) != 0) return std::nullopt;
    return hex(&oid);
}

std::optional<Json> BareRepository::commit(const std::string& objectName) const {
    auto oid = objectId(objectName);
    if (!oid) return std::nullopt;
    auto commit = lookupCommit(repo_, *oid);
    if (!commit) return std::nullopt;
    return commitJson(commit.get());
}

std::optional<BareRepository::Document> BareRepository::document(const std::string& commitName,
                                                                  const std::vector<std::string>& path) const {
    auto oid = objectId(commitName);
    // An empty path means the root, for which `entryAt` returns no entry, and the code below needs
    // one to read its mode.
    if (!oid || path.empty()) return std::nullopt;
    auto commit = lookupCommit(repo_, *oid);
    if (!commit) return std::nullopt;
    auto found = entryAt(commit.get(), path);
    if (!found) return std::nullopt;
    const git_tree_entry* entry = found->entry.get();
    const git_filemode_t mode = git_tree_entry_filemode(entry);
    // A document stored as one file is returned byte for byte, with the flag false. One stored as
    // a folder is filtered and packed into an archive further down, with the flag true.
    if (mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE) {
        git_blob* blob = nullptr;
        if (git_blob_lookup(&blob, repo_, git_tree_entry_id(entry)) != 0) throw RepositoryError(lastError("Cannot read the document"));
        BlobPtr owned(blob);
        return Document{std::string(static_cast<const char*>(git_blob_rawcontent(blob)), static_cast<std::size_t>(git_blob_rawsize(blob))), false};
    }
    // Links and submodules are neither file nor folder and count as not found.
    if (mode != GIT_FILEMODE_TREE) return std::nullopt;
    git_tree* tree = nullptr;
    if (git_tree_lookup(&tree, repo_, git_tree_entry_id(entry)) != 0) throw RepositoryError(lastError("Cannot read the document"));
    TreePtr owned(tree);
    fixtures::Entries entries;
    // The empty prefix makes the archive's paths relative to the document, not to the repository.
    collectEntries(repo_, tree, "", entries, fundix::ArchiveFilter::sketchArchiveFiles());
    return Document{packed(entries), true};
}

std::optional<BareRepository::HistoryPage> BareRepository::history(const std::string& branch,
                                                                    const std::optional<std::vector<std::string>>& path,
                                                                    std::size_t skip, std::size_t count) const {
    auto head = branchHead(branch);
    if (!head) return std::nullopt;
    // `objectId` cannot fail here, because `branchHead` returns a full-length name made by `hex`.
    auto walk = firstParentWalk(repo_, *objectId(*head));
    HistoryPage page;
    std::size_t seen = 0;
    git_oid oid;
    while (git_revwalk_next(&oid, walk.get()) == 0) {
        auto commit = lookupCommit(repo_, oid);
        if (!commit || (path && !changes(repo_, commit.get(), *path))) continue;
        // Only commits that passed the path test are counted, so pages line up whatever lies
        // between them. With skip 2 and count 2, the first two matches are passed over, the third
        // and fourth are kept and a fifth sets `more`.
        if (seen++ < skip) continue;
        // Tested before adding, so `more` is set only once a further match has really been found,
        // not merely because the page is full.
        if (page.commits.size() == count) {
            page.more = true;
            break;
        }
        page.commits.push_back(commitJson(commit.get()));
    }
    return page;
}

std::optional<std::vector<BareRepository::FolderEntry>> BareRepository::folder(const std::string& branch,
                                                                               const std::vector<std::string>& path) const {
    auto head = branchHead(branch);
    if (!head) return std::nullopt;
    auto headCommit = lookupCommit(repo_, *objectId(*head));
    if (!headCommit) return std::nullopt;
    auto found = entryAt(headCommit.get(), path);
    if (!found) return std::nullopt;
    // Owns the child tree when the path names a folder. `tree` only borrows, from here or from
    // `found`, so both must outlive the loop.
    TreePtr subtree;
    const git_tree* tree = found->root.get();
    if (found->entry) {
        if (git_tree_entry_filemode(found->entry.get()) != GIT_FILEMODE_TREE) return std::nullopt;
        git_tree* child = nullptr;
        if (git_tree_lookup(&child, repo_, git_tree_entry_id(found->entry.get())) != 0) return std::nullopt;
        subtree.reset(child);
        tree = child;
    }
    std::vector<FolderEntry> entries;
    for (std::size_t i = 0; i < git_tree_entrycount(tree); ++i) {
        const git_tree_entry* entry = git_tree_entry_byindex(tree, i);
        const std::string name = git_tree_entry_name(entry);
        const git_filemode_t mode = git_tree_entry_filemode(entry);
        // The length test leaves out an entry called just ".sketch", which has 7 characters;
        // "a.sketch" has 8 and passes.
        const bool document = name.size() > 7 && name.ends_with(".sketch");
        const bool isBlob = mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
        // Keeps folders and documents, the latter stored as a file or a folder. Other files are
        // left out, and so is a link, even one named like a document.
        if (mode != GIT_FILEMODE_TREE && !(document && isBlob)) continue;
        FolderEntry listed{name, document, std::nullopt};
        if (document) {
            std::vector<std::string> documentPath = path;
            documentPath.push_back(name);
            // Asks for a page of one, the newest commit that changed this document. The walk
            // starts at the branch head for each document, so a long history with old documents
            // makes this the costly step.
            if (auto page = history(branch, documentPath, 0, 1); page && !page->commits.empty()) listed.commit = page->commits.front();
        }
        entries.push_back(std::move(listed));
    }
    return entries;
}

}  // namespace webservice
