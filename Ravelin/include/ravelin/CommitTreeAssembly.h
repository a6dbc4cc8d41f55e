#pragma once
// The tree of a new commit, made by editing the first parent's tree with the commit items: removals,
// then modifications, renames and additions. Files come from disk as new blobs, or from another
// revision by reference; the project's work-tree files are never touched.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fundix/ResultOperationBase.h>
#include <tesselmodel/CommitItem.h>

#include "ravelin/Git.h"
#include "ravelin/TreeEditNode.h"

namespace ravelin {

// For each added or modified item whose local file is a folder: the paths of the files below it,
// relative to it, sorted. Keyed by the folder's path. Throws the platform's file error.
using DirectoryContents = std::map<std::string, std::vector<std::string>>;
DirectoryContents directoryContents(const std::vector<tessel::CommitItem>& items);

// The root node of the edit: the first target's tree, or nothing for a first commit.
TreeEditNode prepareTreeBuilder(const std::vector<GitCommit>& targets, git_repository* repository,
                                const fundix::ResultOperationBase* logger);

// Applies the items in commit order and writes the tree. `progress` hears the fraction of items
// applied. Throws `GitLibraryError`, `RepoError` (notCommit, fileNotFound; invalidOperation for a
// rename into its own subfolder, before any item is applied), `PutFileError` (a folder without files)
// or the platform's file error.
GitTree buildTree(const std::vector<tessel::CommitItem>& items, TreeEditNode& root, const DirectoryContents& contents,
                  git_repository* repository, const std::function<void(double)>& progress,
                  const fundix::ResultOperationBase* logger);

}  // namespace ravelin
