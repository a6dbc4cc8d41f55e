/*
 * Restores one path or a list of paths from a chosen revision by running git restore, either in
 * the repository's working folder or in a private folder with its own index. The setup functions
 * prepare arguments, environment and any early failure before the base class is constructed, and
 * the base then runs git or rejects with that failure. When a run fails, both operations pass the
 * error through restoreFailure, which tells a full disk from other causes.
 */
#include "ravelin/GitCheckoutPathOperation.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include <fundix/Error.h>
#include <fundix/FileError.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/TreeLookup.h"

namespace ravelin {

// Options for git itself have to stand before the subcommand. For path a.txt and revision R the
// list is --literal-pathspecs restore --source=R -- a.txt, where the -- keeps a path that begins
// with a dash from being read as an option.
std::vector<std::string> GitCheckoutPathOperation::restoreArguments(const fundix::FilePath& path,
                                                                    const fundix::SHA& revision, bool disablePrecompose) {
    std::vector<std::string> args;
    if (disablePrecompose) args = {"-c", "core.precomposeunicode=false"};
    // Without this, a path such as ":(glob)*" or "*.sketch" would restore every file it matches.
    args.emplace_back("--literal-pathspecs");
    for (auto arg : {std::string("restore"), "--source=" + revision.rawValue, std::string("--"), path.text()})
        args.push_back(std::move(arg));
    return args;
}

namespace {
GitBaseOperation::Setup restoreSetup(const SharedRepository& repo, const fundix::FilePath& path,
                                     const fundix::SHA& revision, bool disablePrecompose,
                                     const std::optional<std::filesystem::path>& privateFolder = std::nullopt) {
    GitBaseOperation::Setup setup;
    setup.args = GitCheckoutPathOperation::restoreArguments(path, revision, disablePrecompose);
    setup.folder = workingFolder(repo.get());
    // A null or bare repository has no working folder; the failure set here makes execute reject
    // before git is started.
    if (!setup.folder) setup.failure = tessel::RepoError(tessel::RepoError::Names::bareRepo);
    // The work tree option goes to the front because git accepts it only before the subcommand.
    // GIT_INDEX_FILE makes git use an index in the private folder in place of the repository's
    // own, while setup.folder stays the repository's working folder.
    if (privateFolder) {
        setup.args.insert(setup.args.begin(), "--work-tree=" + (*privateFolder / "wt").string());
        setup.environment["GIT_INDEX_FILE"] = (*privateFolder / "index").string();
    }
    return setup;
}
}  // namespace

// The paths travel in a file, so a long list cannot exceed the system's limit on argument length.
// With --pathspec-file-nul git splits the file at NUL bytes, which has to match how
// restorePathsSetup writes it.
std::vector<std::string> GitRestorePathsOperation::restoreArguments(const fundix::SHA& revision,
                                                                    const std::filesystem::path& pathsFile) {
    return {"--literal-pathspecs", "restore", "--source=" + revision.rawValue, "--pathspec-from-file=" + pathsFile.string(),
            "--pathspec-file-nul"};
}

namespace {
GitBaseOperation::Setup restorePathsSetup(const SharedRepository& repo, const std::vector<fundix::FilePath>& paths,
                                          const fundix::SHA& revision, const std::filesystem::path& privateFolder) {
    GitBaseOperation::Setup setup;
    const auto pathsFile = privateFolder / "paths";
    setup.args = GitRestorePathsOperation::restoreArguments(revision, pathsFile);
    setup.args.insert(setup.args.begin(), "--work-tree=" + (privateFolder / "wt").string());
    setup.environment["GIT_INDEX_FILE"] = (privateFolder / "index").string();
    setup.folder = workingFolder(repo.get());
    if (!setup.folder) setup.failure = tessel::RepoError(tessel::RepoError::Names::bareRepo);
    std::ofstream out(pathsFile, std::ios::binary | std::ios::trunc);
    for (const auto& path : paths) out << path.text() << '\0';
    // Closing flushes what is still buffered, so a late write error shows in the stream state
    // tested next. That failure replaces a bare repository failure set above.
    out.close();
    if (!out) setup.failure = fundix::RunError::message("Cannot write the paths to restore into " + pathsFile.string());
    return setup;
}
}  // namespace

// The base is initialised before the members, so the setup reads repo and revision before they are
// moved from.
GitRestorePathsOperation::GitRestorePathsOperation(SharedRepository repo, const std::vector<fundix::FilePath>& paths,
                                                   fundix::SHA revision, std::filesystem::path privateFolder)
    : GitBaseOperation(restorePathsSetup(repo, paths, revision, privateFolder)), repo(std::move(repo)),
      revision(std::move(revision)), paths_(paths), workTree_(privateFolder / "wt") {}

fundix::Error GitRestorePathsOperation::runFailure(fundix::Error error) {
    return restoreFailure(std::move(error), repo.get(), paths_, revision, workTree_);
}

GitCheckoutPathOperation::GitCheckoutPathOperation(SharedRepository repo, fundix::FilePath path, fundix::SHA revision,
                                                   bool disablePrecompose)
    : GitBaseOperation(restoreSetup(repo, path, revision, disablePrecompose)), repo(std::move(repo)),
      path(std::move(path)), revision(std::move(revision)) {}

GitCheckoutPathOperation::GitCheckoutPathOperation(SharedRepository repo, fundix::FilePath path, fundix::SHA revision,
                                                   bool disablePrecompose, std::filesystem::path privateFolder)
    : GitBaseOperation(restoreSetup(repo, path, revision, disablePrecompose, privateFolder)), repo(std::move(repo)),
      path(std::move(path)), revision(std::move(revision)), workTree_(privateFolder / "wt") {}

fundix::Error GitCheckoutPathOperation::runFailure(fundix::Error error) {
    // The tree stays empty when there is neither a private folder nor a working folder, and
    // restoreFailure then returns the error unchanged.
    std::filesystem::path tree;
    if (workTree_) tree = *workTree_;
    else if (auto folder = workingFolder(repo.get())) tree = folder->path();
    return restoreFailure(std::move(error), repo.get(), {path}, revision, tree);
}

namespace {

// The bytes the blobs at `path` of the revision's tree hold (a folder's, all below it).
std::uint64_t bytesAt(git_repository* repo, git_odb* odb, const git_tree* tree, const fundix::FilePath& path) {
    auto found = entry(tree, path);
    // A path the revision lacks counts as 0 bytes, and so does an object that cannot be read. The
    // total then errs low, which favours keeping git's own error.
    if (!found) return 0;
    auto blobSize = [odb](const git_oid* id) -> std::uint64_t {
        std::size_t size = 0;
        git_object_t type{};
        return git_odb_read_header(&size, &type, odb, id) == 0 ? size : 0;
    };
    if (git_tree_entry_type(found.get()) == GIT_OBJECT_BLOB) return blobSize(git_tree_entry_id(found.get()));
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo, git_tree_entry_id(found.get())) != 0) return 0;
    GitTree folder(raw);
    // The tree walk takes a plain C callback, which cannot capture, so the size function and the
    // running total travel through the payload pointer.
    struct Sum {
        std::function<std::uint64_t(const git_oid*)> size;
        std::uint64_t bytes = 0;
    } sum{blobSize};
    git_tree_walk(
        folder.get(), GIT_TREEWALK_PRE,
        [](const char*, const git_tree_entry* item, void* payload) {
            auto* total = static_cast<Sum*>(payload);
            if (git_tree_entry_type(item) == GIT_OBJECT_BLOB) total->bytes += total->size(git_tree_entry_id(item));
            return 0;
        },
        &sum);
    return sum.bytes;
}

}  // namespace

// Gives ENOSPC only when git's text speaks of a failed write or create and the volume has less
// room than the blobs need. With 1000 free blocks of 4096 bytes, 4,096,000 bytes are available:
// files of 5,000,000 bytes give ENOSPC, files of 4,000,000 leave the error as it was. If the
// volume, repository, commit or tree cannot be read, the original error is returned as well.
fundix::Error restoreFailure(fundix::Error error, git_repository* repo, const std::vector<fundix::FilePath>& paths,
                             const fundix::SHA& revision, const std::filesystem::path& workTree) {
    const auto text = error.description();
    if (workTree.empty() || (text.find("unable to write") == std::string::npos && text.find("unable to create") == std::string::npos))
        return error;
    struct statvfs room {};
    if (::statvfs(workTree.c_str(), &room) != 0) return error;
    // The cast comes first so that the multiplication is done in 64 bits. f_bavail counts the
    // blocks open to unprivileged users, in units of f_frsize.
    const std::uint64_t available = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    try {
        // Read through a handle of its own: the operation's may be in another thread's hands.
        git_repository* raw = nullptr;
        if (git_repository_open_ext(&raw, git_repository_path(repo), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return error;
        GitRepository own(raw);
        git_odb* rawOdb = nullptr;
        if (git_repository_odb(&rawOdb, own.get()) != 0) return error;
        GitOdb odb(rawOdb);
        const git_oid id = oidFromText(revision.rawValue);
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, own.get(), &id) != 0) return error;
        GitCommit commit(rawCommit);
        git_tree* rawTree = nullptr;
        if (git_commit_tree(&rawTree, commit.get()) != 0) return error;
        GitTree tree(rawTree);
        std::uint64_t needed = 0;
        for (const auto& path : paths) needed += bytesAt(own.get(), odb.get(), tree.get(), path);
        if (available >= needed) return error;
    } catch (const std::exception&) {
        return error;
    }
    return fundix::posixFileError(ENOSPC, workTree.string());
}

}  // namespace ravelin
