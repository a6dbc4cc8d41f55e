#pragma once
// The message of a commit this system writes: the user's comment, then one trailer per committed
// item ("<key>: <value>", in commit order) as the message's last paragraph, where git and libgit2
// read trailers.

#include <string>
#include <string_view>
#include <vector>

#include <tesselmodel/CommitItem.h>

namespace ravelin {

// The trailer lines of the items, in commit order: the key and the item's quoted value, with every
// control character of the value (a line feed in a path) written as "%XX" so that each item stays on
// its own line.
std::vector<std::string> commitTrailerLines(const std::vector<tessel::CommitItem>& items);

// A comment git can store: anything but a NUL, which would end the message there (and drop the
// trailers after it). Throws `RunError` for one with a NUL; nothing else of a comment is refused.
void checkCommitComment(std::string_view comment);

// The comment in git's normal form (trailing blanks, surplus blank lines removed), then a blank line
// and the trailer lines (the comment checked first, `checkCommitComment`). With trailers the message always has a title of its own: an empty comment
// gets "Update <n> file(s)", and a comment line that git would take for the patch divider ("---")
// or the scissors line gets one leading blank, so the trailers stay readable. Other comments pass
// unchanged.
std::string commitMessage(std::string_view comment, const std::vector<tessel::CommitItem>& items);

}  // namespace ravelin
