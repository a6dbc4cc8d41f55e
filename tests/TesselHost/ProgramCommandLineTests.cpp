// The program's command line as people expect it of a command-line tool: its version and its help on
// standard output with status 0, a usage error that names its command and shows that command's
// usage, a misspelt command or option refused before anything runs with the nearest spelling named,
// and a setting's value checked against its rule.

#include <fstream>

#include <gtest/gtest.h>

#include "ProgramSupport.h"

namespace program_command_line_tests {

namespace fs = std::filesystem;

class CommandLine : public ::testing::Test {
protected:
    program_support::ProgramRun tessel(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--home", home.string()});
        return program_support::runProgram(program_support::tesselProgram(), arguments, {});
    }
    testsupport::TempFolder root{"tessel-command-line"};
    fs::path home = root / "home";
};

TEST_F(CommandLine, TheVersionAndTheHelpAreWrittenOnStandardOutput) {
    const auto version = tessel({"--version"});
    EXPECT_EQ(version.status, 0) << version.text();
    EXPECT_EQ(version.out.rfind("tessel ", 0), 0u) << version.text();
    EXPECT_TRUE(version.out.size() > 7 && std::isdigit(static_cast<unsigned char>(version.out[7]))) << version.text();
    EXPECT_EQ(version.err, "");

    const auto page = tessel({"help"});
    EXPECT_EQ(page.status, 0) << page.text();
    EXPECT_EQ(page.out, tessel({"--help"}).out);
    for (const auto* line : {"usage: tessel [--home DIR]", "  status [PROJECT]", "  sync PROJECT [--download] [--upload COMMENT] [PATH]...",
                             "Every word after \"--\" is", "Exit status: 0 done"})
        EXPECT_NE(page.out.find(line), std::string::npos) << line << "\n" << page.out;

    // One command's help, asked either way, is its usage and what it does.
    const auto sync = tessel({"help", "sync"});
    EXPECT_EQ(sync.status, 0) << sync.text();
    EXPECT_EQ(sync.out.rfind("usage: tessel [--home DIR] [--answer BUTTON]... [--yes] sync PROJECT [--download] [--upload COMMENT] [PATH]...\n", 0), 0u)
        << sync.out;
    EXPECT_NE(sync.out.find("download and upload"), std::string::npos) << sync.out;
    EXPECT_EQ(sync.err, "");
    for (const auto& asked : std::vector<std::vector<std::string>>{{"sync", "--help"}, {"sync", "demo", "--upload", "x", "--help"}}) {
        const auto run = tessel(asked);
        EXPECT_EQ(run.status, 0) << run.text();
        EXPECT_EQ(run.out, sync.out);
    }
    // Asking for help touches no home.
    EXPECT_FALSE(fs::exists(home));
}

TEST_F(CommandLine, AUsageErrorNamesItsCommandAndShowsItsUsageBeforeAnythingRuns) {
    struct Case {
        std::vector<std::string> arguments;
        std::string says;   // the first line, whole
        std::string usage;  // the usage line that follows it
    };
    const std::string program = "usage: tessel [--home DIR] [--answer BUTTON]... [--yes] ";
    for (const auto& c : std::vector<Case>{
             {{"stauts"}, "tessel: \"stauts\" is not a tessel command; did you mean \"status\"?", program + "COMMAND [ARGS]"},
             {{"frobnicate"}, "tessel: \"frobnicate\" is not a tessel command", program + "COMMAND [ARGS]"},
             {{"--hmoe", "x", "status"}, "tessel: unknown option --hmoe; did you mean --home?", program + "COMMAND [ARGS]"},
             {{"sync", "demo", "--dowload"}, "tessel sync: unknown option --dowload; did you mean --download?",
              program + "sync PROJECT [--download] [--upload COMMENT] [PATH]..."},
             {{"sync", "demo", "--upload"}, "tessel sync: --upload needs a value", program + "sync PROJECT [--download] [--upload COMMENT] [PATH]..."},
             {{"sync"}, "tessel sync: takes at least 1 argument, not 0", program + "sync PROJECT [--download] [--upload COMMENT] [PATH]..."},
             {{"status", "demo", "more"}, "tessel status: takes at most 1 argument, not 2", program + "status [PROJECT]"},
             {{"status", "--what"}, "tessel status: unknown option --what", program + "status [PROJECT]"},
             {{"help", "stat"}, "tessel help: \"stat\" is not a tessel command; did you mean \"state\"?", program + "help [COMMAND]"},
             {{"resolve", "demo", "Home.sketch", "--mien"}, "tessel resolve: unknown option --mien; did you mean --mine?",
              program + "resolve PROJECT PATH --mine|--theirs|--decisions FILE"},
         }) {
        SCOPED_TRACE(c.arguments.front());
        const auto run = tessel(c.arguments);
        EXPECT_EQ(run.status, 2) << run.text();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.says) << run.text();
        EXPECT_NE(run.err.find("\n" + c.usage + "\n"), std::string::npos) << run.text();
        // Not the whole page.
        EXPECT_EQ(run.err.find("Commands ("), std::string::npos) << run.text();
    }
    // None of them started anything on the home: it was not even made.
    EXPECT_FALSE(fs::exists(home));
}

TEST_F(CommandLine, ASettingIsTakenOnlyWhenItFollowsItsRule) {
    struct Case {
        std::string key, value;
        int status;
        std::string shown;  // what `settings KEY` shows afterwards
    };
    for (const auto& c : std::vector<Case>{
             {"serverURL", "https://tessel.example.com", 0, "https://tessel.example.com"},
             {"serverURL", "not a url", 2, "https://tessel.example.com"},
             {"serverURL", "ftp://tessel.example.com", 2, "https://tessel.example.com"},
             {"serverURL", "https://ann:secret@tessel.example.com", 2, "https://tessel.example.com"},
             {"serverURL", "http://127.0.0.1:8080", 0, "http://127.0.0.1:8080"},
             {"serverURL", "", 0, ""},
             {"fetchInterval", "soon", 2, "60"},
             {"fetchIntervl", "5", 2, "60"},
         }) {
        SCOPED_TRACE(c.key + " " + c.value);
        const auto run = tessel({"settings", c.key, c.value});
        EXPECT_EQ(run.status, c.status) << run.text();
        if (c.status == 2) {
            EXPECT_EQ(run.err.rfind("tessel settings: ", 0), 0u) << run.text();
            EXPECT_NE(run.err.find(c.key == "serverURL" ? "an http or https URL" : c.key == "fetchInterval" ? "whole number" : "did you mean fetchInterval?"),
                      std::string::npos)
                << run.text();
        }
        const auto shown = tessel({"settings", c.key == "fetchIntervl" ? "fetchInterval" : c.key});
        EXPECT_EQ(shown.out, c.shown + "\n") << shown.text();
    }
}

}  // namespace program_command_line_tests
