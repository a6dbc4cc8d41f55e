/*
 * Checks the JSON form of chained actions and of the postflights that follow a download, in both
 * directions. Most tests pass a value through the text helpers encoded and decoded and compare the
 * result with a literal or the starting value. Actions are read strictly, so a bad name or missing
 * value throws, while a postflight of unknown shape becomes none. A postflight can hold another
 * file's action with its own postflight, so a chain nests one JSON object per file.
 */
#include <tesselcore/ChainedFileAction.h>

#include <gtest/gtest.h>

#include "FileStateFixtures.h"

namespace chained_file_action_tests {

using fundix::Json;
using tesselcore::ChainedFileAction;
using tesselcore::DownloadFilesPostflightAction;
using tesselcore::OtherFileAction;
using Kind = DownloadFilesPostflightAction::Kind;

std::string encoded(const auto& value) { return fundix::encodeToString(value); }
// Two stages can throw here: the parser, which also limits nesting, and then the typed decoder.
template <class T>
T decoded(const std::string& text) {
    return fundix::fromJson<T>(fundix::parseJson(text));
}

tessel::DocumentDiff aDiff() { return filestate_fixtures::someDiff(); }

TEST(ChainedFileAction, JsonOfEveryCase) {
    // The merge uses this same encoding for its parts, so the merge rows check the keys around the
    // diff and selection, not the format inside them.
    const std::string diff = encoded(aDiff());
    const std::string selection = encoded(tessel::SelectionModel());
    struct Case {
        ChainedFileAction action;
        std::string json;
    };
    const Case cases[] = {
        {ChainedFileAction::get(), R"({"name":"get"})"},
        {ChainedFileAction::revert(), R"({"name":"revert"})"},
        {ChainedFileAction::merge(aDiff(), tessel::SelectionModel()),
         R"({"name":"merge","diff":)" + diff + R"(,"selection":)" + selection + "}"},
        {ChainedFileAction::merge(aDiff(), std::nullopt), R"({"name":"merge","diff":)" + diff + R"(,"selection":null})"},
        {ChainedFileAction::rename(), R"({"name":"rename"})"},
        {ChainedFileAction::renameTo(fundix::FilePath("a/b.sketch")), R"({"name":"renameTo","path":"a/b.sketch"})"},
        {ChainedFileAction::remove(), R"({"name":"remove"})"},
        {ChainedFileAction::fix(), R"({"name":"fix"})"},
        {ChainedFileAction::migrate(), R"({"name":"migrate"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The text is compared exactly, so key order counts, and an absent selection must be
        // written as null, not left out.
        EXPECT_EQ(encoded(c.action), c.json);
        EXPECT_EQ(decoded<ChainedFileAction>(c.json), c.action);
    }
    // A merge without "selection" has none; other keys of a case without values are ignored.
    EXPECT_EQ(decoded<ChainedFileAction>(R"({"name":"merge","diff":)" + diff + "}"),
              ChainedFileAction::merge(aDiff(), std::nullopt));
    EXPECT_EQ(decoded<ChainedFileAction>(R"({"name":"get","path":"x"})"), ChainedFileAction::get());
}

TEST(ChainedFileAction, BadInputIsADecodingErrorNamingTheKey) {
    struct Case {
        std::string json;
        fundix::DecodingError::Kind kind;
        std::string key;
    };
    // Names are case-sensitive, so Get is as unknown as download. A misspelled key is reported as
    // a missing name, since the stray key itself is passed over.
    const Case cases[] = {
        {R"({})", fundix::DecodingError::Kind::keyNotFound, "name"},
        {R"({"nmae":"get"})", fundix::DecodingError::Kind::keyNotFound, "name"},
        {R"({"name":"Get"})", fundix::DecodingError::Kind::dataCorrupted, "name"},
        {R"({"name":"download"})", fundix::DecodingError::Kind::dataCorrupted, "name"},
        {R"({"name":1})", fundix::DecodingError::Kind::typeMismatch, "name"},
        {R"({"name":"merge"})", fundix::DecodingError::Kind::keyNotFound, "diff"},
        {R"({"name":"renameTo"})", fundix::DecodingError::Kind::keyNotFound, "path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // EXPECT_THROW would discard the exception, whose kind and description are checked below.
        // ADD_FAILURE doesn't end the test, so the remaining rows still run.
        try {
            decoded<ChainedFileAction>(c.json);
            ADD_FAILURE() << "decoded";
        } catch (const fundix::DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_NE(e.description().find(c.key), std::string::npos) << e.description();
        }
    }
    // An OtherFileAction needs all three keys; a null postflight is none.
    for (const char* json : {R"({"fileId":"F","action":{"name":"get"}})", R"({"action":{"name":"get"},"postflight":null})",
                             R"({"fileId":"F","postflight":null})", R"({"fileId":"F","action":{"name":"x"},"postflight":null})"}) {
        SCOPED_TRACE(json);
        // In turn the texts lack postflight, fileId and action, and the last has an unknown action
        // name. The postflight key must be present even when its value is null.
        EXPECT_THROW(decoded<OtherFileAction>(json), fundix::DecodingError);
    }
    EXPECT_EQ(decoded<OtherFileAction>(R"({"fileId":"F","action":{"name":"get"},"postflight":null})").postflight.kind(), Kind::none);
}

TEST(DownloadFilesPostflightAction, ReadingNeverFails) {
    // The written words aren't the enumerator names: reveal gives revealInFinder, while the word
    // revealInFinder is unknown and gives none. Each text is valid JSON, because the parser in
    // decoded runs first and can still throw on broken syntax.
    const std::pair<std::string, Kind> cases[] = {
        {R"("open")", Kind::open},
        {R"("reveal")", Kind::revealInFinder},
        {R"("back")", Kind::backToSketch},
        {"null", Kind::none},
        {R"("revealInFinder")", Kind::none},
        {R"("none")", Kind::none},
        {"1", Kind::none},
        {"true", Kind::none},
        {"{}", Kind::none},
        {"[]", Kind::none},
        // An object without "postflight" is no OtherFileAction, so as a postflight it is none.
        {R"({"fileId":"F","action":{"name":"get"}})", Kind::none},
        {R"({"fileId":"F","action":{"name":"get"},"postflight":"open"})", Kind::action},
    };
    for (const auto& [json, kind] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(decoded<DownloadFilesPostflightAction>(json).kind(), kind);
    }
    EXPECT_EQ(encoded(DownloadFilesPostflightAction::none()), "null");
    EXPECT_EQ(encoded(DownloadFilesPostflightAction::revealInFinder()), R"("reveal")");
}

// Wraps end in one get action per file, innermost first, so F1 ends up outermost. With files 2 and
// end open, the first pass makes F2 followed by open, the second F1 followed by F2. With files 0,
// end comes back unchanged.
DownloadFilesPostflightAction chainOf(std::size_t files, DownloadFilesPostflightAction end) {
    for (std::size_t i = files; i > 0; --i)
        end = DownloadFilesPostflightAction::action(
            OtherFileAction{tessel::FileId("F" + std::to_string(i)), ChainedFileAction::get(), std::move(end)});
    return end;
}

TEST(DownloadFilesPostflightAction, ChainsNestAndReadBack) {
    auto chain = DownloadFilesPostflightAction::action(OtherFileAction{
        tessel::FileId("A"), ChainedFileAction::renameTo(fundix::FilePath("x.sketch")),
        DownloadFilesPostflightAction::action(OtherFileAction{
            tessel::FileId("B"), ChainedFileAction::get(),
            DownloadFilesPostflightAction::action(
                OtherFileAction{tessel::FileId("C"), ChainedFileAction::remove(), DownloadFilesPostflightAction::open()})})});
    const std::string json =
        R"({"fileId":"A","action":{"name":"renameTo","path":"x.sketch"},"postflight":)"
        R"({"fileId":"B","action":{"name":"get"},"postflight":)"
        R"({"fileId":"C","action":{"name":"remove"},"postflight":"open"}}})";
    EXPECT_EQ(encoded(chain), json);
    EXPECT_EQ(decoded<DownloadFilesPostflightAction>(json), chain);
    EXPECT_FALSE(decoded<DownloadFilesPostflightAction>(json) == chainOf(3, DownloadFilesPostflightAction::open()));
}

// A chain far past the set length reads without a crash, up to the set length; the rest is none.
// Building, comparing, encoding and releasing long chains recurse no deeper than one file.
TEST(DownloadFilesPostflightAction, LongChainsStopAtTheSetLength) {
    Json json = "open";
    for (int i = 100000; i > 0; --i) {
        Json object = Json::object();
        object["fileId"] = "F" + std::to_string(i);
        object["action"] = Json{{"name", "get"}};
        object["postflight"] = std::move(json);
        json = std::move(object);
    }
    // The tree goes straight to the decoder, so the cut seen below is the decoder's own and not
    // the parser's nesting limit.
    auto read = fundix::fromJson<DownloadFilesPostflightAction>(json);
    std::size_t files = 0;
    const DownloadFilesPostflightAction* at = &read;
    // other() gives a null pointer once the postflight isn't an action, which ends the walk. The
    // pointers reach into read, which must stay alive and unchanged meanwhile.
    while (const OtherFileAction* other = at->other()) {
        ++files;
        at = &other->postflight;
    }
    EXPECT_EQ(files, DownloadFilesPostflightAction::maxChainLength());
    EXPECT_EQ(at->kind(), Kind::none);
    // The cut falls at the far end: the files kept run in order from F1, and the original open is
    // lost with the rest.
    EXPECT_EQ(read, chainOf(files, DownloadFilesPostflightAction::none()));
    // What decoding accepts, encoding writes as text the parser reads back: the chain up to a length
    // within the parser's nesting limit, then none.
    const std::string text = encoded(read);
    auto reread = fundix::fromJson<DownloadFilesPostflightAction>(fundix::parseJson(text));
    std::size_t written = 0;
    for (at = &reread; const OtherFileAction* other = at->other(); at = &other->postflight) ++written;
    // The exact length written is left open within these bounds. The comparison after them shows
    // that what was kept is an unbroken run from F1.
    EXPECT_GT(written, 400u);
    EXPECT_LT(written, fundix::maxJsonDepth);
    EXPECT_EQ(reread, chainOf(written, DownloadFilesPostflightAction::none()));
    // Inside an action, as stored state holds it, the chain still reads back.
    Json action = {{"name", "chained"}, {"args", {Json{{"name", "get"}}, fundix::parseJson(text), true}}};
    // The action's object and its args array put the chain two levels deeper than it stands alone,
    // so the writer's cut must leave that room or parsing would throw.
    EXPECT_EQ(fundix::parseJson(action.dump()), action);
    // A chain within the limit is written whole.
    auto short_ = chainOf(300, DownloadFilesPostflightAction::open());
    EXPECT_EQ(fundix::fromJson<DownloadFilesPostflightAction>(fundix::parseJson(encoded(short_))), short_);

    // Both chains are released when the test returns, so a release that recursed per file would
    // show as a stack overflow, not as a failed expectation.
    auto huge = chainOf(200000, DownloadFilesPostflightAction::open());
    auto copy = huge;
    EXPECT_EQ(copy, huge);
}

}  // namespace chained_file_action_tests
