// The coding helpers, URLs as messages carry them, and badges.
#include <tesseloverlay/RequestCommands.h>

#include <gtest/gtest.h>

namespace coding_tests {

using namespace tesseloverlay;

TEST(Coding, MakeFromDictGivesNoneForEveryFailureAndWritesNothing) {
    ::testing::internal::CaptureStdout();
    // The three inputs fail in different ways: no dictionary at all, a number where a URL belongs,
    // and a wrongly typed second member beside a valid URL.
    EXPECT_FALSE(makeFromDict<RequestCommands>(std::nullopt));
    EXPECT_FALSE(makeFromDict<RequestCommands>(Json{{"badge", Json{{"url", 12}}}}));
    EXPECT_FALSE(makeFromDict<OpenDocument>(Json{{"url", "file:///a"}, {"modified", "yes"}}));
    // Fetching the captured text also ends the capture. It must be empty here, whereas
    // makeFromData prints its error.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Coding, MakeFromDataReportsTheErrorOnStandardOutput) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(makeFromData<RequestCommands>("not json"));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("dataCorrupted"), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
}

TEST(Coding, ToDictOfDataGivesTheObjectOrThrows) {
    EXPECT_EQ(toDict(Data(R"({"a":1})")), Json({{"a", 1}}));
    // "[1]" is valid JSON but not an object, while "{" does not parse; callers see the same
    // exception type for both.
    EXPECT_THROW(toDict(Data("[1]")), DecodingError);
    EXPECT_THROW(toDict(Data("{")), DecodingError);
}

TEST(Coding, TextsFromOutsideAreBoundedAndValidated) {
    // The limit is inclusive: maxMessageDepth nested arrays still parse, and one more is refused.
    std::string deep(maxMessageDepth + 1, '[');
    deep += std::string(maxMessageDepth + 1, ']');
    EXPECT_THROW(parseJson(deep), DecodingError);
    std::string fits(maxMessageDepth, '[');
    fits += std::string(maxMessageDepth, ']');
    EXPECT_NO_THROW(parseJson(fits));
    // Brackets inside strings do not count.
    EXPECT_NO_THROW(parseJson("{\"a\":\"" + std::string(1000, '[') + "\"}"));
    // The byte C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it.
    EXPECT_THROW(parseJson("{\"a\":\"\xC3\x28\"}"), DecodingError);  // invalid UTF-8
    // A string that is not UTF-8 cannot be written.
    EXPECT_THROW(writeJson(Json{{"a", "\xFF"}}), std::invalid_argument);
}

struct URLCase {
    const char* text;
    bool valid;
    const char* path;  // file path, or "" for none
    const char* extension;
};

TEST(URL, TextsThatAreAndAreNotURLs) {
    // Being a valid URL and having a file path are separate questions. A host other than localhost
    // or an encoded NUL removes the path but not the validity, and the extension is read even
    // without a path. A leading dot alone makes no extension, and the query is not part of it. Raw
    // spaces, control characters, non-ASCII bytes and incomplete percent escapes make the text
    // invalid.
    const URLCase cases[] = {
        {"file:///p/a.sketch", true, "/p/a.sketch", "sketch"},
        {"file:///p/My%20Doc.ghostsketch", true, "/p/My Doc.ghostsketch", "ghostsketch"},
        {"file://localhost/p/a.Sketch", true, "/p/a.Sketch", "Sketch"},
        {"file:///p/folder/", true, "/p/folder/", ""},
        {"file:///p/.sketch", true, "/p/.sketch", ""},
        {"file://server/p/a.sketch", true, "", "sketch"},
        {"file:///p/%00x", true, "", ""},
        {"https://example.com/a.sketch?x=1", true, "", "sketch"},
        {"relative/a.sketch", true, "", "sketch"},
        {"", false, "", ""},
        {"file:///a b", false, "", ""},
        {"file:///a\tb", false, "", ""},
        {"file:///a\nb", false, "", ""},
        {"file:///a%2", false, "", ""},
        {"file:///a%zz", false, "", ""},
        {"file:///caf\xC3\xA9", false, "", ""},
        {"1http://x", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = URL::make(c.text);
        ASSERT_EQ(bool(url), c.valid);
        // The path and extension columns of invalid rows are never compared.
        if (!url) continue;
        // A missing path becomes "", which is how the table writes it.
        EXPECT_EQ(url->path().value_or(""), c.path);
        EXPECT_EQ(url->pathExtension(), c.extension);
    }
}

TEST(URL, FileURLsOfPathsRoundTrip) {
    // These paths hold characters with a meaning in URLs: an unescaped "#" or "?" would cut the
    // path short, and a bare "%" would read as a broken escape.
    for (const char* path : {"/p/a.sketch", "/p/My Doc #2 (final) 100%.sketch", "/p/caf\xC3\xA9/?.sketch", "/"}) {
        auto url = URL::fileURL(path);
        ASSERT_TRUE(url) << path;
        EXPECT_TRUE(URL::make(url->absoluteString())) << url->absoluteString();
        EXPECT_EQ(url->path(), path);
        // Through the coder and back.
        auto back = makeFromData<URL>(toData(*url));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, *url);
    }
    EXPECT_EQ(URL::fileURL("/a b/c.sketch")->absoluteString(), "file:///a%20b/c.sketch");
    EXPECT_FALSE(URL::fileURL("relative/a.sketch"));
    // The length 4 keeps the NUL and the "b" in the view; without it the view would be "/a", an
    // acceptable absolute path.
    EXPECT_FALSE(URL::fileURL(std::string_view("/a\0b", 4)));
}

TEST(Badge, RawValuesLabelsAndCoding) {
    // Labels are display text and may differ from the raw values: bothChanged is sent as
    // "bothChanged" but shown as "Both changed".
    const std::pair<Badge, const char*> labels[] = {
        {Badge::conflict, "Conflict"},     {Badge::bothChanged, "Both changed"}, {Badge::deleted, "Removed remotely"},
        {Badge::modified, "Modified"},     {Badge::outdated, "Outdated"},        {Badge::notTracked, "Not added"},
        {Badge::ghost, "Download file"},   {Badge::ok, "Up to date"},            {Badge::processing, "..."},
        {Badge::broken, "Versioning Error"},
    };
    for (auto [badge, text] : labels) {
        EXPECT_EQ(label(badge), text);
        // Each badge must survive both ways back, through its raw value directly and through the
        // encoded data.
        EXPECT_EQ(badgeFromRawValue(rawValue(badge)), badge);
        EXPECT_EQ(makeFromData<Badge>(toData(badge)), badge);
    }
    EXPECT_EQ(rawValue(Badge::bothChanged), "bothChanged");
    EXPECT_EQ(badgeFromRawValue("conflict"), Badge::conflict);
    // Matching is exact, so the label "Conflict" is not accepted in place of the raw value
    // "conflict".
    EXPECT_FALSE(badgeFromRawValue("Conflict"));
    EXPECT_FALSE(badgeFromRawValue(""));
}

}  // namespace coding_tests
