/*
 * Tests application bundle identifiers: finding installed applications by version, choosing the
 * default search folders, grouping identifiers into families and coding them as JSON. The fixture
 * builds a throwaway folder tree of small bundles, and a folder locator then searches that tree
 * for an identifier. Most lookups pass their locator explicitly. One test instead installs a
 * process-wide default locator and has to clear it again before the fixture deletes the folders it
 * points to.
 */
#include <tesselmodel/BundleId.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <fundix/Environment.h>

#include <gtest/gtest.h>

#include "AssertCapture.h"

namespace bundle_id_tests {

using namespace tessel;
namespace fs = std::filesystem;

namespace {

class InstalledBundles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tessel-bundles-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and root_
        // can be taken from it only after the call succeeds.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    void install(const std::string& folder, const std::string& info) {
        fs::create_directories(root_ / folder / "Contents");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a locator reads it.
        std::ofstream(root_ / folder / "Contents" / "Info.json") << info;
    }
    // Both values are pasted into the JSON without escaping, so they must not contain quotes or
    // backslashes.
    static std::string info(const std::string& id, const std::string& version) {
        return R"({"CFBundleIdentifier":")" + id + R"(","CFBundleShortVersionString":")" + version + R"("})";
    }

    fs::path root_;
};

}  // namespace

TEST_F(InstalledBundles, VersionCheck) {
    const auto& sketch = BundleId::sketch();
    install("Sketch.app", info(sketch.rawValue, "90"));
    install("Sketch 95.app", info(sketch.rawValue, "95"));
    install("Beta.app", info(BundleId::sketchBeta().rawValue, "200"));
    install("Broken.app", "{not json");
    fs::create_directories(root_ / "Folder.app" / "Contents" / "Info.json");  // unreadable, skipped
    // The version here is a JSON number, not text. The bundle still counts among the three
    // applications found for this identifier, yet it does not satisfy the request for 96 below.
    install("NoVersion.app", R"({"CFBundleIdentifier":"com.bohemiancoding.sketch3","CFBundleShortVersionString":96})");
    FolderApplicationLocator locator({root_, root_ / "missing"});

    struct Case {
        std::optional<std::string_view> required;
        bool installed;
    };
    // The installed 95 meets 94 and 90.0 but falls short of 95.0.1. The beta's 200 belongs to
    // another identifier, so 96 fails too. Without a required version the answer is false even
    // though copies are installed.
    const Case cases[] = {{"94", true}, {"96", false}, {"95", true}, {"90.0", true}, {"95.0.1", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.required.value_or("none")));
        EXPECT_EQ(sketch.appInstalled(c.required, locator), c.installed);
    }
    EXPECT_FALSE(BundleId("org.example.unknown").appInstalled("1", locator));
    EXPECT_EQ(locator.applications(sketch.rawValue).size(), 3u);
}

// An explicit applications path replaces the other folders and is split at colons with empty
// pieces dropped, so "/a::/b:" gives /a and /b. Otherwise the data folder is preferred to the
// home, and /opt/tessel/Applications comes last.
TEST(ApplicationLocator, TheDefaultFoldersFollowTheEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::string, std::less<>> environment;
        std::vector<fs::path> folders;
    };
    const Case cases[] = {
        {"the applications path", {{"TESSEL_APPLICATIONS_PATH", "/a::/b:"}, {"XDG_DATA_HOME", "/d"}}, {"/a", "/b"}},
        {"the data folder", {{"TESSEL_APPLICATIONS_PATH", ""}, {"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}},
         {"/d/tessel/Applications", "/opt/tessel/Applications"}},
        {"the home", {{"HOME", "/h"}}, {"/h/.local/share/tessel/Applications", "/opt/tessel/Applications"}},
        {"nothing", {}, {"/opt/tessel/Applications"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderApplicationLocator::defaultFolders(fundix::environmentOf(c.environment)), c.folders) << c.name;
}

TEST_F(InstalledBundles, LookupsWithoutALocatorAskTheDefaultOne) {
    install("Tool.app", info(BundleId::sketchtool().rawValue, "101.2"));
    const auto environment = fundix::environmentOf({{"TESSEL_APPLICATIONS_PATH", root_.string() + ":/nonexistent"}});
    setDefaultApplicationLocator(std::make_shared<FolderApplicationLocator>(FolderApplicationLocator::defaultFolders(environment)));
    EXPECT_TRUE(BundleId::sketchtool().appInstalled("101"));
    EXPECT_FALSE(BundleId::sketchtool().appInstalled(std::nullopt));
    // The default locator outlives this test, so it is reset here; otherwise later lookups would
    // search a folder that TearDown has removed.
    setDefaultApplicationLocator(nullptr);
}

TEST(BundleId, FamiliesAndEditors) {
    const std::set<BundleId> family = {BundleId::sketch(), BundleId::sketchBeta(), BundleId::sketchPrivate(), BundleId::sketchtool()};
    // Each member has to return the same set, itself included, so the relation holds from
    // whichever identifier a caller starts.
    for (const auto* id : {&BundleId::sketch(), &BundleId::sketchBeta(), &BundleId::sketchPrivate(), &BundleId::sketchtool()})
        EXPECT_EQ(id->compatible(), family) << id->rawValue;
    EXPECT_TRUE(BundleId::sketchPrivate().isEditor());
    EXPECT_FALSE(BundleId::sketchtool().isEditor());
    EXPECT_FALSE(BundleId::sketchPlugin().isEditor());

    // The capture starts after the family checks, so the one expected message comes from the
    // finder lookup. An identifier outside the family is reported but still gets a usable set
    // holding just itself.
    testsupport::AssertCapture capture;
    EXPECT_EQ(BundleId::finder().compatible(), std::set<BundleId>{BundleId::finder()});
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Add unsupported BundleId"});
}

TEST(BundleId, Coding) {
    for (const auto& id : {BundleId(""), BundleId("com.bohemiancoding.sketch3.beta"), BundleId("Ünïcode id")})
        EXPECT_EQ(fundix::fromJson<BundleId>(fundix::toJson(id)).rawValue, id.rawValue);
    EXPECT_EQ(fundix::toJson(BundleId::sketch()), fundix::Json("com.bohemiancoding.sketch3"));
    EXPECT_THROW(fundix::fromJson<BundleId>(fundix::Json(1)), fundix::DecodingError);
    EXPECT_NE(BundleId(""), BundleId(" "));
}

}  // namespace bundle_id_tests
