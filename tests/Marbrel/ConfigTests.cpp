/*
 * Runs `Config<Prefs>` against real files in a temporary folder and checks how it reads, moves,
 * delays and writes them. Time for delayed saves comes from a manual clock: a test calls `save`,
 * advances the clock past the delay, and then polls in real time with `eventually`, because the
 * write may finish after `advance` has returned. Counters inside the saved expressions show
 * whether and how often a save was evaluated. Failures that only reach standard output are checked
 * by redirecting descriptor 1 to a file for the length of a scope.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fundix/Clock.h>
#include <fundix/Coding.h>
#include <fundix/DirectoryContext.h>
#include <fundix/FileError.h>
#include <fundix/MigrationError.h>
#include <marbrel/Config.h>

#include "../support/TempFolder.h"

namespace config_tests {

using namespace std::chrono_literals;
using marbrel::Config;
using marbrel::ConfigError;
using marbrel::ConfigOptions;
namespace fs = std::filesystem;

// A settings record; stored forms below version 2 are of an outdated model.
struct Prefs {
    std::string theme;
    std::optional<std::string> proxy;
    friend bool operator==(const Prefs&, const Prefs&) = default;
};
// Writes version 2, the lowest that `decodeJson` accepts, and leaves the "proxy" key out when
// there is none.
void encodeJson(fundix::Encoder& e, const Prefs& p) {
    e.encode("version", 2);
    e.encode("theme", p.theme);
    e.encodeIfPresent("proxy", p.proxy);
}
Prefs decodeJson(const fundix::Decoder& d, fundix::Tag<Prefs>) {
    // The version is checked before other keys are touched, so an outdated record is reported as
    // such whatever the rest of it looks like.
    if (d.decode<int>("version") < 2) throw fundix::MigrationError("Prefs", "version 1");
    Prefs p;
    p.theme = d.decode<std::string>("theme");
    p.proxy = d.decodeIfPresent<std::string>("proxy");
    return p;
}

// Pastes the theme in without escaping, so it must hold no quotes or backslashes. `stored("old")`
// gives {"version":2,"theme":"old"}.
std::string stored(const std::string& theme) { return R"({"version":2,"theme":")" + theme + R"("})"; }

// A file that cannot be opened gives an empty string, the same as an empty file; callers that care
// check for existence separately.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Polls about once a millisecond on the real steady clock, not the manual one. The predicate runs
// at least once and possibly many times, so it should only observe. The limit is used up only when
// the condition fails to come true.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A folder that is not there: the context gives it without making it.
class MissingFolderContext final : public fundix::DirectoryContext {
public:
    explicit MissingFolderContext(fs::path folder) : folder_(std::move(folder)) {}
    fundix::URL directory(const std::optional<fundix::URL>&) override { return fundix::URL::fileURL(folder_.string(), true); }

private:
    fs::path folder_;
};

// Standard output of the process sent to a file for one scope, readable while it lasts.
class StdoutToFile {
public:
    // The flush comes first so that text already buffered goes to the real output and not into the
    // file. A copy of descriptor 1 is kept, because pointing it at the file drops the original.
    explicit StdoutToFile(fs::path file) : file_(std::move(file)) {
        std::cout.flush();
        saved_ = ::dup(1);
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    // Flushes while descriptor 1 still points at the file, so the last captured text does not
    // spill onto the real output, and only then puts the original back.
    ~StdoutToFile() {
        std::cout.flush();
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    // Printed text may still sit in the stream's buffer, where a separate reader of the file would
    // not see it, hence the flush.
    std::string text() const {
        std::cout.flush();
        return contents(file_);
    }
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    int count(const std::string& needle) const {
        std::string t = text();
        int n = 0;
        for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
        return n;
    }

private:
    fs::path file_;
    int saved_ = -1;
};

// Member order matters: `folder` is derived from `temp`, and `context` from `folder`. All objects
// from `make` share the one folder and clock, so advancing the clock affects the pending saves of
// each.
class ConfigTest : public ::testing::Test {
protected:
    testsupport::TempFolder temp{"config"};
    fs::path folder = temp / "settings";
    std::shared_ptr<fundix::FixedDirectoryContext> context = std::make_shared<fundix::FixedDirectoryContext>(folder);
    std::shared_ptr<fundix::ManualClock> clock = std::make_shared<fundix::ManualClock>();

    std::shared_ptr<Config<Prefs>> make(const std::string& name) {
        ConfigOptions options;
        options.clock = clock;
        return Config<Prefs>::make(fundix::FilePath(name), context, options);
    }
};

TEST_F(ConfigTest, ReadingMovesTheLegacyFileOntoItsOwnButNeverOntoAnExistingFile) {
    struct Case {
        const char* what;
        const char* fileName;
        std::optional<std::string> settings;  // the settings file's content before the read
        std::optional<std::string> legacy;    // "config.json"'s
        std::optional<std::string> theme;     // read; none: the file-not-found error
        bool legacyRemains;
    };
    const Case cases[] = {
        {"no file at all", "prefs.json", std::nullopt, std::nullopt, std::nullopt, false},
        {"only the legacy file", "prefs.json", std::nullopt, stored("old"), "old", false},
        {"both files", "prefs.json", stored("new"), stored("old"), "new", true},
        {"the legacy name itself", "config.json", std::nullopt, stored("old"), "old", true},
        {"a nested file name", "sub/prefs.json", stored("new"), std::nullopt, "new", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from an empty folder; files left by the previous case would otherwise
        // decide which one is read.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // `write` is given a path relative to the temporary folder, so "sub/prefs.json" becomes
        // "settings/sub/prefs.json".
        if (c.settings) temp.write(fs::relative(folder / c.fileName, temp.path()).string(), *c.settings);
        if (c.legacy) temp.write("settings/config.json", *c.legacy);
        auto config = make(c.fileName);
        EXPECT_EQ(config->url().path(), (folder / c.fileName).string());
        if (c.theme) {
            EXPECT_EQ(config->read().theme, *c.theme);
        } else {
            try {
                config->read();
                ADD_FAILURE() << "read a file that is not there";
            } catch (const fundix::PlatformError& e) {
                // A missing file has to surface as the system's own not-found code, not as a
                // decoding failure.
                EXPECT_EQ(e.code(), ENOENT);
            }
        }
        // The legacy file disappears only when it was moved. It stays when the object's own file
        // already exists, and when "config.json" is itself the object's file.
        EXPECT_EQ(fs::exists(folder / "config.json"), c.legacyRemains);
    }
}

// Of two settings objects in one folder, the first to read takes "config.json".
TEST_F(ConfigTest, TheFirstObjectToReadTakesTheLegacyFile) {
    temp.write("settings/config.json", stored("old"));
    auto first = make("window.json");
    auto second = make("prefs.json");
    EXPECT_EQ(first->read().theme, "old");
    // The first read has already renamed the legacy file to "window.json", so this object finds
    // neither its own file nor anything to take over.
    EXPECT_THROW(second->read(), fundix::PlatformError);
    EXPECT_FALSE(fs::exists(folder / "config.json"));
    EXPECT_TRUE(fs::exists(folder / "window.json"));
}

TEST_F(ConfigTest, DecodingFailuresAreReportedByKind) {
    auto config = make("prefs.json");
    temp.write("settings/prefs.json", R"({"version":1,"theme":"x"})");
    // `decodeJson` throws a `MigrationError`; `read` must turn it into a `ConfigError`. This line
    // demands the throw, so the block below only needs to check which error it is.
    EXPECT_THROW(config->read(), ConfigError);
    try {
        config->read();
    } catch (const ConfigError& e) {
        EXPECT_EQ(e, ConfigError::configModelOutdated());
    }

    // The text breaks off after the colon. Malformed JSON comes through as the decoder's own error
    // and is not wrapped in a `ConfigError`.
    temp.write("settings/prefs.json", R"({"version":2,"theme":)");
    try {
        config->read();
        ADD_FAILURE() << "read malformed JSON";
    } catch (const fundix::DecodingError& e) {
        EXPECT_EQ(e.kind(), fundix::DecodingError::Kind::dataCorrupted);
    }

    // Older versions wrote an unset optional field as "".
    temp.write("settings/prefs.json", R"({"version":2,"theme":"","proxy":""})");
    // The empty string means none only for the optional `proxy`; the required `theme` keeps it as
    // its value.
    EXPECT_EQ(config->read(), (Prefs{"", std::nullopt}));
}

TEST_F(ConfigTest, ABurstOfSavesWritesOnceTheValueOfTheMomentItFires) {
    auto config = make("prefs.json");
    fs::create_directories(folder);
    std::mutex mutex;
    std::string theme = "first";
    std::atomic<int> evaluations{0};
    // Passed as an expression and evaluated when the save fires, not when it is requested. It
    // takes the lock because it can run on another thread while the test changes `theme`.
    auto current = [&]() -> std::optional<Prefs> {
        std::lock_guard lock(mutex);
        ++evaluations;
        return Prefs{theme, std::nullopt};
    };

    config->save(current);
    clock->advance(50ms);
    config->save(current);
    clock->advance(60ms);  // 0.11 s after the first, 0.06 s after the second
    {
        std::lock_guard lock(mutex);
        theme = "at fire time";
    }
    // At 110 ms the first request alone would have been due, so the second must have restarted the
    // delay.
    EXPECT_EQ(evaluations, 0);
    EXPECT_FALSE(fs::exists(folder / "prefs.json"));
    // Now 150 ms after the first request and 100 ms after the second, which is when the write
    // falls due.
    clock->advance(40ms);
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "prefs.json"); }));
    // The save read `theme` under the lock before it wrote the file: taking the lock orders that read
    // before this test's end, which the file's appearance alone does not.
    { std::lock_guard lock(mutex); }
    EXPECT_EQ(config->read().theme, "at fire time");
    // A further second must not bring a second write: the first request was replaced, not queued
    // behind the other.
    clock->advance(1s);
    EXPECT_EQ(evaluations, 1);
}

TEST_F(ConfigTest, SaveSyncDropsThePendingDelayedSave) {
    auto config = make("prefs.json");
    fs::create_directories(folder);
    std::atomic<int> evaluations{0};
    config->save([&]() -> std::optional<Prefs> {
        ++evaluations;
        return Prefs{"delayed", std::nullopt};
    });
    config->saveSync(Prefs{"now", "proxy.corp"});
    EXPECT_EQ(config->read(), (Prefs{"now", "proxy.corp"}));
    // Both ways of firing a pending save are tried, the passing of time and a flush, so a count of
    // zero shows it was dropped and not merely late.
    clock->advance(1s);
    config->flush();
    EXPECT_EQ(evaluations, 0);
    EXPECT_EQ(config->read().theme, "now");
}

TEST_F(ConfigTest, AnExpressionYieldingNoneWritesAndPrintsNothing) {
    auto config = make("prefs.json");
    fs::create_directories(folder);
    StdoutToFile output(temp / "stdout.txt");
    std::atomic<int> evaluations{0};
    config->save([&]() -> std::optional<Prefs> {
        ++evaluations;
        return std::nullopt;
    });
    clock->advance(200ms);
    // The expression does get evaluated; it is its empty result that prevents the write.
    ASSERT_TRUE(eventually([&] { return evaluations == 1; }));
    config->flush();
    EXPECT_FALSE(fs::exists(folder / "prefs.json"));
    EXPECT_EQ(output.text(), "");
}

TEST_F(ConfigTest, AWriteIntoAMissingFolderPrintsOneLineAndKeepsNothing) {
    auto missing = std::make_shared<MissingFolderContext>(temp / "gone");
    auto config = Config<Prefs>::make(fundix::FilePath("prefs.json"), missing, ConfigOptions{clock});
    StdoutToFile output(temp / "stdout.txt");

    // The synchronous save reports the failure twice over, as a printed line and as an exception
    // to its caller.
    EXPECT_THROW(config->saveSync(Prefs{"x", std::nullopt}), fundix::PlatformError);
    EXPECT_EQ(output.count("Could not save Config.json"), 1);
    EXPECT_NE(output.text().find("gone"), std::string::npos);  // the error's own description comes first

    config->save([] { return std::optional<Prefs>(Prefs{"y", std::nullopt}); });  // nothing thrown
    clock->advance(100ms);
    // One line from the synchronous save and one from the delayed save make two.
    ASSERT_TRUE(eventually([&] { return output.count("Could not save Config.json") == 2; }));
    // A failed write must not create the folder on its way.
    EXPECT_FALSE(fs::exists(temp / "gone"));
}

TEST_F(ConfigTest, FlushWritesAPendingSaveAtOnceAndAReleasedObjectStillSaves) {
    fs::create_directories(folder);
    {
        auto config = make("prefs.json");
        std::atomic<int> evaluations{0};
        config->save([&]() -> std::optional<Prefs> {
            ++evaluations;
            return Prefs{"flushed", std::nullopt};
        });
        config->flush();
        // Read straight after the flush with no polling, so the flush has to have finished the
        // write before it returned.
        EXPECT_EQ(config->read().theme, "flushed");
        // The flush used the pending save up; neither the passing of its due time nor another
        // flush may evaluate it again.
        clock->advance(1s);
        config->flush();
        EXPECT_EQ(evaluations, 1);
    }

    auto config = make("other.json");
    std::weak_ptr<Config<Prefs>> weak = config;
    config->save([] { return std::optional<Prefs>(Prefs{"late", std::nullopt}); });
    config.reset();
    EXPECT_FALSE(weak.expired());  // the pending save keeps it
    clock->advance(100ms);
    // Waits for the object to go and not for the file to appear: the pending save holds the last
    // reference, so its release means the save is done with the file.
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_EQ(fundix::decodeFromString<Prefs>(contents(folder / "other.json")).theme, "late");
}

}  // namespace config_tests
