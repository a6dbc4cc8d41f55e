/*
 * Runs the diff mapper against JSON files written to a temporary folder and compares layers,
 * trees, change lists and errors with literal values. The helpers build summary items and layer
 * entries, the fixture writes them as a diff document plus summary, and its map call turns them
 * into a two-way diff. Three-way results come either from passing all remote files to the mapper
 * or from merging two finished diffs. Trees are compared as text through their node descriptions,
 * so sibling order and the spacing around braces are part of the expectations.
 */
#include <gtest/gtest.h>

#include <cli/SketchDiffMapper.h>
#include <fundix/Coding.h>
#include <fundix/PlatformError.h>

#include "AssertCapture.h"
#include "CLITestSupport.h"

using namespace clitest;
using cli::SketchDiffMapper;
using cli::SketchMapError;
using fundix::Error;
using fundix::Json;
using fundix::URL;
using tessel::CheckmarkState;
using Info = tessel::_DocumentDiff::Info;

namespace {

// Builds one summary entry whose name equals its id, so the ids show up directly in the printed
// trees. Without a page id the key is left out altogether, which is how the style items here are
// written.
Json item(const std::string& id, const std::string& type, std::optional<std::string> pageId = std::nullopt) {
    Json json{{"id", id}, {"name", id}, {"type", type}, {"status", "M"}};
    if (pageId) json["pageId"] = *pageId;
    return json;
}

// Builds one entry of a layer section. The "changes" key is added only for a changed layer, and it
// is what makes the id appear in the change lists; an unchanged layer such as G1 is passed over.
Json layer(const std::string& id, std::vector<std::string> children = {}, bool changed = false) {
    Json json{{"id", id}, {"children", children}, {"value", Json::object()}};
    if (changed) json["changes"] = Json::array({"value.fill"});
    return json;
}

// One page P1 with artboard A1 holding the changed layer L1 inside the group G1, an empty page P2,
// and the changed text style T1.
const Json pageSummary{{"summary",
                        {{"pages", {item("P1", "page", "P1"), item("P2", "page", "P2")}},
                         {"artboards", {item("A1", "artboard", "P1")}},
                         {"textStyles", {item("T1", "textStyle")}}}}};

// Has a local side only, so the base tree of a diff made from it is a bare root. The ids match
// those of the page summary, except that P2 has no layer entry here.
Json pageDocument() {
    return Json{{"local",
                 {{"layers",
                   {{"P1", layer("P1", {"A1"})},
                    {"A1", layer("A1", {"G1"})},
                    {"G1", layer("G1", {"L1"})},
                    {"L1", layer("L1", {}, true)}}},
                  {"shared", {{"textStyles", {{"T1", layer("T1", {}, true)}}}}}}}};
}

class Mapper : public ::testing::Test {
protected:
    // Writes the diff document and summary under `name`; the raw diff is only recorded.
    struct Files {
        // The raw URL names a file that is not written, so a test may compare it but not read it.
        URL diff, raw, summary;
    };
    // Takes plain text so that malformed JSON can be written as well. The loop over the malformed
    // cases passes the same name in every round, so each round replaces the two files of the one
    // before.
    Files write(const std::string& name, const std::string& document, const std::string& summary) {
        writeFile(dir / name / "data.json", document);
        writeFile(dir / name / "summary.json", summary);
        return {dir.url(name + "/data.json"), dir.url(name + "/raw.json"), dir.url(name + "/summary.json")};
    }
    // Serializes both values and hands them to the text version. The summary defaults to the one
    // with P1, P2, A1 and T1, so a document with other ids needs a summary of its own if its items
    // are to be found.
    Files write(const std::string& name, const Json& document, const Json& summary = pageSummary) {
        return write(name, document.dump(), summary.dump());
    }
    // The four empty optionals stand for the remote diff, raw diff and summary and for the
    // conflict map, which makes this a two-way mapping. An omitted cancellation check is passed on
    // as an empty function.
    tessel::DocumentDiff map(const Files& files, const SketchDiffMapper::IsCancelled& cancelled = {}) {
        return SketchDiffMapper().map(files.diff, files.raw, files.summary, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, Info::none(), Info::none(), Info::none(), cancelled);
    }
    // Turns whatever the mapping throws into an Error value, so that callers can compare a
    // description or ask for a type. Error::current has to be called inside the handler, while the
    // exception is still being handled.
    Error mapFailure(const Files& files) {
        try {
            map(files);
        } catch (...) {
            return Error::current();
        }
        // Records a non-fatal failure, so the function can still return. The substitute error
        // below then reaches the caller's comparison like a real one.
        ADD_FAILURE() << "mapped without failure";
        return fundix::RunError::message("none");
    }

    // GoogleTest creates a new fixture object for each test, so tests don't see each other's
    // files, and names need to be unique only within one test.
    TempDir dir;
};

std::string describe(const tessel::StringNode& node) { return node ? node->description() : "<none>"; }
std::string describe(const std::optional<tessel::StringNode>& node) { return node ? describe(*node) : "<absent>"; }

}  // namespace

TEST_F(Mapper, MalformedDocumentsFailWithTheirMappingError) {
    // A plain chain from D0 to D1499 without any cycle, so only its depth can make it fail. The
    // last entry names D1500 as its child, which has no entry.
    Json deep = Json::object();
    for (int i = 0; i < 1500; ++i) deep["D" + std::to_string(i)] = layer("D" + std::to_string(i), {"D" + std::to_string(i + 1)});
    // Makes D0 the page, so that unfolding starts at the top of the generated layers. The shared
    // layers use the same ids and are mapped with this summary too.
    Json deepSummary{{"summary", {{"pages", {item("D0", "page", "D0")}}}}};
    // 40 layers, each the child of its predecessor twice over: 2^40 nodes once unfolded.
    Json shared = Json::object();
    // Level n of the unfolded tree holds 2^n nodes, so the first eight levels already make 255,
    // more than the 161 named in the expected message. The mapping must give up early, since
    // building the whole tree would exhaust memory.
    for (int i = 0; i < 40; ++i) {
        auto child = "D" + std::to_string(i + 1);
        shared["D" + std::to_string(i)] = layer("D" + std::to_string(i), {child, child});
    }

    struct Case {
        const char* name;
        std::string document;
        std::string summary;
        std::string expected;  // the failure's description
    };
    // A missing local side and one of the wrong type share a message, while a bad entry is
    // reported with its full path on either side. An id must be unique across the layers and the
    // shared sections together. Cycles and excessive depth share one message that names the page
    // at the top. The last case has an empty local side, so its failure can come only from the
    // base layers: the node limit holds for them too.
    const Case cases[] = {
        {"an empty document", "", pageSummary.dump(), "Mapping error: Empty contents"},
        {"an array at the root", "[]", pageSummary.dump(), "Mapping error: Unexpected root type"},
        {"no local side", R"({"base":{}})", pageSummary.dump(), "Mapping error: No local dict"},
        {"a text as local side", R"({"local":"x"})", pageSummary.dump(), "Mapping error: No local dict"},
        {"an entry that is a number", R"({"local":{"layers":{"L9":5}}})", pageSummary.dump(),
         R"(Mapping error: Unexpected object type at "["local", "layers", "L9"]")"},
        {"a base entry that is a number", R"({"local":{},"base":{"shared":{"textStyles":{"T9":true}}}})", pageSummary.dump(),
         R"(Mapping error: Unexpected object type at "["base", "shared", "textStyles", "T9"]")"},
        {"one layer in two sections", R"({"local":{"layers":{"X":{"id":"X"}},"shared":{"textStyles":{"X":{"id":"X"}}}}})",
         pageSummary.dump(), "Mapping error: Duplicate layers: X"},
        {"an empty summary", R"({"local":{}})", "", "Mapping error: Empty contents"},
        {"children that lead back to an ancestor",
         Json{{"local", {{"layers", {{"P1", layer("P1", {"A1"})}, {"A1", layer("A1", {"B1"})}, {"B1", layer("B1", {"A1"})}}}}}}
             .dump(),
         pageSummary.dump(), "Mapping error: The layers below P1 lead back to an ancestor or are nested too deeply"},
        {"a layer that is its own child", Json{{"local", {{"layers", {{"P1", layer("P1", {"P1"})}}}}}}.dump(),
         pageSummary.dump(), "Mapping error: The layers below P1 lead back to an ancestor or are nested too deeply"},
        {"nesting deeper than a tree holds", Json{{"local", {{"layers", deep}}}}.dump(), deepSummary.dump(),
         "Mapping error: The layers below D0 lead back to an ancestor or are nested too deeply"},
        {"layers shared among many parents", Json{{"local", {{"layers", shared}}}}.dump(), deepSummary.dump(),
         "Mapping error: The layers unfold into more than 161 tree nodes"},
        {"shared base layers", Json{{"local", Json::object()}, {"base", {{"layers", shared}}}}.dump(), deepSummary.dump(),
         "Mapping error: The layers unfold into more than 161 tree nodes"},
    };
    // Every case is written, mapped and compared by its full description, so a change in the
    // wording of a mapping error shows up here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapFailure(write("case", c.document, c.summary)).description(), c.expected);
    }

    // Failures of the readers pass through unchanged.
    auto notJson = mapFailure(write("notJson", "{nope", pageSummary.dump()));
    // Stops the test if the type is wrong, because the next line dereferences the result of the
    // cast.
    ASSERT_TRUE(notJson.is<fundix::DecodingError>());
    EXPECT_EQ(notJson.as<fundix::DecodingError>()->kind(), fundix::DecodingError::Kind::dataCorrupted);
    auto files = write("noSummary", pageDocument());
    // Removed after writing, so the diff document is complete and the missing summary is the sole
    // cause of the failure.
    fs::remove(files.summary.path());
    EXPECT_TRUE(mapFailure(files).is<fundix::PlatformError>());
    // L1 stands on both sides so that its local entry is merged over a base and its deletions are
    // applied. The path "a..b" is refused because of the empty part between the two dots.
    auto badKeyPath = Json{{"base", {{"layers", {{"L1", layer("L1")}}}}},
                           {"local", {{"layers", {{"L1", Json{{"id", "L1"}, {"deleted", Json::array({"a..b"})}}}}}}}};
    EXPECT_EQ(mapFailure(write("keyPath", badKeyPath)).description(), "Not a key path: \"a..b\"");
}

// Repetition alone is no error: L1 is reached through A1 and through A2 and is unfolded twice. A2
// is missing from the summary and still appears, because the layer tree follows the children
// lists. P2 and T1 are in the summary but have no layer entry, so they do not appear.
TEST_F(Mapper, ALayerSharedByAFewParentsAppearsUnderEach) {
    Json document{{"local",
                   {{"layers",
                     {{"P1", layer("P1", {"A1", "A2"})},
                      {"A1", layer("A1", {"L1"})},
                      {"A2", layer("A2", {"L1"})},
                      {"L1", layer("L1", {}, true)}}}}}};
    EXPECT_EQ(describe(map(write("shared", document))->localTree), "document {P1 {A1 {L1} , A2 {L1} } } ");
}

// Covers the merge of a local entry over its base together with the header fields. The local side
// also carries a number as its "shared" section, which is skipped without an error, unlike a
// single entry that is a number.
TEST_F(Mapper, LocalEntriesAreMergedOverTheirBaseAndTheHeaderIsRead) {
    Json document{
        {"base_name", "Copy of \"Poster\" (base)"},
        {"local_name", "Poster"},
        {"hasModifications", "true"},
        {"base",
         {{"layers",
           {{"L1", {{"id", "L1"}, {"value", {{"a", 1}, {"b", 2}}}}}, {"L2", {{"id", "L2"}, {"value", {{"z", 0}}}}}}}}},
        {"local",
         {{"layers",
           {{"L1", {{"id", "L1"}, {"value", {{"b", 3}, {"c", 4}}}, {"deleted", Json::array({"a"})}, {"changes", Json::array({"value.a"})}}},
            {"N1", {{"id", "N1"}, {"value", {{"n", true}}}, {"deleted", Json::array({"n"})}}}}},
          {"shared", 7}}},
    };
    auto diff = map(write("merge", document));
    // Starting from a=1 and b=2, the local value sets b to 3 and adds c=4, and the deletion takes
    // a away. Deletion paths are relative to the value, so the entry is "a" and not "value.a" as
    // in the list of changes.
    EXPECT_EQ(diff->localLayers.at("L1").value, (Json{{"b", 3}, {"c", 4}}));
    // The merge must not write into the base layer it starts from, or the two sides could no
    // longer be compared.
    EXPECT_EQ(diff->baseLayers.at("L1").value, (Json{{"a", 1}, {"b", 2}}));
    // An entry without a base counterpart is a complete layer as it stands.
    EXPECT_EQ(diff->localLayers.at("N1").value, (Json{{"n", true}}));
    // A layer that exists only in the base stays among the base layers.
    EXPECT_EQ(diff->baseLayers.count("L2"), 1u);
    // The header text is Copy of "Poster" (base); the part between the quotes is the name. The
    // local name has no quotes and is taken whole.
    EXPECT_EQ(diff->baseName, "Poster");
    EXPECT_EQ(diff->localName, "Poster");
    // The document holds the text "true", not a JSON boolean, and text does not count as true.
    EXPECT_FALSE(diff->hasLocalModifications);
    EXPECT_EQ(diff->mode, tessel::DiffMode::twoWay);
    EXPECT_EQ(diff->remoteName, std::nullopt);
    EXPECT_EQ(diff->localDiffUrl, dir.url("merge/data.json"));
    EXPECT_EQ(diff->localRawDiffUrl, dir.url("merge/raw.json"));

    struct NameCase {
        Json value;
        std::optional<std::string> expected;
    };
    // A quoted part wins over the text around it, a quote that is never closed runs to the end of
    // the text, and a value that is no text gives no name.
    const NameCase names[] = {
        {"\"Quoted\" rest", "Quoted"}, {"Plain", "Plain"}, {"after \"open", "open"}, {42, std::nullopt}};
    for (const auto& c : names) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(map(write("names", Json{{"base_name", c.value}, {"hasModifications", true}, {"local", Json::object()}}))
                      ->baseName,
                  c.expected);
    }
    // The counterpart to the text "true" above: a real boolean is taken over.
    EXPECT_TRUE(map(write("flag", Json{{"hasModifications", true}, {"local", Json::object()}}))->hasLocalModifications);
}

// The summary tree groups the items into sections and shows P2 because the summary lists it. The
// local tree is built from layer entries, so it lacks P2 but goes down to G1 and L1.
TEST_F(Mapper, TreesFollowTheSummaryAndChangeListsCollectChangedLayersBelowEachItem) {
    auto diff = map(write("trees", pageDocument()));
    EXPECT_EQ(describe(diff->tree), "sec_document {P1 {A1} , P2, Text Styles {T1} } ");
    EXPECT_EQ(describe(diff->localTree), "document {P1 {A1 {G1 {L1} } } , T1} ");
    EXPECT_EQ(describe(diff->baseTree), "document");
    // L1 lies below both P1 and A1 but is listed under A1 alone, the nearest summary item above
    // it. Items without changes keep an empty list instead of being left out, and T1, changed
    // itself, lists its own id.
    EXPECT_EQ(diff->changesInfo, (tessel::IdListMap{{"P1", {}}, {"P2", {}}, {"A1", {"L1"}}, {"T1", {"T1"}}}));

    // An item without a page collects only its own layer, never those below it.
    Json noPage{{"summary", {{"layerStyles", {item("S1", "layerStyle")}}}}};
    // S2 is changed and lies below S1, yet the list of S1 stays empty because S1 itself is
    // unchanged and has no page.
    Json styles{{"local", {{"shared", {{"layerStyles", {{"S1", layer("S1", {"S2"})}, {"S2", layer("S2", {}, true)}}}}}}}};
    EXPECT_EQ(map(write("styles", styles, noPage))->changesInfo, (tessel::IdListMap{{"S1", {}}}));
}

TEST_F(Mapper, CancellationStopsBeforeTheSummaryIsRead) {
    auto files = write("cancel", pageDocument());
    // Makes the order visible: had the mapper gone on to the summary, the missing file would raise
    // a PlatformError, which the handler below does not catch.
    fs::remove(files.summary.path());
    try {
        map(files, [] { return true; });
        FAIL();
    } catch (const SketchMapError& error) {
        EXPECT_EQ(error, SketchMapError::cancelled());
        EXPECT_EQ(error.description(), "Interrupted");
    }
}

TEST_F(Mapper, CachedDocumentsLoadWithTheCallersSummary) {
    auto files = write("cached", pageDocument());
    try {
        // A document loaded this way brings no summary along, so leaving it out fails like an
        // empty file would.
        SketchDiffMapper().loadDiff(files.diff, std::nullopt);
        FAIL();
    } catch (const SketchMapError& error) {
        EXPECT_EQ(error, SketchMapError::emptyContents());
    }
    // The parsed file wraps its content in an outer "summary" key, and loadDiff takes the inner
    // part.
    auto summary = fundix::fromJson<tessel::Summary>(pageSummary).summary;
    auto diff = SketchDiffMapper().loadDiff(files.diff, summary);
    EXPECT_EQ(diff->localDiffUrl, files.diff);
    // With a single file at hand, its URL fills the raw diff and summary fields too. These fields
    // therefore do not prove that separate files exist.
    EXPECT_EQ(diff->localRawDiffUrl, files.diff);
    EXPECT_EQ(diff->localSummaryUrl, files.diff);
    EXPECT_EQ(diff->base.name(), Info::Name::none);
    EXPECT_EQ(describe(diff->localTree), "document {P1 {A1 {G1 {L1} } } , T1} ");
}

// Both comparisons have the base name "Base" and both know P1 and A1, while P3, A3 and S1 come
// from the remote side and P2 and T1 from the local one. This shows which parts are united and
// which side wins.
TEST_F(Mapper, TwoComparisonsOfOneBaseBecomeAThreeWayDiff) {
    auto local = write("local", Json{{"base_name", "\"Base\""},
                                     {"local_name", "\"Mine\""},
                                     {"hasModifications", true},
                                     {"base", {{"layers", {{"A1", layer("A1", {"L1"})}}}}},
                                     {"local", pageDocument()["local"]}});
    Json remoteSummary{{"summary",
                        {{"pages", {item("P1", "page", "P1"), item("P3", "page", "P3")}},
                         {"artboards", {item("A1", "artboard", "P1"), item("A3", "artboard", "P3")}},
                         {"layerStyles", {item("S1", "layerStyle")}}}}};
    Json remoteDocument{{"base_name", "\"Base\""},
                        {"local_name", "\"Theirs\""},
                        {"base", {{"layers", {{"A1", {{"id", "A1"}, {"value", {{"from", "remote"}}}}}}}}},
                        {"local",
                         {{"layers", {{"P3", layer("P3", {"A3"})}, {"A3", layer("A3", {}, true)}}},
                          {"shared", {{"layerStyles", {{"S1", layer("S1", {}, true)}}}}}}}};
    auto remote = write("remote", remoteDocument, remoteSummary);

    // Without all three remote files the result is the local comparison alone.
    auto twoWay = SketchDiffMapper().map(local.diff, local.raw, local.summary, remote.diff, std::nullopt, std::nullopt,
                                         std::nullopt, Info::none(), Info::none(), Info::none());
    EXPECT_EQ(twoWay->mode, tessel::DiffMode::twoWay);

    // Created after the two-way mapping and before the three-way one, because it has to be in
    // place when the merge reports.
    testsupport::AssertCapture asserts;
    // The ids carry three different states, and each of them counts as a conflict in the results
    // below.
    auto conflicts = tessel::ConflictMap{{"L1", CheckmarkState::local}, {"S1", CheckmarkState::remote}, {"P3", CheckmarkState::conflict}};
    auto diff = SketchDiffMapper().map(local.diff, local.raw, local.summary, remote.diff, remote.raw, remote.summary, conflicts,
                                       Info::none(), Info::none(), Info::none());
    // Bases without revisions cannot be told to be one base; the merge goes on all the same.
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{"Diffs cannot be merged!"});

    EXPECT_EQ(diff->mode, tessel::DiffMode::threeWay);
    EXPECT_EQ(diff->remoteName, "Theirs");
    EXPECT_EQ(diff->remoteDiffUrl, remote.diff);
    EXPECT_EQ(diff->remoteRawDiffUrl, remote.raw);
    EXPECT_EQ(diff->remoteSummaryUrl, remote.summary);
    EXPECT_TRUE(diff->hasLocalModifications);
    // The remote document has no modification flag, and a missing flag reads as false.
    EXPECT_FALSE(diff->hasRemoteModifications);
    EXPECT_EQ(diff->remoteLayers.count("A3"), 1u);
    // Both documents contain a base entry for A1. The local one has an empty value, so this
    // content can come only from the remote base.
    EXPECT_EQ(diff->baseLayers.at("A1").value, (Json{{"from", "remote"}}));
    // The ids come out sorted, not in the order S1 before P3 in which they were given.
    EXPECT_EQ(diff->conflictsArray, (std::vector<std::string>{"L1", "P3", "S1"}));
    // P1 and A1 occur in both summaries but appear once. P3 follows the local pages, and Layer
    // Styles stands before Text Styles although only the remote side has it.
    EXPECT_EQ(describe(diff->tree), "sec_document {P1 {A1} , P2, P3 {A3} , Layer Styles {S1} , Text Styles {T1} } ");
    // A1 holds the conflicting L1; P3 is a conflict of its own; S1 is a conflicting style.
    EXPECT_EQ(describe(diff->conflictsTree), "sec_document {P1 {A1} , P3, Layer Styles {S1} } ");
    EXPECT_EQ(diff->changesInfo.at("A3"), std::vector<std::string>{"A3"});
    // Only conflicting ids that are summary items get an entry, so L1 has none, and neither has
    // A1, which merely contains it. The list of P3 is empty because its changed layer A3 is listed
    // under A3.
    EXPECT_EQ(diff->conflictsInfo, (tessel::IdListMap{{"P3", {}}, {"S1", {"S1"}}}));

    // Without a conflict map the list is empty and the tree shrinks to its bare root, even though
    // the diff passed in already had conflicts.
    auto none = SketchDiffMapper().merge(diff, diff, {});
    EXPECT_TRUE(none->conflictsInfo.empty());
    EXPECT_EQ(describe(none->conflictsTree), "sec_document");
}

TEST_F(Mapper, DiffsOfDifferentBaseNamesAreReported) {
    auto local = map(write("a", Json{{"base_name", "\"One\""}, {"local", Json::object()}}));
    auto remote = map(write("b", Json{{"base_name", "\"Two\""}, {"local", Json::object()}}));
    // Starts after both mappings, so the messages compared below are those of the merge alone.
    testsupport::AssertCapture asserts;
    auto merged = SketchDiffMapper().merge(local, remote, {});
    // Different names add a second report to the one that the three-way test gets with equal
    // names. The merge still returns a diff, which takes its base name from the first argument.
    EXPECT_EQ(asserts.messages(), (std::vector<std::string>{"Diffs cannot be merged!", ""}));
    EXPECT_EQ(merged->baseName, "One");
}
