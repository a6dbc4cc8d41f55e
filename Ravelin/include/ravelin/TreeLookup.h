#pragma once
// Finding things in a commit's tree by path. Names compare by canonical equivalence, so a path
// written precomposed finds an entry stored decomposed and the other way round; the answers give
// the path as the tree writes it.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// The same look-up from a tree given by its id, each folder's entries read once and kept by the
// folder's tree id (a bounded cache shared by every repository: a tree's id names its entries). The
// retrievals of a download look up thousands of documents in the same few folders, and the library
// (which keeps no trees in its cache) read and inflated the top folder's tree again at each.
struct KeptEntry {
    std::string path;  // as written in the tree, from its top
    git_oid id;
    git_filemode_t mode;
};
// The entries that `components` name, one per component as far as the walk goes: it ends at a
// missing entry and after an entry that is not a folder. A failing read throws the library's error.
std::vector<KeptEntry> keptWalk(git_repository* repo, const git_oid& tree, const std::vector<std::string>& components);
// `resolvedPath` through `keptWalk`.
std::optional<std::string> resolvedPath(git_repository* repo, const git_oid& tree, const fundix::FilePath& path);

// Every path whose extension is `extension` (files and folders alike); a collected folder is not
// entered, so a document inside a document is never collected.
std::set<fundix::FilePath> paths(const git_tree* tree, std::string_view extension);
// Every path the filter accepts (asked as a file); an accepted folder is not entered, nor is any
// further folder once `isCancelled` answers true.
std::set<fundix::FilePath> paths(const git_tree* tree, const tessel::FilePathFilter& filter,
                                 const std::function<bool()>& isCancelled = {});

}  // namespace ravelin
