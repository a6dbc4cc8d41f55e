/*
 * Looks up paths in commit trees, collects documents from them and restricts diffs to literal
 * paths, checked on real repositories. Stock git writes each commit from a map of paths to
 * contents, and libgit2 then reads the tree that is handed to the code under test. Committing
 * drops the open libgit2 handle and the next lookup opens a new one, so trees are fetched after
 * the last commit a test makes. The escaping table is the exception and works on plain strings.
 */
#include <ravelin/PathSpec.h>
#include <ravelin/TreeLookup.h>

#include <gtest/gtest.h>

#include "TreeTestSupport.h"

namespace tree_lookup_tests {

using namespace ravelin;
using fundix::FilePath;

TEST(TreeLookup, ResolvesPathsAndEntriesByComponent) {
    const std::string kelvin = "\xE2\x84\xAA";  // the Kelvin sign, canonically equivalent to "K"
    treetest::Repo r;
    // Tree entries are sorted by bytes, so "Kb.txt" (first byte 4B) comes before the Kelvin form
    // (first byte E2). That order decides which of two equivalent names is found.
    std::string sha = r.commit({{"top.txt", "t"},
                                {"doc.sketch/pages/p1.json", "p"},
                                {"folder/Caf" + treetest::decomposed + ".sketch/x.json", "x"},
                                {kelvin + "ey.txt", "k"},
                                {"Kb.txt", "plain"},
                                {kelvin + "b.txt", "sign"}});
    GitTree tree = r.tree(sha);

    struct Case {
        std::string name;
        std::string path;
        // Empty when nothing is to be found; the type is then left at its default and not
        // compared.
        std::optional<std::string> resolved;
        git_object_t type = GIT_OBJECT_INVALID;
    };
    const Case cases[] = {
        {"one component at the top", "top.txt", "top.txt", GIT_OBJECT_BLOB},
        {"a folder", "doc.sketch", "doc.sketch", GIT_OBJECT_TREE},
        {"a file deep inside", "doc.sketch/pages/p1.json", "doc.sketch/pages/p1.json", GIT_OBJECT_BLOB},
        {"redundant slashes", "/doc.sketch//pages/", "doc.sketch/pages", GIT_OBJECT_TREE},
        {"other normalisation gives the tree's form", "folder/Caf" + treetest::precomposed + ".sketch",
         "folder/Caf" + treetest::decomposed + ".sketch", GIT_OBJECT_TREE},
        {"an ASCII name the tree holds only in another form", "Key.txt", kelvin + "ey.txt", GIT_OBJECT_BLOB},
        {"an ASCII name the tree holds in both forms: its own, first in tree order", "Kb.txt", "Kb.txt", GIT_OBJECT_BLOB},
        {"the other form of it: the first equivalent in tree order", kelvin + "b.txt", "Kb.txt", GIT_OBJECT_BLOB},
        {"a file with components after it", "top.txt/more", std::nullopt},
        {"deeper than the tree", "doc.sketch/pages/p1.json/x/y", std::nullopt},
        {"missing entry", "doc.sketch/nothing", std::nullopt},
        {"letter case counts", "TOP.txt", std::nullopt},
        {"empty path", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolvedPath(tree.get(), FilePath(c.path)), c.resolved);
        // Twice through the kept listings: as read, then as kept.
        for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(resolvedPath(r.repo(), *git_tree_id(tree.get()), FilePath(c.path)), c.resolved);
        // The entry lookup has to agree with the path lookup, finding an entry exactly when a path
        // was resolved.
        GitTreeEntry e = entry(tree.get(), FilePath(c.path));
        if (c.resolved) {
            ASSERT_TRUE(e);
            EXPECT_EQ(git_tree_entry_type(e.get()), c.type);
            // The name is compared with the resolved path, not the one asked for: "Key.txt" yields
            // an entry whose name starts with the Kelvin sign.
            EXPECT_EQ(git_tree_entry_name(e.get()), FilePath(*c.resolved).lastComponent());
        } else {
            EXPECT_FALSE(e);
        }
    }
}

TEST(TreeLookup, CollectsDocumentsWithoutEnteringThem) {
    treetest::Repo r;
    // a.x/b.x lies inside a folder that already matches, so it must not be reported. c.x is a
    // plain file and is still collected by the extension lookup.
    std::string sha = r.commit({{"a.x/inner.json", "1"},
                                {"a.x/b.x/deep.json", "2"},
                                {"c.x", "file"},
                                {"sub/d.x/e.json", "3"},
                                {"sub/plain.txt", "4"},
                                {"sub/f.y/g.json", "5"}});
    GitTree tree = r.tree(sha);
    EXPECT_EQ(paths(tree.get(), "x"), (std::set<FilePath>{FilePath("a.x"), FilePath("c.x"), FilePath("sub/d.x")}));

    // The lazy group ends at the first ".y" that is followed by a slash or the end, so for
    // "sub/f.y/g.json" it captures "sub/f.y".
    tessel::FilePathFilter docs({tessel::FSOType::folder}, R"(^(.*?\.y)(?:/.*)?$)");
    EXPECT_EQ(paths(tree.get(), docs), (std::set<FilePath>{FilePath("sub/f.y")}));
}

TEST(PathSpec, EscapesEverySpecialCharacterOnce) {
    struct Case {
        std::string path;
        std::string escaped;
    };
    // A colon is escaped only at the start of the path, where it would introduce pathspec magic;
    // "in:side" stays as it is. The backslashes put in front of other characters are not escaped
    // again, so "a b" gains one and not two.
    const Case cases[] = {
        {"plain/path-name_1", "plain/path-name_1"},
        {"a b.sketch", "a\\ b\\.sketch"},
        {"back\\slash", "back\\\\slash"},
        {"#[*]!", "\\#\\[\\*\\]\\!"},
        {"t\tc\rl\n", "t\\\tc\\\rl\\\n"},
        {":(glob)x", "\\:(glob)x"},
        {"in:side", "in:side"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapedForPathSpec(c.path), c.escaped) << c.path;
}

// A diff restricted by the options sees exactly the named paths, whatever pattern characters they hold.
TEST(PathSpec, DiffOptionsMatchPathsLiterally) {
    treetest::Repo r;
    // Several names would match a neighbour if read as patterns: "a*.txt" also covers "ab.txt",
    // "[x].txt" means "x.txt", and ":(glob)q" means "q". The second commit changes all nine files,
    // so a path taken as a pattern would show up as a wrong count or a wrong file.
    std::string first = r.commit({{"a*.txt", "1"}, {"ab.txt", "1"}, {"[x].txt", "1"}, {"x.txt", "1"},
                                  {"!neg.txt", "1"}, {"sp ace.txt", "1"}, {"sp.txt", "1"}, {":(glob)q", "1"}, {"q", "1"}});
    std::string second = r.commit({{"a*.txt", "2"}, {"ab.txt", "2"}, {"[x].txt", "2"}, {"x.txt", "2"},
                                   {"!neg.txt", "2"}, {"sp ace.txt", "2"}, {"sp.txt", "2"}, {":(glob)q", "2"}, {"q", "2"}});
    // Both trees are looked up after the second commit, because commit() closes the handle and a
    // tree taken earlier would belong to a closed repository.
    GitTree oldTree = r.tree(first), newTree = r.tree(second);

    for (std::string path : {"a*.txt", "[x].txt", "!neg.txt", "sp ace.txt", ":(glob)q"}) {
        // The diff call gets a pointer from this object, which therefore has to live until the
        // call returns.
        PathSpecOptions options({path});
        git_diff* raw = nullptr;
        gitCheck(git_diff_tree_to_tree(&raw, r.repo(), oldTree.get(), newTree.get(), options.get()));
        GitDiff diff(raw);
        ASSERT_EQ(git_diff_num_deltas(raw), 1u) << path;
        EXPECT_EQ(std::string(git_diff_get_delta(raw, 0)->new_file.path), path);
    }
}

TEST(TreeLookup, CancelledCollectionEntersNoFurtherFolder) {
    treetest::Repo r;
    std::string sha = r.commit({{"a/x.y/1", "1"}, {"b/x.y/1", "1"}, {"top.y", "t"}});
    GitTree tree = r.tree(sha);
    tessel::FilePathFilter filter({tessel::FSOType::file, tessel::FSOType::folder}, R"(^(.*\.y)$)");
    // The callback returns false on its first call, when the count becomes 1, and true from the
    // second on. So "a" is entered and gives a/x.y, while b/x.y is left out although it matches
    // the filter. top.y needs no folder to be entered.
    int rejected = 0;
    // Cancelled once the first folder ("a") has been entered: the walk still sees the top entries.
    auto found = paths(tree.get(), filter, [&] { return ++rejected > 1; });
    EXPECT_EQ(found, (std::set<FilePath>{FilePath("a/x.y"), FilePath("top.y")}));
}

}  // namespace tree_lookup_tests
