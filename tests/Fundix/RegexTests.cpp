#include <fundix/Regex.h>

#include <gtest/gtest.h>

namespace regex_tests {

using namespace fundix;

TEST(Regex, RangesAreUtf16AndGroupsThatTookNoPartAreNotFound) {
    Regex regex("(\\w+)(x)?\\.sketch");
    const std::string text = "\xF0\x9F\x98\x80 doc.sketch";  // an astral character first: two units
    auto all = regex.matches(text);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].ranges[0], (Utf16Range{3, 10}));
    EXPECT_EQ(all[0].ranges[1], (Utf16Range{3, 3}));
    EXPECT_FALSE(all[0].ranges[2].found());
    EXPECT_EQ(substring(text, all[0].ranges[1]), "doc");
}

TEST(Regex, SearchRangeBoundsActAsTextBounds) {
    // The folder part of "a/b/c.sketch" is its first four units; "$" meets the end of that range.
    Regex folder("^(.*)/$");
    auto inFolderPart = folder.matches("a/b/c.sketch", Utf16Range{0, 4});
    ASSERT_EQ(inFolderPart.size(), 1u);
    EXPECT_EQ(substring("a/b/c.sketch", inFolderPart[0].ranges[1]), "a/b");
    EXPECT_TRUE(folder.matches("a/b/c.sketch").empty());

    // Nothing outside the range is seen, not even by look-behind.
    Regex lookBehind("(?<=a)b");
    EXPECT_TRUE(lookBehind.matches("ab", Utf16Range{1, 1}).empty());
    EXPECT_EQ(lookBehind.matches("ab").size(), 1u);
}

TEST(Regex, AllMatchesInOrderOptionsAndCompileErrors) {
    Regex digits("\\d+");
    auto all = digits.matches("a1b22c333");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].ranges[0], (Utf16Range{6, 3}));
    EXPECT_FALSE(digits.isMatch("none"));
    EXPECT_TRUE(Regex("SKETCH$", Regex::caseInsensitive).isMatch("a.sketch"));
    EXPECT_EQ(Regex("\\.sketch$").pattern(), "\\.sketch$");

    try {
        Regex bad("(unclosed");
        ADD_FAILURE() << "compiled a bad pattern";
    } catch (const RegexError& e) {
        EXPECT_EQ(e.pattern(), "(unclosed");
        EXPECT_FALSE(e.reason().empty());
    }
}

}  // namespace regex_tests
