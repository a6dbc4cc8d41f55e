#pragma once
// Whether a path of a commit's tree may become an item of the working folder. A tree from a
// teammate (or an attacker) may hold symbolic links, submodules and names git itself would refuse;
// none of them is ever made a document.

#include <fundix/FilePath.h>

#include "ravelin/Git.h"

namespace ravelin {

// Throws `fundix::PathEscapesFolderError` when the path fails the containment rule, when an entry
// on the way to it or the entry itself is a symbolic link or a submodule, or when the entry is a
// folder holding such an entry or a name that is not one plain component (".", "..", ".git", a "/").
// A path the tree does not have passes: whoever restores it reports that.
void requireMaterialisable(git_repository* repo, const git_tree* root, const fundix::FilePath& path);
// The same for the tree `root` given by its id, its folders read through the kept listings.
void requireMaterialisable(git_repository* repo, const git_oid& root, const fundix::FilePath& path);

}  // namespace ravelin
