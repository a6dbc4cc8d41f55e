// How commit items edit the first parent's tree: swaps, folder moves, removals of missing paths,
// copies from other revisions and file modes, checked with `git ls-tree`.

#include <gtest/gtest.h>

#include <ravelin/CommitOperation.h>

#include "CommitTestSupport.h"
#include "AssertCapture.h"
#include "TempFolder.h"

namespace commit_tree_assembly_tests {

using namespace committest;
using testsupport::git;
using tessel::CommitItem;

namespace {

struct DirectCommit : ravelin::CommitOperation {
    using CommitOperation::CommitOperation;
    using CommitOperation::executeSync;
};

class CommitTreeAssemblyTest : public ::testing::Test {
protected:
    void SetUp() override {
        git(dir.path(), "init -q work");
        base = testsupport::commitFiles(work, {{"A.sketch/doc.json", "A"},
                                               {"B.sketch/doc.json", "B"},
                                               {"f/one.txt", "1"},
                                               {"f/sub/two.txt", "2"},
                                               {"top.txt", "t"}},
                                        "Base");
        writeFile(work / "tool.sh", "#!/bin/sh\n");
        git(work, "add tool.sh");
        git(work, "update-index --chmod=+x tool.sh");
        git(work, "commit -q -m Tool");
        base = git(work, "rev-parse HEAD");
    }
    // The commit the items make on master.
    std::string commit(std::vector<CommitItem> items) {
        auto path = work;
        auto op = std::make_shared<DirectCommit>([path] { return openRepo(path); }, "P", "master", false,
                                                 std::move(items), std::nullopt, "c", "Ann", "ann@example.com");
        return op->executeSync().hash.rawValue;
    }
    std::string blobAt(const std::string& revision, const std::string& path) {
        return git(work, "rev-parse " + revision + ":" + path);
    }

    testsupport::TempFolder dir{"assembly"};
    fs::path work = dir / "work";
    std::string base;
};

}  // namespace

TEST_F(CommitTreeAssemblyTest, SwappingTwoDocumentsExchangesTheirTrees) {
    auto result = commit({renamed("A.sketch", "B.sketch"), renamed("B.sketch", "A.sketch")});
    EXPECT_EQ(blobAt(result, "A.sketch"), blobAt(base, "B.sketch"));
    EXPECT_EQ(blobAt(result, "B.sketch"), blobAt(base, "A.sketch"));
    EXPECT_EQ(git(work, "ls-tree '--format=%(path)' " + result), "A.sketch\nB.sketch\nf\ntool.sh\ntop.txt");
}

TEST_F(CommitTreeAssemblyTest, ItemsShapeTheTree) {
    struct Case {
        const char* name;
        std::function<std::vector<CommitItem>()> items;
        const char* listing;  // "mode path" lines of the result
        std::vector<std::string> reports = {};
    };
    const std::vector<Case> cases = {
        {"folder moved into another folder", [] { return std::vector<CommitItem>{renamed("f", "g/f")}; },
         "100644 A.sketch/doc.json\n100644 B.sketch/doc.json\n100644 g/f/one.txt\n100644 g/f/sub/two.txt\n"
         "100755 tool.sh\n100644 top.txt"},
        {"removal of a path whose folder is missing",
         [] { return std::vector<CommitItem>{removed("x/y/gone.txt"), removed("top.txt")}; },
         "100644 A.sketch/doc.json\n100644 B.sketch/doc.json\n100644 f/one.txt\n100644 f/sub/two.txt\n100755 tool.sh"},
        {"removing every file of a folder drops it",
         [] { return std::vector<CommitItem>{removed("f/one.txt"), removed("f/sub/two.txt")}; },
         "100644 A.sketch/doc.json\n100644 B.sketch/doc.json\n100755 tool.sh\n100644 top.txt"},
        {"an executable renamed becomes a plain file", [] { return std::vector<CommitItem>{renamed("tool.sh", "f/tool")}; },
         "100644 A.sketch/doc.json\n100644 B.sketch/doc.json\n100644 f/one.txt\n100644 f/sub/two.txt\n100644 f/tool\n"
         "100644 top.txt"},
        {"rename onto an existing document replaces it",
         [] { return std::vector<CommitItem>{renamed("top.txt", "f/one.txt")}; },
         "100644 A.sketch/doc.json\n100644 B.sketch/doc.json\n100644 f/one.txt\n100644 f/sub/two.txt\n100755 tool.sh",
         {"Invalid flow: Rename `to` destination already exists"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        git(work, "update-ref refs/heads/master " + base);
        testsupport::AssertCapture asserts;
        auto result = commit(c.items());
        EXPECT_EQ(listing(work, result), c.listing);
        EXPECT_EQ(asserts.messages(), c.reports);
    }
}

TEST_F(CommitTreeAssemblyTest, RemovedAndAddedAtOnePathAndCopiesFromOtherRevisions) {
    writeSketch(dir / "out" / "A.sketch", "fresh");
    auto replaced = commit({added("A.sketch", dir / "out" / "A.sketch"), removed("A.sketch")});
    EXPECT_EQ(git(work, "ls-tree -r '--format=%(path)' " + replaced + " A.sketch"),
              "A.sketch/document.json\nA.sketch/meta.json\nA.sketch/pages/page0.json\nA.sketch/previews/preview.png");

    // A document taken from an older revision under another path points at the same objects.
    auto copiedCommit = commit({copied("copies/B.sketch", "B.sketch", base), copied("t2.txt", "top.txt", base),
                                modified("tool.sh", work / "tool.sh")});
    EXPECT_EQ(blobAt(copiedCommit, "copies/B.sketch"), blobAt(base, "B.sketch"));
    EXPECT_EQ(blobAt(copiedCommit, "t2.txt"), blobAt(base, "top.txt"));
    EXPECT_EQ(git(work, "ls-tree '--format=%(objectmode)' " + copiedCommit + " tool.sh"), "100644");
    EXPECT_EQ(git(work, "log -1 --format=%B " + copiedCommit + " | git interpret-trailers --parse"),
              "Tessel-Modified: \"tool.sh\"\nTessel-Added: \"copies/B.sketch\" from \"B.sketch\"\n"
              "Tessel-Added: \"t2.txt\" from \"top.txt\"");

    // An unchanged modification writes the same tree back.
    auto same = commit({modified("f/one.txt", work / "f" / "one.txt")});
    EXPECT_EQ(git(work, "rev-parse " + same + "^{tree}"), git(work, "rev-parse " + same + "^^{tree}"));
}

}  // namespace commit_tree_assembly_tests
