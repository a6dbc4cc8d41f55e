#include <ravelin/CommitTrailers.h>

#include <array>

#include "ravelin/Git.h"

namespace ravelin {
namespace {

bool isGitSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Start offsets of the lines of `text` (a final line feed ends the last line, it starts none).
std::vector<std::size_t> lineStarts(std::string_view text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        std::size_t nl = text.find('\n', at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    return starts;
}

std::string_view lineAt(std::string_view text, std::size_t start) {
    std::size_t nl = text.find('\n', start);
    return text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
}

bool isBlank(std::string_view line) {
    for (char c : line) {
        if (!isGitSpace(c)) return false;
    }
    return true;
}

// "<token><optional blanks>:" with a token of letters, digits and hyphens.
bool isTrailerLine(std::string_view line) {
    if (line.empty() || isGitSpace(line[0])) return false;
    bool blanks = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ':') return i >= 1;
        if (!blanks && isKeyChar(c)) continue;
        if (i > 0 && (c == ' ' || c == '\t')) {
            blanks = true;
            continue;
        }
        return false;
    }
    return false;
}

// Where a patch begins: the first line starting with "---" (the libgit2 we link, 1.5, takes any such
// line; later releases also want a white-space character after the dashes).
std::size_t dividerStart(std::string_view message) {
    for (std::size_t start : lineStarts(message)) {
        if (message.substr(start).starts_with("---")) return start;
    }
    return message.size();
}

// The end of the block: trailing comment lines, empty lines and an old "Conflicts:" list are not
// part of it. A run that would begin at the very first byte counts as no run, as libgit2 has it.
std::size_t contentEnd(std::string_view text) {
    std::size_t runStart = 0;  // 0: no run
    bool inConflicts = false;
    for (std::size_t start : lineStarts(text)) {
        std::string_view rest = text.substr(start);
        if (rest[0] == '#' || rest[0] == '\n') {
            if (runStart == 0) runStart = start;
        } else if (rest.starts_with("Conflicts:\n")) {
            inConflicts = true;
            if (runStart == 0) runStart = start;
        } else if (inConflicts && rest[0] == '\t') {
            // a path of the conflicts list
        } else if (runStart != 0) {
            runStart = 0;
            inConflicts = false;
        }
    }
    return runStart != 0 ? runStart : text.size();
}

constexpr std::array<std::string_view, 2> gitGeneratedPrefixes{"Signed-off-by: ", "(cherry picked from commit "};

std::size_t blockStart(std::string_view message, std::size_t end) {
    std::string_view text = message.substr(0, end);
    std::vector<std::size_t> starts = lineStarts(text);

    // The title runs up to its first blank line and is never part of the block.
    std::size_t titleEnd = text.size();
    for (std::size_t start : starts) {
        std::string_view line = lineAt(text, start);
        if (!line.empty() && line[0] == '#') continue;
        if (isBlank(line)) {
            titleEnd = start;
            break;
        }
    }

    // libgit2 does not see the line boundary right after a line feed at the very first byte; the
    // two first lines then read as one (a blank one), and the block must be found the same way.
    if (starts.size() > 1 && starts[1] == 1) starts.erase(starts.begin() + 1);

    bool onlyBlank = true, generated = false;
    int trailers = 0, others = 0, continuations = 0;
    for (auto it = starts.rbegin(); it != starts.rend() && *it >= titleEnd; ++it) {
        std::string_view line = lineAt(message, *it);
        if (line.starts_with('#')) {
            others += continuations;
            continuations = 0;
            continue;
        }
        if (isBlank(line)) {
            if (onlyBlank) continue;
            others += continuations;
            bool accepted = (generated && trailers * 3 >= others) || (trailers > 0 && others == 0);
            if (!accepted) return text.size();
            std::size_t nl = message.find('\n', *it);
            return nl == std::string_view::npos ? message.size() : nl + 1;
        }
        onlyBlank = false;
        bool isGenerated = false;
        for (std::string_view prefix : gitGeneratedPrefixes) isGenerated = isGenerated || line.starts_with(prefix);
        if (isGenerated) {
            ++trailers;
            continuations = 0;
            generated = true;
        } else if (isTrailerLine(line)) {
            ++trailers;
            continuations = 0;
        } else if (isGitSpace(line[0])) {
            ++continuations;
        } else {
            others += 1 + continuations;
            continuations = 0;
        }
    }
    return text.size();
}

}  // namespace

TrailerBlockRange trailerBlockRange(std::string_view message) {
    std::size_t end = contentEnd(message.substr(0, dividerStart(message)));
    std::size_t start = blockStart(message, end);
    if (start >= end) return {end, end};
    return {start, end};
}

std::vector<MessageTrailer> messageTrailers(const std::string& message) {
    ensureGitLibrary();
    git_message_trailer_array array{};
    gitCheck(git_message_trailers(&array, message.c_str()));
    std::vector<MessageTrailer> list;
    list.reserve(array.count);
    for (size_t i = 0; i < array.count; ++i) list.push_back({array.trailers[i].key, array.trailers[i].value});
    git_message_trailer_array_free(&array);
    return list;
}

std::string withoutTrailerBlock(std::string_view message) {
    TrailerBlockRange block = trailerBlockRange(message);
    std::string out(message.substr(0, block.start));
    out += message.substr(block.end);
    return out;
}

}  // namespace ravelin
