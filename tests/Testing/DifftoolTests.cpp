#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include <fixtures/DocumentFile.h>
#include <fixtures/Png.h>
#include <fixtures/TestingPrograms.h>

#include "Support.h"

namespace difftool_tests {

namespace {

using namespace fixtures;
using testingtests::readJson;
using testingtests::run;
using testingtests::ScratchFolder;
namespace fs = std::filesystem;

// Base: the sample document. Local: L1's text changed and its font size removed, L2 deleted,
// L4 added to A1, page P2 untouched.
Document localEdit() {
    auto document = sampleDocument();
    // Replacing the whole property object is what removes fontSize; setting text and color one by
    // one would keep it.
    document.find("L1")->properties = Json{{"text", "Bye"}, {"color", "#000"}};
    document.remove("L2");
    document.insert("A1", layer("L4", "Badge", "oval", {{"fill", "#0000ff"}}));
    return document;
}

class Difftool : public ::testing::Test {
protected:
    fs::path write(const Document& document, const std::string& name, DocumentForm form = DocumentForm::archive) {
        auto path = folder / name;
        writeDocument(document, path, {form, true, false});
        return path;
    }
    // Paths can stand in the argument lists because std::filesystem::path converts implicitly to
    // its native string. The environment entries carry the FAKE_DIFFTOOL switches.
    testingtests::Run difftool(const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment = {}) {
        return run(fakeDifftool(), arguments, environment);
    }
    // Runs a full diff into <folder>/<name>/ and returns that folder.
    fs::path diff(const fs::path& base, const fs::path& local, const std::string& name) {
        // Nothing here creates this folder, so the run itself has to make it before it writes the
        // three files.
        auto out = folder / name;
        auto result = difftool({"diff", base, local, "-o", out / "raw.json", "-on", out / "data.json", "-sf",
                                out / "summary.json"});
        // An ASSERT would not compile here, since it returns without a value and this function
        // returns a path. A failed run therefore shows up again in the caller, when it reads the
        // files.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return out;
    }

    ScratchFolder folder;
};

// What a reader of the diff document gets for a compared layer: the base's value with the
// entry's value laid over it and the deleted keys taken out.
Json mergedValue(const Json& data, const std::string& id) {
    // Works on a copy of the base value. The id has to exist on both sides, because reading a
    // missing key through a const Json is undefined. For L1 the overlay brings text "Bye" and
    // color "#000", then the deleted list removes fontSize, which leaves exactly what localEdit
    // assigned.
    Json value = data["base"]["layers"][id]["value"];
    const auto& entry = data["local"]["layers"][id];
    for (const auto& [key, item] : entry["value"].items()) value[key] = item;
    for (const auto& key : entry["deleted"]) value.erase(key.get<std::string>());
    return value;
}

TEST_F(Difftool, DiffWritesTheDiffDocumentSummaryAndRawDiff) {
    auto base = write(sampleDocument(), "Base.sketch");
    auto local = write(localEdit(), "Local.sketch");
    auto out = diff(base, local, "out");

    auto data = readJson(out / "data.json");
    // The name is the file name without its extension, with the quotation marks as part of the
    // value: Base.sketch becomes "Base" in quotes.
    EXPECT_EQ(data["base_name"], "\"Base\"");
    EXPECT_EQ(data["local_name"], "\"Local\"");
    EXPECT_EQ(data["hasModifications"], true);
    // Only the changed page is reported, complete on the base side.
    EXPECT_TRUE(data["base"]["layers"].contains("L2"));
    // L3 is not on the changed page P1, so it stays out even though the base side of P1 is
    // complete.
    EXPECT_FALSE(data["base"]["layers"].contains("L3"));
    EXPECT_FALSE(data["local"]["layers"].contains("L2"));
    EXPECT_EQ(data["base"]["layers"]["A1"]["children"], Json({"L1", "L2"}));
    EXPECT_EQ(data["local"]["layers"]["A1"]["children"], Json({"L1", "L4"}));

    const auto& l1 = data["local"]["layers"]["L1"];
    EXPECT_EQ(l1["value"], Json({{"text", "Bye"}, {"color", "#000"}}));
    EXPECT_EQ(l1["deleted"], Json({"fontSize"}));
    // A change is listed by its path inside the entry, and a removed property counts too:
    // value.fontSize is here although the local value no longer has that key.
    EXPECT_EQ(l1["changes"], Json({"value.text", "value.fontSize", "value.color"}));
    EXPECT_EQ(mergedValue(data, "L1"), localEdit().find("L1")->properties);
    // P1 is present because it holds changed layers, but nothing of its own differs, so its list
    // is empty. A layer that is new as a whole, like L4, gets the single entry "layer" instead.
    EXPECT_EQ(data["local"]["layers"]["P1"]["changes"], Json::array());
    EXPECT_EQ(data["local"]["layers"]["L4"]["changes"], Json({"layer"}));
    EXPECT_EQ(data["local"]["layers"]["L4"]["value"], Json({{"fill", "#0000ff"}}));

    auto summary = readJson(out / "summary.json")["summary"];
    // The summary marks the page as modified on account of what lies on it, while the raw diff
    // checked below has no entry for P1.
    EXPECT_EQ(summary["pages"], Json::parse(R"([{"id":"P1","name":"Page 1","type":"page","status":"M","pageId":"P1"}])"));
    EXPECT_EQ(summary["artboards"], Json::parse(R"([{"id":"A1","name":"Home","type":"artboard","status":"M",
                                                     "pageId":"P1","frame":{"width":375,"height":812}}])"));
    EXPECT_EQ(summary["layerStyles"], Json::array());

    auto raw = readJson(out / "raw.json");
    std::map<std::string, std::string> statuses;
    for (const auto& change : raw["changes"]) statuses[change["id"]] = change["status"];
    // Collecting into a map makes the check independent of the order of changes. A1 counts as
    // modified because its list of children went from L1, L2 to L1, L4.
    EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"A1", "M"}, {"L1", "M"}, {"L2", "D"}, {"L4", "A"}}));
}

TEST_F(Difftool, SharedItemsAndUnchangedDocuments) {
    auto base = write(sampleDocument(), "base.sketch");
    auto restyled = sampleDocument();
    restyled.find("T1")->properties["fontSize"] = 16;
    // The base is an archive and the other document a folder, which shows that the two forms can
    // be compared and that the form itself is not reported as a change.
    auto out = diff(base, write(restyled, "restyled.sketch", DocumentForm::folder), "styles");
    auto data = readJson(out / "data.json");
    EXPECT_EQ(data["local"]["shared"]["textStyles"]["T1"]["value"], Json({{"fontSize", 16}}));
    // With no layer touched the key is missing altogether, so a reader has to test for it instead
    // of expecting an empty object.
    EXPECT_FALSE(data["local"].contains("layers"));
    auto summary = readJson(out / "summary.json")["summary"];
    EXPECT_EQ(summary["textStyles"], Json::parse(R"([{"id":"T1","name":"Body","type":"textStyle","status":"M"}])"));

    auto same = diff(base, write(sampleDocument(), "same.sketch"), "same");
    EXPECT_EQ(readJson(same / "data.json")["hasModifications"], false);
    auto sameSummary = readJson(same / "summary.json")["summary"];
    // The summary keeps its kinds with empty lists when nothing differs; the kind is printed to
    // tell which one was not empty.
    for (const auto& [kind, items] : sameSummary.items()) EXPECT_EQ(items, Json::array()) << kind;
}

TEST_F(Difftool, FastDiffPrintsWhetherTheDocumentsDiffer) {
    auto base = write(sampleDocument(), "base.sketch");
    auto retitled = sampleDocument();
    // Changes nothing but a page's name, the smallest of the differences that the fast diff has to
    // notice.
    retitled.find("P2")->name = "Renamed";
    struct Case {
        const char* name;
        fs::path local;
        bool changed;
    };
    for (const auto& c : {Case{"same", write(sampleDocument(), "same.sketch"), false},
                          Case{"renamed page", write(retitled, "renamed.sketch"), true},
                          Case{"edited layers", write(localEdit(), "edited.sketch"), true}}) {
        SCOPED_TRACE(c.name);
        auto result = difftool({"diff", "-ff", base, c.local, "--output=std", "--verbose"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Standard output has to parse as JSON even with --verbose, so the progress text must go
        // to the error stream, where the next check looks for it.
        EXPECT_EQ(result.json(), Json({{"changed", c.changed}}));
        EXPECT_NE(result.err.find("fast diff"), std::string::npos);
    }
}

TEST_F(Difftool, MetaReportsFormatAndFindings) {
    auto good = write(sampleDocument(), "good.sketch");
    auto duplicated = sampleDocument();
    // L1 already exists on P1, so the id now occurs twice, and the duplicates entry has to list
    // both places.
    duplicated.insert("P2", layer("L1", "Copy of title", "text"));
    auto withoutPage = documentEntries(sampleDocument());
    // Takes out one page file and keeps the rest, which gives an archive that is still recognised
    // as a document but is incomplete.
    withoutPage.erase("pages/P1.json");
    writeArchive(folder / "broken.sketch", withoutPage);
    std::ofstream(folder / "notes.txt") << "not a document";

    auto meta = difftool({"meta", good});
    ASSERT_EQ(meta.exitCode, 0) << meta.err;
    EXPECT_EQ(meta.json(), Json::parse(R"({"meta":{"app":"org.tessel.fake.designapp","version":140,
        "compatibilityVersion":99,"appVersion":"90.1","build":9001},
        "details":{"isBroken":false,"notSketchFile":false,"duplicates":{}}})"));

    auto duplicates = difftool({"meta", write(duplicated, "duplicated.sketch")}).json();
    EXPECT_EQ(duplicates["details"]["duplicates"]["L1"].size(), 2u);
    auto broken = difftool({"meta", folder / "broken.sketch"}).json();
    // For a broken document the details hold this one flag, without the notSketchFile and
    // duplicates keys of an intact one. The version is still readable and is reported next to it.
    EXPECT_EQ(broken["details"], Json({{"isBroken", true}}));
    EXPECT_EQ(broken["meta"]["version"], 140);
    // A file of another kind is an answer, not an error: the JSON arrives without a meta part. A
    // missing file, in contrast, ends with 66 and its name in the message.
    EXPECT_EQ(difftool({"meta", folder / "notes.txt"}).json(), Json::parse(R"({"details":{"notSketchFile":true}})"));

    auto missing = difftool({"meta", folder / "missing.sketch"});
    EXPECT_EQ(missing.exitCode, 66);
    EXPECT_NE(missing.err.find("missing.sketch"), std::string::npos);
}

// Three documents from one base: local and remote change L1's text differently (a conflict),
// local changes L3, remote adds L5 to P2 and makes the same change to L2 as local does.
struct ThreeWay {
    fs::path base, local, remote, localRaw, remoteRaw;
};

class DifftoolThreeWay : public Difftool {
protected:
    // The base fixture has no SetUp of its own to call. The three documents have to be written
    // before the diffs run, and both diffs start from the same base, because later commands
    // compare them change by change.
    void SetUp() override {
        auto localDoc = sampleDocument();
        localDoc.find("L1")->properties["text"] = "Local";
        localDoc.find("L2")->properties["opacity"] = 0.5;
        localDoc.find("L3")->name = "Loose (local)";
        auto remoteDoc = sampleDocument();
        remoteDoc.find("L1")->properties["text"] = "Remote";
        remoteDoc.find("L2")->properties["opacity"] = 0.5;
        remoteDoc.insert("P2", layer("L5", "Remote only", "star"));
        docs.base = write(sampleDocument(), "base.sketch");
        docs.local = write(localDoc, "local.sketch");
        docs.remote = write(remoteDoc, "remote.sketch");
        docs.localRaw = diff(docs.base, docs.local, "local") / "raw.json";
        docs.remoteRaw = diff(docs.base, docs.remote, "remote") / "raw.json";
    }
    // Reduces a merged document to one string per layer of interest, so a test can compare the
    // result in one step. A layer without a text property is represented by its name, as with
    // "Loose (local)" for L3, and a layer that does not exist gets no entry.
    std::map<std::string, std::string> layerTexts(const fs::path& merged) {
        auto document = readDocument(merged);
        std::map<std::string, std::string> texts;
        for (const char* id : {"L1", "L3", "L5"})
            if (const auto* layer = document.find(id))
                texts[id] = layer->properties.value("text", layer->name);
        return texts;
    }
    ThreeWay docs;
};

TEST_F(DifftoolThreeWay, ChecksListTheConflicts) {
    auto all = difftool({"checks", "--all", "--ld", docs.localRaw, "--rd", docs.remoteRaw});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    auto res = all.json()["res"];
    // L1 was set to "Local" on one side and "Remote" on the other. L3 and L5 were each changed on
    // one side alone, so they can be taken over without a decision.
    EXPECT_EQ(res["L1"], "conflict");
    EXPECT_EQ(res["L2"], "auto");  // the same change on both sides
    EXPECT_EQ(res["L3"], "auto");
    EXPECT_EQ(res["L5"], "auto");
    // Without --all the changes that merge by themselves are left out, so a result with no entries
    // would mean that no decision is needed.
    auto onlyConflicts = difftool({"checks", "--ld", docs.localRaw, "--rd", docs.remoteRaw}).json();
    EXPECT_EQ(onlyConflicts["res"], Json({{"L1", "conflict"}}));
}

TEST_F(DifftoolThreeWay, MergeTakesEachSideAndResolvesConflictsByDecision) {
    // The positional order is local, then remote, and each raw diff has to belong to its side:
    // --ld to local, --rd to remote. The options under test go at the end.
    auto merge = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args{"merge", "-o", folder / name, "-b", docs.base, docs.local, docs.remote,
                                      "--ld", docs.localRaw, "--rd", docs.remoteRaw};
        args.insert(args.end(), extra.begin(), extra.end());
        return difftool(args);
    };
    // With no decision for L1 the merge has to fail, name the layer and leave no output behind, so
    // that a half-merged file cannot be taken for a result.
    auto undecided = merge("undecided.sketch", {});
    EXPECT_EQ(undecided.exitCode, 1);
    EXPECT_NE(undecided.err.find("unresolved conflicts: L1"), std::string::npos) << undecided.err;
    EXPECT_FALSE(fs::exists(folder / "undecided.sketch"));

    std::ofstream(folder / "state.json") << R"({"L1":"local"})";
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string l1;
    };
    // Only L1 depends on the decision. Reverting goes back to the base text "Hello", and the state
    // "conflict" counts as undecided, so the default resolution "remote" applies to it. L3 and L5
    // come through in each case, even with the default "revert", since a default resolves
    // conflicts and nothing else.
    for (const auto& c : {Case{"remote.sketch", {"--state", "L1:remote"}, "Remote"},
                          Case{"file.sketch", {"--state-file", folder / "state.json"}, "Local"},
                          Case{"default.sketch", {"--default-resolution", "revert", "--cp"}, "Hello"},
                          Case{"conflictLeftOpen.sketch", {"--state", "L1:conflict", "--default-resolution", "remote"}, "Remote"}}) {
        SCOPED_TRACE(c.name);
        auto result = merge(c.name, c.extra);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(layerTexts(folder / c.name),
                  (std::map<std::string, std::string>{{"L1", c.l1}, {"L3", "Loose (local)"}, {"L5", "Remote only"}}));
    }
    // The target exists as a folder this time, so the merge has to write the document into it
    // instead of creating an archive.
    fs::create_directory(folder / "into");
    ASSERT_EQ(merge("into", {"--state", "L1:local"}).exitCode, 0);
    EXPECT_EQ(layerTexts(folder / "into").at("L1"), "Local");
    // Of these two archives just default.sketch was made with --cp, so its entry is compressed
    // while the entry in remote.sketch is stored as it is.
    EXPECT_FALSE(archiveStoredEntries(folder / "default.sketch").at("document.json"));
    EXPECT_TRUE(archiveStoredEntries(folder / "remote.sketch").at("document.json"));
}

TEST_F(DifftoolThreeWay, TwoWayMergeRevertsDeselectedChanges) {
    // No remote document and no --rd: the states choose among the local changes alone. Cancelling
    // L3 brings back the base name "Loose", activating L1 keeps "Local", and L5 is absent because
    // it came from the remote side.
    auto result = difftool({"merge", "-o", folder / "merged.sketch", "-b", docs.base, docs.local, "--ld", docs.localRaw,
                            "--state", "L3:cancel,L1:activate"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(layerTexts(folder / "merged.sketch"),
              (std::map<std::string, std::string>{{"L1", "Local"}, {"L3", "Loose"}}));
}

TEST_F(DifftoolThreeWay, CheckmarksApplyADecisionToAChangeAndWhatLiesBelowIt) {
    // The decision for A1 reaches the changed layers below it, so it replaces the earlier
    // L1:remote and adds L2. L3 lies outside A1 and keeps its local state. L5 is also outside and
    // had no state, so it does not appear in res.
    auto result = difftool({"checkmarks", "-a", "A1:revert", "--ld", docs.localRaw, "--rd", docs.remoteRaw, "--state",
                            "L3:local,L1:remote"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    auto response = result.json();
    EXPECT_EQ(response["act"], Json::array());
    // Read into a set because the order of the ids is not part of what is checked.
    auto deact = response["deact"].get<std::set<std::string>>();
    EXPECT_EQ(deact, (std::set<std::string>{"A1", "L1", "L2"}));
    EXPECT_EQ(response["res"], Json({{"L1", "revert"}, {"L3", "local"}, {"A1", "revert"}, {"L2", "revert"}}));

    auto selected = difftool({"checkmarks", "-a", "L3:local", "--ld", docs.localRaw}).json();
    EXPECT_EQ(selected, Json::parse(R"({"act":["L3"],"deact":[],"res":{"L3":"local"}})"));

    // Without a change id the decision covers every change of both raw diffs.
    std::set<std::string> everyChange;
    for (const auto& raw : {docs.localRaw, docs.remoteRaw}) {
        // The list is copied into a named value first. Before C++23, looping directly over
        // readJson(raw)["changes"] would walk through a temporary that has already been destroyed.
        auto changes = readJson(raw)["changes"];
        for (const auto& change : changes) everyChange.insert(change["id"].get<std::string>());
    }
    auto whole = difftool({"checkmarks", "-a", ":batchLocal", "--ld", docs.localRaw, "--rd", docs.remoteRaw}).json();
    // L1 and L2 are in both raw diffs but are expected once. The remote-only L5 is selected as
    // well, although the state is called batchLocal.
    EXPECT_EQ(whole["act"].get<std::set<std::string>>(), everyChange);
    EXPECT_EQ(whole["deact"], Json::array());
    EXPECT_EQ(whole["res"].size(), everyChange.size());

    auto unknown = difftool({"checkmarks", "-a", "nope:local", "--ld", docs.localRaw});
    // The argument is well formed, so this is not a usage error with 64; the id is looked up in
    // the raw diff and not found.
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("no change with id nope"), std::string::npos);
}

TEST_F(Difftool, RestoreCompressAndPreviewWriteWhereTheyAreTold) {
    auto document = sampleDocument();
    document.previewPng = solidPng(2, 2, 0, 0, 0);
    auto file = write(document, "doc.sketch");
    auto unpacked = write(document, "unpacked.sketch", DocumentForm::folder);

    // An existing folder as the target receives the unpacked files. The second restore goes the
    // other way, from an unpacked folder to a path that does not exist yet, and both have to read
    // back equal to the original.
    fs::create_directory(folder / "restored");
    ASSERT_EQ(difftool({"restore", file, folder / "restored", "--verbose"}).exitCode, 0);
    EXPECT_TRUE(fs::is_regular_file(folder / "restored" / "document.json"));
    EXPECT_EQ(readDocument(folder / "restored"), document);
    ASSERT_EQ(difftool({"restore", unpacked, folder / "restored.sketch"}).exitCode, 0);
    EXPECT_EQ(readDocument(folder / "restored.sketch"), document);

    ASSERT_EQ(difftool({"compress", unpacked, "-o", folder / "packed.sketch"}).exitCode, 0);
    EXPECT_EQ(readDocument(folder / "packed.sketch"), document);
    EXPECT_EQ(difftool({"compress", file, "-o", folder / "restored"}).exitCode, 1);

    // The preview command takes its artboards from this summary, and localEdit changes layers in
    // A1, so A1 is the one to be drawn.
    auto out = diff(file, write(localEdit(), "edit.sketch"), "diff");
    // The tool under test also plays the part of the drawing tool. L2 is asked for by id and lands
    // directly in the output folder, while the artboard from the summary goes into a subfolder
    // named after the revision.
    auto preview = difftool({"preview", "--file", file, "--output", folder / "previews", "--sketchtool", fakeDifftool(),
                             "--summary-file", out / "summary.json", "--revision=r1",
                             "--preview-summary=" + (folder / "preview.json").string(), "--id=L2"});
    ASSERT_EQ(preview.exitCode, 0) << preview.err;
    EXPECT_TRUE(looksLikePng(testingtests::readFile(folder / "previews" / "L2.png")));
    EXPECT_TRUE(looksLikePng(testingtests::readFile(folder / "previews" / "r1" / "A1.png")));
    auto previewSummary = readJson(folder / "preview.json")["summary"];
    // The file entry is the bare name, so a reader has to add the output folder and the revision
    // to find the image.
    EXPECT_EQ(previewSummary["artboards"][0]["previews"],
              Json::parse(R"([{"rev":"r1","scale":1,"height":16,"width":16,"file":"A1.png"}])"));

    auto noSketchtool = difftool({"preview", "--file", file, "--output", folder / "p2", "--sketchtool",
                                  folder / "nothing", "--summary-file", out / "summary.json"});
    EXPECT_EQ(noSketchtool.exitCode, 66);
    // Turning the artboard previews off does not affect a layer asked for by id: L1.png is still
    // written.
    auto noPreviews = difftool({"preview", "--file", file, "--output", folder / "p3", "--sketchtool", fakeDifftool(),
                                "--summary-file", out / "summary.json", "--id=L1", "--no-previews"});
    ASSERT_EQ(noPreviews.exitCode, 0) << noPreviews.err;
    EXPECT_TRUE(fs::exists(folder / "p3" / "L1.png"));
    EXPECT_FALSE(fs::exists(folder / "p3" / "previews"));
}

TEST_F(Difftool, BadCommandLinesFailWithAMessage) {
    auto doc = write(sampleDocument(), "doc.sketch");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    // The rows show where the codes part: 64 before any file matters, 66 when a named input is
    // missing, 1 when an input exists but has the wrong content, such as a document given as a raw
    // diff. States are case-sensitive, so "Local" is unknown. Diff and restore take --verbose, but
    // meta refuses it. The last row uses bare relative outputs, which would land in the working
    // directory if the run got far enough to write them.
    for (const auto& c : std::vector<Case>{
             {{}, 64, "no command"},
             {{"frobnicate"}, 64, "unknown command \"frobnicate\""},
             {{"diff", doc, doc, "-o", folder / "raw.json"}, 64, "missing -on"},
             {{"diff", "-ff", doc, doc, "--output=file"}, 64, "only --output=std"},
             {{"meta", doc, "--verbose"}, 64, "unexpected argument \"--verbose\""},
             {{"checkmarks", "-a", "L1", "--ld", doc}, 64, "id:state"},
             {{"checkmarks", "-a", "L1:Local", "--ld", doc}, 64, "unknown checkmark state \"Local\""},
             {{"checks", "--all", "--ld", folder / "none.json", "--rd", folder / "none.json"}, 66, "none.json"},
             {{"checks", "--all", "--ld", doc, "--rd", doc}, 1, "not JSON"},
             {{"diff", doc, folder / "missing.sketch", "-o", "r", "-on", "d", "-sf", "s"}, 66, "missing.sketch"},
         }) {
        SCOPED_TRACE(c.message);
        auto result = difftool(c.args);
        EXPECT_EQ(result.exitCode, c.code);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST_F(Difftool, SwitchesChangeHowTheRunEnds) {
    auto doc = write(sampleDocument(), "doc.sketch");
    // A run that would normally succeed and print that nothing changed, so each difference seen
    // below comes from the switches.
    std::vector<std::string> fastDiff{"diff", "-ff", doc, doc, "--output=std"};

    // The error text has to match exactly and standard output stay empty, so a forced failure
    // cannot be mistaken for an answer.
    auto failing = difftool(fastDiff, {{"FAKE_DIFFTOOL_FAIL_CODE", "3"}, {"FAKE_DIFFTOOL_FAIL_STDERR", "disk on fire"}});
    EXPECT_EQ(failing.exitCode, 3);
    EXPECT_EQ(failing.err, "disk on fire");
    EXPECT_EQ(failing.out, "");

    // Exit code 0 with unreadable output: a caller that trusted the code alone would miss this, so
    // the error surfaces when the text is parsed.
    auto garbage = difftool(fastDiff, {{"FAKE_DIFFTOOL_STDOUT", "garbage"}, {"FAKE_DIFFTOOL_STDERR", "warned\n"}});
    EXPECT_EQ(garbage.exitCode, 0);
    EXPECT_THROW(garbage.json(), Json::parse_error);
    EXPECT_EQ(garbage.err, "warned\n");
    EXPECT_EQ(difftool(fastDiff, {{"FAKE_DIFFTOOL_STDOUT", "empty"}}).out, "");

    // Long outputs: the JSON after a long lead of blanks, a long error text with a marked end.
    auto padded = difftool(fastDiff, {{"FAKE_DIFFTOOL_LEAD_STDOUT_BYTES", "300000"}});
    // JSON allows leading white space, so the padded text still parses. At 300000 bytes it is far
    // beyond the 64 KiB that a Linux pipe holds by default, so a runner that waited for the exit
    // before reading from a pipe would hang.
    EXPECT_EQ(padded.out, std::string(300000, ' ') + "{\"changed\":false}\n");
    EXPECT_EQ(padded.json(), Json({{"changed", false}}));
    auto longError = difftool(fastDiff, {{"FAKE_DIFFTOOL_STDERR_BYTES", "200000"}, {"FAKE_DIFFTOOL_FAIL_CODE", "2"},
                                         {"FAKE_DIFFTOOL_FAIL_STDERR", ""}});
    // The marker at the end proves that the tail arrived too; a text cut short would lose it.
    EXPECT_EQ(longError.err, std::string(200000, 'x') + "<end>\n");

    // SIGKILL cannot be caught or ignored, so the process really ends by the signal, which is
    // reported apart from an exit code.
    auto signalled = difftool(fastDiff, {{"FAKE_DIFFTOOL_RAISE", std::to_string(SIGKILL)}});
    EXPECT_EQ(signalled.signal, SIGKILL);

    // Reports success without writing its results, while the error log and the record of the call
    // still appear, each under its own switch.
    auto skipped = difftool({"diff", doc, doc, "-o", folder / "raw.json", "-on", folder / "data.json", "-sf",
                             folder / "summary.json"},
                            {{"FAKE_DIFFTOOL_SKIP_OUTPUT", "1"}, {"FAKE_DIFFTOOL_ERROR_LOG", folder.path()},
                             {"FAKE_DIFFTOOL_RECORD", folder / "calls.jsonl"}});
    EXPECT_EQ(skipped.exitCode, 0);
    EXPECT_FALSE(fs::exists(folder / "raw.json"));
    EXPECT_TRUE(fs::exists(folder / "error.log"));
    // The record parses as a single JSON document because just this one run was told to write to
    // the file. The command is the first entry of argv, so the program's own name is not recorded.
    EXPECT_EQ(readJson(folder / "calls.jsonl")["argv"][0], "diff");

    // Switches limited to one command leave the others alone.
    auto other = difftool(fastDiff, {{"FAKE_DIFFTOOL_ONLY", "meta"}, {"FAKE_DIFFTOOL_FAIL_CODE", "9"}});
    EXPECT_EQ(other.exitCode, 0);
    EXPECT_EQ(difftool({"meta", doc}, {{"FAKE_DIFFTOOL_ONLY", "meta"}, {"FAKE_DIFFTOOL_FAIL_CODE", "9"}}).exitCode, 9);
}

TEST_F(Difftool, IgnoringTheTerminationRequestKeepsItRunning) {
    auto doc = write(sampleDocument(), "doc.sketch");
    // Started without waiting, so the test can send a signal in the middle of the run. The 300 ms
    // sleep keeps the process alive long enough for the signal to reach it.
    auto started = testingtests::start(fakeDifftool(), {"diff", "-ff", doc, doc, "--output=std"},
                                       {{"FAKE_DIFFTOOL_IGNORE_SIGTERM", "1"}, {"FAKE_DIFFTOOL_SLEEP_MS", "300"},
                                        {"FAKE_DIFFTOOL_STDERR", "ready\n"}});
    // Wait until the switch is in place (it prints after installing it), then ask it to stop.
    char byte = 0;
    // Reads one byte at a time so that nothing after the line is consumed. The loop also ends when
    // read returns no byte, so a process that dies early does not block the test.
    std::string seen;
    while (seen.find('\n') == std::string::npos && read(started.err, &byte, 1) == 1) seen += byte;
    kill(started.pid, SIGTERM);
    auto result = testingtests::finish(started);
    // A signal of 0 means that the process ended by itself; the complete answer below shows that
    // it also finished its work.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.json(), Json({{"changed", false}}));
}

}  // namespace

}  // namespace difftool_tests
