/*
 * Exercises a key-value store that keeps one JSON file per application identifier. Each test that
 * touches the disk gets its own folder from ConfigHome and builds its stores there, often several
 * on one file, so that values must travel through the file and not through memory. The tests also
 * cover damaged files, concurrent writers and writes that fail. The current bundle identity is
 * process-wide state, so the test that sets it clears it again.
 */
#include <gtest/gtest.h>

#include <map>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fundix/MainBundle.h>
#include <fundix/PlatformError.h>
#include <fundix/UserDefaults.h>

#include "TempFolder.h"

namespace user_defaults_tests {

using fundix::Json;
using fundix::UserDefaults;

// A fresh settings folder for one test, given to the stores as their folder.
class ConfigHome {
public:
    ConfigHome() : folder_("fundix-defaults") {}
    // Only puts the path together. Nothing here creates these folders, so a test that writes the
    // file directly has to create them first.
    std::filesystem::path path() const { return folder_.path() / "config" / "tessel"; }
    UserDefaults defaults(const std::string& applicationId) const { return UserDefaults(applicationId, path()); }

private:
    testsupport::TempFolder folder_;
};

TEST(UserDefaults, ValuesRoundTripThroughTheApplicationsFile) {
    ConfigHome home;
    UserDefaults defaults = home.defaults("io.kelvane.tessel.test");
    EXPECT_EQ(defaults.filePath(), home.path() / "io.kelvane.tessel.test.json");
    EXPECT_FALSE(defaults.value("keys migrated"));

    defaults.set("keys migrated", true);
    defaults.set("tessel.lastlogin", Json{{"email", "a@b.c"}});
    // Read through a second store on the same file, which shows that set has already written the
    // value when it returns.
    EXPECT_EQ(home.defaults("io.kelvane.tessel.test").value("keys migrated"), Json(true));
    EXPECT_EQ(defaults.value("tessel.lastlogin"), (Json{{"email", "a@b.c"}}));
    EXPECT_FALSE(home.defaults("io.kelvane.other").value("keys migrated"));
    defaults.remove("keys migrated");
    EXPECT_EQ(defaults.all(), (Json{{"tessel.lastlogin", {{"email", "a@b.c"}}}}));
    // No temporary file is left beside the store.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(defaults.filePath().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(UserDefaults, TheFolderFollowsTheConfigurationVariableElseTheHome) {
    struct Case {
        const char* name;
        std::map<std::string, std::string, std::less<>> environment;
        std::filesystem::path folder;
    };
    // A relative configuration path is ignored as if it were not set. Without a home the folder
    // falls back to the root, giving "/.config/tessel".
    const Case cases[] = {
        {"the variable", {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}, "/c/tessel"},
        {"no variable", {{"HOME", "/h"}}, "/h/.config/tessel"},
        {"a relative variable", {{"XDG_CONFIG_HOME", "c"}, {"HOME", "/h"}}, "/h/.config/tessel"},
        {"neither", {}, "/.config/tessel"},
    };
    for (const auto& c : cases) EXPECT_EQ(UserDefaults::folder(fundix::environmentOf(c.environment)), c.folder) << c.name;
}

TEST(UserDefaults, AnUnreadableFileReadsAsEmptyAndIsReplacedWhole) {
    ConfigHome home;
    UserDefaults defaults = home.defaults("app");
    std::filesystem::create_directories(defaults.filePath().parent_path());
    // Three kinds of damage: no JSON at all, valid JSON that is not an object, and an object cut
    // off in the middle.
    for (const char* garbage : {"not json", "[1, 2]", "{\"a\":"}) {
        // Opening the stream truncates the file, so each round starts from the damaged text and
        // not from the store the last round wrote.
        std::ofstream(defaults.filePath()) << garbage;
        EXPECT_EQ(defaults.all(), Json::object()) << garbage;
        defaults.set("k", 1);
        EXPECT_EQ(defaults.all(), (Json{{"k", 1}}));
    }
}

TEST(UserDefaults, ConcurrentWritersKeepEveryKey) {
    ConfigHome home;
    std::vector<std::thread> writers;
    // Every thread has its own store object on the same file, so a lock inside one object would
    // not be enough. If two writers read the same state and both wrote it back, one key would be
    // lost and the count would fall below 4 * 10 = 40.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t, &home] {
            UserDefaults defaults = home.defaults("app");
            for (int i = 0; i < 10; ++i) defaults.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(home.defaults("app").all().size(), 40u);
}

TEST(UserDefaults, IdentifiersAreFileNamesAndTheStandardStoreFollowsTheHost) {
    // The identifier becomes a file name, so empty names, dot names and names with a slash are
    // refused on construction.
    for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_THROW(UserDefaults{bad}, fundix::GenericError) << bad;
    ConfigHome home;
    fundix::MainBundle::set(std::nullopt);
    // Without a bundle identity there is no identifier to name the file, so there is no standard
    // store.
    EXPECT_FALSE(UserDefaults::standard(home.path()));
    fundix::MainBundle::set(fundix::BundleIdentity{"io.kelvane.tessel", "1", "1"});
    // An ASSERT, because the lines below dereference the optional store.
    ASSERT_TRUE(UserDefaults::standard(home.path()));
    EXPECT_EQ(UserDefaults::standard(home.path())->applicationId(), "io.kelvane.tessel");
    EXPECT_EQ(UserDefaults::standard(home.path())->filePath(), home.path() / "io.kelvane.tessel.json");
    fundix::MainBundle::set(std::nullopt);
}

TEST(UserDefaults, AWriteThatCannotHappenFailsAndLeavesNothingBehind) {
    ConfigHome home;
    UserDefaults defaults = home.defaults("app");
    // A folder where the file should be: the rename cannot replace it.
    std::filesystem::create_directories(defaults.filePath() / "occupied");
    EXPECT_THROW(defaults.set("k", 2), fundix::PlatformError);
    // Reading is tolerant where writing is not: a folder in place of the file reads as an empty
    // store.
    EXPECT_EQ(defaults.all(), Json::object());
    // The one entry left is the folder itself, so the temporary file has to be removed when the
    // rename fails too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(defaults.filePath().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace user_defaults_tests
