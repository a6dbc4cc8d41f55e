// How commit items edit the first parent's tree: swaps, folder moves, removals of missing paths,
// copies from other revisions and file modes, checked with `git ls-tree`.

#include <gtest/gtest.h>

#include <ravelin/CommitOperation.h>

#include <tesselmodel/RepoError.h>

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

// A link stays a link wherever the commit puts it (renamed, taken from another revision, inside a
// folder item): written as a plain file it would become a file holding the path it pointed at. Every
// other file is a plain file, so an executable bit on the sender's disk never travels to teammates.
TEST_F(CommitTreeAssemblyTest, LinksStayLinksAndEveryOtherFileIsPlain) {
    fs::create_symlink("top.txt", work / "link");
    git(work, "add link");
    git(work, "commit -q -m Link");
    const std::string withLink = git(work, "rev-parse HEAD");
    const fs::path folder = dir / "out" / "F.sketch";
    writeFile(folder / "doc.json", "{}");
    fs::permissions(folder / "doc.json", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink("doc.json", folder / "link");
    // A link to a file outside the document is committed as that link, never as the file it names.
    writeFile(dir / "private.txt", "not for the team");
    fs::create_symlink(dir / "private.txt", folder / "outside");

    auto result = commit({renamed("link", "f/link"), copied("copy-of-link", "link", withLink), added("F.sketch", folder)});
    EXPECT_EQ(listing(work, result),
              "100644 A.sketch/doc.json\n100644 B.sketch/doc.json\n100644 F.sketch/doc.json\n120000 F.sketch/link\n"
              "120000 F.sketch/outside\n120000 copy-of-link\n120000 f/link\n100644 f/one.txt\n100644 f/sub/two.txt\n"
              "100755 tool.sh\n100644 top.txt");
    EXPECT_EQ(git(work, "cat-file blob " + result + ":f/link"), "top.txt");
    EXPECT_EQ(git(work, "cat-file blob " + result + ":F.sketch/link"), "doc.json");
    EXPECT_EQ(git(work, "cat-file blob " + result + ":F.sketch/outside"), (dir / "private.txt").string());
}

// A removal takes only what is there: it makes no folder of a file on the way, and writes no empty
// folder into a first commit.
TEST_F(CommitTreeAssemblyTest, ARemovalNeverMakesAFolder) {
    auto belowAFile = commit({removed("top.txt/x"), removed("f/one.txt/y")});
    EXPECT_EQ(listing(work, belowAFile), listing(work, base));

    writeFile(dir / "out" / "a.txt", "a");
    auto path = work;
    auto first = std::make_shared<DirectCommit>([path] { return openRepo(path); }, "P", "fresh", false,
                                                std::vector<CommitItem>{removed("x/gone.txt"), added("a.txt", dir / "out" / "a.txt")},
                                                std::vector<fundix::SHA>{}, "c", "Ann", "ann@example.com");
    auto initial = first->executeSync().hash.rawValue;
    EXPECT_EQ(git(work, "ls-tree -r -t '--format=%(objecttype) %(path)' " + initial), "blob a.txt");
}

// A file goes in as the bytes the user's folder holds: the repository's filters (line-end
// conversion from the user's configuration, attributes of the work tree) are not run over it.
TEST_F(CommitTreeAssemblyTest, FilesGoInAsTheyAreWhateverTheRepositorysFilters) {
    git(work, "config core.autocrlf true");
    writeFile(work / ".gitattributes", "* text eol=lf\n");
    const std::string crlf = "{\r\n  \"a\": 1\r\n}\r\n";
    writeFile(dir / "out" / "G.sketch" / "doc.json", crlf);
    writeFile(dir / "out" / "h.json", crlf);
    auto result = commit({added("G.sketch", dir / "out" / "G.sketch"), added("h.json", dir / "out" / "h.json")});
    for (const std::string path : {"G.sketch/doc.json", "h.json"}) {
        const std::string file = testsupport::shellQuote((dir / "out" / path).string());
        const std::string asTheyAre = git(work, "hash-object --no-filters " + file);
        ASSERT_NE(git(work, "hash-object --path=" + path + " " + file), asTheyAre) << "the filters would change " << path;
        EXPECT_EQ(git(work, "rev-parse " + result + ":" + path), asTheyAre) << path;
    }
}

// A large commit goes in as a small one does, though its files' blobs are written by several threads:
// every file's bytes as they are (not the repository's filters), a link as the link, an executable
// file as a plain one, in a folder item or as an item of its own.
TEST_F(CommitTreeAssemblyTest, ManyFilesGoInAsFewDo) {
    git(work, "config core.autocrlf true");
    const fs::path out = dir / "out";
    std::vector<CommitItem> items;
    std::vector<std::string> files;
    for (int d = 0; d < 3; ++d) {
        const std::string document = "D" + std::to_string(d) + ".sketch";
        for (int f = 0; f < 40; ++f) {
            const std::string name = (f % 4 == 0 ? "pages/" : "") + std::to_string(f) + ".json";
            writeFile(out / document / name, "{\r\n\"" + document + "\": " + std::to_string(f) + "}\r\n");
            if (f % 7 == 0) fs::permissions(out / document / name, fs::perms::owner_exec, fs::perm_options::add);
            files.push_back(document + "/" + name);
        }
        fs::create_symlink("1.json", out / document / "link");
        items.push_back(added(document, out / document));
    }
    for (int f = 0; f < 30; ++f) {
        const std::string name = "single" + std::to_string(f) + ".txt";
        writeFile(out / name, "line\r\n" + std::to_string(f));
        files.push_back(name);
        items.push_back(added(name, out / name));
    }
    auto result = commit(std::move(items));
    for (const auto& path : files)
        EXPECT_EQ(git(work, "rev-parse " + result + ":" + path),
                  git(work, "hash-object --no-filters " + testsupport::shellQuote((out / path).string())))
            << path;
    const std::string modes = git(work, "ls-tree -r '--format=%(objectmode)' " + result);
    EXPECT_EQ(modes.find("100755"), modes.rfind("100755")) << "only the base's tool.sh is executable";
    for (int d = 0; d < 3; ++d) {
        const std::string link = "D" + std::to_string(d) + ".sketch/link";
        EXPECT_EQ(git(work, "cat-file blob " + result + ":" + link), "1.json");
        EXPECT_NE(git(work, "ls-tree " + result + " " + link).find("120000"), std::string::npos);
    }
}

// A folder (or file) cannot move into its own subfolder: the commit is refused as an invalid
// operation before anything is applied, and the branch stays where it was.
TEST_F(CommitTreeAssemblyTest, AMoveIntoItsOwnSubfolderIsRefused) {
    const std::pair<const char*, const char*> moves[] = {{"f", "f/g/f"}, {"f", "f/f"}, {"f/sub", "f/sub/deeper/sub"},
                                                         {"top.txt", "top.txt/top.txt"}};
    for (const auto& [from, to] : moves) {
        SCOPED_TRACE(std::string(from) + " -> " + to);
        auto path = work;
        auto op = std::make_shared<ravelin::CommitOperation>([path] { return openRepo(path); }, "P", "master", false,
                                                             std::vector<CommitItem>{renamed(from, to), removed("top.txt")},
                                                             std::nullopt, "c", "Ann", "ann@example.com");
        op->enqueue();
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
        ASSERT_TRUE(op->error());
        ASSERT_TRUE(op->error()->is<tessel::RepoError>()) << op->error()->description();
        EXPECT_EQ(op->error()->as<tessel::RepoError>()->name(), tessel::RepoError::Names::invalidOperation);
        EXPECT_EQ(git(work, "rev-parse master"), base);
    }
    EXPECT_NO_THROW(git(work, "fsck --full --no-dangling --no-progress"));
}

}  // namespace commit_tree_assembly_tests
