/*
 * Checks how branch names are split, trimmed and shown, and what host, port and config entry a Git
 * remote yields. A branch name is held as components, from which the Git form, the short name and
 * the full name without emoji are derived. Text in Git's form is split at slashes and otherwise
 * kept, while a typed path is also tidied. Most tests are tables whose rows carry the input and
 * each expected reading.
 */
#include <gtest/gtest.h>

#include <tesselmodel/BranchName.h>
#include <tesselmodel/GitRemote.h>

#include "AssertCapture.h"

namespace branch_name_tests {

using namespace tessel;

// Characters that are dropped leave their neighbours alone: removing the rocket from the front of
// "🚀 fix" leaves the space, giving " fix", while at the end the space goes too. White space inside
// a name stays, including double spaces and line breaks.
TEST(BranchName, Prettified) {
    struct Case {
        std::string text, pretty;
    } cases[] = {
        {"", ""},
        {"  release\n", "release"},
        {"  ", ""},
        {"fix \U0001F680", "fix"},
        {"\U0001F680 fix", " fix"},
        {"new\uFFFF ui", "new ui"},
        {"a  b", "a  b"},
        {"keep\nbreaks inside\r\n", "keep\nbreaks inside"},
        {"heart \u2764", "heart \u2764"},  // assigned before Unicode 3.2: not illegal
        {"\u00A0\u2008x\uFDD0", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(prettifiedBranchName(c.text), c.pretty) << c.text;
}

TEST(BranchName, ConstructionsAndReadings) {
    struct Case {
        BranchName name;
        std::vector<std::string> components;
        std::string git, shortName, full;
    } cases[] = {
        {BranchName::fromGitRepresentation("feature/login", "main"), {"feature", "login"}, "feature/login", "login", "feature/login"},
        {BranchName::fromGitRepresentation("", "main"), {""}, "", "", ""},
        {BranchName::fromGitRepresentation("team/\U0001F680 launch", "main"),
         {"team", "\U0001F680 launch"}, "team/\U0001F680 launch", " launch", "team/ launch"},
        {BranchName::fromPath("Design / New ideas ", "main"),
         {"Design", "New\u2008ideas"}, "Design/New\u2008ideas", "New\u2008ideas", "Design/New\u2008ideas"},
        {BranchName::fromGitRepresentation("a//b/", "main"), {"a", "", "b", ""}, "a//b/", "", "a//b/"},
        {BranchName::fromPath("/a", "main"), {"", "a"}, "/a", "a", "/a"},
        {BranchName::fromPath("x/\u00A0in\u00A0/   ", "main"), {"x", "in", ""}, "x/in/", "", "x/in/"},
        {BranchName::fromGitRepresentation("\U0001F680", "main"), {"\U0001F680"}, "\U0001F680", "", ""},
        {BranchName(), {}, "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.name.components(), c.components) << c.git;
        EXPECT_EQ(c.name.gitRepresentation(), c.git);
        EXPECT_EQ(c.name.shortName(), c.shortName) << c.git;
        EXPECT_EQ(c.name.fullNameWithoutEmoji(), c.full) << c.git;
    }
}

TEST(BranchName, WritingWithoutMasterIsReportedAndDone) {
    // Has to exist before the write below, so that it can collect the report.
    testsupport::AssertCapture capture;
    BranchName name;
    name.setGitRepresentation("a/b");
    EXPECT_EQ(name.components(), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(capture.failures().size(), 1u);
    EXPECT_EQ(capture.failures()[0].file, "BranchName");
    // A name without components but with a master is enough: the write raises no report and the
    // count stays at 1.
    BranchName withMaster({}, "main");
    withMaster.setGitRepresentation("c");
    EXPECT_EQ(capture.failures().size(), 1u);
}

TEST(GitRemote, HostPortAndConfigEntry) {
    struct Case {
        std::string url, host;
        std::int64_t port;
    } cases[] = {
        {"git@server:team/repo.git", "server", 22},
        {"ssh://git@server:2222/team/repo.git", "server", 22},
        {"https://server/team/repo.git", "server", 443},
        {"HTTPS://server/team/repo.git", "server", 9418},
        {"http://server/r", "server", 80},
        {"git://server/r", "server", 9418},
        {"file:///srv/repo.git", "/", 9418},
        {"", "<unspecified>", 22},
    };
    for (const auto& c : cases) {
        GitRemote remote{"origin", c.url};
        EXPECT_EQ(remote.hostname(), c.host) << c.url;
        EXPECT_EQ(remote.port(), c.port) << c.url;
    }
    EXPECT_EQ((GitRemote{"origin", "https://h/r.git"}).gitConfigEntry(), "remote.origin.url=https://h/r.git");
}

}  // namespace branch_name_tests
