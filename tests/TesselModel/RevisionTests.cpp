/*
 * Exercises the two kinds of document revision, one in a repository and one on disk: when two of
 * them match, which cache keys they give, how they go to JSON and back, and how they are made from
 * pointers. The helpers repo and local build the inputs with fixed filler values, so a test varies
 * just what it passes in. The last two tests cover commit records: the wording of a commit's age,
 * and what becomes of absent or newline-ended fields.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/KVBCommit.h>
#include <tesselmodel/ResolvedFileRevision.h>

#include "ModelTestSupport.h"

namespace revision_tests {

using namespace tessel;
using fundix::FilePath;
using fundix::SHA;
using modeltest::json;

namespace {

RepoFilePtr repo(std::string path, std::string rev, std::optional<fundix::Date> time = std::nullopt) {
    return {FilePath(std::move(path)), SHA(std::move(rev)), time, std::nullopt};
}
// The date's second argument and the bookmark's numbers are constants, so equal arguments give
// equal pointers. MatchingAndKeys expects the 5 and the 7 in a key text, so a change here has to
// be made there too.
fundix::LocalFilePtr local(std::string path, std::int64_t size, std::int64_t seconds) {
    return {FilePath(std::move(path)), size, fundix::ModificationDate(seconds, 5), fundix::FileBookmark{42, 7, std::nullopt, std::nullopt}};
}

}  // namespace

TEST(ResolvedFileRevision, MatchingAndKeys) {
    auto r = ResolvedFileRevision::remote(repo("a.sketch", "abcdef123"));
    // The date takes no part in matching: one side has Date(9), the other none. Hash and path must
    // both agree, and a local file at the same path is still no match.
    EXPECT_TRUE(r.matches(ResolvedFileRevision::remote(repo("a.sketch", "abcdef123", fundix::Date(9)))));
    EXPECT_FALSE(r.matches(ResolvedFileRevision::remote(repo("a.sketch", "abcdef124"))));
    EXPECT_FALSE(r.matches(ResolvedFileRevision::remote(repo("b.sketch", "abcdef123"))));
    EXPECT_FALSE(r.matches(ResolvedFileRevision::local(local("a.sketch", 1, 1))));
    EXPECT_EQ(r.path(), FilePath("a.sketch"));

    // The key holds the first seven characters of the hash, abcdef1 of abcdef123, and a short hash
    // of the path. It is coarser than matches, which above tells abcdef123 from abcdef124 by the
    // ninth character.
    EXPECT_EQ(repo("a.sketch", "abcdef123").cacheKey().rawValue, "abcdef1:" + FilePath("a.sketch").sha().shortSHA().rawValue);
    EXPECT_EQ(repo("a.sketch", "abcdef123", fundix::Date(3)).cacheKey(), repo("a.sketch", "abcdef123").cacheKey());
    EXPECT_NE(repo("b.sketch", "abcdef123").cacheKey(), repo("a.sketch", "abcdef123").cacheKey());
    // For a local file the key is the bookmark's second number, the size and the date text: 7, 10
    // and the text for 20 seconds. A change of size or date therefore gives a new key, as the next
    // two checks show.
    EXPECT_EQ(cacheKey(local("a", 10, 20)).rawValue, "7:10:" + fundix::ModificationDate(20, 5).text());
    EXPECT_NE(cacheKey(local("a", 10, 20)), cacheKey(local("a", 11, 20)));
    EXPECT_NE(cacheKey(local("a", 10, 20)), cacheKey(local("a", 10, 21)));

    auto base = repo("a.sketch", "1111111"), other = repo("a.sketch", "2222222");
    // Bare pointers, wrapped revisions and a mix of both must give one key, or a state stored
    // through one overload could not be found through another.
    auto key = diffStateCacheKey(base, other);
    EXPECT_EQ(key, diffStateCacheKey(ResolvedFileRevision::remote(base), ResolvedFileRevision::remote(other)));
    EXPECT_EQ(key, diffStateCacheKey(base, ResolvedFileRevision::remote(other)));
    EXPECT_NE(key, diffStateCacheKey(base, repo("a.sketch", "3333333")));
    EXPECT_EQ(diffStateCacheKey(base, local("a", 1, 2)), diffStateCacheKey(base, ResolvedFileRevision::local(local("a", 1, 2))));

    auto keyJson = fundix::toJson(key);
    EXPECT_EQ(keyJson.size(), 1u);
    EXPECT_EQ(fundix::fromJson<DiffStateCacheKey>(keyJson), key);
    EXPECT_EQ(fundix::toJson(r.cacheKey()), fundix::Json(r.cacheKey().description()));
}

// A name that reached us in the other Unicode form is the same document: its revision matches, and
// a diff loaded for it matches the one asked for, as their cache keys already agree.
TEST(ResolvedFileRevision, TheTwoUnicodeFormsOfANameAreOnePath) {
    // The accents are spelled as bytes so that no editor can turn one form into the other. A hex
    // escape swallows every hex digit after it; here each run ends at a slash, a dot, a backslash
    // or a letter beyond f.
    const std::string composed = "Caf\xC3\xA9/Men\xC3\xBC.sketch";      // NFC
    const std::string decomposed = "Cafe\xCC\x81/Menu\xCC\x88.sketch";  // NFD
    ASSERT_NE(composed, decomposed);
    auto nfc = ResolvedFileRevision::remote(repo(composed, "abcdef123"));
    auto nfd = ResolvedFileRevision::remote(repo(decomposed, "abcdef123"));
    EXPECT_TRUE(nfc.matches(nfd));
    EXPECT_TRUE(nfd.matches(nfc));
    EXPECT_EQ(nfc.cacheKey(), nfd.cacheKey());
    EXPECT_FALSE(nfc.matches(ResolvedFileRevision::remote(repo(decomposed, "abcdef124"))));
    // Matching unifies the two encodings of an accent but does not drop accents, so the plain
    // letters name another path.
    EXPECT_FALSE(nfc.matches(ResolvedFileRevision::remote(repo("Cafe/Menu.sketch", "abcdef123"))));

    // The side of a diff loaded for the document matches the side asked for.
    EXPECT_TRUE(_DocumentDiff::Info::plain(FileInfo{}, nfd).matches(_DocumentDiff::Info::plain(FileInfo{}, nfc)));
}

TEST(ResolvedFileRevision, UntaggedCoding) {
    auto ptr = repo("a.sketch", "1");
    auto remote = ResolvedFileRevision::remote(ptr);
    // The JSON carries no mark of its kind; it equals that of the bare pointer. Decoding has to
    // tell the kinds apart by their fields, which is why a lone path, as in the last check, is
    // refused.
    EXPECT_EQ(fundix::toJson(remote), fundix::toJson(ptr));
    auto back = fundix::fromJson<ResolvedFileRevision>(fundix::toJson(remote));
    ASSERT_TRUE(back.remotePtr());
    EXPECT_EQ(*back.remotePtr(), ptr);

    auto l = local("b.sketch", 3, 4);
    auto backLocal = fundix::fromJson<ResolvedFileRevision>(fundix::toJson(ResolvedFileRevision::local(l)));
    ASSERT_TRUE(backLocal.localPtr());
    EXPECT_EQ(*backLocal.localPtr(), l);
    EXPECT_ANY_THROW(fundix::fromJson<ResolvedFileRevision>(json(R"({"path":"a"})")));
}

TEST(ResolvedFileRevision, FromCommitItemPointers) {
    auto ptr = repo("a.sketch", "1");
    EXPECT_EQ(*ResolvedFileRevision::from(ptr).remotePtr(), ptr);

    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/tessel-revisions-XXXXXX";
    std::filesystem::path folder = mkdtemp(dir);
    // The temporary stream closes at the end of this statement, so all five bytes are on disk
    // before the size is read.
    std::ofstream(folder / "doc.sketch") << "12345";
    auto url = fundix::URL::fileURL((folder / "doc.sketch").string());
    auto revision = ResolvedFileRevision::from(fundix::LocalURLPtr(url));
    ASSERT_TRUE(revision.localPtr());
    EXPECT_EQ(revision.localPtr()->size, 5);
    EXPECT_NE(revision.localPtr()->bookmark.fileID, 0);
    EXPECT_TRUE(revision.matches(ResolvedFileRevision::from(fundix::LocalURLPtr(url))));

    // The pointer brings its own size and date, yet making a revision from it still throws,
    // because there is no file behind it.
    auto gone = fundix::LocalURLPtr(fundix::URL::fileURL((folder / "gone.sketch").string()), 1, fundix::ModificationDate());
    EXPECT_ANY_THROW(ResolvedFileRevision::from(gone));
    std::filesystem::remove_all(folder);
}

TEST(KVBCommit, AgeTexts) {
    const fundix::Date now(1000000000);
    // Units are cut down, not rounded: 90 minutes is 1 hour. A month counts as 30 days and a year
    // as 360, so 59 days is one month, 359 days is 11 months and 720 days is 2 years. The negative
    // case lies in the future and is worded by its distance.
    struct Case {
        double secondsAgo;
        const char* text;
    } cases[] = {
        {59.9, "just now"},          {60, "1 minute ago"},     {59 * 60, "59 minutes ago"},
        {90 * 60, "1 hours ago"},    {24 * 3600, "Yesterday"}, {48 * 3600, "2 days ago"},
        {29 * 86400, "29 days ago"}, {30 * 86400, "Last month"}, {59 * 86400, "Last month"},
        {60 * 86400, "2 months ago"}, {359 * 86400, "11 months ago"}, {360 * 86400, "Last year"},
        {720 * 86400, "2 years ago"}, {-3 * 3600, "3 hours ago"},
    };
    for (const auto& c : cases) EXPECT_EQ(ageText(now.addingTimeInterval(-c.secondsAgo), now), c.text) << c.secondsAgo;
}

TEST(KVBCommit, DefaultsAndMessage) {
    KVBCommit unset(SHA("h"), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(unset.message, "<Not set>");
    EXPECT_EQ(unset.email(), "<Not set>");
    EXPECT_EQ(unset.info(), "<Not set> Unknown");

    const fundix::Date now(5000);
    KVBCommit c(SHA("h"), "Title\n", BranchName::fromGitRepresentation("feature/x", "main"), "Team Member", "t@x",
                std::nullopt, {SHA("p")}, std::vector<std::string>{"a.sketch"}, now.addingTimeInterval(-300));
    EXPECT_EQ(c.message, "Title");
    EXPECT_EQ(c.info(now), "Team Member 5 minutes ago");
    // The constructor took the newline off "Title\n", but a later assignment is stored as it is.
    c.message = "Edited\n";
    EXPECT_EQ(c.message, "Edited\n");
    // A message that is empty after trimming stays empty; the "<Not set>" text stands for an
    // absent one.
    KVBCommit lineFeed(SHA("h"), "\n", std::nullopt, "a", "e", std::nullopt, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(lineFeed.message, "");
}

}  // namespace revision_tests
