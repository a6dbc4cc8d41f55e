#pragma once
// Regular expressions in ICU syntax over UTF-16 ranges, as the platform's expression class reports
// them. A compiled expression is immutable and may be shared and used from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/Error.h"
#include "fundix/Text.h"

namespace fundix {

// The expression compiler's refusal of a pattern.
class RegexError final : public ErrorImpl<RegexError> {
public:
    RegexError(std::string pattern, std::string reason, int offset)
        : pattern_(std::move(pattern)), reason_(std::move(reason)), offset_(offset) {}
    const std::string& pattern() const { return pattern_; }
    const std::string& reason() const { return reason_; }
    int offset() const { return offset_; }  // UTF-16 offset of the fault in the pattern, or -1
    std::string description() const override;
    friend bool operator==(const RegexError&, const RegexError&) = default;

private:
    std::string pattern_;
    std::string reason_;
    int offset_;
};

struct RegexMatch {
    // ranges[0] is the whole match, ranges[k] capture group k (not found when it took no part).
    std::vector<Utf16Range> ranges;
    friend bool operator==(const RegexMatch&, const RegexMatch&) = default;
};

class Regex {
public:
    enum Option : unsigned { none = 0, caseInsensitive = 1, dotMatchesLineSeparators = 2, anchorsMatchLines = 4 };

    // Throws `RegexError` when the pattern does not compile.
    explicit Regex(std::string_view pattern, unsigned options = none);

    const std::string& pattern() const { return pattern_; }
    unsigned options() const { return options_; }

    // Every match inside `range` of the text, in text order. The range's bounds act as the start
    // and the end of the text for anchors, and nothing outside it is seen.
    std::vector<RegexMatch> matches(std::string_view text, Utf16Range range) const;
    std::vector<RegexMatch> matches(std::string_view text) const { return matches(text, wholeStringNSRange(text)); }
    std::optional<RegexMatch> firstMatch(std::string_view text) const;
    bool isMatch(std::string_view text) const { return firstMatch(text).has_value(); }  // anywhere in the text

    struct Impl;

private:
    std::string pattern_;
    unsigned options_;
    std::shared_ptr<const Impl> impl_;
};

}  // namespace fundix
