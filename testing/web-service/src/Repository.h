#pragma once
// Reads of a project's bare repository with libgit2: branches, commits, a branch's history, the
// folders of its tree and one document at a commit. The repository keeps a document as the folder of
// its archive's entries (or, added by plain git, as the archive file itself).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fundix/Error.h>

struct git_repository;

namespace webservice {

using fundix::Json;

class RepositoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether git takes the text as a branch name.
bool isBranchName(const std::string& name);

class BareRepository {
public:
    // Throws `RepositoryError` when the path holds no bare repository.
    explicit BareRepository(const std::filesystem::path& path);
    ~BareRepository();
    BareRepository(const BareRepository&) = delete;
    BareRepository& operator=(const BareRepository&) = delete;

    // The branch HEAD names, also when it has no commit yet.
    std::optional<std::string> headBranch() const;
    std::vector<std::string> branchNames() const;
    // The object name of the branch's head commit.
    std::optional<std::string> branchHead(const std::string& name) const;

    // {"hash", "parents", "message", "author": {"name", "email"}, "date"}; none for an unknown name.
    std::optional<Json> commit(const std::string& objectName) const;

    struct Document {
        std::string bytes;
        bool packed = false;  // a folder of entries, packed as an archive
    };
    // The document at `path` (checked components) in the commit: a folder is packed into an archive
    // of its document entries (links and submodules left out), a file is given as it stands. None
    // when the commit or the path does not exist.
    std::optional<Document> document(const std::string& commit, const std::vector<std::string>& path) const;

    struct HistoryPage {
        std::vector<Json> commits;
        bool more = false;
    };
    // The branch's first-parent history, newest first, only commits that changed `path` when given;
    // `count` commits after `skip`. None for an unknown branch.
    std::optional<HistoryPage> history(const std::string& branch, const std::optional<std::vector<std::string>>& path,
                                       std::size_t skip, std::size_t count) const;

    struct FolderEntry {
        std::string name;
        bool isDocument = false;
        std::optional<Json> commit;  // documents: the last commit that changed them
    };
    // The folders and documents in a folder of the branch's head tree (the root when `path` is
    // empty). None for an unknown branch or folder.
    std::optional<std::vector<FolderEntry>> folder(const std::string& branch, const std::vector<std::string>& path) const;

private:
    git_repository* repo_ = nullptr;
};

}  // namespace webservice
