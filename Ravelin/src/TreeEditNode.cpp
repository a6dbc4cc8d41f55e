/*
 * Edits a git tree as nested nodes, one libgit2 tree builder per opened folder, and writes the
 * result as new tree objects. Walking a path opens folders on demand, and opening one takes its
 * entry out of the parent's builder. The parent lacks that folder until `writeTree` puts it back,
 * so edits come first and writing last.
 */
#include "ravelin/TreeEditNode.h"

#include "ravelin/TreeLookup.h"

namespace ravelin {
namespace {

const git_oid& emptyTreeId() {
    static const git_oid id = [] {
        git_oid oid;
        gitCheck(git_odb_hash(&oid, "", 0, GIT_OBJECT_TREE));
        return oid;
    }();
    return id;
}

}  // namespace

// A null `tree` gives an empty builder; otherwise the builder starts with the tree's entries.
GitTreeBuilder makeTreeBuilder(const git_tree* tree, git_repository* repository) {
    git_treebuilder* builder = nullptr;
    gitCheck(git_treebuilder_new(&builder, repository, tree));
    return GitTreeBuilder(builder);
}

TreeEditNode makeRootNode(git_repository* repository, GitTree baseTree) {
    TreeEditNode root;
    // The builder is made before `baseTree` is moved away, since it reads its entries from it.
    root.value.builder = makeTreeBuilder(baseTree.get(), repository);
    root.value.baseTree = std::move(baseTree);
    root.value.repository = repository;
    return root;
}

GitTreeEntry treeEntryNamed(const git_tree* tree, const std::string& name) {
    if (tree == nullptr) return nullptr;
    // The exact spelling wins over an equivalent one. The entry found here belongs to the tree, so
    // it is duplicated for the caller to own.
    if (const git_tree_entry* exact = git_tree_entry_byname(tree, name.c_str())) {
        git_tree_entry* copy = nullptr;
        gitCheck(git_tree_entry_dup(&copy, exact));
        return GitTreeEntry(copy);
    }
    return entry(tree, fundix::FilePath(name));
}

// An empty path returns `start`. For "a/b/c" with only "a" opened, "a" is reused while "b" and "c"
// are created, so even a mere visit changes the nodes.
TreeEditNode& nodeAt(TreeEditNode& start, const fundix::FilePath& path) {
    TreeEditNode* current = &start;
    for (const auto& component : path.components()) {
        auto found = current->children.find(component);
        current = found != current->children.end() ? &found->second : &makeChild(component, *current);
    }
    return *current;
}

// Opens the folder `name` below `parent`, starting from its existing contents if the base tree has
// such a folder. An entry of another type, such as a file, is removed and replaced by an empty
// folder.
TreeEditNode& makeChild(const std::string& name, TreeEditNode& parent) {
    GitTree baseTree;
    if (GitTreeEntry found = treeEntryNamed(parent.value.baseTree.get(), name)) {
        if (git_tree_entry_type(found.get()) == GIT_OBJECT_TREE) {
            git_tree* tree = nullptr;
            gitCheck(git_tree_lookup(&tree, parent.value.repository, git_tree_entry_id(found.get())));
            baseTree.reset(tree);
        }
        // By the name as the tree writes it, which may be another spelling of `name`.
        gitCheck(git_treebuilder_remove(parent.value.builder.get(), git_tree_entry_name(found.get())));
    }
    TreeEditNode child;
    child.value.builder = makeTreeBuilder(baseTree.get(), parent.value.repository);
    child.value.baseTree = std::move(baseTree);
    child.value.repository = parent.value.repository;
    return parent.children.insert_or_assign(name, std::move(child)).first->second;
}

bool isEmptyFolderEntry(const git_tree_entry* entry, const TreeEditNode& node) {
    // A node without a base tree, such as a newly made folder, keeps its empty subfolders.
    if (!node.value.baseTree) return false;
    if (git_tree_entry_type(entry) != GIT_OBJECT_TREE) return false;
    // A tree without entries has exactly this id, so no object needs loading.
    return git_oid_equal(git_tree_entry_id(entry), &emptyTreeId()) != 0;
}

// Children are written before their parent because the parent's entry needs the id of the finished
// child tree.
GitTree writeTree(TreeEditNode& node) {
    for (auto& [name, child] : node.children) {
        GitTree written = writeTree(child);
        gitCheck(git_treebuilder_insert(nullptr, node.value.builder.get(), name.c_str(), git_tree_id(written.get()),
                                        GIT_FILEMODE_TREE));
    }
    struct Filter {
        static int drop(const git_tree_entry* entry, void* payload) {
            return isEmptyFolderEntry(entry, *static_cast<const TreeEditNode*>(payload)) ? 1 : 0;
        }
    };
    // Filtering follows the inserts so that children emptied by the edits go too. If "docs" loses
    // its last file, it is written as an empty tree and then dropped from a parent that has a base
    // tree. The node passed in still yields a tree, even an empty one.
    gitCheck(git_treebuilder_filter(node.value.builder.get(), &Filter::drop, &node));
    git_oid id;
    gitCheck(git_treebuilder_write(&id, node.value.builder.get()));
    git_tree* tree = nullptr;
    gitCheck(git_tree_lookup(&tree, node.value.repository, &id));
    return GitTree(tree);
}

}  // namespace ravelin
