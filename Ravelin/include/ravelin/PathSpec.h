#pragma once
// Pathspecs that match exactly the paths they are made from.

#include <string>
#include <string_view>
#include <vector>

#include "ravelin/Git.h"

namespace ravelin {

// The path with a backslash before every character that a pathspec would read as a pattern or a
// separator (backslash, "#", blank, "*", "[", "]", "!", tab, carriage return, line feed, "."). A
// leading ":" is escaped as well, so that no path is read as pathspec magic.
std::string escapedForPathSpec(std::string_view path);

// Diff options restricted to exactly the given paths, matched literally. The options point into
// this object, which must outlive their use.
class PathSpecOptions {
public:
    explicit PathSpecOptions(std::vector<std::string> paths);
    PathSpecOptions(const PathSpecOptions&) = delete;
    PathSpecOptions& operator=(const PathSpecOptions&) = delete;

    const git_diff_options* get() const { return &options_; }
    const std::vector<std::string>& pathspec() const { return escaped_; }

private:
    std::vector<std::string> escaped_;
    std::vector<char*> pointers_;
    git_diff_options options_;
};

}  // namespace ravelin
