#include <fundix/FilePath.h>
#include <fundix/SHA.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace file_path_tests {

using namespace fundix;

namespace {
// "Café.sketch" with a precomposed é, and with e + combining acute accent.
const std::string composed = "Caf\xC3\xA9.sketch";
const std::string decomposed = "Cafe\xCC\x81.sketch";
}  // namespace

TEST(FilePath, NFCAndNFDSpellingsAreOnePathButKeepTheirText) {
    FilePath a("docs/" + composed);
    FilePath b("docs/" + decomposed);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<FilePath>{}(a), std::hash<FilePath>{}(b));
    EXPECT_EQ(a <=> b, std::strong_ordering::equal);
    EXPECT_EQ(a.sha(), b.sha());
    EXPECT_EQ(b.rawValue, "docs/" + decomposed);

    std::unordered_map<FilePath, int> byHash{{a, 1}};
    EXPECT_EQ(byHash.count(b), 1u);
    std::map<FilePath, int> ordered{{a, 1}};
    EXPECT_EQ(ordered.count(b), 1u);

    EXPECT_NE(FilePath("a.sketch"), FilePath("A.sketch"));
    EXPECT_NE(FilePath("a.sketch").sha(), FilePath("b.sketch").sha());
}

TEST(FilePath, ComponentOperations) {
    struct Case {
        std::string path;
        std::vector<std::string> components;
        std::string last;
        std::string deleting;
        std::string ext;
    };
    const Case cases[] = {
        {"a/b/c.sketch", {"a", "b", "c.sketch"}, "c.sketch", "a/b", "sketch"},
        {"c.sketch", {"c.sketch"}, "c.sketch", "", "sketch"},
        {"a/.hidden", {"a", ".hidden"}, ".hidden", "a", ""},
        {"a/b.tar.gz", {"a", "b.tar.gz"}, "b.tar.gz", "a", "gz"},
        {"a/noext", {"a", "noext"}, "noext", "a", ""},
        {"a/b/", {"a", "b"}, "", "a/b", ""},
        {"/abs/x.sketch", {"abs", "x.sketch"}, "x.sketch", "/abs", "sketch"},
        {"", {}, "", "", ""},
    };
    for (const Case& c : cases) {
        FilePath p(c.path);
        EXPECT_EQ(p.components(), c.components) << c.path;
        EXPECT_EQ(p.lastComponent(), c.last) << c.path;
        EXPECT_EQ(p.deletingLastComponent().rawValue, c.deleting) << c.path;
        EXPECT_EQ(p.pathExtension(), c.ext) << c.path;
    }
    EXPECT_EQ(FilePath("a/").appending("b.sketch").rawValue, "a/b.sketch");
    EXPECT_EQ(FilePath("a").appending(FilePath("b/c")).rawValue, "a/b/c");
    EXPECT_EQ(FilePath().appending("b").rawValue, "b");
    EXPECT_EQ(FilePath("a/b").appendingPathExtension("sketch").rawValue, "a/b.sketch");
}

TEST(FilePath, IsRelativeComparesWholeComponents) {
    EXPECT_TRUE(FilePath("docs/a.sketch").isRelative(FilePath("docs")));
    EXPECT_TRUE(FilePath("docs").isRelative(FilePath("docs")));
    EXPECT_TRUE(FilePath("docs/sub/a.sketch").isRelative(FilePath("docs/")));
    EXPECT_FALSE(FilePath("docs2/a.sketch").isRelative(FilePath("docs")));
    EXPECT_FALSE(FilePath("docs").isRelative(FilePath("docs/a.sketch")));
    EXPECT_TRUE(FilePath(decomposed + "/x").isRelative(FilePath(composed)));
}

TEST(FilePath, JsonIsTheRawTextAndReadsBack) {
    FilePath p("docs/" + decomposed);
    Json j = toJson(p);
    EXPECT_EQ(j, Json("docs/" + decomposed));
    EXPECT_EQ(fromJson<FilePath>(j).rawValue, p.rawValue);
    EXPECT_THROW(fromJson<FilePath>(Json(3)), DecodingError);
}

TEST(CaseInsensitivePath, EqualWhenLowercasedTextsAreEqualAndKeepsFirstSpelling) {
    CaseInsensitivePath upper(FilePath("Docs/ÄB.sketch"));
    CaseInsensitivePath lower(FilePath("docs/äb.sketch"));
    CaseInsensitivePath nfdLower(FilePath("docs/a\xCC\x88" "b.sketch"));
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(lower, nfdLower);
    EXPECT_EQ(std::hash<CaseInsensitivePath>{}(upper), std::hash<CaseInsensitivePath>{}(nfdLower));
    EXPECT_NE(upper, CaseInsensitivePath(FilePath("docs/ab.sketch")));

    std::unordered_set<CaseInsensitivePath> set{upper};
    EXPECT_FALSE(set.insert(lower).second);
    EXPECT_EQ(set.begin()->path().rawValue, "Docs/ÄB.sketch");
    std::set<CaseInsensitivePath> ordered{upper, lower};
    EXPECT_EQ(ordered.size(), 1u);

    EXPECT_EQ(fromJson<CaseInsensitivePath>(toJson(upper)).path().rawValue, "Docs/ÄB.sketch");
}

TEST(SHA, ValueSemanticsShortFormAndJson) {
    SHA full("0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(full, SHA(full.rawValue));
    EXPECT_LT(SHA("0a"), SHA("0b"));
    EXPECT_EQ(full.shortSHA().rawValue, "0123456");
    EXPECT_EQ(SHA("abc").shortSHA().rawValue, "abc");
    EXPECT_EQ(SHA("ééééééééé").shortSHA().rawValue, "ééééééé");  // cut on characters, not bytes
    EXPECT_TRUE(SHA::empty.isEmpty());
    EXPECT_EQ(SHA::empty, SHA(""));
    SHA anyText("not a hash at all");
    EXPECT_EQ(anyText.rawValue, "not a hash at all");

    EXPECT_EQ(toJson(full), Json(full.rawValue));
    EXPECT_EQ(fromJson<SHA>(toJson(full)), full);
    EXPECT_EQ(toJson(full.shortSHA()), Json("0123456"));
    std::unordered_map<SHA, int> map{{full, 1}};
    EXPECT_EQ(map.at(SHA(full.rawValue)), 1);
}

TEST(SHA, HashingIsSha1OfTheBytes) {
    EXPECT_EQ(SHA::hashing("").rawValue, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(SHA::hashing("abc").rawValue, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace file_path_tests
