/*
 * Builds the message text of a new commit: the cleaned comment, an empty line, then the trailer
 * lines made from the items. Lines in the comment that would stop git's search for trailers are
 * indented first, and control characters in trailer values are escaped so that each value stays on
 * one line.
 */
#include "ravelin/CommitMessage.h"

#include <cstdio>

#include "ravelin/Git.h"

namespace ravelin {
namespace {

std::string escapedControls(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // Room for the percent sign, two digits and the closing NUL: a line feed gives "%0A".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string prettified(std::string_view comment) {
    ensureGitLibrary();
    GitBuffer buffer;
    std::string text(comment);
    // The 0 keeps lines that start with '#'. c_str() ends at the first NUL, so commitMessage
    // refuses a comment that holds one before it gets here.
    gitCheck(git_message_prettify(buffer.get(), text.c_str(), 0, '#'));
    return buffer.str();
}

// Lines that end the part of a message where git looks for trailers.
bool isDividerLine(std::string_view line) {
    static constexpr std::string_view scissors = "# ------------------------ >8 ------------------------";
    return line.starts_with("---") || line == scissors;
}

std::string withoutDividers(const std::string& body) {
    std::string out;
    out.reserve(body.size() + 8);
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string_view line(body.data() + start, end - start);
        // "--- a" becomes " --- a", which no longer starts with the dashes.
        if (isDividerLine(line)) out += ' ';
        out += line;
        if (end < body.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

}  // namespace

std::vector<std::string> commitTrailerLines(const std::vector<tessel::CommitItem>& items) {
    std::vector<std::string> lines;
    for (const auto& item : tessel::trailers(items))
        lines.push_back(std::string(item.trailerKey()) + ": " + escapedControls(*item.trailerValue()));
    return lines;
}

void checkCommitComment(std::string_view comment) {
    if (comment.find('\0') != std::string_view::npos)
        throw fundix::RunError::message("The commit message holds a NUL character, which git cannot store");
}

std::string commitMessage(std::string_view comment, const std::vector<tessel::CommitItem>& items) {
    checkCommitComment(comment);
    std::string body = prettified(comment);
    auto lines = commitTrailerLines(items);
    if (lines.empty()) return body;
    // The first paragraph is the title and never counts as trailers, so an empty body needs a
    // title of its own: two trailer lines give "Update 2 files".
    if (body.empty())
        body = "Update " + std::to_string(lines.size()) + (lines.size() == 1 ? " file\n" : " files\n");
    else
        body = withoutDividers(body);
    // The body already ends in a line feed, so this one makes the empty line before the trailers.
    std::string message = body + "\n";
    for (const auto& line : lines) message += line + "\n";
    return message;
}

}  // namespace ravelin
