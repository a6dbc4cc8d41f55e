#include <gtest/gtest.h>

#include <fundix/Coding.h>

#include "DiffModelFixtures.h"
#include "tesselmodel/DocumentDiff.h"

namespace document_diff_tests {

using namespace difftest;
using fundix::Json;
using Info = _DocumentDiff::Info;

TEST(DocumentDiff, TwoWayJsonLeavesOutTheRemoteSide) {
    auto diff = makeDocumentDiff(twoWayArguments());
    auto json = fundix::toJson(diff);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "hasLocalModifications", "hasRemoteModifications", "baseName", "localName", "base", "local",
                        "remote", "localDiffUrl", "localRawDiffUrl", "localSummaryUrl", "conflicts", "conflictsArray",
                        "mode", "baseLayers", "localLayers", "remoteLayers", "tree", "baseTree", "localTree", "summary",
                        "changesInfo", "conflictsInfo"}));
    EXPECT_EQ(json["remote"], Json::parse(R"({"name":"none"})"));
    EXPECT_EQ(json["base"]["rev"]["revision"], "b");

    auto back = fundix::fromJson<DocumentDiff>(json);
    EXPECT_FALSE(back->remoteName);
    EXPECT_FALSE(back->remoteTree);
    EXPECT_TRUE(back->matches(*diff));
    EXPECT_EQ(fundix::toJson(back), json);

    json["remoteName"] = nullptr;
    EXPECT_FALSE(fundix::fromJson<DocumentDiff>(json)->remoteName);
    json.erase("conflictsArray");
    EXPECT_THROW(fundix::fromJson<DocumentDiff>(json), fundix::DecodingError);
}

template <class A>
concept BracedEmpty = requires { A{}; };

TEST(DocumentDiff, TheFactoryHasNoDefaultArguments) {
    // Left out, the modification flags would make a diff that reads as unchanged.
    static_assert(!BracedEmpty<DocumentDiffArguments>);
}

TEST(DocumentDiff, ConflictsArrayIsDerivedOnlyWhenBuilt) {
    auto a = threeWayArguments();
    a.conflicts = {{"a", CheckmarkState::conflict}, {"b", CheckmarkState::local}, {"c", CheckmarkState::conflict}};
    auto diff = makeDocumentDiff(a);
    EXPECT_EQ(diff->conflictsArray, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(makeDocumentDiff(threeWayArguments())->conflictsArray.empty());

    auto json = fundix::toJson(diff);
    json["conflictsArray"] = Json::array({"zz"});
    EXPECT_EQ(fundix::fromJson<DocumentDiff>(json)->conflictsArray, std::vector<std::string>{"zz"});

    // Assigning the mode writes only the assigning box's copy.
    auto copy = diff;
    copy.mutate().mode = DiffMode::twoWay;
    EXPECT_EQ(diff->mode, DiffMode::threeWay);
}

TEST(DocumentDiffInfo, JsonAndAccessors) {
    auto migrated = Info::migrated(info(100, "94"), info(130, "97"), revision("r"));
    EXPECT_EQ(migrated.info(), info(130, "97"));
    EXPECT_TRUE(migrated.revision()->matches(revision("r")));
    EXPECT_FALSE(Info().info());
    EXPECT_FALSE(Info().revision());

    auto json = fundix::toJson(migrated);
    EXPECT_EQ(json["name"], "migrated");
    EXPECT_TRUE(json.contains("rev"));
    EXPECT_FALSE(json.contains("revision"));
    json["info"] = "ignored";
    EXPECT_TRUE(fundix::fromJson<Info>(json).matches(migrated));

    for (const char* bad : {R"({"name":"info","info":{"app":"a","version":1,"appVersion":"x"}})",
                            R"({"name":"migrated","to":{"app":"a","version":1,"appVersion":"x"},"rev":{}})",
                            R"({"name":"plain"})"})
        EXPECT_THROW(fundix::fromJson<Info>(Json::parse(bad)), fundix::DecodingError) << bad;
}

TEST(DocumentDiffInfo, Matches) {
    auto plain = Info::plain(info(130), revision("r"));
    EXPECT_TRUE(Info().matches(Info::none()));
    EXPECT_FALSE(Info().matches(plain));
    EXPECT_TRUE(plain.matches(Info::plain(info(130), revision("r"))));
    EXPECT_FALSE(plain.matches(Info::plain(info(130), revision("s"))));
    EXPECT_FALSE(plain.matches(Info::migrated(info(120), info(130), revision("r"))));
}

TEST(FileFormatMigrationInDiff, JsonKeepsThreeFields) {
    FileInfo from{BundleId{"other.app"}, 100, 90, "95", std::nullopt};
    FileFormatMigrationInDiff m{from, info(130, "97")};
    auto json = fundix::toJson(m);
    EXPECT_EQ(json["from"], Json::parse(R"({"sketchVersion":"95","formatVersion":100})"));
    auto back = fundix::fromJson<FileFormatMigrationInDiff>(json);
    EXPECT_EQ(back.from.app, BundleId::sketch());
    EXPECT_FALSE(back.from.compatibilityVersion);
    EXPECT_EQ(m.description(), "95 \u2192 97");
    EXPECT_THROW(fundix::fromJson<FileFormatMigrationInDiff>(Json::parse(R"({"from":{"sketchVersion":"1"}})")),
                 fundix::DecodingError);
}

TEST(DocumentDiffQueries, Changes) {
    auto a = threeWayArguments();
    a.localLayers = {{"a", layer("a", true)}, {"b", layer("b", false)}};
    a.remoteLayers = {{"a", layer("a", true)}, {"c", layer("c", true)}};
    a.baseLayers = {{"z", layer("z", true)}};
    EXPECT_EQ(makeDocumentDiff(a)->changes(), (std::vector<std::string>{"a", "c"}));
}

TEST(DocumentDiffQueries, DiffState) {
    using S = ThreeWayFileDiffState;
    struct Case {
        const char* name;
        DiffMode mode;
        CheckmarkState conflict;
        bool local, remote, flag;
        S expected;
    };
    for (auto c : {Case{"open conflict wins", DiffMode::threeWay, CheckmarkState::conflict, true, true, false, S::conflict},
                   Case{"resolved, nothing", DiffMode::threeWay, CheckmarkState::local, false, false, true, S::same},
                   Case{"resolved, local", DiffMode::threeWay, CheckmarkState::local, true, false, false, S::localModified},
                   Case{"resolved, remote", DiffMode::threeWay, CheckmarkState::local, false, true, false, S::remoteModified},
                   Case{"resolved, both", DiffMode::threeWay, CheckmarkState::local, true, true, false, S::bothModified},
                   Case{"two-way by flag only", DiffMode::twoWay, CheckmarkState::local, true, false, false, S::same},
                   Case{"two-way modified", DiffMode::twoWay, CheckmarkState::local, false, false, true, S::localModified}}) {
        SCOPED_TRACE(c.name);
        auto a = threeWayArguments();
        a.mode = c.mode;
        a.conflicts = {{"x", c.conflict}};
        if (c.local) a.localLayers = {{"l", layer("l", false)}};
        if (c.remote) a.remoteLayers = {{"r", layer("r", false)}};
        a.hasLocalModifications = c.flag;
        EXPECT_EQ(makeDocumentDiff(a)->diffState(), c.expected);
    }
}

TEST(DocumentDiffQueries, MatchesComparesSidesAndFilesOnly) {
    auto a = threeWayArguments();
    auto b = threeWayArguments();
    b.localLayers = {{"x", layer("x", true)}};
    b.conflicts = {{"x", CheckmarkState::conflict}};
    b.baseName = "other";
    EXPECT_TRUE(makeDocumentDiff(a)->matches(*makeDocumentDiff(b)));

    b.remoteDiffUrl = std::nullopt;
    EXPECT_FALSE(makeDocumentDiff(a)->matches(*makeDocumentDiff(b)));
    EXPECT_TRUE(makeDocumentDiff(twoWayArguments())->matches(*makeDocumentDiff(twoWayArguments())));
    EXPECT_FALSE(makeDocumentDiff(twoWayArguments())->matches(*makeDocumentDiff(threeWayArguments())));
}

TEST(DocumentDiffQueries, FileFormatMigrationComesFromTheBaseOnly) {
    auto a = twoWayArguments();
    a.local = Info::migrated(info(100), info(130), revision("l"));
    EXPECT_FALSE(makeDocumentDiff(a)->fileFormatMigration());
    EXPECT_FALSE(makeDocumentDiff(a)->hasOnlyFileFormatChanges());

    a.base = Info::migrated(info(100), info(130), revision("b"));
    auto migrated = makeDocumentDiff(a);
    EXPECT_TRUE(migrated->visualChangesIsEmpty());
    EXPECT_TRUE(migrated->hasOnlyFileFormatChanges());
    EXPECT_EQ(migrated->fileFormatMigration()->to, info(130));

    a.localLayers = {{"x", layer("x", false)}};
    EXPECT_FALSE(makeDocumentDiff(a)->visualChangesIsEmpty());
    EXPECT_FALSE(makeDocumentDiff(a)->hasOnlyFileFormatChanges());
}

}  // namespace document_diff_tests
