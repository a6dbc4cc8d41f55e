#include "ravelin/GitCheckoutPathOperation.h"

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
    if (!setup.folder) setup.failure = tessel::RepoError(tessel::RepoError::Name::bareRepo);
    if (privateFolder) {
        setup.args.insert(setup.args.begin(), "--work-tree=" + (*privateFolder / "wt").string());
        setup.environment["GIT_INDEX_FILE"] = (*privateFolder / "index").string();
    }
    return setup;
}
}  // namespace

GitCheckoutPathOperation::GitCheckoutPathOperation(SharedRepository repo, fundix::FilePath path, fundix::SHA revision,
                                                   bool disablePrecompose)
    : GitBaseOperation(restoreSetup(repo, path, revision, disablePrecompose)), repo(std::move(repo)),
      path(std::move(path)), revision(std::move(revision)) {}

GitCheckoutPathOperation::GitCheckoutPathOperation(SharedRepository repo, fundix::FilePath path, fundix::SHA revision,
                                                   bool disablePrecompose, std::filesystem::path privateFolder)
    : GitBaseOperation(restoreSetup(repo, path, revision, disablePrecompose, privateFolder)), repo(std::move(repo)),
      path(std::move(path)), revision(std::move(revision)) {}

}  // namespace ravelin
