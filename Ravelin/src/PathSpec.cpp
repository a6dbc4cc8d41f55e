/*
 * Turns literal paths into the pathspec of libgit2 diff options, with pattern characters escaped.
 * The options point into strings this object owns, so those must stay in place while the options
 * are used.
 */
#include <ravelin/PathSpec.h>

namespace ravelin {

std::string escapedForPathSpec(std::string_view path) {
    static constexpr std::string_view special = "\\# *[]!\t\r\n.";
    std::string out;
    out.reserve(path.size() + 8);
    for (std::size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        // "a*b" becomes "a\*b"; a colon has special meaning only in front, so ":a:b" becomes
        // "\:a:b".
        if (special.find(c) != std::string_view::npos || (i == 0 && c == ':')) out += '\\';
        out += c;
    }
    return out;
}

PathSpecOptions::PathSpecOptions(std::vector<std::string> paths) {
    ensureGitLibrary();
    escaped_.reserve(paths.size());
    for (const auto& p : paths) escaped_.push_back(escapedForPathSpec(p));
    for (auto& p : escaped_) pointers_.push_back(p.data());
    // Must come before the pathspec is set, as it resets the whole struct.
    git_diff_options_init(&options_, GIT_DIFF_OPTIONS_VERSION);
    options_.pathspec.strings = pointers_.data();
    options_.pathspec.count = pointers_.size();
}

}  // namespace ravelin
