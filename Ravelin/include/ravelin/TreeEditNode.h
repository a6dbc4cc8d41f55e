#pragma once
// The folders of a new commit's tree while it is edited: one libgit2 tree builder per folder that an
// edit reaches, seeded from the folder's tree in the base commit, in a tree of nodes that mirrors the
// folders. Folders never reached keep their old trees through their parents' entries. Writing goes
// bottom-up.

#include <string>

#include <fundix/FilePath.h>
#include <fundix/Tree.h>

#include "ravelin/Git.h"

namespace ravelin {

struct TreeEditValue {
    GitTreeBuilder builder;
    // The folder's tree in the base commit; null for a new folder or where a file stood.
    GitTree baseTree;
    // The repository the builders write into; not owned.
    git_repository* repository = nullptr;
};

// While a child node exists under a name, its parent's builder holds no entry of that name; writing
// puts the entry back, pointing at the child's new tree.
using TreeEditNode = fundix::Tree<std::string, TreeEditValue>;

// A builder holding the entries of `tree` (none when null).
GitTreeBuilder makeTreeBuilder(const git_tree* tree, git_repository* repository);
// The root of an edit: a builder seeded from `baseTree` (may be null), which it keeps as base tree.
TreeEditNode makeRootNode(git_repository* repository, GitTree baseTree);

// The node of the folder at `path` below `start`, made on the way where missing; `start` for an
// empty path. Throws `GitLibraryError`.
TreeEditNode& nodeAt(TreeEditNode& start, const fundix::FilePath& path);
// Makes the child `name` of `parent`: its base tree is the entry of that name in the parent's base
// tree when that is a folder, and the entry leaves the parent's builder.
TreeEditNode& makeChild(const std::string& name, TreeEditNode& parent);
// Writes the children first, then this folder; inside a folder of the base commit, entries that
// name empty folders are dropped. Returns the written tree.
GitTree writeTree(TreeEditNode& node);
// Whether a builder entry of `node` names an empty folder that writing drops: only inside folders
// that have a base tree.
bool isEmptyFolderEntry(const git_tree_entry* entry, const TreeEditNode& node);

// The entry of `tree` (may be null) named `name`, matched exactly or else by canonical equivalence
// (the NFC and NFD spellings of one name); null when there is none.
GitTreeEntry treeEntryNamed(const git_tree* tree, const std::string& name);

}  // namespace ravelin
