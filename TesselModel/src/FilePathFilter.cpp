#include "tesselmodel/FilePathFilter.h"

#include <fundix/Text.h>

#include "CodingSupport.h"

namespace tessel {
namespace {

constexpr auto fsoTypes = detail::makeEnumTable<FSOType>("FSOType", std::pair{FSOType::file, std::string_view("file")},
                                                        std::pair{FSOType::folder, std::string_view("folder")});

}  // namespace

std::string_view rawValue(FSOType type) { return fsoTypes.raw(type); }
template <>
std::optional<FSOType> fromRawValue<FSOType>(std::string_view text) {
    return fsoTypes.find(text);
}
void encodeJson(fundix::Encoder& e, FSOType type) { e.encode(rawValue(type)); }
FSOType decodeJson(const fundix::Decoder& d, fundix::Tag<FSOType>) { return fsoTypes.decode(d); }

FilePathFilter::FilePathFilter(std::set<FSOType> types, std::string_view pattern)
    : types_(std::move(types)), pattern_(pattern) {}

FilePathFilter::FilePathFilter(std::set<FSOType> types, fundix::Regex pattern) : types_(std::move(types)), pattern_(std::move(pattern)) {}

std::optional<fundix::FilePath> FilePathFilter::matchingPath(const fundix::FilePath& path, bool isDirectory) const {
    const std::string& text = path.text();
    if (types_.contains(FSOType::folder)) {
        auto range = fundix::wholeStringNSRange(text);
        if (!isDirectory) {
            auto last = fundix::length(path.lastComponent());
            range.length = range.length > last ? range.length - last : 0;
        }
        if (range.length > 0) {
            for (const auto& match : pattern_.matches(text, range))
                if (match.ranges.size() > 1) return fundix::FilePath(fundix::substring(text, match.ranges[1]));
        }
    }
    if (types_.contains(FSOType::file) && !isDirectory && (text.empty() || text.back() != '/')) {
        auto whole = fundix::length(text);
        for (const auto& match : pattern_.matches(text))
            if (match.ranges.size() > 1 && match.ranges[1].found() && match.ranges[1].length == whole)
                return fundix::FilePath(fundix::substring(text, match.ranges[1]));
    }
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, const FilePathFilter& filter) {
    detail::beginObject(e, 2);
    e.encode("pattern", filter.pattern().pattern());
    e.encode("types", filter.types());
}

FilePathFilter decodeJson(const fundix::Decoder& d, fundix::Tag<FilePathFilter>) {
    // Compiled once, before "types" is read: a pattern that does not compile ends the reading with its error.
    fundix::Regex pattern(d.decode<std::string>("pattern"));
    return FilePathFilter(d.decode<std::set<FSOType>>("types"), std::move(pattern));
}

}  // namespace tessel
