// Editing a commit's tree folder by folder and writing it bottom-up.

#include <gtest/gtest.h>

#include <ravelin/TreeEditNode.h>

#include "CommitTestSupport.h"
#include "TempFolder.h"

namespace tree_edit_node_tests {

using namespace committest;
using namespace ravelin;
using testsupport::git;

namespace {

// GoogleTest builds a new fixture for each test, so the edits of one test never reach the next.
// The members are destroyed in reverse order: root with its trees and builders goes first, then
// the repository they belong to, and last the folder on disk.
class TreeEditNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        git(dir.path(), "init -q work");
        base = testsupport::commitFiles(work, {{"a.sketch/document.json", "{}"},
                                               {"a.sketch/pages/p.json", "{}"},
                                               {"keep/x.txt", "x"},
                                               {"file", "f"}},
                                        "Base");
        repo = openRepo(work);
        git_object* tree = nullptr;
        // The suffix "^{tree}" peels the commit to its tree. That makes the cast below valid, and
        // the GitTree handle takes over the object.
        gitCheck(git_revparse_single(&tree, repo.get(), (base + "^{tree}").c_str()));
        root = makeRootNode(repo.get(), GitTree(reinterpret_cast<git_tree*>(tree)));
    }
    git_oid blob(const std::string& text) {
        git_oid id;
        gitCheck(git_blob_create_from_buffer(&id, repo.get(), text.data(), text.size()));
        return id;
    }
    std::string written(TreeEditNode& node) { return listing(work, oidText(*git_tree_id(writeTree(node).get()))); }

    testsupport::TempFolder dir{"treeedit"};
    fs::path work = dir / "work";
    std::string base;
    SharedRepository repo;
    TreeEditNode root;
};

}  // namespace

TEST_F(TreeEditNodeTest, NodesAreMadeOnceAlongAFolderPath) {
    EXPECT_EQ(&nodeAt(root, fundix::FilePath("")), &root);
    EXPECT_TRUE(root.children.empty());
    auto& pages = nodeAt(root, fundix::FilePath("a.sketch/pages"));
    EXPECT_EQ(&nodeAt(root, fundix::FilePath("a.sketch/pages")), &pages);
    // Making the child node took "a.sketch" out of the root's builder. Its entry comes back only
    // when writeTree writes the child, as the comparison with the base tree shows.
    EXPECT_EQ(git_treebuilder_get(root.value.builder.get(), "a.sketch"), nullptr);
    ASSERT_TRUE(pages.value.baseTree);
    // Unchanged folders write back to the same trees.
    EXPECT_EQ(oidText(*git_tree_id(writeTree(root).get())), git(work, "rev-parse " + base + "^{tree}"));
}

TEST_F(TreeEditNodeTest, WritesFoldersWhereFilesStoodAndPrunesEmptiedFolders) {
    // In the base commit "file" is a blob, so the node has no base tree and starts empty. Writing
    // it puts a folder where the blob stood.
    auto& overFile = nodeAt(root, fundix::FilePath("file"));
    EXPECT_FALSE(overFile.value.baseTree);
    git_oid id = blob("new");
    gitCheck(git_treebuilder_insert(nullptr, overFile.value.builder.get(), "inside.txt", &id, GIT_FILEMODE_BLOB));
    auto& pages = nodeAt(root, fundix::FilePath("a.sketch/pages"));
    // p.json was the only entry of this folder, which is now empty but has a base tree, so writing
    // drops it.
    gitCheck(git_treebuilder_remove(pages.value.builder.get(), "p.json"));
    // An empty folder inside a new folder is kept.
    nodeAt(root, fundix::FilePath("fresh/empty"));
    EXPECT_EQ(written(root), "100644 a.sketch/document.json\n100644 file/inside.txt\n100644 keep/x.txt");
    // The tree is written a second time from the same nodes, so writeTree must leave them usable.
    EXPECT_EQ(git(work, "ls-tree -d '--format=%(path)' " + oidText(*git_tree_id(writeTree(root).get())) + " fresh/"),
              "fresh/empty");
}

TEST_F(TreeEditNodeTest, NothingIsPrunedInAFirstCommit) {
    // A null tree stands for a commit with nothing before it.
    TreeEditNode first = makeRootNode(repo.get(), nullptr);
    nodeAt(first, fundix::FilePath("a/b"));
    git_oid id = blob("c");
    gitCheck(git_treebuilder_insert(nullptr, first.value.builder.get(), "c.txt", &id, GIT_FILEMODE_BLOB));
    auto tree = writeTree(first);
    // With -r alone, ls-tree lists no folders. The -t adds them, which makes the empty a/b
    // visible.
    EXPECT_EQ(git(work, "ls-tree -r -t '--format=%(path)' " + oidText(*git_tree_id(tree.get()))), "a\na/b\nc.txt");
}

}  // namespace tree_edit_node_tests
