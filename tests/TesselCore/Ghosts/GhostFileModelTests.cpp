/*
 * Compares the JSON text of the ghost file model, its actions and its effects with exact expected
 * strings, so a changed name, key order or nesting fails here. The model has two forms: the plain
 * one, and a fuller one written while a scope object is alive on the encoding thread. Decoding the
 * model is lossy, so it is compared with a hand-built model. Actions and effects have to survive a
 * round trip through the same strings.
 */
#include <gtest/gtest.h>

#include <thread>

#include <fundix/Coding.h>
#include <tesselcore/Ghosts/GhostFileModel.h>

namespace ghost_file_model_tests {

using namespace tesselcore;
using fundix::FilePath;
using fundix::URL;
using tessel::FileId;

const FileId kA{"A"};
const FileId kB{"B"};

fundix::FileBookmark bookmark() {
    fundix::FileBookmark b;
    b.fileID = 7;
    b.volumeID = 3;
    b.originalPath = "/p/Home.ghostsketch";
    return b;
}

// The text has no added spaces, so the expected strings must match it byte for byte.
std::string json(const auto& value) { return fundix::toJson(value).dump(); }

TEST(GhostFileModelTest, EncodingGoldens) {
    EXPECT_EQ(json(GhostFileModel{}), R"({"ghostFiles":[],"ghostPaths":[]})");

    GhostFileModel model;
    // A has a bookmark and a cancel callback, B has neither, so one model shows both forms of each
    // field.
    model.ghostFiles[kA] = {bookmark(), [] {}};
    model.ghostFiles[kB] = {std::nullopt, nullptr};
    model.ghostPaths[FilePath("/p/Home.ghostsketch")] = kA;
    // Both maps are written as flat arrays of alternating keys and values: "A", its state, "B",
    // its state. A null bookmark is still written, and the callback leaves no trace in this form.
    const std::string plain =
        R"({"ghostFiles":["A",{"bookmark":{"fileID":7,"volumeID":3,"originalPath":"/p/Home.ghostsketch"}},"B",{"bookmark":null}],)"
        R"("ghostPaths":["/p/Home.ghostsketch","A"]})";
    EXPECT_EQ(json(model), plain);

    std::string full;
    {
        // While the scope lives, a state with a callback gains "isRunning":true. B has no callback
        // and gets no such key, not even a false one.
        fundix::EncodingFullStateScope scope;
        full = json(model);
        // The flag is the encoding thread's own.
        std::string other;
        // Joined at once, so the scope is still open on this thread while the other encodes, and
        // `other` is complete before it is read.
        std::thread([&] { other = json(model); }).join();
        EXPECT_EQ(other, plain);
    }
    EXPECT_EQ(full,
              R"({"ghostFiles":["A",{"bookmark":{"fileID":7,"volumeID":3,"originalPath":"/p/Home.ghostsketch"},"isRunning":true},)"
              R"("B",{"bookmark":null}],"ghostPaths":["/p/Home.ghostsketch","A"]})");
}

TEST(GhostFileModelTest, DecodingKeepsIdsAndPathsButNoBookmarkNorJob) {
    // The input carries a bookmark and a running job on purpose: both must be dropped, leaving A
    // with an empty state.
    auto model = fundix::decodeFromString<GhostFileModel>(
        R"({"ghostFiles":["A",{"bookmark":{"fileID":7,"volumeID":3},"isRunning":true}],"ghostPaths":["/p/Home.ghostsketch","A"]})");
    GhostFileModel expected;
    expected.ghostFiles[kA] = {};
    expected.ghostPaths[FilePath("/p/Home.ghostsketch")] = kA;
    EXPECT_EQ(model, expected);
    // Checked on its own, so the test does not rely on equality looking at the callback.
    EXPECT_FALSE(model.ghostFiles.at(kA).cancel);

    // In order: ghostPaths absent, ghostFiles absent, a key without its value, and an object where
    // the flat array belongs.
    for (const char* broken : {R"({"ghostFiles":[]})", R"({"ghostPaths":[]})", R"({"ghostFiles":["A"],"ghostPaths":[]})",
                               R"({"ghostFiles":{},"ghostPaths":[]})"})
        EXPECT_THROW(fundix::decodeFromString<GhostFileModel>(broken), fundix::DecodingError) << broken;
}

TEST(GhostFileModelTest, ActionsEncodeAndDecodeByName) {
    URL url = URL::fileURL("/p/Home.ghostsketch");
    // The shape follows the number of members: none gives a bare string, one gives "arg", several
    // give "args" in order. A list as the single member stays one "arg", as in updateGhosts with
    // ["A","B"].
    struct Case {
        GhostFileAction action;
        const char* golden;
    } cases[] = {
        {GhostFileAction::openGhostFiles{{url}}, R"({"name":"openGhostFiles","arg":["file:///p/Home.ghostsketch"]})"},
        {GhostFileAction::updateGhosts{{kA, kB}}, R"({"name":"updateGhosts","arg":["A","B"]})"},
        {GhostFileAction::branchSwitched{std::nullopt, std::nullopt}, R"({"name":"branchSwitched","args":[null,null]})"},
        {GhostFileAction::ghostFileCreated{kA, bookmark(), url, std::nullopt},
         R"({"name":"ghostFileCreated","args":["A",{"fileID":7,"volumeID":3,"originalPath":"/p/Home.ghostsketch"},)"
         R"("file:///p/Home.ghostsketch",null]})"},
        {GhostFileAction::ghostFileMissing{kA, url, true}, R"({"name":"ghostFileMissing","args":["A","file:///p/Home.ghostsketch",true]})"},
        {GhostFileAction::ghostFileRemoved{std::nullopt, url}, R"({"name":"ghostFileRemoved","args":[null,"file:///p/Home.ghostsketch"]})"},
        {GhostFileAction::loggedOut{}, R"("loggedOut")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json(c.action), c.golden);
        // Encoding the decoded action again compares every written member without needing equality
        // on the action type.
        EXPECT_EQ(json(fundix::decodeFromString<GhostFileAction>(c.golden)), c.golden);
    }
    EXPECT_THROW(fundix::decodeFromString<GhostFileAction>(R"({"name":"updateGhosts","arg":3})"), fundix::DecodingError);
}

TEST(GhostFileModelTest, EffectsAndRoutingEncode) {
    // Effects follow the same shape rules, and routing nests a whole encoded action, with its own
    // name, inside its "arg".
    struct Case {
        GhostFileEffect effect;
        const char* golden;
    } cases[] = {
        {GhostFileEffect::getFile{kA, true}, R"({"name":"getFile","args":["A",true]})"},
        {GhostFileEffect::openFile{kA}, R"({"name":"openFile","arg":"A"})"},
        {GhostFileEffect::routing{GhostRoutingAction::sync{tessel::ProjectId("P")}},
         R"({"name":"routing","arg":{"name":"sync","arg":"P"}})"},
        {GhostFileEffect::routing{GhostRoutingAction::displayError{GhostError::damagedFiles({"a.ghostsketch", "b.ghostsketch"}), std::nullopt}},
         R"({"name":"routing","arg":{"name":"displayError","args":[{"name":"damagedFiles","arg":["a.ghostsketch","b.ghostsketch"]},null]}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json(c.effect), c.golden);
        EXPECT_EQ(json(fundix::decodeFromString<GhostFileEffect>(c.golden)), c.golden);
    }
    // The outcomes the reducer hears back become its actions of the same name.
    EXPECT_EQ(json(*GhostFileEffect(GhostFileEffect::updateGhosts{{kA}}).asAction()), json(GhostFileAction::updateGhosts{{kA}}));
    // An effect without a matching action gives an empty result, so a caller has to check before
    // dereferencing it.
    EXPECT_FALSE(GhostFileEffect(GhostFileEffect::openFile{kA}).asAction());
}

}  // namespace ghost_file_model_tests
