/*
 * Checks the JSON form of the loader actions in both directions, and that the job tagged on an
 * action stays out of it. The first test encodes hand-built actions and compares them with a table
 * of expected JSON. The second encodes an action, decodes it and encodes it again, then feeds
 * malformed text to the decoder and looks at the error message. The two complete each other: a
 * round trip alone would miss a renamed key, because encoder and decoder could change together.
 */
#include <gtest/gtest.h>

#include <tesselcore/LoaderActions.h>

#include "FileStateFixtures.h"

namespace loader_action_tests {

using namespace tessel;
using namespace tesselcore;
using namespace filestate_fixtures;
using fundix::Json;

const FileId F("F");
const RepoFilePtr h = repo("a.sketch", "1111111aaa");
// Differs from h only in the second string, so a three-way action that wrote the two in swapped
// places would not match the table.
const RepoFilePtr o = repo("a.sketch", "2222222bbb");
const fundix::LocalFilePtr p = disk("a.sketch", 10);
const ResolvedFileRevision local = ResolvedFileRevision::local(p);

// The expected column sends its payloads through this same encoder. For those values the table
// pins the name, the position and the wrapping, not the payload's own JSON.
Json j(const auto& v) { return fundix::toJson(v); }

struct Golden {
    const char* name;
    Json encoded;
    Json expected;
};

TEST(LoaderActions, EncodeInTheStoresFormByCase) {
    const DocumentDiff diff = someDiff();
    // The shape follows the number of values in a case: none gives a bare string, one gives "arg",
    // several give "args" as an array in declaration order. So cancelDiffLoading{F} becomes a name
    // with "arg":"F", while loadDiff{F, h, local} becomes a name with a three-element array. Case
    // names repeat across action types ("diffLoaded" appears for three of them), so the JSON alone
    // does not say which type to decode.
    const Golden cases[] = {
        {"bare case", j(FastDiffAction(FastDiffAction::cancelAll{})), "cancelAll"},
        {"bare case", j(FileInfoAction(FileInfoAction::cancelAll{})), "cancelAll"},
        {"one value", j(FastDiffAction(FastDiffAction::cancelDiffLoading{F})), Json::parse(R"({"name":"cancelDiffLoading","arg":"F"})")},
        {"one value", j(FileInfoAction(FileInfoAction::cancelFileInfo{F})), Json::parse(R"({"name":"cancelFileInfo","arg":"F"})")},
        {"fast loadDiff", j(FastDiffAction(FastDiffAction::loadDiff{F, h, local})), Json{{"name", "loadDiff"}, {"args", {"F", j(h), j(local)}}}},
        {"fast diffLoaded", j(FastDiffAction(FastDiffAction::diffLoaded{F, h, local, FileDiffState::modified})),
         Json{{"name", "diffLoaded"}, {"args", {"F", j(h), j(local), j(FileDiffState::modified)}}}},
        {"fast diffLoadingFailed", j(FastDiffAction(FastDiffAction::diffLoadingFailed{F, h, local, DiffError::broken()})),
         Json{{"name", "diffLoadingFailed"}, {"args", {"F", j(h), j(local), j(DiffError::broken())}}}},
        {"info loadFileInfo", j(FileInfoAction(FileInfoAction::loadFileInfo{F, p})), Json{{"name", "loadFileInfo"}, {"args", {"F", j(p)}}}},
        {"info fileInfoLoaded", j(FileInfoAction(FileInfoAction::fileInfoLoaded{F, p, info("100")})),
         Json{{"name", "fileInfoLoaded"}, {"args", {"F", j(p), j(info("100"))}}}},
        {"info fileInfoLoadingFailed", j(FileInfoAction(FileInfoAction::fileInfoLoadingFailed{F, p, FileInfoError::broken})),
         Json{{"name", "fileInfoLoadingFailed"}, {"args", {"F", j(p), "broken"}}}},
        {"2way diff", j(DiffAction(DiffAction::diff{F, h, local, ProjectId("P"), true})),
         Json{{"name", "diff"}, {"args", {"F", j(h), j(local), "P", true}}}},
        {"2way cancel", j(DiffAction(DiffAction::cancel{F, h, local})), Json{{"name", "cancel"}, {"args", {"F", j(h), j(local)}}}},
        {"2way diffLoaded", j(DiffAction(DiffAction::diffLoaded{F, h, local, diff, FileDiffState::same})),
         Json{{"name", "diffLoaded"}, {"args", {"F", j(h), j(local), j(diff), j(FileDiffState::same)}}}},
        {"2way diffLoadingFailed", j(DiffAction(DiffAction::diffLoadingFailed{F, h, local, DiffError::duplicatedLayers()})),
         Json{{"name", "diffLoadingFailed"}, {"args", {"F", j(h), j(local), j(DiffError::duplicatedLayers())}}}},
        {"3way diff", j(ThreeWayDiffAction(ThreeWayDiffAction::diff{F, h, local, o, ProjectId("P"), false})),
         Json{{"name", "diff"}, {"args", {"F", j(h), j(local), j(o), "P", false}}}},
        {"3way cancel", j(ThreeWayDiffAction(ThreeWayDiffAction::cancel{F, h, local, o})),
         Json{{"name", "cancel"}, {"args", {"F", j(h), j(local), j(o)}}}},
        {"3way diffLoaded", j(ThreeWayDiffAction(ThreeWayDiffAction::diffLoaded{F, h, local, o, diff, ThreeWayFileDiffState::conflict})),
         Json{{"name", "diffLoaded"}, {"args", {"F", j(h), j(local), j(o), j(diff), j(ThreeWayFileDiffState::conflict)}}}},
        {"3way diffLoadingFailed", j(ThreeWayDiffAction(ThreeWayDiffAction::diffLoadingFailed{F, h, local, o, DiffError::broken()})),
         Json{{"name", "diffLoadingFailed"}, {"args", {"F", j(h), j(local), j(o), j(DiffError::broken())}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.name;
    // The job a result carries is neither written nor compared.
    FastDiffAction tagged = FastDiffAction::cancelAll{};
    // Equality has to skip the job because the reducer tests write their expected results without
    // one, while the job itself is made inside the reducer.
    tagged.job = LoaderJob::make();
    EXPECT_EQ(j(tagged), "cancelAll");
    EXPECT_TRUE(tagged == FastDiffAction(FastDiffAction::cancelAll{}));
}

TEST(LoaderActions, DecodeByNameAndFailWithADecodingError) {
    const std::vector<FastDiffAction> fast = {FastDiffAction::loadDiff{F, h, local}, FastDiffAction::cancelDiffLoading{F},
                                              FastDiffAction::diffLoaded{F, h, local, FileDiffState::same},
                                              FastDiffAction::diffLoadingFailed{F, h, local, DiffError::broken()}, FastDiffAction::cancelAll{}};
    // Comparing the two encodings shows a value lost or moved in decoding, as it would be missing
    // from the second JSON.
    for (const auto& a : fast) EXPECT_EQ(j(fundix::fromJson<FastDiffAction>(j(a))), j(a));
    const std::vector<FileInfoAction> infos = {FileInfoAction::loadFileInfo{F, p}, FileInfoAction::fileInfoLoadingFailed{F, p, FileInfoError::other}};
    for (const auto& a : infos) EXPECT_EQ(j(fundix::fromJson<FileInfoAction>(j(a))), j(a));
    // The longest payload here, six values, with the second repository file between the local
    // revision and the diff.
    const ThreeWayDiffAction three = ThreeWayDiffAction::diffLoaded{F, h, local, o, someDiff(), ThreeWayFileDiffState::bothModified};
    EXPECT_EQ(j(fundix::fromJson<ThreeWayDiffAction>(j(three))), j(three));

    // A payload that does not decode names the argument; an unknown case names itself.
    struct Bad {
        const char* text;
        const char* named;
    };
    // Indexes in the message count from zero. In the first row "F" decodes as the file id at
    // args[0], and the 3 at args[1] is no repository file, so the message must contain args[1].
    const Bad bad[] = {
        {R"({"name":"diffLoaded","args":["F",3]})", "args[1]"},
        {R"({"name":"cancelDiffLoading","arg":7})", "\"arg\""},
        {R"({"name":"diffLoaded","args":["F"]})", ""},
        {R"({"name":"noSuchCase"})", "dataCorrupted at \"name\": Unknown case of FastDiffAction"},  // never the input's text
    };
    for (const auto& b : bad) {
        try {
            (void)fundix::fromJson<FastDiffAction>(Json::parse(b.text));
            // Reached only when decoding did not throw. It records a failure without leaving the
            // loop, so the later rows still run.
            ADD_FAILURE() << b.text << " decoded";
        } catch (const fundix::DecodingError& e) {
            // Looks for a part of the message, so the wording around the named place may change
            // freely.
            EXPECT_NE(std::string(e.what()).find(b.named), std::string::npos) << e.what();
        }
    }
}

}  // namespace loader_action_tests
