#pragma once
// A libgit2 commit as the model's commit record.

#include <string>

#include <tesselmodel/Commit.h>

#include "ravelin/Git.h"

namespace ravelin {

// Never fails. The message loses its trailer block (as libgit2 recognises it) and surrounding white
// space; each trailer becomes "key: value"; `remoteId` is present and empty, `issues` absent.
tessel::Commit commitFromGit(const git_commit* commit);

// The message without the trailer block that libgit2 finds in it, trimmed.
std::string messageWithoutTrailers(const std::string& message);

}  // namespace ravelin
