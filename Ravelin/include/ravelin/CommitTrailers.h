#pragma once
// The trailer block of a commit message: where it lies, its key-value lines, and the message
// without it. The block is the last paragraph of the message, never its title, before a "---"
// divider and before trailing comment lines; it counts as trailers when all its lines are
// "key: value" lines, or when one of them is a line Git itself generates ("Signed-off-by: ",
// "(cherry picked from commit ") and at least a quarter of them are trailer lines. libgit2 reads
// the same block, so the split and the trailers always agree.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ravelin {

struct MessageTrailer {
    std::string key;
    std::string value;  // continuation lines keep their line feed and leading blank
    friend bool operator==(const MessageTrailer&, const MessageTrailer&) = default;
};

// Byte offsets of the block in the message; `start == end` when there is none.
struct TrailerBlockRange {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const TrailerBlockRange&, const TrailerBlockRange&) = default;
};

TrailerBlockRange trailerBlockRange(std::string_view message);

// The trailers of the message, in order, as libgit2 reads them. Throws the library's error.
std::vector<MessageTrailer> messageTrailers(const std::string& message);

// The message with its trailer block cut out; what stood before and after it stays unchanged.
std::string withoutTrailerBlock(std::string_view message);

}  // namespace ravelin
