#pragma once
// Which repository paths count, and the path that stands for each: the accepted kinds of item and an
// expression (ICU syntax) whose first capture group marks the path to return.

#include <optional>
#include <set>
#include <string_view>

#include <fundix/Coding.h>
#include <fundix/FilePath.h>
#include <fundix/Regex.h>

#include "tesselmodel/RawValue.h"

namespace tessel {

enum class FSOType { file, folder };

std::string_view rawValue(FSOType type);
template <>
std::optional<FSOType> fromRawValue<FSOType>(std::string_view text);
void encodeJson(fundix::Encoder& e, FSOType type);
FSOType decodeJson(const fundix::Decoder& d, fundix::Tag<FSOType>);

class FilePathFilter {
public:
    // Throws `fundix::RegexError` when the pattern does not compile.
    FilePathFilter(std::set<FSOType> types, std::string_view pattern);
    // A filter on an expression already compiled (with no options).
    FilePathFilter(std::set<FSOType> types, fundix::Regex pattern);

    const std::set<FSOType>& types() const { return types_; }
    const fundix::Regex& pattern() const { return pattern_; }

    // Folders first: the folder's whole path (or a file's folder part) through the first capture
    // group; then files: the path itself when the first group takes in the whole path.
    std::optional<fundix::FilePath> matchingPath(const fundix::FilePath& path, bool isDirectory) const;

private:
    std::set<FSOType> types_;
    fundix::Regex pattern_;  // compiled once, shared by copies
};

// {"pattern":…,"types":[…]}; reading compiles the pattern (its compile error passes through).
void encodeJson(fundix::Encoder& e, const FilePathFilter& filter);
FilePathFilter decodeJson(const fundix::Decoder& d, fundix::Tag<FilePathFilter>);

}  // namespace tessel
