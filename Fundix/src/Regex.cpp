/*
 * Compiles UTF-8 patterns with ICU and reports matches as ranges of UTF-16 units in the searched
 * text. The constructor throws if the pattern does not compile, so a constructed Regex has a
 * pattern to match with. Both search methods go through findMatches, which takes a range and a
 * limit on the number of matches.
 */
#include "fundix/Regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace fundix {

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

std::string RegexError::description() const {
    std::string text = "The pattern \"" + pattern_ + "\" is not a valid regular expression: " + reason_;
    // A negative offset stands for no known position, as in the errors findMatches throws.
    if (offset_ >= 0) text += " (at offset " + std::to_string(offset_) + ")";
    return text;
}

Regex::Regex(std::string_view pattern, unsigned options) : pattern_(pattern), options_(options) {
    uint32_t flags = 0;
    if (options & caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
    if (options & anchorsMatchLines) flags |= UREGEX_MULTILINE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    auto impl = std::make_shared<Impl>();
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    impl->pattern.reset(icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status) || !impl->pattern) throw RegexError(pattern_, u_errorName(status), parseError.offset);
    impl_ = std::move(impl);
}

namespace {
std::vector<RegexMatch> findMatches(const icu::RegexPattern& pattern, const std::string& source, std::string_view text,
                                    Utf16Range range, std::size_t limit) {
    std::vector<RegexMatch> out;
    icu::UnicodeString subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (!range.found()) return out;
    auto total = static_cast<std::size_t>(subject.length());
    std::size_t start = std::min(range.location, total);
    // The length is compared first because adding a huge one to the location could overflow. In a
    // text of 5 units, location 3 and length 10 give the range from 3 to 5.
    std::size_t end = std::min(range.length > total ? total : range.end(), total);
    if (end < start) end = start;

    // Matching a copy of the range alone guarantees that anchors, look-around and word bounds see
    // nothing outside it.
    icu::UnicodeString part(subject, static_cast<int32_t>(start), static_cast<int32_t>(end - start));
    UErrorCode status = U_ZERO_ERROR;
    // The ICU matcher refers to its input without copying it, so part must stay alive and
    // unchanged while the matcher is used.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(part, status));
    if (U_FAILURE(status)) throw RegexError(source, u_errorName(status), -1);
    int32_t groups = matcher->groupCount();
    while (out.size() < limit && matcher->find(status) && U_SUCCESS(status)) {
        RegexMatch match;
        match.ranges.reserve(static_cast<std::size_t>(groups) + 1);
        for (int32_t g = 0; g <= groups; ++g) {
            int32_t s = matcher->start(g, status);
            int32_t e = matcher->end(g, status);
            // ICU gives -1 for a group that took no part in the match. It still gets an entry, so
            // that the index equals the group number, with 0 for the whole match. Other offsets
            // are relative to part: 2 in a range starting at 3 becomes 5.
            if (s < 0)
                match.ranges.push_back({Utf16Range::notFound, 0});
            else
                match.ranges.push_back({start + static_cast<std::size_t>(s), static_cast<std::size_t>(e - s)});
        }
        out.push_back(std::move(match));
    }
    if (U_FAILURE(status)) throw RegexError(source, u_errorName(status), -1);
    return out;
}
}  // namespace

std::vector<RegexMatch> Regex::matches(std::string_view text, Utf16Range range) const {
    return findMatches(*impl_->pattern, pattern_, text, range, SIZE_MAX);
}

std::optional<RegexMatch> Regex::firstMatch(std::string_view text) const {
    auto all = findMatches(*impl_->pattern, pattern_, text, wholeStringNSRange(text), 1);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

}  // namespace fundix
