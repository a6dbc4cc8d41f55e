/*
 * Checks that the trailer block of a commit message is found, read and cut out just as git does
 * it. A table of messages compares the range from trailerBlockRange with the text that
 * withoutTrailerBlock leaves and with what messageTrailers reads. A second test goes the other
 * way: trailers made from commit items are placed in a message, read back, and compared with the
 * output of `git interpret-trailers --parse`. Both tests depend on a trailer block being the last
 * paragraph after a title.
 */
#include <ravelin/CommitTrailers.h>

#include <sstream>

#include <gtest/gtest.h>
#include <tesselmodel/CommitItem.h>

#include "TreeTestSupport.h"

namespace commit_trailers_tests {

using namespace ravelin;

namespace {

// The trailers of a block standing alone as the last paragraph after a title.
std::vector<MessageTrailer> trailersOfBlock(const std::string& block) {
    // The title line is needed because a first paragraph never counts as trailers. An empty block
    // has nothing to parse and gives an empty list.
    return block.empty() ? std::vector<MessageTrailer>{} : messageTrailers("Title\n\n" + block);
}

std::vector<MessageTrailer> parsedByGit(const std::filesystem::path& dir, const std::string& message) {
    std::vector<MessageTrailer> list;
    std::istringstream lines(testsupport::git(dir, "interpret-trailers --parse", message));
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first colon and blank, since a value may contain the same pair, as the
        // path with `#1: a&b` does. Git prints each trailer unfolded on one line, so lines and
        // trailers match one to one.
        auto colon = line.find(": ");
        list.push_back({line.substr(0, colon), line.substr(colon + 2)});
    }
    return list;
}

}  // namespace

TEST(CommitTrailers, BlockIsFoundWhereTheLibraryFindsIt) {
    struct Case {
        std::string name;
        std::string message;
        std::string block;
        std::string withoutBlock;
    };
    // Lines that are no trailers are tolerated when the block has a line git itself generates,
    // such as `Signed-off-by`, and trailers make up at least a quarter: one of four lines passes,
    // one of five does not. Text behind a divider or an old conflicts list is outside the block
    // and must survive its removal.
    const Case cases[] = {
        {"last paragraph", "Title\n\nBody\n\nA-Key: 1\nB: 2\n", "A-Key: 1\nB: 2\n", "Title\n\nBody\n\n"},
        {"the title is never trailers", "Key: value\n", "", "Key: value\n"},
        {"trailers right after the title", "Title\n\nKey: v\n", "Key: v\n", "Title\n\n"},
        {"a line that is no trailer spoils the block", "T\n\nKey: v\nplain words\n", "", "T\n\nKey: v\nplain words\n"},
        {"continuation lines belong to the trailer", "T\n\nKey: v\n more\nK2: w", "Key: v\n more\nK2: w",
         "T\n\n"},
        {"before a divider", "T\n\nKey: v\n---\npatch: text\n", "Key: v\n", "T\n\n---\npatch: text\n"},
        {"any line of dashes divides", "T\n\nKey: v\n---x\n", "Key: v\n", "T\n\n---x\n"},
        {"trailing comments and blank lines stay outside", "T\n\nKey: v\n\n# comment\n\n", "Key: v\n",
         "T\n\n\n# comment\n\n"},
        {"a quarter of trailers with a generated line", "T\n\nSigned-off-by: A <a@b>\nx\ny\nz\n",
         "Signed-off-by: A <a@b>\nx\ny\nz\n", "T\n\n"},
        {"fewer than a quarter", "T\n\nSigned-off-by: A <a@b>\nx\ny\nz\nw\n", "", "T\n\nSigned-off-by: A <a@b>\nx\ny\nz\nw\n"},
        {"blanks before the colon", "T\n\nKey  : v\n", "Key  : v\n", "T\n\n"},
        {"a word after the blank is no key", "T\n\nKey word: v\n", "", "T\n\nKey word: v\n"},
        {"a leading empty line", "\nKey: v\n", "", "\nKey: v\n"},
        {"old conflicts list", "T\n\nKey: v\nConflicts:\n\ta.txt\n", "Key: v\n", "T\n\nConflicts:\n\ta.txt\n"},
        {"no message", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrailerBlockRange range = trailerBlockRange(c.message);
        // The range is half open, so its length is end minus start, and an equal pair means that
        // there is no block.
        std::string ours = c.message.substr(range.start, range.end - range.start);
        // The block cut out and parsed alone must give the same trailers as the whole message, so
        // the range neither misses a trailer nor takes in too much.
        EXPECT_EQ(trailersOfBlock(ours), messageTrailers(c.message));
        EXPECT_EQ(ours, c.block);
        EXPECT_EQ(withoutTrailerBlock(c.message), c.withoutBlock);
    }
}

// The trailers this system writes for its commit items read back unchanged through libgit2 and
// agree with stock git's own parser, in both forms the model writes them.
TEST(CommitTrailers, ItemsWrittenByTheModelReadBackAsWritten) {
    using tessel::CommitItem;
    tessel::FileId id;
    fundix::LocalURLPtr local(fundix::URL::fileURL("/tmp/x.sketch"), 0, fundix::ModificationDate{});
    // The paths hold what could confuse a reader: quotes, backslashes, the separator words `to`
    // and `from`, a percent sign, a colon and a letter outside ASCII.
    std::vector<CommitItem> items{
        CommitItem::Added{id, local, fundix::FilePath("plain.sketch")},
        CommitItem::Added{id, tessel::RepoFilePtr{fundix::FilePath("src \"q\".sketch"), fundix::SHA(std::string(40, 'a')), {}, {}},
                          fundix::FilePath("copy.sketch")},
        CommitItem::Modified{id, local, fundix::FilePath("dir/with \\ back\\slash.sketch"), true},
        CommitItem::Renamed{id, fundix::FilePath("old to \"x\".sketch"), fundix::FilePath("new from.sketch")},
        CommitItem::Removed{id, fundix::FilePath("Caf" + treetest::precomposed + " 50% #1: a&b.sketch"), true},
    };
    std::string direct;
    std::vector<MessageTrailer> expected;
    // The model's own list sets the order, and text and expected pairs are built from the same
    // values in one pass, so they cannot drift apart.
    for (const CommitItem& item : tessel::trailers(items)) {
        direct += std::string(item.trailerKey()) + ": " + *item.trailerValue() + "\n";
        expected.push_back({std::string(item.trailerKey()), *item.trailerValue()});
    }
    testsupport::TempFolder folder("trailers");
    for (const std::string& block : {direct, tessel::asGitTrailers(items) + "\n"}) {
        std::string message = "Update the documents\n\nA body line.\n\n" + block;
        std::vector<MessageTrailer> read = messageTrailers(message);
        // Agreement with git is required for both forms. The exact pairs are compared for the
        // direct form, from whose values they were collected.
        EXPECT_EQ(read, parsedByGit(folder.path(), message)) << block;
        EXPECT_EQ(withoutTrailerBlock(message), "Update the documents\n\nA body line.\n\n");
        if (block == direct) {
            EXPECT_EQ(read, expected);
        }
    }
}

}  // namespace commit_trailers_tests
