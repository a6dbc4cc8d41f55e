#pragma once
// Restores one file of the working folder to its content at a revision with "git restore".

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

    // The arguments of the restore. The path is always taken literally: a name beginning with ":"
    // or holding "*" names that one file, never a pattern.
    static std::vector<std::string> restoreArguments(const fundix::FilePath& path, const fundix::SHA& revision,
                                                     bool disablePrecompose);

    const SharedRepository repo;
    const fundix::FilePath path;
    const fundix::SHA revision;
};

}  // namespace ravelin
