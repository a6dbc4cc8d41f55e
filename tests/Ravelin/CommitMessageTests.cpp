// Commit messages: the comment, then the trailers in commit order, read back by stock git.

#include <gtest/gtest.h>

#include <ravelin/CommitMessage.h>

#include "GitSandbox.h"
#include "TempFolder.h"

namespace commit_message_tests {

using namespace tessel;
using fundix::FilePath;

namespace {

// The hash is forty letters, as long as a real SHA-1, but it names no object. The tests here pass
// items as plain values and open no repository.
RepoFilePtr remote(const char* path) { return RepoFilePtr{FilePath(path), fundix::SHA(std::string(40, 'b')), {}, {}}; }
// One path serves as source and destination, so the expected lines read `"new.sketch" from
// "new.sketch"`.
CommitItem added(const char* path) { return CommitItem::Added{FileId("A"), remote(path), FilePath(path)}; }
// With `trailer` false the item stays in the commit but adds no line to the message.
CommitItem removed(const char* path, bool trailer = true) { return CommitItem::Removed{FileId("R"), FilePath(path), trailer}; }

// What `git interpret-trailers --parse` finds in the message.
std::string parsedTrailers(const std::string& message) {
    testsupport::TempFolder dir("trailers");
    return testsupport::git(dir.path(), "interpret-trailers --parse", message);
}
// The message without the trailer block, as git sees it.
std::string subject(const std::string& message) { return message.substr(0, message.find('\n')); }

}  // namespace

TEST(CommitMessageTest, TrailersFollowTheCommentInCommitOrder) {
    // The items are listed in another order than the expected lines: removed, modified, renamed,
    // added. The quiet removal must leave no line.
    std::vector<CommitItem> items{added("new.sketch"),
                                  CommitItem::Renamed{FileId("N"), FilePath("x.sketch"), FilePath("y.sketch")},
                                  removed("old.sketch"), removed("quiet.sketch", false),
                                  CommitItem::Modified{FileId("M"), remote("m.sketch"), FilePath("m.sketch"), true}};
    // The comment is tidied first: blanks at a line's end go, and the three empty lines between
    // the paragraphs shrink to one.
    auto message = ravelin::commitMessage("Fix the header  \n\n\n\nand the footer\n", items);
    EXPECT_EQ(message,
              "Fix the header\n\nand the footer\n\n"
              "Tessel-Removed: \"old.sketch\"\n"
              "Tessel-Modified: \"m.sketch\"\n"
              "Tessel-Renamed: \"x.sketch\" to \"y.sketch\"\n"
              "Tessel-Added: \"new.sketch\" from \"new.sketch\"\n");
    EXPECT_EQ(parsedTrailers(message),
              "Tessel-Removed: \"old.sketch\"\nTessel-Modified: \"m.sketch\"\n"
              "Tessel-Renamed: \"x.sketch\" to \"y.sketch\"\nTessel-Added: \"new.sketch\" from \"new.sketch\"");

    // With no trailer to write, the message ends after the comment's line feed, without the empty
    // line that would introduce a block.
    EXPECT_EQ(ravelin::commitMessage("Only quiet changes", {removed("q.sketch", false)}), "Only quiet changes\n");
}

TEST(CommitMessageTest, CommentsThatWouldHideTheTrailersAreMadeSafe) {
    struct Case {
        const char* name;
        const char* comment;
        const char* title;  // first line of the message
    };
    // Git takes a line starting with three dashes as the end of the message and would miss
    // trailers written below it. Such a line in the title position keeps its text behind a leading
    // blank. A comment with no text gets a title made from the item count, here 2.
    const Case cases[] = {
        {"empty comment", "", "Update 2 files"},
        {"blank comment", "  \n\n", "Update 2 files"},
        {"divider line", "Title\n---\nnotes", "Title"},
        {"divider as title", "--- draft", " --- draft"},
        {"scissors line", "Title\n# ------------------------ >8 ------------------------\nmore", "Title"},
        {"comment that looks like trailers", "Reviewed-by: someone", "Reviewed-by: someone"},
    };
    std::vector<CommitItem> items{added("a.sketch"), removed("b.sketch")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = ravelin::commitMessage(c.comment, items);
        EXPECT_EQ(subject(message), c.title);
        // The exact match also proves that `Reviewed-by: someone` stays a title and is not read as
        // a third trailer.
        EXPECT_EQ(parsedTrailers(message), "Tessel-Removed: \"b.sketch\"\nTessel-Added: \"a.sketch\" from \"a.sketch\"");
    }
    // An ordinary comment passes unchanged.
    EXPECT_EQ(ravelin::commitMessage("A -- B\n\n- item\n-- two", {removed("b.sketch")}),
              "A -- B\n\n- item\n-- two\n\nTessel-Removed: \"b.sketch\"\n");
}

TEST(CommitMessageTest, PathsCannotBreakOutOfTheirTrailerLine) {
    std::vector<CommitItem> items{removed("evil\nTessel-Removed: \"keep.sketch\".sketch"), removed("back\\slash \"q\".sketch"),
                                  removed("cr\r.sketch")};
    auto lines = ravelin::commitTrailerLines(items);
    // Line feed and carriage return become %0A and %0D, and a quote gets a backslash before it. A
    // backslash in the path is not doubled.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Tessel-Removed: \"evil%0ATessel-Removed: \\\"keep.sketch\\\".sketch\"",
                         "Tessel-Removed: \"back\\slash \\\"q\\\".sketch\"",
                         "Tessel-Removed: \"cr%0D.sketch\"",
                     }));
    auto parsed = parsedTrailers(ravelin::commitMessage("c", items));
    // Three trailers are joined by two line feeds, as the helper's result has none at the end. A
    // path that broke its line would raise the count.
    EXPECT_EQ(std::count(parsed.begin(), parsed.end(), '\n'), 2);
}

}  // namespace commit_message_tests
