/*
 * Checks that commands convert to and from their exact raw text, and that a display id, which
 * holds either a command or free text, is coded as a plain string. Since that string does not say
 * which of the two it was, decoding tries the commands first and falls back to an operation.
 */
#include <tesselmodel/RepoCommand.h>

#include <gtest/gtest.h>

namespace repo_command_tests {

using namespace tessel;
using fundix::Json;

TEST(Command, RawValuesAreExact) {
    EXPECT_EQ(commandFromRawValue("getFile"), Command::getFile);
    for (const char* text : {"GetFile", "getfile", " getFile", "getFile ", "rebase", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(commandFromRawValue(text), std::nullopt);
    }
    // Looping over allCommands() covers a newly listed command without a change here.
    for (auto c : allCommands()) {
        EXPECT_EQ(fundix::toJson(c), Json(std::string(rawValue(c))));
        EXPECT_EQ(fundix::fromJson<Command>(fundix::toJson(c)), c);
    }
    EXPECT_EQ(fundix::toJson(Command::findRecentCommonRevision), Json("findRecentCommonRevision"));
    EXPECT_EQ(fundix::toJson(Command::recreateRepo), Json("recreateRepo"));
}

TEST(Command, DecodingFailures) {
    EXPECT_THROW(fundix::fromJson<Command>(Json("rebase")), fundix::DecodingError);
    try {
        fundix::fromJson<Command>(Json(3));
        FAIL();
    } catch (const fundix::DecodingError& e) {
        EXPECT_EQ(e.kind(), fundix::DecodingError::Kind::typeMismatch);
    }
}

TEST(DisplayId, CommandReadingWins) {
    auto op = DisplayId::operation("fetch");
    EXPECT_EQ(fundix::toJson(op), Json("fetch"));
    auto back = fundix::fromJson<DisplayId>(fundix::toJson(op));
    EXPECT_EQ(back.asCommand(), Command::fetch);
    // Text that spells a command equals that command even before coding, so a round trip doesn't
    // change what the id equals.
    EXPECT_EQ(op, DisplayId::command(Command::fetch));

    auto upper = fundix::fromJson<DisplayId>(fundix::toJson(DisplayId::operation("Fetch")));
    EXPECT_FALSE(upper.isCommand());
    EXPECT_EQ(upper.rawValue(), "Fetch");

    auto empty = fundix::fromJson<DisplayId>(Json(""));
    EXPECT_FALSE(empty.isCommand());
    EXPECT_EQ(empty.rawValue(), "");
    EXPECT_EQ(fundix::fromJson<DisplayId>(Json("rebase")), DisplayId::operation("rebase"));
    EXPECT_THROW(fundix::fromJson<DisplayId>(Json::object()), fundix::DecodingError);
}

}  // namespace repo_command_tests
