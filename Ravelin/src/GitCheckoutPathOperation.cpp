#include "ravelin/GitCheckoutPathOperation.h"

#include <fstream>

#include <fundix/Error.h>
#include <tesselmodel/RepoError.h>

namespace ravelin {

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
    if (!setup.folder) setup.failure = tessel::RepoError(tessel::RepoError::Names::bareRepo);
    if (privateFolder) {
        setup.args.insert(setup.args.begin(), "--work-tree=" + (*privateFolder / "wt").string());
        setup.environment["GIT_INDEX_FILE"] = (*privateFolder / "index").string();
    }
    return setup;
}
}  // namespace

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
    out.close();
    if (!out) setup.failure = fundix::RunError::message("Cannot write the paths to restore into " + pathsFile.string());
    return setup;
}
}  // namespace

GitRestorePathsOperation::GitRestorePathsOperation(SharedRepository repo, const std::vector<fundix::FilePath>& paths,
                                                   fundix::SHA revision, std::filesystem::path privateFolder)
    : GitBaseOperation(restorePathsSetup(repo, paths, revision, privateFolder)), repo(std::move(repo)),
      revision(std::move(revision)) {}

GitCheckoutPathOperation::GitCheckoutPathOperation(SharedRepository repo, fundix::FilePath path, fundix::SHA revision,
                                                   bool disablePrecompose)
    : GitBaseOperation(restoreSetup(repo, path, revision, disablePrecompose)), repo(std::move(repo)),
      path(std::move(path)), revision(std::move(revision)) {}

GitCheckoutPathOperation::GitCheckoutPathOperation(SharedRepository repo, fundix::FilePath path, fundix::SHA revision,
                                                   bool disablePrecompose, std::filesystem::path privateFolder)
    : GitBaseOperation(restoreSetup(repo, path, revision, disablePrecompose, privateFolder)), repo(std::move(repo)),
      path(std::move(path)), revision(std::move(revision)) {}

}  // namespace ravelin
