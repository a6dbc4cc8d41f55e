// Quick comparisons, compressed copies and merges of documents through the stand-in diff tool, with
// the tool's runs counted.

#include <gtest/gtest.h>

#include <marbrel/DiffManager/DiffManager.h>
#include <marbrel/DiffManager/DiffManagerError.h>
#include <marbrel/DiffManager/MergeOperation.h>
#include <tesselmodel/DiffError.h>

#include "../support/AssertCapture.h"
#include "DiffComputationSupport.h"

namespace merge_and_fast_diff_tests {

using namespace diff_computation_support;
using marbrel::DiffManagerError;
using tessel::DiffError;

// The argument lists of the recorded runs of one command.
std::vector<std::vector<std::string>> argvOf(const fs::path& record, const std::string& command) {
    // The first recorded argument is the command itself, so an entry for a merge starts with
    // "merge" and not with the tool's path.
    std::vector<std::vector<std::string>> out;
    std::istringstream in(readFile(record));
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // Unlike recordedRuns, this parse throws on a line that is not complete JSON, so call it
        // only once the tool's runs have ended.
        auto argv = nlohmann::json::parse(line)["argv"].get<std::vector<std::string>>();
        if (!argv.empty() && argv[0] == command) out.push_back(argv);
    }
    return out;
}

// A diff whose files are all `url`, without sides.
tessel::DocumentDiff bareDiff(const fundix::URL& url, tessel::DiffMode mode = tessel::DiffMode::twoWay) {
    // All three sides are none and the maps are empty, so a test adds just the sides it is about.
    // The URL is only stored here; callers may pass one that names no existing file.
    return tessel::makeDocumentDiff(tessel::DocumentDiffArguments{
        .baseName = std::nullopt,
        .localName = std::nullopt,
        .remoteName = std::nullopt,
        .tree = nullptr,
        .conflictsTree = std::nullopt,
        .baseTree = nullptr,
        .localTree = nullptr,
        .remoteTree = std::nullopt,
        .baseLayers = tessel::LayerMap(),
        .localLayers = tessel::LayerMap(),
        .remoteLayers = tessel::LayerMap(),
        .localDiffUrl = url,
        .localRawDiffUrl = url,
        .localSummaryUrl = url,
        .remoteDiffUrl = std::nullopt,
        .remoteRawDiffUrl = std::nullopt,
        .remoteSummaryUrl = std::nullopt,
        .base = tessel::_DocumentDiff::Info::none(),
        .local = tessel::_DocumentDiff::Info::none(),
        .remote = tessel::_DocumentDiff::Info::none(),
        .mode = mode,
        .conflicts = tessel::ConflictMap(),
        .summary = tessel::Summary(),
        .changesInfo = tessel::IdListMap(),
        .conflictsInfo = tessel::IdListMap(),
        .hasLocalModifications = false,
        .hasRemoteModifications = false});
}

// Compares whole arguments, so a flag is found only where it stands as an item of its own.
bool holds(const std::vector<std::string>& argv, const std::string& item) {
    return std::find(argv.begin(), argv.end(), item) != argv.end();
}

}  // namespace merge_and_fast_diff_tests

TEST(FastDiff, TheToolDecidesEvenForIdenticalRevisions) {
    using namespace merge_and_fast_diff_tests;
    Fixture f;
    auto base = f.local("Base.sketch", baseDocument());
    auto edited = f.local("Edited.sketch", localEdit());
    auto m = f.manager();
    struct Case {
        const char* name;
        tessel::ResolvedFileRevision to;
        tessel::FileDiffState expected;
    };
    // Both cases compare two working documents. Even a document against itself is left to the
    // tool, since the answer without a run in the next test needs a revision on one side.
    const Case cases[] = {{"identical", base, tessel::FileDiffState::same}, {"edited", edited, tessel::FileDiffState::modified}};
    int runs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run(m->fastDiff(base, c.to, f.info));
        ASSERT_TRUE(result.isSuccess()) << result.error()->description();
        EXPECT_EQ(*result.value(), c.expected);
        // The expected total grows by one per case, 1 and then 2, which rules out both a skipped
        // run and a repeated one.
        EXPECT_EQ(f.quickDiffs(), ++runs);
    }
}

// A document on disk that holds exactly what a revision keeps is the same without the tool; anything
// else, or a document saved since its pointer was made, still goes the tool's way.
TEST(FastDiff, ADocumentHoldingExactlyItsRevisionIsTheSameWithoutATool) {
    using namespace merge_and_fast_diff_tests;
    Fixture f;
    // The first commit holds the base document and the second the remote edit, so only the first
    // matches Doc.sketch below.
    auto commits = f.commitHistory({baseDocument(), remoteEdit()});
    auto m = f.manager();
    // The pointer made here stands for the document as saved at this moment; the last step of the
    // test depends on that.
    auto unchanged = f.local("Doc.sketch", baseDocument());
    auto edited = f.local("Edited.sketch", localEdit());
    struct Case {
        const char* name;
        tessel::ResolvedFileRevision from, to;
        tessel::FileDiffState expected;
        int toolRuns;
    };
    // The tool is spared only when content and revision agree, in either order of the arguments.
    // Any difference costs one run, which then gives the answer.
    const Case cases[] = {
        {"the document as the revision keeps it", Fixture::at(commits[0]), unchanged, tessel::FileDiffState::same, 0},
        {"the same, asked the other way round", unchanged, Fixture::at(commits[0]), tessel::FileDiffState::same, 0},
        {"a later revision of it", Fixture::at(commits[1]), unchanged, tessel::FileDiffState::modified, 1},
        {"an edited document", Fixture::at(commits[0]), edited, tessel::FileDiffState::modified, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs add up over the cases, so each case checks the difference from here; the totals
        // after the four cases are 0, 0, 1 and 2.
        const int before = f.quickDiffs();
        auto result = run(m->fastDiff(c.from, c.to, f.info));
        ASSERT_TRUE(result.isSuccess()) << result.error()->description();
        EXPECT_EQ(*result.value(), c.expected);
        EXPECT_EQ(f.quickDiffs() - before, c.toolRuns);
    }
    // Saved again with the same content after its pointer was made: not vouched for by the pointer.
    fixtures::writeDocument(baseDocument(), f.project / "Doc.sketch");
    // The content is still what the first commit keeps, but the pointer belongs to the earlier
    // save. The answer is therefore not "same" without a run; the comparison fails with a
    // DiffError.
    auto stale = run(m->fastDiff(Fixture::at(commits[0]), unchanged, f.info));
    ASSERT_FALSE(stale.isSuccess());
    EXPECT_NE(stale.error()->as<DiffError>(), nullptr) << stale.error()->description();
}

TEST(FastDiff, FailuresAreDiffErrorsAndAnUnreadableAnswerIsAskedAgain) {
    using namespace merge_and_fast_diff_tests;
    Fixture f;
    auto base = f.local("Base.sketch", baseDocument());
    auto edited = f.local("Edited.sketch", localEdit());
    {
        // Only the first diff run prints garbage. The count is kept in a file because each run of
        // the tool is a process of its own and could not remember it. The switches last for this
        // block only.
        ScopedToolSwitches once{f.context,
                                {{"ONLY", "diff"},
                                 {"STDOUT", "garbage"},
                                 {"FIRST_RUNS", "1"},
                                 {"RUN_COUNTER", (f.folder / "counter").string()}}};
        auto result = run(f.manager()->fastDiff(base, edited, f.info));
        ASSERT_TRUE(result.isSuccess()) << result.error()->description();
        EXPECT_EQ(*result.value(), tessel::FileDiffState::modified);
        // One run gave the unreadable answer and the second gave the one that was used.
        EXPECT_EQ(f.quickDiffs(), 2);
    }
    // The file goes away after its pointer was made, so the comparison itself has to notice that
    // it is missing.
    fs::remove(f.project / "Edited.sketch");
    auto missing = run(f.manager()->fastDiff(base, edited, f.info));
    ASSERT_FALSE(missing.isSuccess());
    const auto* error = missing.error()->as<DiffError>();
    ASSERT_NE(error, nullptr) << missing.error()->description();
    EXPECT_EQ(error->name(), DiffError::Name::fileDoesNotExist);
    // Still the two runs from the block above: the missing document is reported without starting
    // the tool.
    EXPECT_EQ(f.quickDiffs(), 2);
}

TEST(CompressPrettify, WritesANewArchiveAndLeavesTheInputAlone) {
    using namespace merge_and_fast_diff_tests;
    Fixture f;
    fs::create_directories(f.project);
    auto input = f.project / "Doc.sketch";
    fixtures::writeDocument(baseDocument(), input, {fixtures::DocumentForm::archive, false, true});
    // Keeps the raw bytes, because an input that was rewritten with equal content would pass a
    // comparison of parsed documents.
    const std::string before = readFile(input);
    auto result = run(f.manager()->compressPrettify(fundix::URL::fileURL(input.string())));
    ASSERT_TRUE(result.isSuccess()) << result.error()->description();
    EXPECT_NE(fs::path(result.value()->path()), input);
    // The result lies in another folder but keeps the input's file name.
    EXPECT_EQ(fs::path(result.value()->path()).filename(), "Doc.sketch");
    EXPECT_EQ(readFile(input), before);
    // The result is compared as a parsed document, since the bytes of a newly written archive may
    // differ from the input's.
    EXPECT_EQ(fixtures::readDocument(result.value()->path()), baseDocument());
    EXPECT_EQ(f.runs("compress"), 1);
}

TEST(DocumentMerge, ATwoWayDiffIsCompressedWithoutDecisionsAndMergedWithThem) {
    using namespace merge_and_fast_diff_tests;
    Fixture f;
    auto base = f.local("Base.sketch", baseDocument());
    auto edited = f.local("Edited.sketch", localEdit());
    auto m = f.manager();
    // The merges below take their sides from this diff, so it has to come from a real comparison;
    // one that lacks its revisions is refused, as a later test shows.
    auto diff = run(m->diff(base, edited, f.info));
    ASSERT_TRUE(diff.isSuccess()) << diff.error()->description();

    // With neither a remote side nor decisions there is nothing to merge. The result is the edited
    // document, compressed, and the merge command is never run.
    auto compressed = run(m->merge(*diff.value(), std::nullopt, f.info));
    ASSERT_TRUE(compressed.isSuccess()) << compressed.error()->description();
    EXPECT_EQ(fixtures::readDocument(compressed.value()->path()), localEdit());
    EXPECT_EQ(f.runs("compress"), 1);
    EXPECT_EQ(f.runs("merge"), 0);

    // Declining the title's change keeps the base's title.
    auto selection = tessel::makeSelectionModel({(*diff.value())->changes(), tessel::ConflictMap(), true, true, false,
                                                 {{"L1", tessel::CheckmarkState::cancel}}});
    // The same diff now goes through the merge command because the selection holds one decision.
    // Cancelling L1 drops the local text, so the result reads "Hello" as in the base.
    auto merged = run(m->merge(*diff.value(), selection, f.info));
    ASSERT_TRUE(merged.isSuccess()) << merged.error()->description();
    EXPECT_EQ(f.runs("merge"), 1);
    // Taking the entry with at() makes a missing merge run an exception that fails the test, not a
    // read past the end.
    auto argv = argvOf(f.record, "merge").at(0);
    EXPECT_TRUE(holds(argv, "--state"));
    // The diff has no remote side, so this argument must not be passed.
    EXPECT_FALSE(holds(argv, "--rd"));
    EXPECT_EQ(fixtures::readDocument(merged.value()->path()).find("L1")->properties["text"], "Hello");
}

TEST(DocumentMerge, ADiffWithoutItsRevisionsIsRefusedWithoutTouchingTheRepository) {
    using namespace merge_and_fast_diff_tests;
    Fixture f;  // no repository manager: any retrieval from the repository would fail differently
    auto diff = bareDiff(fundix::URL::fileURL("/nowhere/data.json"), tessel::DiffMode::threeWay);
    // Base and local get revisions while remote stays none. For a three-way diff that leaves one
    // side without a revision, which is enough to refuse the merge.
    diff.modify([&](tessel::_DocumentDiff& d) {
        d.base = tessel::_DocumentDiff::Info::plain({}, Fixture::at("1111111111111111111111111111111111111111"));
        d.local = tessel::_DocumentDiff::Info::plain({}, Fixture::at("2222222222222222222222222222222222222222"));
    });
    // Has to exist before the merge runs, because the refusal also raises an assertion; exactly
    // one is expected below.
    testsupport::AssertCapture asserts;
    auto result = run(f.manager()->merge(diff, std::nullopt, f.info));
    ASSERT_FALSE(result.isSuccess());
    const auto* error = result.error()->as<DiffManagerError>();
    ASSERT_NE(error, nullptr) << result.error()->description();
    EXPECT_EQ(error->kind(), DiffManagerError::Kind::diffRevisionsNotSet);
    EXPECT_EQ(asserts.messages().size(), 1u);
    // Counts cannot be negative, so a sum of zero means that none of the three commands ran.
    EXPECT_EQ(f.runs("merge") + f.runs("compress") + f.runs("meta"), 0);
}

TEST(DocumentMerge, AThreeWayMergeTakesEachSidesChangesAndFailsWithTheRetrievalsDiffError) {
    using namespace merge_and_fast_diff_tests;
    Fixture f;
    auto commits = f.commitHistory({baseDocument(), remoteEdit()});
    auto base = Fixture::at(commits[0]);
    auto remote = Fixture::at(commits[1]);
    auto local = f.local("Doc.sketch", localEdit());
    auto m = f.manager();
    // Base and remote come from the repository and local is the document on disk, so the merge has
    // to fetch two of its three inputs.
    auto three = run(m->diff(base, local, remote, f.info));
    ASSERT_TRUE(three.isSuccess()) << three.error()->description();

    auto merged = run(m->merge(*three.value(), std::nullopt, f.info));
    ASSERT_TRUE(merged.isSuccess()) << merged.error()->description();
    EXPECT_EQ(f.runs("merge"), 1);
    auto document = fixtures::readDocument(merged.value()->path());
    // L1 was changed locally and L2 remotely. Finding both changes in one document shows that
    // neither side replaced the other.
    EXPECT_EQ(document.find("L1")->properties["text"], "Hello, local");
    EXPECT_EQ(document.find("L2")->properties["fill"], "#0000ff");

    auto gone = *three.value();
    // The remote keeps its info but now points at a commit the two-commit history does not
    // contain. Only the copy is edited, not the diff merged above.
    gone.modify([](tessel::_DocumentDiff& d) {
        d.remote = tessel::_DocumentDiff::Info::plain(*d.remote.info(), Fixture::at("3333333333333333333333333333333333333333"));
    });
    auto failed = run(m->merge(gone, std::nullopt, f.info));
    ASSERT_FALSE(failed.isSuccess());
    EXPECT_NE(failed.error()->as<DiffError>(), nullptr) << failed.error()->description();
    // Still the one run of the successful merge: retrieving the remote fails before the tool is
    // asked to merge.
    EXPECT_EQ(f.runs("merge"), 1);
}

TEST(MergeOperation, ChoosesCompressionOnlyWithoutRemoteAndDecisions) {
    using namespace merge_and_fast_diff_tests;
    Fixture f;
    auto ctx = std::static_pointer_cast<cli::OperationContext>(f.context);
    auto url = fundix::URL::fileURL("/nowhere/Doc.sketch");
    // The selections differ only in their decisions, so an empty map gives a selection that exists
    // but decides nothing.
    auto withState = [](tessel::ConflictMap state) {
        return std::optional(tessel::makeSelectionModel({std::vector<std::string>(), tessel::ConflictMap(), true, true, false, std::move(state)}));
    };
    struct Case {
        const char* name;
        std::optional<fundix::URL> remote;
        std::optional<tessel::SelectionModel> selection;
        bool compression;
    };
    // An empty selection counts the same as none, while either a remote or a single decision is
    // enough to require a merge.
    const Case cases[] = {
        {"no remote, no selection", std::nullopt, std::nullopt, true},
        {"no remote, empty selection", std::nullopt, withState({}), true},
        {"no remote, a decision", std::nullopt, withState({{"L1", tessel::CheckmarkState::local}}), false},
        {"remote, no selection", url, std::nullopt, false},
        {"remote, empty selection", url, withState({}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The operation is only built and asked, never started, so its paths need not exist.
        marbrel::MergeOperation op(url, url, c.remote, bareDiff(url), c.selection, url, ctx);
        EXPECT_EQ(op.isCompression(), c.compression);
    }
}

TEST(MergeOperation, AFailedRunGivesTheCombinedError) {
    using namespace merge_and_fast_diff_tests;
    Fixture f;
    fs::create_directories(f.project);
    auto input = f.project / "Doc.sketch";
    fixtures::writeDocument(baseDocument(), input);
    auto ctx = std::static_pointer_cast<cli::OperationContext>(f.context);
    auto url = fundix::URL::fileURL(input.string());
    auto output = f.context->directory(std::nullopt).appendingPathComponent("Out.sketch");
    // The failure is limited to the compress command, which is the one this operation runs as it
    // has neither a remote nor a selection.
    ScopedToolSwitches failing{f.context, {{"ONLY", "compress"}, {"FAIL_CODE", "1"}}};
    auto op = std::make_shared<marbrel::MergeOperation>(url, url, std::nullopt, bareDiff(url),
                                                        std::nullopt, output, ctx);
    // The conversion is spelled out because run deduces its result type from the pointer, and
    // deduction does not look through a pointer to the derived operation.
    auto result = run(fundix::ResultOperationPtr<fundix::URL>(op));
    ASSERT_FALSE(result.isSuccess());
    EXPECT_NE(result.error()->as<fundix::CombinedError>(), nullptr) << result.error()->description();
    // A failed run is not repeated, unlike the unreadable answer of a quick comparison, which is
    // asked for again.
    EXPECT_EQ(f.runs("compress"), 1);
}
