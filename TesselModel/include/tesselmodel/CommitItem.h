#pragma once
// One staged change of one file in a commit this system writes, its place in the commit order and the
// trailer that records it in the commit message.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fundix/Coding.h>
#include <fundix/FilePath.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/URL.h>

#include "tesselmodel/FilePointers.h"
#include "tesselmodel/Identifier.h"
#include "tesselmodel/Rename.h"
#include "tesselmodel/TrailerKey.h"

namespace tessel {

// Where the committed content comes from: a file on disk or a file at a repository revision.
using CommitItemPtr = std::variant<fundix::LocalURLPtr, RepoFilePtr>;

class CommitItem {
public:
    struct Added {
        FileId fileId;
        CommitItemPtr ptr;
        fundix::FilePath path;
        friend bool operator==(const Added&, const Added&) = default;
    };
    struct Modified {
        FileId fileId;
        CommitItemPtr ptr;
        fundix::FilePath path;
        bool includeInTrailers = true;
        friend bool operator==(const Modified&, const Modified&) = default;
    };
    struct Renamed {
        FileId fileId;
        fundix::FilePath from;
        fundix::FilePath to;
        friend bool operator==(const Renamed&, const Renamed&) = default;
    };
    struct Removed {
        FileId fileId;
        fundix::FilePath path;
        bool includeInTrailers = true;
        friend bool operator==(const Removed&, const Removed&) = default;
    };
    using Value = std::variant<Added, Modified, Renamed, Removed>;

    CommitItem(Added v) : value_(std::move(v)) {}      // NOLINT: each case is an item
    CommitItem(Modified v) : value_(std::move(v)) {}   // NOLINT
    CommitItem(Renamed v) : value_(std::move(v)) {}    // NOLINT
    CommitItem(Removed v) : value_(std::move(v)) {}    // NOLINT

    const Value& value() const { return value_; }

    const FileId& fileId() const;
    // The URL of a local content pointer (added and modified items only).
    std::optional<fundix::URL> localUrl() const;
    std::optional<Rename> rename() const;
    // removed 0, modified 1, renamed 2, added 3.
    std::int64_t commitOrder() const;
    TrailerKey trailerKeyCase() const;
    std::string_view trailerKey() const { return rawValue(trailerKeyCase()); }
    // The quoted path or paths; none for a modified or removed item kept out of the trailers.
    std::optional<std::string> trailerValue() const;
    // A copy whose content pointer is the file at `url`; throws what making that pointer throws.
    CommitItem replaced(const fundix::URL& url) const;

    friend bool operator==(const CommitItem&, const CommitItem&) = default;

private:
    Value value_;
};

// A path in double quotes. A double quote inside it is preceded by a backslash; a backslash stays
// single, except that every backslash of a run that ends the path or stands before a double quote is
// doubled, so that no backslash of the path can be read as escaping a quote.
std::string quotedTrailerPath(std::string_view path);
// The path of a captured quoted value (without its quotes): a run of 2k backslashes before a quote is
// k backslashes (before the end of the value as well), a run of 2k+1 is k backslashes and a quote; a
// run before any other character stays as written.
std::string unescapedTrailerPath(std::string_view captured);

// {"status":"A"|"M"|"R"|"D","path":…} and "oldPath" for a rename. Commit items are never decoded.
void encodeJson(fundix::Encoder& e, const CommitItem& item);

// The items that carry a trailer, in commit order (stable within one kind).
std::vector<CommitItem> trailers(const std::vector<CommitItem>& items);
// The trailer block: "key: value" lines in commit order, key and value percent-encoded outside
// letters, marks, numbers and the characters the quoted values need.
std::string asGitTrailers(const std::vector<CommitItem>& items);

}  // namespace tessel
