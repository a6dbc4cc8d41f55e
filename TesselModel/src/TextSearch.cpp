/*
 * Searches and splits UTF-8 text by code point while reporting positions in bytes. All three
 * functions walk the text through forEachCodePoint, which hands each code point over with its byte
 * range, so cuts fall between whole characters.
 */
#include "TextSearch.h"

#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tessel::detail {

namespace {
// Calls f(codePoint, startByte, endByte) for each code point; malformed bytes count as U+FFFD.
template <class F>
void forEachCodePoint(std::string_view text, F&& f) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        // Moves i past the code point, so start and i then enclose its bytes.
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
    }
}
}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> findIgnoringCase(std::string_view text, std::string_view needle) {
    // An empty needle matches at the start; returning here also keeps the index `at + n.length() -
    // 1` below from becoming -1.
    if (needle.empty()) return std::make_pair(std::size_t{0}, std::size_t{0});
    // Fold each code point on its own, remembering which byte of the text each folded unit came from.
    icu::UnicodeString folded;
    std::vector<std::size_t> startOf;
    std::vector<std::size_t> endOf;
    forEachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t end) {
        icu::UnicodeString one(c);
        one.foldCase();
        // Folding can lengthen a character, so each unit records the bytes of its source. In "aß"
        // the folded text is "ass", with starts 0, 1, 1 and ends 1, 3, 3; the needle "S" matches
        // unit 1 and gives [1, 3), the whole ß.
        for (int32_t k = 0; k < one.length(); ++k) {
            startOf.push_back(start);
            endOf.push_back(end);
        }
        folded.append(one);
    });
    icu::UnicodeString n = icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), static_cast<int32_t>(needle.size())));
    n.foldCase();
    int32_t at = folded.indexOf(n);
    if (at < 0) return std::nullopt;
    return std::make_pair(startOf[static_cast<std::size_t>(at)], endOf[static_cast<std::size_t>(at + n.length() - 1)]);
}

bool containsAny(std::string_view text, const fundix::CharacterSet& set) {
    bool found = false;
    forEachCodePoint(text, [&](UChar32 c, std::size_t, std::size_t) { found = found || set.contains(static_cast<char32_t>(c)); });
    return found;
}

std::vector<std::string> splitAt(std::string_view text, const fundix::CharacterSet& set) {
    std::vector<std::string> parts;
    std::size_t partStart = 0;
    forEachCodePoint(text, [&](UChar32 c, std::size_t start, std::size_t end) {
        if (!set.contains(static_cast<char32_t>(c))) return;
        parts.emplace_back(text.substr(partStart, start - partStart));
        partStart = end;
    });
    // The rest after the last separator is added even when empty: "a,b," split at commas gives
    // "a", "b" and "", and an empty text gives one empty part.
    parts.emplace_back(text.substr(partStart));
    return parts;
}

}  // namespace tessel::detail
