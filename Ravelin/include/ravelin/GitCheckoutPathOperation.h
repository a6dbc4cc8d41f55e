#pragma once
// Restores one file of the working folder to its content at a revision with "git restore", or
// writes it into a private work tree of its own (with an index of its own, so that neither the
// working folder nor the repository's index is touched).

#include <filesystem>
#include <optional>
#include <vector>

#include <fundix/FilePath.h>
#include <fundix/SHA.h>

#include "ravelin/Git.h"
#include "ravelin/GitBaseOperation.h"

namespace ravelin {

class GitCheckoutPathOperation final : public GitBaseOperation {
public:
    // `disablePrecompose` keeps git from changing the Unicode form of the path.
    GitCheckoutPathOperation(SharedRepository repo, fundix::FilePath path, fundix::SHA revision,
                             bool disablePrecompose = false);
    // Into `privateFolder`: the path is written below its "wt" folder, its index file is "index".
    GitCheckoutPathOperation(SharedRepository repo, fundix::FilePath path, fundix::SHA revision, bool disablePrecompose,
                             std::filesystem::path privateFolder);

    // The arguments of the restore. The path is always taken literally: a name beginning with ":"
    // or holding "*" names that one file, never a pattern.
    static std::vector<std::string> restoreArguments(const fundix::FilePath& path, const fundix::SHA& revision,
                                                     bool disablePrecompose);

    const SharedRepository repo;
    const fundix::FilePath path;
    const fundix::SHA revision;

protected:
    fundix::Error runFailure(fundix::Error error) override;

private:
    std::optional<std::filesystem::path> workTree_;
};

// Restores several paths of one revision in one git run, into the private work tree and index of
// `privateFolder` (its "wt" folder and "index" file). The paths go to git in the file "paths" there,
// separated by NUL, and are taken literally like the single restore's.
class GitRestorePathsOperation final : public GitBaseOperation {
public:
    GitRestorePathsOperation(SharedRepository repo, const std::vector<fundix::FilePath>& paths, fundix::SHA revision,
                             std::filesystem::path privateFolder);

    static std::vector<std::string> restoreArguments(const fundix::SHA& revision, const std::filesystem::path& pathsFile);

    const SharedRepository repo;
    const fundix::SHA revision;

protected:
    fundix::Error runFailure(fundix::Error error) override;

private:
    std::vector<fundix::FilePath> paths_;
    std::filesystem::path workTree_;
};

// The failure of a restore into `workTree` of `paths` at `revision`: git's own ("unable to write
// file …", which names no cause) unless the work tree's file system has no room for what the revision
// holds there, which is then the platform's ENOSPC naming the work tree.
fundix::Error restoreFailure(fundix::Error error, git_repository* repo, const std::vector<fundix::FilePath>& paths,
                             const fundix::SHA& revision, const std::filesystem::path& workTree);

}  // namespace ravelin
