/*
 * Runs the text functions of fundix on literal inputs: equality and hashing, case, character sets,
 * trimming, UTF-16 and grapheme slicing, percent encoding, path texts and version order. Non-ASCII
 * input is mostly written as UTF-8 byte escapes, so the precomposed and combining forms of one
 * letter stay different bytes in the source. The tests share just the constant strings at the top
 * and keep no state between them, so their order does not matter. Larger tests walk a local table
 * of cases and stream the input into the failure message.
 */
#include <fundix/Error.h>
#include <fundix/Text.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CollidingTexts.h"

namespace text_tests {

using namespace fundix;

namespace {
const std::string eAcute = "\xC3\xA9";             // é precomposed
const std::string eCombining = "e\xCC\x81";        // e + U+0301
// Four UTF-8 bytes, one code point, but two UTF-16 units, which is what the range tests rely on.
const std::string grin = "\xF0\x9F\x98\x80";       // U+1F600, outside the BMP
// Three emoji held together by two joiners: five code points that count as a single grapheme.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // ZWJ sequence
const std::string flags = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";          // two flags
}  // namespace

TEST(Text, CanonicalEquivalenceForEqualityOrderAndHash) {
    EXPECT_TRUE(textEquals("caf" + eAcute, "caf" + eCombining));
    EXPECT_EQ(textCompare("caf" + eAcute, "caf" + eCombining), std::strong_ordering::equal);
    // Texts that compare equal must hash alike, otherwise a hash container would keep both
    // spellings as separate keys.
    EXPECT_EQ(textHash("caf" + eAcute), textHash("caf" + eCombining));
    EXPECT_FALSE(textEquals("cafe", "caf" + eAcute));
    EXPECT_EQ(textCompare("a", "b"), std::strong_ordering::less);
    EXPECT_EQ(nfc("caf" + eCombining), "caf" + eAcute);
    EXPECT_EQ(nfd("caf" + eAcute), "caf" + eCombining);
    // Invalid UTF-8 is compared and kept byte for byte, never collapsed into a replacement character.
    EXPECT_FALSE(textEquals("\xFF", "\xFE"));
    EXPECT_EQ(nfc("a\xFF"), "a\xFF");
}

// Texts a peer could prepare: ones sharing a bucket under the standard hash, which every process
// computes alike, and a family that meets in one value under every key for a hash whose words only go
// through 64-bit products (a word's top bit then changes the state the same way whatever the key, and
// the next word can undo it).
TEST(Text, KeyedHashSpreadsTextsPreparedToCollide) {
    constexpr std::size_t buckets = 1024;
    std::vector<std::string> oneBucket;
    // Runs until 64 names are found, not for a fixed count. About one name in 1,024 lands in
    // bucket 0, so i climbs to roughly 65,000.
    for (int i = 0; oneBucket.size() < 64; ++i) {
        std::string text = "Docs/file-" + std::to_string(i) + ".sketch";
        if (std::hash<std::string_view>{}(text) % buckets == 0) oneBucket.push_back(text);
    }
    // Hides the emoji constant of the same name for the rest of this test.
    const std::vector<std::string> family = testsupport::textsPreparedToCollide(1024);

    // Returns two counts: the distinct hash values, and the distinct buckets those values fall
    // into. Different values can still share a bucket, so the second count may be lower.
    auto spread = [&](const std::vector<std::string>& texts, auto hash) {
        std::set<std::size_t> values, used;
        for (const auto& text : texts) {
            values.insert(hash(text));
            used.insert(hash(text) % buckets);
        }
        return std::pair(values.size(), used.size());
    };
    auto keyed = [](const std::string& text) { return keyedHash(text); };
    auto byText = [](const std::string& text) { return textHash(text); };
    // Random values fill about 63% of the buckets with 1,024 texts, 62 of them with 64.
    EXPECT_GE(spread(oneBucket, keyed).second, 48u);
    // textHash has to pass the same bound as keyedHash, so normalizing the text first must not
    // bring the collisions back.
    EXPECT_GE(spread(oneBucket, byText).second, 48u);
    const auto [values, used] = spread(family, keyed);
    // No two of the 1,024 prepared texts may share a full hash value; a hash that the family
    // defeats would give 1 here.
    EXPECT_EQ(values, family.size());
    // 63% of 1,024 is about 645, so 560 leaves room for chance.
    EXPECT_GE(used, 560u);

    EXPECT_EQ(keyedHash("abc"), keyedHash(std::string("abc")));
    // The explicit length 2 keeps the zero byte in the view. A hash that padded its last word with
    // zeros and ignored the length would give both texts one value.
    EXPECT_NE(keyedHash("a"), keyedHash(std::string_view("a\0", 2)));
}

TEST(Text, CaseMappingAndCaseInsensitiveSearch) {
    // The literals are split because B is a hex digit: unsplit, "\x84B" would be read as one
    // escape.
    EXPECT_EQ(lowercased("Docs/\xC3\x84" "B.SKETCH"), "docs/\xC3\xA4" "b.sketch");
    // Case mapping may change the length: the single letter ß becomes two letters.
    EXPECT_EQ(uppercased("stra\xC3\x9F" "e"), "STRASSE");
    // Bytes that are not valid UTF-8 pass through case mapping unchanged, so texts that differ
    // only in such bytes stay different.
    EXPECT_NE(lowercased("A\xFF"), lowercased("A\xFE"));
    EXPECT_EQ(lowercased("A\xFF"), "a\xFF");
    EXPECT_TRUE(containsIgnoringCase("remote: ERROR: GH007 blocked", "error: gh007"));
    // Lowercasing both sides would not be enough, since ß stays ß and SS becomes ss. The match
    // needs full case folding, where both give "strasse".
    EXPECT_TRUE(containsIgnoringCase("Stra\xC3\x9F" "e", "STRASSE"));
    // Case and spelling differ at once: the text has a combining accent, the searched part a
    // precomposed one.
    EXPECT_TRUE(containsIgnoringCase("CAF" + eCombining, "caf" + eAcute));
    EXPECT_FALSE(containsIgnoringCase("abc", "abd"));
}

TEST(Text, CharacterSets) {
    struct Case {
        const CharacterSet& set;
        const char* name;
        std::vector<char32_t> in, out;
    };
    // Some memberships are easy to get wrong: the combining mark U+0301 counts as a letter, the
    // zero width space U+200B is a control character and not whitespace, and the assigned emoji
    // U+1F600 is expected among the illegal characters.
    const Case cases[] = {
        {CharacterSet::whitespacesAndNewlines(), "whitespacesAndNewlines", {U' ', U'\t', U'\n', U'\r', 0x85, 0xA0, 0x2028, 0x3000}, {U'a', 0x200B}},
        {CharacterSet::newlines(), "newlines", {U'\n', 0x0B, 0x0C, U'\r', 0x85, 0x2028, 0x2029}, {U' ', U'\t'}},
        {CharacterSet::letters(), "letters", {U'a', 0xE9, 0x301, 0x4E2D}, {U'1', U' ', U'_'}},
        {CharacterSet::alphanumerics(), "alphanumerics", {U'a', U'7', 0x663, 0x301}, {U'-', U' '}},
        {CharacterSet::controlCharacters(), "controlCharacters", {0x00, 0x1F, 0x7F, 0x200B, 0xFEFF}, {U'a', U' '}},
        {CharacterSet::illegalCharacters(), "illegalCharacters", {0xFFFE, 0xFFFF, 0xFDD0, 0x378, 0x1F600}, {U'a', 0xE9, 0x20AC}},
    };
    for (const Case& c : cases) {
        // The cast is needed because C++20 deletes stream output of char32_t to a narrow stream.
        for (char32_t cp : c.in) EXPECT_TRUE(c.set.contains(cp)) << c.name << " U+" << std::hex << static_cast<unsigned>(cp);
        for (char32_t cp : c.out) EXPECT_FALSE(c.set.contains(cp)) << c.name << " U+" << std::hex << static_cast<unsigned>(cp);
    }
    CharacterSet custom = CharacterSet::characters("ab").united(CharacterSet::fromPattern("[0-9]"));
    EXPECT_TRUE(custom.contains(U'b'));
    EXPECT_TRUE(custom.contains(U'5'));
    EXPECT_FALSE(custom.inverted().contains(U'5'));
    EXPECT_TRUE(custom.inverted().contains(U'c'));
    // A malformed pattern is an error, not an empty set that would silently match nothing.
    EXPECT_THROW(CharacterSet::fromPattern("[unclosed"), RunError);
}

TEST(Text, Trimming) {
    // The tail is a no-break space and a line separator, so trimming covers Unicode whitespace as
    // well as ASCII. The space inside the text stays.
    EXPECT_EQ(trimmed(" \t\r\n error: x \xC2\xA0\xE2\x80\xA8"), "error: x");
    EXPECT_EQ(trimmed("   "), "");
    EXPECT_EQ(trimmed("a b"), "a b");
    EXPECT_EQ(trimmingCharacters("xxaxbxx", CharacterSet::characters("x")), "axb");
}

TEST(Text, Utf16LengthsAndRanges) {
    // length counts UTF-16 units, neither bytes nor visible characters: the combining form gives
    // 2, and "a", the emoji and "b" give 1 + 2 + 1 = 4.
    EXPECT_EQ(length(""), 0u);
    EXPECT_EQ(length("abc"), 3u);
    EXPECT_EQ(length(eAcute), 1u);
    EXPECT_EQ(length(eCombining), 2u);
    EXPECT_EQ(length("a" + grin + "b"), 4u);
    EXPECT_EQ(wholeStringNSRange("a" + grin), (Utf16Range{0, 3}));

    const std::string text = "a" + grin + "b";
    struct Case {
        Utf16Range range;
        std::string expected;
    };
    // In this text "a" is unit 0, the emoji units 1 and 2, and "b" unit 3. Ranges that run past
    // the end are cut, so {3, 100} gives "b"; ranges that start past it, or at notFound, give an
    // empty text instead of an error.
    const Case cases[] = {
        {{0, 1}, "a"},
        {{1, 2}, grin},
        {{3, 1}, "b"},
        {{0, 4}, text},
        {{2, 2}, grin + "b"},  // a bound inside the pair moves to its start
        {{3, 100}, "b"},
        {{9, 1}, ""},
        {{Utf16Range::notFound, 0}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(substring(text, c.range), c.expected) << c.range.location << "," << c.range.length;
}

TEST(Text, UserPerceivedCharacters) {
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount(eCombining), 1u);
    EXPECT_EQ(graphemeCount(family), 1u);
    // Regional indicators pair up from the left, so four of them make two flags.
    EXPECT_EQ(graphemeCount(flags), 2u);
    // CR LF is one grapheme, which leaves three: "a", the line break and "b".
    EXPECT_EQ(graphemeCount("a\r\nb"), 3u);
    EXPECT_EQ(graphemes("x" + eCombining + grin), (std::vector<std::string>{"x", eCombining, grin}));

    // The limit counts graphemes: the whole emoji sequence uses up one, and "a" is the second.
    EXPECT_EQ(substringTo(family + "abc", 2), family + "a");
    EXPECT_EQ(substringTo("caf" + eCombining + "s", 4), "caf" + eCombining);  // the mark stays with its letter
    EXPECT_EQ(substringTo(flags, 1), "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    EXPECT_EQ(substringTo("short", 20), "short");
    EXPECT_EQ(substringTo("abc", 0), "");
}

TEST(Text, PrefixAndCharacterReplacement) {
    EXPECT_EQ(removingPrefix("refs/heads/main", "refs/heads/"), "main");
    EXPECT_EQ(removingPrefix("refs/tags/v1", "refs/heads/"), "refs/tags/v1");
    EXPECT_EQ(removingPrefix("refs/heads/", "refs/heads/"), "");
    // CR LF gets a single replacement; handled one by one, its two characters would give "b, , c".
    // The last literal is split because d is a hex digit.
    EXPECT_EQ(replacingCharacters("a\nb\r\nc\xE2\x80\xA8" "d", CharacterSet::newlines(), ", "), "a, b, c, d");
    EXPECT_EQ(replacingCharacters("no newline", CharacterSet::newlines(), ", "), "no newline");
}

TEST(Text, PercentEncoding) {
    // The two encoders read their set in opposite ways: this one escapes characters that are in
    // the set, addingPercentEncodingWithAllowedCharacters escapes those outside it.
    EXPECT_EQ(addingPercentEncodingForCharactersIn("ok-" + eAcute + "\xEF\xBF\xBF", CharacterSet::illegalCharacters()),
              "ok-" + eAcute + "%EF%BF%BF");
    // The set of a commit trailer: alphanumerics plus quote and \ /-_.!~*'()
    CharacterSet trailer = CharacterSet::alphanumerics().united(CharacterSet::characters("\"\\ /-_.!~*'()"));
    // The percent sign is not in the set, so it becomes %25 and the result can be decoded without
    // ambiguity.
    EXPECT_EQ(addingPercentEncodingWithAllowedCharacters("\"50% off #2.sketch\"", trailer), "\"50%25 off %232.sketch\"");
    EXPECT_EQ(addingPercentEncodingWithAllowedCharacters("a\nb:" + eAcute, trailer), "a%0Ab%3A" + eAcute);
    // Text that is not valid UTF-8 gives no result at all rather than a partly encoded one.
    EXPECT_FALSE(addingPercentEncodingWithAllowedCharacters("bad \xFF", trailer));
    EXPECT_FALSE(addingPercentEncodingForCharactersIn("bad \xC3", trailer));

    EXPECT_EQ(removingPercentEncoding("50%25%20off%C3%A9"), "50% off" + eAcute);
    // Decoding fails as a whole for a cut-off escape, for digits that are not hexadecimal, and for
    // bytes that do not form UTF-8.
    EXPECT_FALSE(removingPercentEncoding("%4"));
    EXPECT_FALSE(removingPercentEncoding("%ZZ"));
    EXPECT_FALSE(removingPercentEncoding("%FF"));

    EXPECT_EQ(encodeURIComponent("a/b c?&=#+%"), "a%2Fb%20c%3F%26%3D%23%2B%25");
    EXPECT_EQ(encodeURIComponent("A-z_0.!~*'()"), "A-z_0.!~*'()");
    // By default the text is composed before encoding, so both spellings of é give the same
    // escapes. Passing false keeps the bytes as given.
    EXPECT_EQ(encodeURIComponent(eCombining), "%C3%A9");
    EXPECT_EQ(encodeURIComponent(eCombining, false), "e%CC%81");
}

TEST(Text, PathTexts) {
    struct Case {
        std::string path, last, ext;
        std::vector<std::string> components;
    };
    // A trailing slash is ignored for the last component but shows up as a final "/" in the
    // component list. A leading dot starts a hidden name, not an extension, and a closing dot
    // gives an empty extension.
    const Case cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "tiff", {"/", "tmp", "scratch.tiff"}},
        {"tmp/scratch/", "scratch", "", {"tmp", "scratch", "/"}},
        {"/", "/", "", {"/"}},
        {"", "", "", {}},
        {"a//b.c.d", "b.c.d", "d", {"a", "b.c.d"}},
        {".hidden", ".hidden", "", {".hidden"}},
        {"~/x.", "x.", "", {"~", "x."}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(pathExtension(c.path), c.ext) << c.path;
        EXPECT_EQ(pathComponents(c.path), c.components) << c.path;
    }
    EXPECT_EQ(appendingPathComponent("a", "b"), "a/b");
    EXPECT_EQ(appendingPathComponent("a/", "/b"), "a/b");
    EXPECT_EQ(appendingPathComponent("/", "b"), "/b");
    EXPECT_EQ(appendingPathComponent("", "b"), "b");
    EXPECT_EQ(appendingPathComponent("a", ""), "a");

    // ".." is folded only in absolute paths, where it also stops at the root; "a/../b" stays as it
    // is. "~" is not expanded.
    const std::pair<const char*, const char*> standardized[] = {
        {"a//b/./c/", "a/b/c"}, {"/a/b/../c", "/a/c"}, {"/..", "/"}, {"../a/./b", "../a/b"},
        {"a/../b", "a/../b"},   {"/", "/"},            {"./", ""},   {"~/x", "~/x"},
    };
    for (auto [path, expected] : standardized) EXPECT_EQ(standardizingPath(path), expected) << path;
}

TEST(Text, VersionComparison) {
    struct Case {
        const char* version;
        const char* to;
        bool expected;
    };
    // Parts compare as numbers, so 10 beats 9, and missing parts count as zero, which makes "2"
    // and "2.0" equal. "3" is below "3.0.1", since its third part reads as 0.
    const Case cases[] = {
        {"1.10", "1.9", true},   {"1.9", "1.10", false}, {"2", "2.0", true},      {"2.0", "2", true},
        {"1.2.3", "1.2.4", false}, {"95.1", "95", true},  {"10", "9.9.9", true},   {" 1.2 ", "1.2", true},
        {"1.2-beta", "1.2", true}, {"", "0", true},       {"0.9", "", true},       {"3", "3.0.1", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isVersionGreaterOrEqual(c.version, c.to), c.expected) << c.version << " >= " << c.to;
}

TEST(Text, PairBytesDependOnTheUnorderedPairOnly) {
    EXPECT_EQ(textPairBytes("abc:1", "def:2"), textPairBytes("def:2", "abc:1"));
    EXPECT_EQ(textPairBytes("caf" + eAcute, "x"), textPairBytes("caf" + eCombining, "x"));
    // Both pairs join to "abc", so the bytes must also record where one text ends.
    EXPECT_NE(textPairBytes("ab", "c"), textPairBytes("a", "bc"));
    // A symmetric mix such as XOR would cancel out two equal texts and give the same bytes for
    // both pairs.
    EXPECT_NE(textPairBytes("a", "a"), textPairBytes("b", "b"));
}

}  // namespace text_tests
