#include <gtest/gtest.h>

#include <cstdlib>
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

// Points XDG_CONFIG_HOME and HOME at a fresh folder for one test.
class ConfigHome {
public:
    ConfigHome() : folder_("fundix-defaults") {
        save("XDG_CONFIG_HOME");
        save("HOME");
        ::setenv("XDG_CONFIG_HOME", (folder_.path() / "config").c_str(), 1);
        ::setenv("HOME", (folder_.path() / "home").c_str(), 1);
    }
    ~ConfigHome() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    void save(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    testsupport::TempFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(UserDefaults, ValuesRoundTripThroughTheApplicationsFile) {
    ConfigHome home;
    UserDefaults defaults("io.kelvane.tessel.test");
    EXPECT_EQ(defaults.filePath(), home.path() / "config" / "tessel" / "io.kelvane.tessel.test.json");
    EXPECT_FALSE(defaults.value("keys migrated"));

    defaults.set("keys migrated", true);
    defaults.set("tessel.lastlogin", Json{{"email", "a@b.c"}});
    EXPECT_EQ(UserDefaults("io.kelvane.tessel.test").value("keys migrated"), Json(true));
    EXPECT_EQ(defaults.value("tessel.lastlogin"), (Json{{"email", "a@b.c"}}));
    EXPECT_FALSE(UserDefaults("io.kelvane.other").value("keys migrated"));
    defaults.remove("keys migrated");
    EXPECT_EQ(defaults.all(), (Json{{"tessel.lastlogin", {{"email", "a@b.c"}}}}));
    // No temporary file is left beside the store.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(defaults.filePath().parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(UserDefaults::folder(), home.path() / "home" / ".config" / "tessel");
}

TEST(UserDefaults, AnUnreadableFileReadsAsEmptyAndIsReplacedWhole) {
    ConfigHome home;
    UserDefaults defaults("app");
    std::filesystem::create_directories(defaults.filePath().parent_path());
    for (const char* garbage : {"not json", "[1, 2]", "{\"a\":"}) {
        std::ofstream(defaults.filePath()) << garbage;
        EXPECT_EQ(defaults.all(), Json::object()) << garbage;
        defaults.set("k", 1);
        EXPECT_EQ(defaults.all(), (Json{{"k", 1}}));
    }
}

TEST(UserDefaults, ConcurrentWritersKeepEveryKey) {
    ConfigHome home;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            UserDefaults defaults("app");
            for (int i = 0; i < 10; ++i) defaults.set("k" + std::to_string(t) + "-" + std::to_string(i), i);
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(UserDefaults("app").all().size(), 40u);
}

TEST(UserDefaults, IdentifiersAreFileNamesAndTheStandardStoreFollowsTheHost) {
    for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_THROW(UserDefaults{bad}, fundix::GenericError) << bad;
    ConfigHome home;
    fundix::MainBundle::set(std::nullopt);
    EXPECT_FALSE(UserDefaults::standard());
    fundix::MainBundle::set(fundix::BundleIdentity{"io.kelvane.tessel", "1", "1"});
    ASSERT_TRUE(UserDefaults::standard());
    EXPECT_EQ(UserDefaults::standard()->applicationId(), "io.kelvane.tessel");
    fundix::MainBundle::set(std::nullopt);
}

TEST(UserDefaults, AWriteThatCannotHappenFailsAndLeavesNothingBehind) {
    ConfigHome home;
    UserDefaults defaults("app");
    // A folder where the file should be: the rename cannot replace it.
    std::filesystem::create_directories(defaults.filePath() / "occupied");
    EXPECT_THROW(defaults.set("k", 2), fundix::PlatformError);
    EXPECT_EQ(defaults.all(), Json::object());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(defaults.filePath().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace user_defaults_tests
