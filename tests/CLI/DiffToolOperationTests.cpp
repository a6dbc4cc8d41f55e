#include <gtest/gtest.h>

#include <cli/CheckmarkOperations.h>
#include <cli/CompressPrettifyOperation.h>
#include <cli/FastDiffOperation.h>
#include <cli/ReadMetaOperation.h>
#include <fixtures/DocumentFile.h>
#include <fundix/FileError.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/SketchMergeError.h>

#include "CLIContextSupport.h"

namespace diff_tool_operation_tests {

using namespace clitest;
using fundix::Error;
using fundix::URL;
using tessel::CheckmarkState;

namespace {

class DiffTool : public ::testing::Test {
protected:
    void SetUp() override {
        base = context->root() / "base.sketch";
        local = context->root() / "local.sketch";
        remote = context->root() / "remote.sketch";
        auto doc = fixtures::sampleDocument();
        fixtures::writeDocument(doc, base);
        // Both sides change the text of "L1", each to another value, which gives the conflict
        // tests something to find. The name of "L2" changes on the local side only.
        doc.find("L1")->properties["text"] = "local";
        doc.find("L2")->name = "Local box";
        fixtures::writeDocument(doc, local);
        // Starts again from the sample, so the remote document carries none of the local edits.
        doc = fixtures::sampleDocument();
        doc.find("L1")->properties["text"] = "remote";
        fixtures::writeDocument(doc, remote);
    }
    fs::path rawDiff(const fs::path& edited, const std::string& name) {
        auto out = context->root() / name;
        // The tool writes three files into this folder, so it is made first. Each caller passes
        // its own `name`, which keeps the local and remote "raw.json" apart.
        fs::create_directories(out);
        writeDiff(edited, out);
        return out / "raw.json";
    }
    static void writeDiff(const fs::path& edited, const fs::path& out);
    void expectSideBySide(const std::vector<fundix::OperationPtr>& runs, std::size_t places);
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> argv;
        // In the order the tool recorded the runs, so `back()` is the latest when runs follow one
        // another. Without a record file the list is empty.
        for (auto& line : recorded(record)) argv.push_back(line["argv"].get<std::vector<std::string>>());
        return argv;
    }
    static URL url(const fs::path& path) { return URL::fileURL(path.string()); }

    // Declared first because the members below are built from it in this order: the context takes
    // its folder, and `record` takes the context's root. It is also destroyed last.
    TempDir scratch;
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>(scratch);
    fs::path base, local, remote;
    fs::path record = context->root() / "record.jsonl";
};

}  // namespace

// The raw diff of a document against the base, written by the tool itself.
void DiffTool::writeDiff(const fs::path& edited, const fs::path& out) {
    // Calls the tool by its own path, not through the context's link, beside which the switches
    // lie. The base is looked up in the folder of `edited`, so the document has to lie next to
    // "base.sketch".
    auto op = std::make_shared<cli::RunTaskOperationBase<cli::Bytes>>(
        difftool(), std::vector<std::string>{"diff", (edited.parent_path() / "base.sketch").string(), edited.string(), "-o",
                                             (out / "raw.json").string(), "-on", (out / "data.json").string(), "-sf",
                                             (out / "summary.json").string()});
    runToEnd(op);
    // Throws instead of asserting, because a fatal assertion would leave only this helper and the
    // test would go on without its diff.
    if (!op->succeeded()) throw std::runtime_error(op->error()->description());
}

TEST_F(DiffTool, FastDiffTellsWhetherDocumentsDiffer) {
    ScopedToolSwitches on{context, {{"RECORD", record.string()}}};
    auto same = std::make_shared<cli::FastDiffOperation>(url(base), url(base), context);
    runToEnd(same);
    EXPECT_EQ(same->getResult(), tessel::FileDiffState::same);

    // The first run had no logger and must show no "--verbose"; this one has a logger at the
    // verbose level and must pass the flag on.
    auto verbose = std::make_shared<RecordingLogger>(fundix::LogLevel::verbose);
    context->setLogger(verbose);
    auto changed = std::make_shared<cli::FastDiffOperation>(url(base), url(local), context);
    runToEnd(changed);
    EXPECT_EQ(changed->getResult(), tessel::FileDiffState::modified);
    EXPECT_EQ(runs(), (std::vector<std::vector<std::string>>{
                          {"diff", "-ff", base.string(), base.string(), "--output=std"},
                          {"diff", "-ff", base.string(), local.string(), "--output=std", "--verbose"}}));
}

// Starts the runs, each held at a gate by the tool, and checks that `places` of them start and no more
// (a run past the limit would start within a second), then that all of them end once the gate opens.
void DiffTool::expectSideBySide(const std::vector<fundix::OperationPtr>& runs, std::size_t places) {
    const auto gate = context->root() / "gate";
    ScopedToolSwitches on{context, {{"RECORD", record.string()}, {"WAIT_FOR", gate.string()}}};
    // The tool records a run before it waits at the gate, so the complete lines in the file count
    // the runs that have started, held ones included.
    auto started = [&] {
        const auto text = readFile(record);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    for (const auto& run : runs) run->enqueue();
    const bool placesTaken = waitUntil([&] { return started() >= places; });
    // Success here means the wait ran out: with five places it looks for a sixth line for a whole
    // second.
    const bool morePastTheLimit = waitUntil([&] { return started() > places; }, std::chrono::seconds(1));
    // The gate opens before the results are checked, and those checks are not fatal, so the held
    // runs can end even when the count was wrong.
    writeFile(gate, "open");
    EXPECT_TRUE(placesTaken);
    EXPECT_FALSE(morePastTheLimit);
    for (const auto& run : runs) ASSERT_TRUE(run->waitUntilFinished(std::chrono::seconds(60)));
    // The runs that waited must have had their turn as well: with seven runs and five places, the
    // file ends with seven lines.
    EXPECT_EQ(started(), runs.size());
    for (const auto& run : runs)
        if (auto error = run->error()) ADD_FAILURE() << error->description();
}

// The reading runs share their five places: five of seven run side by side, the other two wait for a
// place. They once blocked "lowPriorityDiff" exclusively, and ran one at a time.
TEST_F(DiffTool, ReadingRunsGoSideBySideUpToTheLimit) {
    std::vector<fundix::OperationPtr> runs;
    // Two kinds of operation are mixed to show that they draw on one limit. Four and three are
    // each below five, so with a limit per kind all seven would start and the check for a sixth
    // would fail.
    for (int i = 0; i < 4; ++i) runs.push_back(std::make_shared<cli::FastDiffOperation>(url(base), url(local), context));
    for (int i = 0; i < 3; ++i) runs.push_back(std::make_shared<cli::ReadMetaOperation>(url(base), context));
    expectSideBySide(runs, 5);
}

// Compressions take one place per core: of two more runs than places, the places are taken and the
// other two wait. Without a limit, a download of a thousand documents ran a thousand processes at once.
TEST_F(DiffTool, CompressionsRunOnePerCoreAtOnce) {
    const auto places = static_cast<std::size_t>(cli::CompressPrettifyOperation::maxConcurrentRuns());
    std::vector<fundix::OperationPtr> runs;
    // With 8 places this makes 10 runs, writing "Doc 0.sketch" to "Doc 9.sketch"; separate outputs
    // keep the runs from writing over each other.
    for (std::size_t i = 0; i < places + 2; ++i) {
        const auto output = context->root() / ("Doc " + std::to_string(i) + ".sketch");
        runs.push_back(std::make_shared<cli::CompressPrettifyOperation>(url(local), url(output), context));
    }
    expectSideBySide(runs, places);
}

TEST_F(DiffTool, UnreadableOutputIsLoggedOnceAndRetryable) {
    for (std::string mode : {"garbage", "empty"}) {
        SCOPED_TRACE(mode);
        ScopedToolSwitches on{context, {{"STDOUT", mode}}};
        // A new logger for each mode, so the count of failures below starts from zero.
        auto logger = std::make_shared<RecordingLogger>(fundix::LogLevel::info);
        context->setLogger(logger);
        auto op = std::make_shared<cli::FastDiffOperation>(url(base), url(local), context);
        runToEnd(op);
        EXPECT_EQ(*op->error(), Error(fundix::RunError::corruptedOutput()));
        std::vector<std::string> failures;
        // Other levels may hold ordinary lines about the run; just the inconsistencies are
        // counted.
        for (const auto& line : logger->lines())
            if (line.level == fundix::LogLevel::inconsistency) failures.push_back(line.text);
        ASSERT_EQ(failures.size(), 1u);
        // `rfind` with position 0 matches only at the start, so this checks the prefix. The
        // assertion above guards the index.
        EXPECT_EQ(failures[0].rfind(op->dd() + " processOutput() failed to decode data: ", 0), 0u);
        EXPECT_NE(failures[0].find(" (codingPath = [], underlyingError = nil)"), std::string::npos);
    }
}

// A run makes its report folder only when it fails: one that succeeds makes none, not even while its
// tool works, so nothing that follows from its result (the end of the program among it) finds one.
// The folder of a run that failed holds its log and goes back to the context when the run ends.
// Every run once made a folder up front, thousands for a download of a thousand documents.
TEST_F(DiffTool, OnlyAFailedRunMakesAReportFolder) {
    // Lists the folders the context has handed out and not yet taken back. When "work" does not
    // exist, the iterator sets `ec`, the loop is skipped and the list is empty, the same as for an
    // empty folder.
    auto held = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(context->root() / "work", ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    };
    {
        const auto gate = context->root() / "gate";
        ScopedToolSwitches on{context, {{"RECORD", record.string()}, {"WAIT_FOR", gate.string()}}};
        auto op = std::make_shared<cli::ReadMetaOperation>(url(base), context);
        // The placeholder makes the comparison with an empty list fail if the success handler was
        // never called.
        std::vector<std::string> heldAtResult{"not called"};
        op->success([&](const tessel::FileInfo&) { heldAtResult = held(); });
        op->enqueue();
        // Once the record has content the tool is running and held at the gate, so the next check
        // looks at a run in progress.
        ASSERT_TRUE(waitUntil([&] { return !readFile(record).empty(); }));
        EXPECT_EQ(held(), std::vector<std::string>{}) << "while the tool works";
        writeFile(gate, "open");
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(20)));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        EXPECT_EQ(heldAtResult, std::vector<std::string>{});
    }
    // From here the tool is told to fail with code 3 and a line on standard error, which must turn
    // up in the log below.
    ScopedToolSwitches failing{context, {{"FAIL_CODE", "3"}, {"FAIL_STDERR", "unreadable input"}}};
    auto op = std::make_shared<cli::ReadMetaOperation>(url(base), context);
    op->descr = "meta run";
    runToEnd(op);
    ASSERT_TRUE(op->error());
    const auto* failure = op->error()->as<tessel::SketchMergeError>();
    ASSERT_TRUE(failure) << op->error()->description();
    // The error's URL names the report folder itself, and it must be the only one under "work".
    const fs::path folder = failure->url().path();
    EXPECT_EQ(folder.parent_path(), context->root() / "work");
    EXPECT_EQ(held(), std::vector<std::string>{folder.filename().string()});
    // Read while `op` is still held, because the folder goes away with the run.
    const auto log = readFile(folder / "error.log");
    const std::string lines[] = {"**** meta run started! ****", "> " + context->diffToolPath() + " meta ", "**** meta run failed! ****",
                                 "unreadable input"};
    for (const auto& line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
    // Drops the test's hold on the run. Another thread may keep it a moment longer, so the removal
    // is polled for and not expected at once.
    op.reset();
    EXPECT_TRUE(waitUntil([&] { return held().empty(); })) << "after the run ended";
}

TEST_F(DiffTool, MetaOutputBecomesFormatOrFinding) {
    // Not enqueued until the end of the test: the cases call `processOutput` on it without
    // starting a child.
    auto op = std::make_shared<cli::ReadMetaOperation>(url(base), context);
    const tessel::FileInfo info{tessel::BundleId("org.tessel.fake.designapp"), 140, 99, "90.1", 9001};
    using tessel::FileInfoError;
    struct Case {
        std::string output;
        // Holds either outcome, so that a returned value and a thrown error can be compared in the
        // same way.
        std::variant<tessel::FileInfo, Error> expected;
    };
    const std::string meta = R"("meta":{"app":"org.tessel.fake.designapp","version":140,"compatibilityVersion":99,"appVersion":"90.1","build":9001})";
    // A specific finding wins over the general one: with "isBroken" true, "notSketchFile" gives
    // `fileContentNotReadable`, and a filled "duplicates" gives `duplicatedLayers`. Only without
    // these does it come down to `broken`, as it does for "{}", which has no "meta". Empty
    // duplicates and "isBroken" false still give the format.
    const Case cases[] = {
        {"{}", FileInfoError(FileInfoError::broken)},
        {("{" + meta + "}"), info},
        {("{" + meta + R"(,"details":{"notSketchFile":true,"isBroken":true}})"), FileInfoError(FileInfoError::fileContentNotReadable)},
        {("{" + meta + R"(,"details":{"duplicates":{"L1":[{"page":"P1"}]},"isBroken":true}})"), FileInfoError(FileInfoError::duplicatedLayers)},
        {("{" + meta + R"(,"details":{"duplicates":{},"isBroken":false}})"), info},
        {R"({"details":{"duplicates":null,"isBroken":true}})", FileInfoError(FileInfoError::broken)},
        {"not json", fundix::RunError::corruptedOutput()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        try {
            auto result = op->processOutput(c.output);
            EXPECT_EQ((std::variant<tessel::FileInfo, Error>(result)), c.expected);
        } catch (...) {
            // `Error::current()` takes up the exception being handled, so it belongs inside the
            // catch block.
            EXPECT_EQ((std::variant<tessel::FileInfo, Error>(Error::current())), c.expected);
        }
    }
    // A "meta" that is there but lacks required keys is a decoding error naming the missing key,
    // not a finding about the document.
    try {
        op->processOutput(R"({"meta":{"app":"x","appVersion":"1"}})");
        ADD_FAILURE();
    } catch (const fundix::DecodingError& e) {
        EXPECT_EQ(e.kind(), fundix::DecodingError::Kind::keyNotFound);
    }

    // The same operation now runs for real, and the tool's own output must decode to the same
    // format as the hand-written text.
    runToEnd(op);
    EXPECT_EQ(op->getResult(), info);

    auto text = context->root() / "notes.sketch";
    writeFile(text, "plain text");
    auto notADocument = std::make_shared<cli::ReadMetaOperation>(url(text), context);
    runToEnd(notADocument);
    EXPECT_EQ(*notADocument->error(), Error(FileInfoError(FileInfoError::fileContentNotReadable)));
}

TEST_F(DiffTool, CheckmarkDecisionsTravelAsArgumentsOrOneFilePerRun) {
    // Made before recording is switched on, so the record holds only the checkmark runs.
    auto localRaw = rawDiff(local, "localDiff");
    auto remoteRaw = rawDiff(remote, "remoteDiff");
    ScopedToolSwitches on{context, {{"RECORD", record.string()}}};

    auto few = std::make_shared<cli::CheckmarksOperation>(
        "L1", CheckmarkState::local,
        cli::CheckmarkStates{{"A", CheckmarkState::remote}, {"B", CheckmarkState::revert}, {"C", CheckmarkState::both}},
        url(localRaw), url(remoteRaw), context);
    runToEnd(few);
    ASSERT_TRUE(few->succeeded()) << few->error()->description();
    EXPECT_EQ(runs().back(), (std::vector<std::string>{"checkmarks", "-a", "L1:local", "--ld", localRaw.string(), "--rd",
                                                        remoteRaw.string(), "--state", "A:remote,B:revert,C:both"}));
    // Both inputs are called "raw.json" on disk; the names listed here tell the sides apart.
    EXPECT_EQ(few->fileNames, (std::vector<std::string>{"local.raw.json", "remote.raw.json"}));
    ASSERT_TRUE(few->getResult().res);
    EXPECT_EQ(few->getResult().res->at("L1"), CheckmarkState::local);

    struct Case {
        const char* name;
        cli::CheckmarkStates states;
        bool viaFile;
    };
    cli::CheckmarkStates hundred, hundredAndOne;
    // Fills the two sides of the limit in one pass: `hundred` gets id0 to id99, `hundredAndOne`
    // gets id0 to id100. The first must still travel as an argument, the second in a file.
    for (int i = 0; i < 101; ++i) {
        if (i < 100) hundred["id" + std::to_string(i)] = CheckmarkState::local;
        hundredAndOne["id" + std::to_string(i)] = CheckmarkState::local;
    }
    // The argument form joins pairs as "id:state" with commas between them. An id such as "a:b"
    // would give "a:b:local", which cannot be split with certainty, so one such id is enough to
    // choose the file.
    const Case cases[] = {
        {"none", {}, false},
        {"100", hundred, false},
        {"101", hundredAndOne, true},
        {"an id with a colon", {{"a:b", CheckmarkState::local}}, true},
        {"an id with a comma", {{"a,b", CheckmarkState::remote}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a remote diff the arguments must carry no "--rd".
        auto op = std::make_shared<cli::CheckmarksOperation>("L1", CheckmarkState::remote, c.states, url(localRaw),
                                                             std::nullopt, context);
        runToEnd(op);
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        auto argv = runs().back();
        // With no decisions neither "--state" nor "--state-file" is passed, so the whole argument
        // list can be compared.
        if (c.states.empty()) {
            EXPECT_EQ(argv, (std::vector<std::string>{"checkmarks", "-a", "L1:remote", "--ld", localRaw.string()}));
        } else if (!c.viaFile) {
            EXPECT_EQ(argv[argv.size() - 2], "--state");
        } else {
            // Fatal, because the checks below take the last argument to be the path of the state
            // file.
            ASSERT_EQ(argv[argv.size() - 2], "--state-file");
            EXPECT_EQ(fs::path(argv.back()).filename(), "state.json");
            EXPECT_EQ(op->fileNames, (std::vector<std::string>{"local.raw.json", "state.json"}));
            // The run's own file is gone once it has finished.
            EXPECT_FALSE(fs::exists(argv.back()));
            // The tool read the decisions from it.
            EXPECT_EQ(op->getResult().res->count(c.states.begin()->first), 1u);
        }
    }
}

TEST_F(DiffTool, ConflictListKeepsEveryStateButAuto) {
    auto localRaw = rawDiff(local, "localDiff");
    auto remoteRaw = rawDiff(remote, "remoteDiff");
    auto op = std::make_shared<cli::ConflictListOperation>(url(localRaw), url(remoteRaw), context);
    runToEnd(op);
    ASSERT_TRUE(op->succeeded()) << op->error()->description();
    auto conflicts = op->getResult();
    EXPECT_FALSE(conflicts.empty());
    // `conflicts` was checked not to be empty above, so this loop cannot pass by having nothing to
    // look at.
    for (const auto& [id, state] : conflicts) EXPECT_EQ(state, CheckmarkState::conflict) << id;

    // Output without "res" means no conflicts, not an error. In the next case "auto" is dropped
    // while "conflict" and "local" stay, and an unknown state name throws.
    EXPECT_EQ(op->processOutput(R"({"act":[]})"), cli::CheckmarkStates{});
    EXPECT_EQ(op->processOutput(R"({"res":{"a":"auto","b":"conflict","c":"local"}})"),
              (cli::CheckmarkStates{{"b", CheckmarkState::conflict}, {"c", CheckmarkState::local}}));
    EXPECT_THROW(op->processOutput(R"({"res":{"a":"sideways"}})"), fundix::RunError);

    // Recording starts only here, so an empty record at the end shows that the tool was not
    // started for the missing inputs.
    ScopedToolSwitches on{context, {{"RECORD", record.string()}}};
    auto missing = std::make_shared<cli::ConflictListOperation>(url(context->root() / "none1.json"),
                                                                url(context->root() / "none2.json"), context);
    runToEnd(missing);
    // Both files are missing, and the error names the first one, the local diff.
    EXPECT_EQ(*missing->error(), Error(fundix::FileError::fileNotFound(url(context->root() / "none1.json"))));
    EXPECT_TRUE(runs().empty());
}

}  // namespace diff_tool_operation_tests
