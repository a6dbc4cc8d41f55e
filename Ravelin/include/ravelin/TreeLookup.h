#pragma once
// Finding things in a commit's tree by path. Names compare by canonical equivalence, so a path
// written precomposed finds an entry stored decomposed and the other way round; the answers give
// the path as the tree writes it.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <fundix/FilePath.h>
#include <tesselmodel/FilePathFilter.h>

#include "ravelin/Git.h"

namespace ravelin {

// The path as written in the tree, when every component names an entry (the last one may be a
// file or a folder); none for an empty path, a missing entry or a file with components after it.
// A failing read of a subtree throws the library's error.
std::optional<std::string> resolvedPath(const git_tree* tree, const fundix::FilePath& path);
// The entry that the last component names, under the same rules.
GitTreeEntry entry(const git_tree* tree, const fundix::FilePath& path);

// Every path whose extension is `extension` (files and folders alike); a collected folder is not
// entered, so a document inside a document is never collected.
std::set<fundix::FilePath> paths(const git_tree* tree, std::string_view extension);
// Every path the filter accepts (asked as a file); an accepted folder is not entered, nor is any
// further folder once `isCancelled` answers true.
std::set<fundix::FilePath> paths(const git_tree* tree, const tessel::FilePathFilter& filter,
                                 const std::function<bool()>& isCancelled = {});

}  // namespace ravelin
