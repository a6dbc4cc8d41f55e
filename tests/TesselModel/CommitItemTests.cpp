/*
 * Tests the items of a commit (added, modified, renamed and removed files) and the Git trailers
 * written from them. Small builders create items of each kind, which are then checked singly for
 * their trailer value, JSON and equality. Lists of items go through asGitTrailers, which sorts
 * them, leaves out those flagged as not included and encodes special characters. The last test
 * hands such a block to the installed git command to confirm that it reads the lines back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <tesselmodel/CommitItem.h>

#include "ModelTestSupport.h"

namespace commit_item_tests {

using namespace tessel;
using fundix::FilePath;
using fundix::SHA;
using modeltest::json;

namespace {

RepoFilePtr repo(std::string path) { return {FilePath(std::move(path)), SHA("abc"), std::nullopt, std::nullopt}; }
// Builds the pointer from a fixed size and date, so the file need not exist on disk.
fundix::LocalURLPtr localFile(std::string path) {
    return fundix::LocalURLPtr(fundix::URL::fileURL(path), 10, fundix::ModificationDate(1, 0));
}

// The pointer may refer to a local file or to a file in the repository, and that choice changes
// the trailer value.
CommitItem added(std::string id, std::string path, CommitItemPtr ptr) { return CommitItem::Added{FileId(std::move(id)), std::move(ptr), FilePath(std::move(path))}; }
CommitItem modified(std::string id, std::string path, bool trailer = true) {
    // The path is copied for the pointer and again for the item, so it must not be moved from in
    // the first use.
    return CommitItem::Modified{FileId(std::move(id)), repo(path), FilePath(path), trailer};
}
CommitItem renamed(std::string id, std::string from, std::string to) {
    return CommitItem::Renamed{FileId(std::move(id)), FilePath(std::move(from)), FilePath(std::move(to))};
}
CommitItem removed(std::string id, std::string path, bool trailer = true) {
    return CommitItem::Removed{FileId(std::move(id)), FilePath(std::move(path)), trailer};
}

// `git interpret-trailers --parse` of a message that ends in the block.
std::string gitParsedTrailers(const std::string& block) {
    char dir[] = "/tmp/tessel-trailers-XXXXXX";
    // The folder name consists of the fixed prefix and mkdtemp's letters and digits, so the path
    // can go into the shell command below without quoting.
    std::filesystem::path path = std::filesystem::path(mkdtemp(dir)) / "message";
    // Git looks for trailers in the last paragraph of a message, so a blank line has to separate
    // the block from the body.
    std::ofstream(path) << "Subject\n\nBody text.\n\n" << block << "\n";
    std::string out;
    FILE* pipe = popen(("git interpret-trailers --parse < " + path.string()).c_str(), "r");
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose waits for the command and returns its exit status, so a missing or failing git shows
    // up here and not just as empty output.
    EXPECT_EQ(pclose(pipe), 0);
    std::filesystem::remove_all(path.parent_path());
    return out;
}

}  // namespace

// An added item names its source only when that source is a repository file. Items flagged to stay
// out of the trailers have no value at all, which differs from an empty text.
TEST(CommitItem, TrailerValues) {
    struct Case {
        const char* name;
        CommitItem item;
        std::optional<std::string> value;
    } cases[] = {
        {"added local", added("1", "a.sketch", localFile("/tmp/a.sketch")), R"("a.sketch")"},
        {"added from repository", added("1", "a.sketch", repo("b.sketch")), R"("a.sketch" from "b.sketch")"},
        {"modified", modified("1", "m.sketch"), R"("m.sketch")"},
        {"modified, no trailer", modified("1", "m.sketch", false), std::nullopt},
        {"renamed", renamed("1", "x.sketch", "y.sketch"), R"("x.sketch" to "y.sketch")"},
        {"removed with quote", removed("1", "a\"b.sketch"), R"("a\"b.sketch")"},
        {"removed with backslash", removed("1", R"(a\b.sketch)"), R"("a\b.sketch")"},
        {"removed, no trailer", removed("1", "r.sketch", false), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.item.trailerValue(), c.value) << c.name;
}

// Peers read a single backslash as itself; only runs that could escape a quote are doubled.
TEST(CommitItem, QuotedPathsReadBackUnchanged) {
    // A quote is always escaped, and a run of backslashes is doubled when a quote or the end of
    // the path follows. For a\"b the backslash becomes two and the quote gains its own, giving
    // a\\\"b, while a\b stays as it is. A final backslash must be doubled because the closing
    // quote comes right after it.
    struct Case {
        std::string path;
        std::string quoted;
    } cases[] = {
        {"plain.sketch", R"("plain.sketch")"},
        {R"(a\b)", R"("a\b")"},
        {R"(a\)", R"("a\\")"},
        {R"(a\\)", R"("a\\\\")"},
        {R"(a\\b)", R"("a\\b")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(\")", R"("\\\"")"},
        {R"(x\\"\y)", R"("x\\\\\"\y")"},
        {R"("")", R"("\"\"")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto quoted = quotedTrailerPath(c.path);
        EXPECT_EQ(quoted, c.quoted);
        EXPECT_EQ(unescapedTrailerPath(std::string_view(quoted).substr(1, quoted.size() - 2)), c.path);
    }
    // Values written with every backslash doubled keep both backslashes where no quote follows.
    EXPECT_EQ(unescapedTrailerPath(R"(old\\b.sketch)"), R"(old\\b.sketch)");
    EXPECT_EQ(unescapedTrailerPath(R"(old\b.sketch)"), R"(old\b.sketch)");
}

TEST(CommitItem, ReadingsAndEquality) {
    auto local = added("1", "a.sketch", localFile("/tmp/a.sketch"));
    EXPECT_EQ(local.localUrl(), fundix::URL::fileURL("/tmp/a.sketch"));
    EXPECT_FALSE(added("1", "a", repo("b")).localUrl());
    EXPECT_FALSE(renamed("1", "a", "b").localUrl());
    EXPECT_EQ(renamed("1", "a", "b").rename(), Rename(FilePath("a"), FilePath("b")));
    EXPECT_FALSE(removed("1", "a").rename());
    EXPECT_EQ(local.fileId(), FileId("1"));
    // The trailer flag takes part in equality, so two items for the same file can differ by it
    // alone.
    EXPECT_NE(modified("1", "a", true), modified("1", "a", false));
    EXPECT_NE(added("1", "a", localFile("/tmp/a")), added("1", "a", repo("/tmp/a")));
    // For a rename, path holds the new name and oldPath the former one. Neither the file id nor
    // the pointer appears in the JSON of an item.
    EXPECT_EQ(fundix::toJson(renamed("1", "old", "new")), json(R"({"status":"R","path":"new","oldPath":"old"})"));
    EXPECT_EQ(fundix::toJson(removed("1", "gone")), json(R"({"status":"D","path":"gone"})"));
    EXPECT_EQ(fundix::toJson(local), json(R"({"status":"A","path":"a.sketch"})"));
    EXPECT_EQ(fundix::toJson(modified("1", "m")), json(R"({"status":"M","path":"m"})"));
}

TEST(CommitItem, ReplacedLocalUrlNeedsAReadableFile) {
    char dir[] = "/tmp/tessel-items-XXXXXX";
    std::filesystem::path folder = mkdtemp(dir);
    std::ofstream(folder / "new.sketch") << "content";
    auto url = fundix::URL::fileURL((folder / "new.sketch").string());

    // Replacing swaps the pointer and keeps the rest, here the flag that leaves the item out of
    // the trailers. The size is read from disk, 7 bytes for "content".
    auto item = modified("1", "m.sketch", false).replaced(url);
    const auto& m = std::get<CommitItem::Modified>(item.value());
    EXPECT_EQ(item.localUrl(), url);
    EXPECT_FALSE(m.includeInTrailers);
    EXPECT_EQ(std::get<fundix::LocalURLPtr>(m.ptr).size, 7);
    // A rename has no pointer to swap, so it comes back equal to the original.
    EXPECT_EQ(renamed("1", "a", "b").replaced(url), renamed("1", "a", "b"));

    auto missing = fundix::URL::fileURL((folder / "missing.sketch").string());
    // The file is examined even for a rename, so a missing one throws although its contents would
    // not be used.
    EXPECT_ANY_THROW(renamed("1", "a", "b").replaced(missing));
    std::filesystem::remove_all(folder);
}

// Kinds are ordered as removed, modified, renamed, added, and items of one kind keep their input
// order, as R1 and R2 show. Q is left out because of its flag. The lines are joined by newlines,
// with none after the last.
TEST(CommitItem, CommitOrderAndBlock) {
    std::vector<CommitItem> items{added("A", "new.sketch", localFile("/tmp/n")), removed("R1", "first.sketch"),
                                  renamed("N", "old.sketch", "renamed.sketch"), modified("M", "changed.sketch"),
                                  removed("R2", "second.sketch"), modified("Q", "quiet.sketch", false)};
    std::vector<FileId> order;
    for (const auto& i : trailers(items)) order.push_back(i.fileId());
    EXPECT_EQ(order, (std::vector<FileId>{FileId("R1"), FileId("R2"), FileId("M"), FileId("N"), FileId("A")}));
    EXPECT_EQ(asGitTrailers(items),
              "Tessel-Removed: \"first.sketch\"\nTessel-Removed: \"second.sketch\"\nTessel-Modified: \"changed.sketch\"\n"
              "Tessel-Renamed: \"old.sketch\" to \"renamed.sketch\"\nTessel-Added: \"new.sketch\"");
    EXPECT_EQ(asGitTrailers({}), "");
    EXPECT_EQ(asGitTrailers({modified("Q", "q", false), removed("R", "r", false)}), "");

    // Percent encoding belongs to the block, not to the single value: % becomes %25 and # becomes
    // %23 here, while trailerValue in the next check returns the path as written.
    EXPECT_EQ(asGitTrailers({modified("1", "50% off #2.sketch")}), "Tessel-Modified: \"50%25 off %232.sketch\"");
    EXPECT_EQ(modified("1", "50% off #2.sketch").trailerValue(), "\"50% off #2.sketch\"");
    EXPECT_EQ(asGitTrailers({modified("1", "Entwürfe/Über.sketch")}), "Tessel-Modified: \"Entwürfe/Über.sketch\"");
    // An encoded newline keeps the trailer on one line; a raw one would split the path across two.
    EXPECT_EQ(asGitTrailers({modified("1", "two\nlines:a&b+c.sketch")}), "Tessel-Modified: \"two%0Alines%3Aa%26b%2Bc.sketch\"");
}

TEST(CommitItem, BlockParsesWithStockGit) {
    std::vector<CommitItem> items{added("A", "Designs/Home page.sketch", repo("Designs/Template.sketch")),
                                  removed("R", "Old \"quoted\" name.sketch"),
                                  renamed("N", R"(back\slash.sketch)", "Entwürfe/Über (2).sketch"),
                                  modified("M", "50% off #2.sketch"), modified("Q", "skip.sketch", false),
                                  added("B", "it's ~*!.sketch", localFile("/tmp/x"))};
    auto block = asGitTrailers(items);
    std::istringstream lines(block);
    // Reading the block line by line and adding a newline to each gives the form git prints, in
    // which the last line is terminated too.
    std::string expected, line;
    while (std::getline(lines, line)) expected += line + "\n";
    EXPECT_EQ(gitParsedTrailers(block), expected);
    // Six items go in and the flagged one is left out, so five lines remain. This also rules out
    // two empty texts comparing equal above.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 5);
}

}  // namespace commit_item_tests
