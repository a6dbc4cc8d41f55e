// The program's state file when it cannot be read: moved aside, and never over another one.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>

#include "ProgramSupport.h"
#include "TempFolder.h"

namespace program_state_file_tests {

namespace fs = std::filesystem;

// The files beside the state file that hold unreadable states, with their content.
std::map<std::string, std::string> asideFiles(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("state.json.unreadable-", 0) == 0) out[entry.path().filename().string()] = program_support::fileText(entry.path());
    return out;
}

// Two unreadable states moved aside within one second both stay. The names of the coming minute's
// seconds are taken beforehand, so that every run meets a taken name however the clock falls.
TEST(TesselProgram, UnreadableStatesMovedAsideInOneSecondAreAllKept) {
    testsupport::TempFolder root{"tessel-state-file"};
    const auto home = root / "home";
    auto tessel = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--home", home.string()});
        return program_support::runProgram(program_support::tesselProgram(), arguments, {});
    };
    ASSERT_EQ(tessel({"status"}).status, 0);
    const auto folder = home / ".local/state/tessel";
    const auto state = folder / "state.json";

    std::map<std::string, std::string> expected;
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    for (std::time_t second = now - 1; second <= now + 60; ++second) {
        std::tm parts{};
        ::gmtime_r(&second, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
        const auto name = std::string("state.json.unreadable-") + stamp;
        std::ofstream(folder / name) << "kept " << stamp;
        expected[name] = "kept " + std::string(stamp);
    }

    for (const std::string unreadable : {R"({"users": 1})", R"({"users": 2})"}) {
        std::ofstream(state) << unreadable;
        const auto run = tessel({"status"});
        EXPECT_EQ(run.status, 0) << run.text();
        const auto said = run.err.find("it was moved to ");
        ASSERT_NE(said, std::string::npos) << run.text();
        const auto moved = fs::path(run.err.substr(said + 16, run.err.find(" and the run", said) - said - 16)).filename().string();
        EXPECT_FALSE(expected.contains(moved)) << moved << " was taken";
        expected[moved] = unreadable;
    }
    EXPECT_EQ(asideFiles(folder), expected);
}

}  // namespace program_state_file_tests
