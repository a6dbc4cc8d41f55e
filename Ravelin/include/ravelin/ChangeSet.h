#pragma once
// The change set of one commit, read from the trailers of its message and checked against its trees;
// a commit whose trailers yield nothing gets the change set of its diff against its first parent,
// restricted and shaped by a path filter.

#include <functional>
#include <optional>

#include <fundix/ResultOperationBase.h>
#include <tesselmodel/CommitChangeSet.h>
#include <tesselmodel/FilePathFilter.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/Git.h"

namespace ravelin {

// Rejected trailers are reported to `operation`'s log as `RepoError::trailerError` values and
// dropped. Throws `RepoError::noTree` when the commit's tree cannot be read.
tessel::CommitChangeSet changeSet(const git_commit* commit, const std::optional<tessel::FilePathFilter>& filter,
                                  const fundix::ResultOperationBase* operation = nullptr);

// The same, handing each rejection (a `trailerError`) to `rejected`.
using TrailerRejection = std::function<void(const tessel::RepoError&)>;
tessel::CommitChangeSet changeSet(const git_commit* commit, const std::optional<tessel::FilePathFilter>& filter,
                                  const TrailerRejection& rejected);

}  // namespace ravelin
