#pragma once
// Text helpers. Texts are UTF-8 `std::string`s; where callers count or address characters the way
// the platform's strings do, lengths and ranges are in UTF-16 code units and "characters" are
// user-perceived characters (extended grapheme clusters). Texts compare as the platform's strings
// do: by canonical equivalence, so NFC and NFD spellings of one text are equal.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fundix {

// A range of UTF-16 code units. A capture group that took no part in a match has `notFound`.
struct Utf16Range {
    static constexpr std::size_t notFound = std::numeric_limits<std::size_t>::max();
    std::size_t location = 0;
    std::size_t length = 0;

    bool found() const { return location != notFound; }
    std::size_t end() const { return location + length; }
    friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

// ---------------------------------------------------------------------------------------------------
// Equality, ordering and hashing by canonical equivalence. Invalid UTF-8 compares byte for byte.

bool isASCII(std::string_view text);
bool isValidUTF8(std::string_view text);
std::string nfc(std::string_view text);  // invalid UTF-8 comes back unchanged
std::string nfd(std::string_view text);
bool textEquals(std::string_view a, std::string_view b);
std::strong_ordering textCompare(std::string_view a, std::string_view b);  // by the NFC bytes
std::size_t textHash(std::string_view text);                                // alike for equal texts
// A hash of the bytes under a key drawn once per process, for tables whose keys come from outside
// (ids and paths a server or a peer sends): nobody can prepare texts that collide, as they could for
// the standard hash, which is the same in every process.
std::size_t keyedHash(std::string_view bytes);
struct KeyedHash {
    std::size_t operator()(std::string_view bytes) const { return keyedHash(bytes); }
};

// Full Unicode case mapping, independent of the user's locale.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Case-insensitive substring search over the whole text, without a locale (case folding).
bool containsIgnoringCase(std::string_view text, std::string_view needle);

// ---------------------------------------------------------------------------------------------------
// Character sets (of code points), with the platform's standard sets.

class CharacterSet {
public:
    // Z, U+0009 to U+000D and U+0085.
    static const CharacterSet& whitespacesAndNewlines();
    // U+000A to U+000D, U+0085, U+2028 and U+2029.
    static const CharacterSet& newlines();
    // General categories L and M.
    static const CharacterSet& letters();
    // General categories L, M and N.
    static const CharacterSet& alphanumerics();
    // General categories Cc and Cf.
    static const CharacterSet& controlCharacters();
    // The non-characters and the code points not defined in Unicode 3.2.
    static const CharacterSet& illegalCharacters();

    // The code points of a text.
    static CharacterSet characters(std::string_view chars);
    // An ICU set pattern such as "[[:L:][:M:]]"; throws `RunError::message` when it does not parse.
    static CharacterSet fromPattern(std::string_view pattern);

    CharacterSet united(const CharacterSet& other) const;
    CharacterSet inverted() const;
    bool contains(char32_t codePoint) const;

    struct Impl;
    explicit CharacterSet(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    const Impl& impl() const { return *impl_; }

private:
    std::shared_ptr<const Impl> impl_;
};

// Without the white space and newlines at both ends.
std::string trimmed(std::string_view text);
std::string trimmingCharacters(std::string_view text, const CharacterSet& set);

// ---------------------------------------------------------------------------------------------------
// UTF-16 lengths and ranges.

std::size_t length(std::string_view text);
Utf16Range wholeStringNSRange(std::string_view text);
// The text within a UTF-16 range. A range that is not found gives the empty text; a range reaching
// past the end is cut at the end; a bound inside a surrogate pair moves to the start of the pair.
std::string substring(std::string_view text, Utf16Range range);

// ---------------------------------------------------------------------------------------------------
// User-perceived characters.

std::size_t graphemeCount(std::string_view text);
std::vector<std::string> graphemes(std::string_view text);
// The first `count` user-perceived characters (all of them when there are fewer).
std::string substringTo(std::string_view text, std::size_t count);

// ---------------------------------------------------------------------------------------------------
// Editing.

// The text without `prefix` at its start; unchanged when it does not start with it.
std::string removingPrefix(std::string_view text, std::string_view prefix);
// Each user-perceived character whose first code point is in `set` (so a CR LF pair counts once)
// is replaced by `replacement`.
std::string replacingCharacters(std::string_view text, const CharacterSet& set, std::string_view replacement);

// ---------------------------------------------------------------------------------------------------
// Percent encoding: each code point written as "%" and two upper-case hex digits per UTF-8 byte.
// None when the text is not valid UTF-8.

std::optional<std::string> addingPercentEncodingForCharactersIn(std::string_view text, const CharacterSet& toEncode);
std::optional<std::string> addingPercentEncodingWithAllowedCharacters(std::string_view text, const CharacterSet& allowed);
// None when an escape is malformed or the decoded bytes are not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);
// One URL path segment: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) is escaped, "/" included.
// With `normalize`, the text is put in NFC first so that both spellings give one segment.
std::string encodeURIComponent(std::string_view text, bool normalize = true);

// ---------------------------------------------------------------------------------------------------
// Path texts ("/"-separated).

// Joins with exactly one "/" between the two; an empty side gives the other.
std::string appendingPathComponent(std::string_view path, std::string_view component);
// The last component, trailing "/" ignored; "/" for the root, empty for the empty text.
std::string lastPathComponent(std::string_view path);
// The extension of the last component, without the dot; empty when none (".hidden" has none).
std::string pathExtension(std::string_view path);
// The components, a leading "/" and a trailing "/" each given as a "/" component; empty ones dropped.
std::vector<std::string> pathComponents(std::string_view path);

// Lexically tidied: repeated "/" and "." components removed, no trailing "/" (except for the root),
// and in absolute paths only, ".." resolved against the component before it. No links are followed
// and "~" is an ordinary name.
std::string standardizingPath(std::string_view path);

// ---------------------------------------------------------------------------------------------------
// Versions: dotted numbers compared numerically, missing components as 0 ("1.10" >= "1.9",
// "2" == "2.0"). A component's leading digits count; a component without digits counts as 0.
bool isVersionGreaterOrEqual(std::string_view version, std::string_view to);

// The byte string of two texts: equal texts give equal bytes, whatever their order, and distinct
// pairs give distinct bytes.
std::vector<std::uint8_t> textPairBytes(std::string_view left, std::string_view right);

}  // namespace fundix
