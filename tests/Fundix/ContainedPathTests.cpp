#include <fundix/ContainedPath.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include <fundix/FileError.h>

#include "../support/TempFolder.h"

using namespace fundix;
namespace fs = std::filesystem;

namespace contained_path_tests {

using testsupport::readFile;
using testsupport::snapshot;

std::vector<std::string> hiddenSiblings(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder))
        if (isPlacementTemporaryName(e.path().filename().string())) names.push_back(e.path().filename().string());
    return names;
}

// A root folder holding "project", and an outside "sentinel" that no operation may change.
struct Layout {
    testsupport::TempFolder folder{"contained"};
    fs::path root = folder / "project";
    fs::path sentinel = folder / "sentinel";
    Layout() {
        folder.write("sentinel/keep.txt", "outside");
        folder.write("project/doc.sketch/a.json", "old a");
        folder.write("project/doc.sketch/pages/p.json", "old p");
        fs::create_directory_symlink(sentinel, root / "link");
    }
};

}  // namespace contained_path_tests

using namespace contained_path_tests;

TEST(ContainedPath, LexicalRule) {
    struct Case {
        const char* path;
        bool contained;
    };
    const Case cases[] = {
        {"doc.sketch", true},
        {"a/b/doc.sketch", true},
        {".gitignore", true},
        {".github/x", true},
        {"git", true},
        {"", false},
        {"/etc/passwd", false},
        {"..", false},
        {"../x.sketch", false},
        {"a/../../x.sketch", false},
        {"./doc.sketch", false},
        {"a//b", false},
        {"a/", false},
        {".git", false},
        {"./.git", false},
        {"a/.git/config", false},
        {".GIT", false},
        {".Git/hooks", false},
        {".git ", false},
        {".git.", false},
        {".git. . ", false},
        {"GIT~1", false},
        {".git::$INDEX_ALLOCATION", false},
        {".g\u200Bit", false},         // zero-width space
        {".gi\u200Ct", false},         // zero-width non-joiner
        {"\uFEFF.git", false},         // byte-order mark
        {".\uFF47\uFF49\uFF54", false}, // full-width letters
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isContainedPath(std::string(c.path)), c.contained) << '"' << c.path << '"';
    }
    EXPECT_FALSE(isContainedPath(std::string("a\0b", 3)));
    EXPECT_EQ(checkedComponents("a/b c/d.sketch"), (std::vector<std::string>{"a", "b c", "d.sketch"}));
}

// A symbolic link anywhere on the way is a refusal, never a traversal; the root itself may be reached
// through links.
TEST(ContainedPath, ResolutionNeverFollowsALink) {
    Layout l;
    const auto before = snapshot(l.sentinel);
    EXPECT_THROW(ContainedItem::resolve(l.root, "link/keep.txt"), PathEscapesFolderError);
    EXPECT_THROW(ContainedItem::resolve(l.root, "link/new/doc.sketch", true), PathEscapesFolderError);
    EXPECT_THROW(ContainedItem::resolve(l.root, "doc.sketch/a.json/x"), PathEscapesFolderError);
    EXPECT_THROW(ContainedItem::resolve(l.root, "missing/x"), FileError);
    EXPECT_EQ(snapshot(l.sentinel), before);

    // The last component may be a link: it is reported and removed as the link.
    ContainedItem link = ContainedItem::resolve(l.root, "link");
    EXPECT_EQ(link.kind(), ItemKind::link);
    link.remove();
    EXPECT_FALSE(fs::exists(fs::symlink_status(l.root / "link")));
    EXPECT_EQ(snapshot(l.sentinel), before);

    ContainedItem created = ContainedItem::resolve(l.root, "a/b/doc.sketch", true);
    EXPECT_TRUE(fs::is_directory(l.root / "a/b"));
    EXPECT_EQ(created.kind(), ItemKind::none);
    EXPECT_EQ(created.path(), l.root / "a/b/doc.sketch");

    fs::create_directory_symlink(l.root, l.folder / "via-link");
    EXPECT_EQ(ContainedItem::resolve(l.folder / "via-link", "doc.sketch/a.json").kind(), ItemKind::file);
}

// Removal of a folder reaches neither through a link inside it nor through a link in its place.
TEST(ContainedPath, RemovalLeavesWhatLinksPointAt) {
    Layout l;
    fs::create_directory_symlink(l.sentinel, l.root / "doc.sketch/pages/inner-link");
    fs::create_symlink(l.sentinel / "keep.txt", l.root / "doc.sketch/file-link");
    const auto before = snapshot(l.sentinel);
    ContainedItem::resolve(l.root, "doc.sketch").remove();
    EXPECT_FALSE(fs::exists(l.root / "doc.sketch"));
    ContainedItem::resolve(l.root, "nothing-here").remove();
    EXPECT_EQ(snapshot(l.sentinel), before);
}

TEST(ContainedPath, PlacementSwapsWholeVersions) {
    Layout l;
    auto stage = [](AtomicPlacement& p, const std::map<std::string, std::string>& files) {
        for (const auto& [rel, content] : files) {
            fs::create_directories((p.stagingFolder() / rel).parent_path());
            std::ofstream(p.stagingFolder() / rel, std::ios::binary) << content;
        }
    };
    {  // a folder over a folder: what the new version lacks is gone
        AtomicPlacement p(ContainedItem::resolve(l.root, "doc.sketch"));
        stage(p, {{"new/a.json", "new a"}, {"new/b.json", "new b"}});
        EXPECT_EQ(readFile(l.root / "doc.sketch/a.json"), "old a");  // untouched until the swap
        p.commit("new");
        EXPECT_EQ(snapshot(l.root / "doc.sketch"),
                  (std::map<std::string, std::string>{{"a.json", "new a"}, {"b.json", "new b"}}));
    }
    {  // a file over a file, and into an empty place
        AtomicPlacement p(ContainedItem::resolve(l.root, "doc.sketch/a.json"));
        stage(p, {{"x", "newer a"}});
        p.commit("x");
        AtomicPlacement q(ContainedItem::resolve(l.root, "fresh.txt"));
        stage(q, {{"x", "fresh"}});
        q.commit("x");
        EXPECT_EQ(readFile(l.root / "doc.sketch/a.json"), "newer a");
        EXPECT_EQ(readFile(l.root / "fresh.txt"), "fresh");
    }
    {  // a folder over the link an earlier hostile run left: the link goes, its target stays
        const auto before = snapshot(l.sentinel);
        AtomicPlacement p(ContainedItem::resolve(l.root, "link"));
        stage(p, {{"doc/x", "x"}});
        p.commit("doc");
        EXPECT_EQ(snapshot(l.root / "link"), (std::map<std::string, std::string>{{"x", "x"}}));
        EXPECT_EQ(snapshot(l.sentinel), before);
    }
    EXPECT_TRUE(hiddenSiblings(l.root).empty());
    EXPECT_TRUE(hiddenSiblings(l.root / "doc.sketch").empty());
}

TEST(ContainedPath, UnfinishedPlacementsLeaveTheOldVersionWhole) {
    Layout l;
    const auto old = snapshot(l.root / "doc.sketch");
    {  // dropped before the swap, or refused at it
        AtomicPlacement dropped(ContainedItem::resolve(l.root, "doc.sketch"));
        std::ofstream(dropped.stagingFolder() / "half") << "cut";
    }
    {
        AtomicPlacement linked(ContainedItem::resolve(l.root, "doc.sketch"));
        fs::create_directories(linked.stagingFolder() / "new");
        fs::create_directory_symlink(l.sentinel, linked.stagingFolder() / "new/escape");
        EXPECT_THROW(linked.commit("new"), PathEscapesFolderError);
        EXPECT_THROW(linked.commit("missing"), FileError);
    }
    EXPECT_EQ(snapshot(l.root / "doc.sketch"), old);
    EXPECT_TRUE(hiddenSiblings(l.root).empty());

    // What a killed run leaves (a hidden sibling of this item) the next placement removes; a sibling
    // of another item stays.
    const std::string stale = std::string(placementTemporaryPrefix) + "Ab12Cd-doc.sketch";
    const std::string other = std::string(placementTemporaryPrefix) + "Ab12Cd-doc.sketch2";
    l.folder.write("project/" + stale + "/wt/doc.sketch/half", "cut");
    l.folder.write("project/" + other + "/x", "x");
    AtomicPlacement next(ContainedItem::resolve(l.root, "doc.sketch"));
    EXPECT_FALSE(fs::exists(l.root / stale));
    EXPECT_TRUE(fs::exists(l.root / other));
    EXPECT_TRUE(isPlacementTemporaryName(next.stagingFolder().filename().string()));
    EXPECT_FALSE(isPlacementTemporaryName("doc.sketch"));
}
