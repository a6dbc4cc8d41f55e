#include <tesselcore/FileActions/ChainedFileAction.h>

#include <gtest/gtest.h>

#include <tesselcore/FileActions/FileAction.h>

#include "../FileState/FileStateFixtures.h"

namespace chained_file_action_tests {

using fundix::Json;
using tesselcore::ChainedFileAction;
using tesselcore::DownloadFilesPostflightAction;
using tesselcore::OtherFileAction;
using Kind = DownloadFilesPostflightAction::Kind;

std::string encoded(const auto& value) { return fundix::encodeToString(value); }
template <class T>
T decoded(const std::string& text) {
    return fundix::fromJson<T>(fundix::parseJson(text));
}

tessel::DocumentDiff aDiff() { return filestate_fixtures::someDiff(); }

TEST(ChainedFileAction, JsonOfEveryCase) {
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
        EXPECT_THROW(decoded<OtherFileAction>(json), fundix::DecodingError);
    }
    EXPECT_EQ(decoded<OtherFileAction>(R"({"fileId":"F","action":{"name":"get"},"postflight":null})").postflight.kind(), Kind::none);
}

TEST(DownloadFilesPostflightAction, ReadingNeverFails) {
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

std::size_t filesOf(const DownloadFilesPostflightAction& chain) {
    std::size_t files = 0;
    for (const DownloadFilesPostflightAction* at = &chain; const OtherFileAction* other = at->other(); at = &other->postflight) ++files;
    return files;
}

// A download of many documents restarted in the middle keeps every step of its chain: saved as text
// (streamed, or through a tree) and loaded back, a chain of 10,000 files is whole, inside the action
// that carries it too. Building, comparing, encoding, reading and releasing recurse per file nowhere.
TEST(DownloadFilesPostflightAction, AChainOfTenThousandFilesSurvivesASaveAndALoad) {
    ASSERT_EQ(DownloadFilesPostflightAction::maxChainLength(), 10000u);
    const auto chain = chainOf(10000, DownloadFilesPostflightAction::open());
    const std::string text = encoded(chain);
    EXPECT_EQ(fundix::dumpJson(fundix::toJson(chain)), text);
    EXPECT_EQ(fundix::decodeFromString<DownloadFilesPostflightAction>(text), chain);

    const tesselcore::FileAction action = tesselcore::FileAction::chained{ChainedFileAction::get(), chain, true};
    const std::string saved = encoded(action);
    const auto loaded = fundix::decodeFromString<tesselcore::FileAction>(saved);
    ASSERT_TRUE(loaded.is<tesselcore::FileAction::chained>());
    EXPECT_EQ(loaded.as<tesselcore::FileAction::chained>()->postflight, chain);
    EXPECT_EQ(encoded(loaded), saved);
    // As a value of its own (the decoder's copy of a subtree measures it as the parser does). The
    // trees are compared as text: the library's own comparison recurses per level.
    const Json tree = fundix::parseJson(saved);
    EXPECT_EQ(fundix::dumpJson(fundix::Decoder(tree).nested("args").element(1).decode<Json>()), fundix::dumpJson(tree["args"][1]));

    const auto other = fundix::decodeFromString<OtherFileAction>(text);
    EXPECT_EQ(other.fileId, tessel::FileId("F1"));
    EXPECT_EQ(filesOf(other.postflight), 9999u);
    EXPECT_EQ(encoded(other), text);
}

// Past the set length a chain is cut, in writing and in reading alike (the rest is none, with a log
// line), so what is written always reads back.
TEST(DownloadFilesPostflightAction, ChainsPastTheSetLengthAreCut) {
    DownloadFilesPostflightAction::setMaxChainLength(300);
    struct Restore {
        ~Restore() { DownloadFilesPostflightAction::setMaxChainLength(10000); }
    } restore;
    Json json = "open";
    for (int i = 100000; i > 0; --i) {
        Json object = Json::object();
        object["fileId"] = "F" + std::to_string(i);
        object["action"] = Json{{"name", "get"}};
        object["postflight"] = std::move(json);
        json = std::move(object);
    }
    auto read = fundix::fromJson<DownloadFilesPostflightAction>(json);
    EXPECT_EQ(filesOf(read), 300u);
    EXPECT_EQ(read, chainOf(300, DownloadFilesPostflightAction::none()));

    const std::string text = encoded(chainOf(1000, DownloadFilesPostflightAction::open()));
    EXPECT_EQ(fundix::decodeFromString<DownloadFilesPostflightAction>(text), chainOf(300, DownloadFilesPostflightAction::none()));
    EXPECT_EQ(encoded(chainOf(300, DownloadFilesPostflightAction::open())),
              encoded(fundix::decodeFromString<DownloadFilesPostflightAction>(encoded(chainOf(300, DownloadFilesPostflightAction::open())))));

    auto huge = chainOf(200000, DownloadFilesPostflightAction::open());
    auto copy = huge;
    EXPECT_EQ(copy, huge);
}

// Only a chain's own steps are spared the nesting limit: the same key without the step's other
// members, and a chain past the set length by more than the limit, are refused before anything
// below them is read.
TEST(DownloadFilesPostflightAction, OtherNestingKeepsTheDepthLimit) {
    auto nested = [](std::size_t levels, bool asSteps) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += asSteps ? R"({"fileId":"F","action":{"name":"get"},"postflight":)" : R"({"postflight":)";
        text += "null";
        text.append(levels, '}');
        return text;
    };
    EXPECT_NO_THROW(fundix::parseJson(nested(fundix::maxJsonDepth, false)));
    EXPECT_THROW(fundix::parseJson(nested(fundix::maxJsonDepth + 1, false)), fundix::DecodingError);
    // Each file's own action is one level below it: the deepest file's counts.
    EXPECT_NO_THROW(fundix::parseJson(nested(10000 + fundix::maxJsonDepth - 1, true)));
    EXPECT_THROW(fundix::parseJson(nested(10000 + fundix::maxJsonDepth, true)), fundix::DecodingError);
}

}  // namespace chained_file_action_tests
