#pragma once
// Which commit last changed a design document, as seen from a start commit: a walk back along first
// parents that resolves every document of the start commit's tree at once and remembers each answer
// in the revision cache for every commit it passed, so later questions at those commits need no walk.

#include <functional>
#include <string>

#include <fundix/FilePath.h>
#include <fundix/Log.h>

#include "ravelin/Git.h"
#include "ravelin/RevisionCache.h"

namespace ravelin {

struct LatestRevisionSearch {
    std::function<bool()> isCancelled;                            // tested at fixed points of the walk
    std::function<void(fundix::LogLevel, std::string)> log;        // may be empty
    RevisionCache* cache = &RevisionCache::shared();
};

// The id of the commit that last changed the document `path` (a folder with the document
// extension), walking from `start`. Throws `RepoError::fileNotFound` when the path is not in the
// start tree or never resolves, `RunError::cancelled` when cancelled, and libgit2's errors.
std::string searchLatestRevision(const git_commit* start, const fundix::FilePath& path,
                                 const LatestRevisionSearch& search);

}  // namespace ravelin
