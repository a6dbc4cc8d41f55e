#include <gtest/gtest.h>

#include <cli/CheckmarkOperations.h>
#include <cli/CompressPrettifyOperation.h>
#include <cli/DiffOperation.h>
#include <cli/FastDiffOperation.h>
#include <cli/FilePreviewOperation.h>
#include <cli/ProcessMergeOperation.h>
#include <cli/ProcessPreviewOperation.h>
#include <cli/RestoreOperation.h>
#include <cli/SketchDiffMapper.h>
#include <cli/SketchtoolsCache.h>
#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <fundix/FileError.h>
#include <tesselmodel/BundleId.h>
#include <tesselmodel/SketchMergeError.h>

#include "AssertCapture.h"
#include "CLIContextSupport.h"

namespace document_operation_tests {

using namespace clitest;
using fundix::Error;
using fundix::URL;
using tessel::CheckmarkState;
using Info = tessel::_DocumentDiff::Info;

namespace {

// The stand-in context with working folders of the test's choosing.
class FoldersContext final : public cli::OperationContext {
public:
    using Folders = std::function<std::optional<URL>(const std::optional<URL>& base)>;
    // Takes shared ownership of the inner context, since operations may hold this wrapper longer
    // than the statement that made it. The callback is kept too, so whatever it captures by
    // reference must outlive those operations.
    FoldersContext(std::shared_ptr<TestContext> inner, Folders folders) : inner_(std::move(inner)), folders_(std::move(folders)) {}
    std::string diffToolPath() const override { return inner_->diffToolPath(); }
    std::string sketchtoolLibPath() const override { return inner_->sketchtoolLibPath(); }
    // The callback is asked first, and an empty answer falls through to the inner context. A test
    // can so redirect one folder and leave the others alone. `base` is the document the folder is
    // wanted for, and is empty when no document is given.
    URL directory(const std::optional<URL>& base) override {
        if (auto chosen = folders_(base)) return *chosen;
        return inner_->directory(base);
    }
    // The inner context's watchdog and logger are not passed on: a logger set there has no effect
    // on operations that are given this wrapper.
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return nullptr; }

private:
    std::shared_ptr<TestContext> inner_;
    Folders folders_;
};

// Holds a base document with a local and a remote edit of it, plus the fake application. Both
// edits change the text of L1, only the local one renames L2, and only the remote one changes the
// fill of L3. That gives one conflict and one clean change from each side.
class DocumentTool : public ::testing::Test {
protected:
    void SetUp() override {
        // The cache is shared by the whole process, so it is emptied before and after each test. A
        // sketchtool found in one test's temporary folder would otherwise still be known to the
        // next test, after that folder is gone.
        cli::SketchtoolsCache::shared().clear();
        makeBundle();

        auto doc = fixtures::sampleDocument();
        fixtures::writeDocument(doc, base);
        doc.find("L1")->properties["text"] = "local";
        doc.find("L2")->name = "Local box";
        fixtures::writeDocument(doc, local);
        // Starts again from the sample, as the remote copy would otherwise carry the local edits
        // and L2 would count as changed on both sides.
        doc = fixtures::sampleDocument();
        doc.find("L1")->properties["text"] = "remote";
        doc.find("L3")->properties["fill"] = "#0000ff";
        fixtures::writeDocument(doc, remote);
    }
    void TearDown() override { cli::SketchtoolsCache::shared().clear(); }

    // The application with its stand-in sketchtool, whose `switches` are kept in the bundle (never in
    // this process's environment, which other threads read while they start runs).
    void makeBundle(const std::map<std::string, std::string>& switches = {}) {
        fixtures::BundleSpec bundle;
        bundle.bundleId = tessel::BundleId::sketch().rawValue;
        bundle.switches = switches;
        // Set after the caller's switches are copied, so recording stays on whatever they hold. A
        // second call builds the bundle at the same path with the new switches, which is how a
        // test changes sketchtool's behaviour halfway through.
        bundle.switches["RECORD"] = sketchtoolRecord.string();
        sketchtool = fixtures::makeFakeApplicationBundle(apps.path() / "Design.app", bundle);
    }

    // Whether the URL denotes a folder is looked up on disk at the time of the call. A folder must
    // therefore exist before it is passed here; a path with nothing at it yields a file URL.
    static URL url(const fs::path& path) { return URL::fileURL(path.string(), fs::is_directory(path)); }
    // Creating a folder that exists already is no error, so a test may ask for the same name twice
    // and get the same path.
    fs::path folder(const std::string& name) const {
        fs::create_directories(context->root() / name);
        return context->root() / name;
    }
    // Gives one argument list per recorded run in the order of the record, so back() is the latest
    // run and size() tells whether another one was started.
    std::vector<std::vector<std::string>> runs(const fs::path& file) const {
        std::vector<std::vector<std::string>> argv;
        for (auto& line : recorded(file)) argv.push_back(line["argv"].get<std::vector<std::string>>());
        return argv;
    }
    // Runs a two-way diff of the base against `edited` to its end, with its files in the folder
    // `name`. It throws on failure because the ASSERT macros return void and cannot be used in a
    // function with a result; googletest reports the exception as a failed test.
    std::shared_ptr<cli::DiffOperation> diff(const fs::path& edited, const std::string& name) {
        auto op = std::make_shared<cli::DiffOperation>(url(base), Info::none(), url(edited), Info::none(),
                                                       URL::fileURL(folder(name).string(), true), false, context);
        runToEnd(op);
        if (!op->succeeded()) throw std::runtime_error(op->error()->description());
        return op;
    }
    // Returns the path only for a fileNotFound error that carries a URL. Any other error gives its
    // description, so a comparison with the expected path fails with a message that shows what
    // really happened.
    static std::string fileErrorPath(const std::optional<Error>& error) {
        if (!error) return "<no error>";
        auto* file = error->as<fundix::FileError>();
        if (!file || file->kind() != fundix::FileError::Kind::fileNotFound || !file->url()) return error->description();
        return file->url()->path();
    }

    // The members below are initialised in the order of their declaration, and several use earlier
    // ones: the context needs `scratch`, the locator needs `apps`, and the document paths need the
    // context. Reordering them would read members not yet constructed.
    TempDir scratch;
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>(scratch);
    TempDir apps;
    std::shared_ptr<tessel::FolderApplicationLocator> locator =
        std::make_shared<tessel::FolderApplicationLocator>(std::vector<fs::path>{apps.path()});
    // Filled in by makeBundle() with the path the bundle maker returns, so it is empty until SetUp
    // has run.
    fs::path sketchtool;
    // Separate from `record`, so that runs of sketchtool do not mix with those of the diff tool.
    fs::path sketchtoolRecord = apps.path() / "sketchtool.jsonl";
    fs::path record = context->root() / "difftool.jsonl";
    fs::path base = context->root() / "base.sketch";
    fs::path local = context->root() / "local.sketch";
    fs::path remote = context->root() / "remote.sketch";
    // The format of the fake application's documents.
    const tessel::FileInfo format{tessel::BundleId::sketch(), 140, 99, "90.1", 9001};
};

}  // namespace

TEST_F(DocumentTool, DiffReadsTheThreeFilesTheToolWrote) {
    // The verbose log level is what adds "--verbose" at the end of the arguments checked below.
    context->setLogger(std::make_shared<RecordingLogger>(fundix::LogLevel::verbose));
    // The switches apply as long as this object lives, here to the end of the test, so the failing
    // run further down is recorded as well.
    ScopedToolSwitches on{context, {{"RECORD", record.string()}}};
    auto op = diff(local, "localDiff");
    auto out = context->root() / "localDiff";
    EXPECT_EQ(runs(record).back(),
              (std::vector<std::string>{"diff", base.string(), local.string(), "-o", (out / "raw.json").string(), "-on",
                                        (out / "data.json").string(), "-sf", (out / "summary.json").string(), "--verbose"}));
    EXPECT_EQ(op->fileNames, std::vector<std::string>{"local.sketch"});

    const auto& result = *op->getResult();
    EXPECT_EQ(result.mode, tessel::DiffMode::twoWay);
    EXPECT_EQ(result.baseName, "base");
    EXPECT_EQ(result.localName, "local");
    EXPECT_TRUE(result.hasLocalModifications);
    EXPECT_EQ(result.localRawDiffUrl.path(), (out / "raw.json").string());
    // The changed text merged over the base's properties.
    EXPECT_EQ(result.localLayers.at("L1").value, (fundix::Json{{"text", "local"}, {"fontSize", 24}}));
    EXPECT_EQ(result.baseLayers.at("L1").value, (fundix::Json{{"text", "Hello"}, {"fontSize", 24}}));
    // The artboard lists the two layers the local copy changed. L3 is missing because only the
    // remote copy touches it, and that copy takes no part in this diff.
    EXPECT_EQ(result.changesInfo.at("A1"), (std::vector<std::string>{"L1", "L2"}));
    EXPECT_EQ(result.localTree->description(), "document {P1 {A1 {L1, L2} } } ");

    // A replica is the same operation made anew for another run. It must write to the same raw
    // file, or those who hold the first operation's URL would look in the wrong place.
    auto replica = std::dynamic_pointer_cast<cli::DiffOperation>(op->replicateBase());
    ASSERT_TRUE(replica);
    EXPECT_EQ(replica->rawUrl, op->rawUrl);

    ScopedToolSwitches fail{context, {{"FAIL_CODE", "1"}, {"FAIL_STDERR", "no memory"}}};
    auto failing = std::make_shared<cli::DiffOperation>(url(base), Info::none(), url(local), Info::none(),
                                                        URL::fileURL(folder("failing").string(), true), false, context);
    runToEnd(failing);
    // Stays null both when there is no error and when it is of another type, so the assertion
    // below catches either case before the pointer is used.
    auto* failure = failing->error() ? failing->error()->as<tessel::SketchMergeError>() : nullptr;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), "no memory");
    // The error's URL names a folder with copies of the two inputs. They are compared byte for
    // byte, so the failed run can be repeated from that folder.
    EXPECT_EQ(readFile(fs::path(failure->url().path()) / "local.sketch"), readFile(local));
    EXPECT_EQ(readFile(fs::path(failure->url().path()) / "base.sketch"), readFile(base));
}

TEST_F(DocumentTool, ALowPriorityDiffWaitsItsDelayAndForTheOtherRuns) {
    // A fast diff that stays running holds the low-priority diff back once its delay is over.
    ScopedToolSwitches on{context, {{"RECORD", record.string()}, {"ONLY", "diff -ff"}, {"STDERR", "alive"}, {"SLEEP_MS", "120000"}}};
    auto fast = std::make_shared<cli::FastDiffOperation>(url(base), url(local), context);
    // Returns once the fast diff is known to be running. If the low-priority diff were enqueued
    // earlier, it might find nothing to wait for.
    startAndWaitForLife(fast, std::make_shared<RecordingLogger>());

    auto clock = std::make_shared<fundix::ManualClock>();
    auto out = folder("background");
    auto low = std::make_shared<cli::DiffOperation>(url(base), Info::none(), url(local), Info::none(),
                                                    URL::fileURL(out.string(), true), true, context);
    // Replaced before enqueue(), so that the delay is measured on a clock that moves only when the
    // test advances it.
    low->clock = clock;
    EXPECT_EQ(low->qos, cli::QualityOfService::background);
    // The replica has to take over the clock too, or a repeated run would wait its delay in real
    // time.
    EXPECT_EQ(std::dynamic_pointer_cast<cli::DiffOperation>(low->replicateBase())->clock, clock);
    low->enqueue();
    // The delay is registered on the clock some time after enqueue() returns. Advancing before
    // that would move the time without bringing the operation closer to its start.
    ASSERT_TRUE(waitUntil([&] { return clock->pendingCount() > 0; }));
    // Checks both sides of the limit: after 4999 ms the delay is still pending, and one more
    // millisecond makes 5000 and uses it up.
    clock->advance(std::chrono::milliseconds(4999));
    EXPECT_FALSE(low->isExecuting() || low->isFinished());
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(clock->pendingCount(), 0u);
    // The delay is over, but the fast diff still runs, so the operation must be neither executing
    // nor finished. The single recorded run is the fast one.
    EXPECT_FALSE(low->isExecuting() || low->isFinished());
    EXPECT_EQ(runs(record).size(), 1u);

    // Ends the sleeping run early, which lets the low-priority diff start without waiting out the
    // two minutes.
    fast->cancel();
    ASSERT_TRUE(finishes(fast));
    ASSERT_TRUE(finishes(low));
    ASSERT_TRUE(low->succeeded()) << low->error()->description();
    // Low priority adds "--one-thread". There is no "--verbose" as this test sets no verbose
    // logger on the context.
    EXPECT_EQ(runs(record).back(),
              (std::vector<std::string>{"diff", base.string(), local.string(), "-o", (out / "raw.json").string(), "-on",
                                        (out / "data.json").string(), "-sf", (out / "summary.json").string(),
                                        "--one-thread"}));
}

TEST_F(DocumentTool, BothSidesOfAConflictAreDiffedListedAndMerged) {
    auto localDiff = diff(local, "localDiff")->getResult();
    auto remoteDiff = diff(remote, "remoteDiff")->getResult();
    // Works on the two raw diff files alone, without the documents, so both diffs must have
    // finished before.
    auto list = std::make_shared<cli::ConflictListOperation>(localDiff->localRawDiffUrl, remoteDiff->localRawDiffUrl, context);
    runToEnd(list);
    ASSERT_TRUE(list->succeeded()) << list->error()->description();
    // Only L1 is listed. L2 and L3 were each changed on one side, which needs no decision.
    EXPECT_EQ(list->getResult(), (cli::CheckmarkStates{{"L1", CheckmarkState::conflict}}));

    testsupport::AssertCapture asserts;
    auto threeWay = cli::SketchDiffMapper().merge(localDiff, remoteDiff, list->getResult());
    // The conflicts tree stops at the artboard that holds the conflict and does not list L1
    // itself.
    EXPECT_EQ((*threeWay->conflictsTree)->description(), "sec_document {P1 {A1} } ");
    // The conflicting layer is no summary item of its own.
    EXPECT_TRUE(threeWay->conflictsInfo.empty());
    EXPECT_EQ(threeWay->changesInfo.at("A1"), (std::vector<std::string>{"L1", "L2"}));
    // L3 was changed by the remote side alone, so its layer data must have come from the second
    // diff.
    EXPECT_EQ(threeWay->remoteLayers.count("L3"), 1u);

    struct Case {
        const char* name;
        cli::CheckmarkStates decisions;
        std::optional<CheckmarkState> defaultResolution;
        std::string expectedText;
    };
    // The first case settles L1 by an explicit decision and so takes the remote text. The second
    // passes an empty map, so the default applies: revert goes back to the base, whose text is
    // "Hello".
    const Case cases[] = {
        {"the conflict decided for the remote side", {{"L1", CheckmarkState::remote}}, std::nullopt, "remote"},
        {"undecided, resolved by default to the base", {}, CheckmarkState::revert, "Hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so the second one cannot pass on the document merged
        // by the first.
        auto output = folder(std::string("merged-") + c.name);
        auto merge = std::make_shared<cli::ProcessMergeOperation>(url(base), url(local), url(remote), localDiff->localRawDiffUrl,
                                                                  remoteDiff->localRawDiffUrl, c.decisions, false, url(output),
                                                                  c.defaultResolution, context);
        runToEnd(merge);
        ASSERT_TRUE(merge->succeeded()) << merge->error()->description();
        EXPECT_EQ(merge->getResult(), url(output));
        auto merged = fixtures::readDocument(output);
        EXPECT_EQ(merged.find("L1")->properties["text"], c.expectedText);
        // However the conflict is settled, the changes made on one side only must survive: the
        // local name of L2 and the remote fill of L3.
        EXPECT_EQ(merged.find("L2")->name, "Local box");
        EXPECT_EQ(merged.find("L3")->properties["fill"], "#0000ff");
    }
}

TEST_F(DocumentTool, MergeDecisionsTravelAsOneArgumentOrInAFileOfTheRunsOwn) {
    // Both diffs run before recording is switched on, so the record of this test holds merge runs
    // only.
    auto localRaw = diff(local, "localDiff")->rawUrl;
    auto remoteRaw = diff(remote, "remoteDiff")->rawUrl;
    ScopedToolSwitches on{context, {{"RECORD", record.string()}}};
    cli::CheckmarkStates hundred, hundredAndOne;
    for (int i = 0; i < 101; ++i) {
        if (i < 100) hundred["id" + std::to_string(i)] = CheckmarkState::local;
        hundredAndOne["id" + std::to_string(i)] = CheckmarkState::local;
    }
    hundred["L1"] = hundredAndOne["L1"] = CheckmarkState::local;
    // The loop put id0 to id99 in this map and L1 was added, which makes 101 entries. Dropping id0
    // leaves exactly 100, the largest number this test expects to travel in one argument.
    hundred.erase("id0");

    // One merge and the arguments expected of it. `tail` may hold placeholders for values that are
    // not known before the run.
    struct Case {
        const char* name;
        bool withRemote;
        bool withRemoteRaw;
        std::optional<cli::CheckmarkStates> decisions;
        std::optional<CheckmarkState> defaultResolution;
        std::vector<std::string> tail;  // after "--ld" and its path; "<file>" for the decision file
        std::set<std::string> reportFiles;
    };
    // These are keys of the operation's report files, not file names. The remote pair appears only
    // if the remote raw diff is given.
    const std::set<std::string> three{"base", "local", "local.raw.json"};
    const std::set<std::string> five{"base", "local", "local.raw.json", "remote", "remote.raw.json"};
    // An empty map must act like no map and add no state argument. The third case passes a remote
    // document without its raw diff: the document is still an argument, but no "--rd" follows and
    // the report stays at three files. In the last case two decisions already need a file, because
    // the id "x:y,z" holds the characters that would separate entries in a list.
    const Case cases[] = {
        {"no remote side, no decisions", false, false, std::nullopt, std::nullopt, {}, three},
        {"an empty decision map", false, false, cli::CheckmarkStates{}, std::nullopt, {}, three},
        {"a remote document without its raw diff", true, false, std::nullopt, CheckmarkState::revert,
         {"--default-resolution", "revert"}, three},
        {"100 decisions", true, true, hundred, std::nullopt, {"--rd", remoteRaw.path(), "--state", "<list>"}, five},
        {"101 decisions", true, true, hundredAndOne, std::nullopt, {"--rd", remoteRaw.path(), "--state-file", "<file>"},
         [&] {
             auto files = five;
             files.insert("state.json");
             return files;
         }()},
        {"an id that holds the separators", false, false, cli::CheckmarkStates{{"L1", CheckmarkState::local}, {"x:y,z", CheckmarkState::remote}},
         std::nullopt, {"--state-file", "<file>"}, {"base", "local", "local.raw.json", "state.json"}},
    };
    // Collects the decision files' paths across the cases. A set drops repeated paths, so its size
    // shows whether two runs shared a file.
    std::set<std::string> stateFiles;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same folder serves each case and is removed at the end of the loop body, so every
        // merge starts with an empty one.
        auto output = folder("out");
        auto merge = std::make_shared<cli::ProcessMergeOperation>(
            url(base), url(local), c.withRemote ? std::optional(url(remote)) : std::nullopt, localRaw,
            c.withRemoteRaw ? std::optional(remoteRaw) : std::nullopt, c.decisions, false, url(output), c.defaultResolution,
            context);
        runToEnd(merge);
        ASSERT_TRUE(merge->succeeded()) << merge->error()->description();
        auto argv = runs(record).back();
        // Built up step by step in the order of the command line. During this its size is the
        // index of the next argument to check, which the placeholders below use to look into
        // `argv`.
        std::vector<std::string> expected{"merge", "-o", output.string(), "-b", base.string(), local.string()};
        if (c.withRemote) expected.push_back(remote.string());
        expected.insert(expected.end(), {"--ld", localRaw.path()});
        for (const auto& item : c.tail) {
            if (item == "<file>") {
                // The folder of the file is chosen by the run, so only the name is known here. The
                // real path is then copied to `expected`, which lets the comparison of the whole
                // list succeed.
                ASSERT_EQ(fs::path(argv[expected.size()]).filename(), "state.json");
                stateFiles.insert(argv[expected.size()]);
                // Only while the run lasts.
                EXPECT_FALSE(fs::exists(argv[expected.size()]));
                expected.push_back(argv[expected.size()]);
            } else if (item == "<list>") {
                // A list of 100 decisions joined by commas has 99 of them. The order of the
                // entries is left open.
                EXPECT_EQ(std::count(argv[expected.size()].begin(), argv[expected.size()].end(), ','), 99);
                expected.push_back(argv[expected.size()]);
            } else {
                expected.push_back(item);
            }
        }
        EXPECT_EQ(argv, expected);
        std::set<std::string> keys;
        for (const auto& [key, file] : merge->reportFiles) keys.insert(key);
        EXPECT_EQ(keys, c.reportFiles);
        // The decision file counts as a second input of the run, after the local document, which
        // must stay first.
        EXPECT_EQ(merge->fileNames.size(), c.reportFiles.count("state.json") ? 2u : 1u);
        EXPECT_EQ(merge->fileNames[0], "local.sketch");
        fs::remove_all(output);
    }
    // Every run wrote its own decision file.
    EXPECT_EQ(stateFiles.size(), 2u);

    // The folder for the decisions would lie below a file.
    writeFile(context->root() / "plain-file", "x");
    // An empty `base` is the request for the run's own folder, and the answer lies below a regular
    // file, where no folder can be created. Requests for a document's folder still go to the inner
    // context.
    auto broken = std::make_shared<FoldersContext>(context, [&](const std::optional<URL>& base) -> std::optional<URL> {
        if (base) return std::nullopt;
        return URL::fileURL((context->root() / "plain-file" / "below").string(), true);
    });
    auto unwritable = std::make_shared<cli::ProcessMergeOperation>(url(base), url(local), std::nullopt, localRaw, std::nullopt,
                                                                   hundredAndOne, false, url(folder("never")), std::nullopt,
                                                                   broken);
    // Counted before the run, so an unchanged count proves that the operation failed while
    // preparing its input and did not start the tool.
    auto before = runs(record).size();
    runToEnd(unwritable);
    EXPECT_TRUE(unwritable->error());
    EXPECT_EQ(runs(record).size(), before);
}

TEST_F(DocumentTool, RestoreWritesIntoTheDocumentsWorkingFolderAndKeepsIt) {
    ScopedToolSwitches on{context, {{"RECORD", record.string()}}};
    // Without an output folder the operation picks one itself, and it must lie below the context's
    // "work" folder.
    auto op = std::make_shared<cli::RestoreOperation>(url(local), std::nullopt, context);
    runToEnd(op);
    ASSERT_TRUE(op->succeeded()) << op->error()->description();
    auto output = op->getResult();
    EXPECT_TRUE(output.relativePath(URL::fileURL((context->root() / "work").string(), true)));
    EXPECT_EQ(runs(record).back(), (std::vector<std::string>{"restore", local.string(), output.path()}));
    EXPECT_EQ(fixtures::readDocument(output.path()), fixtures::readDocument(local));
    // The replica keeps the folder picked the first time. If it asked for a new one, a repeated
    // run would restore to a place the caller does not know.
    auto replica = std::dynamic_pointer_cast<cli::RestoreOperation>(op->replicateBase());
    EXPECT_EQ(replica->outputURL, output);

    context->setLogger(std::make_shared<RecordingLogger>(fundix::LogLevel::verbose));
    auto given = folder("restored");
    auto verbose = std::make_shared<cli::RestoreOperation>(url(local), url(given), context);
    runToEnd(verbose);
    EXPECT_EQ(verbose->getResult(), url(given));
    EXPECT_EQ(runs(record).back(), (std::vector<std::string>{"restore", local.string(), given.string(), "--verbose"}));
}

TEST_F(DocumentTool, CompressionPacksFilesAndFoldersAndRefusesMissingDocuments) {
    ScopedToolSwitches on{context, {{"RECORD", record.string()}}};
    auto missing = context->root() / "missing.sketch";
    auto none = std::make_shared<cli::CompressPrettifyOperation>(url(missing), url(context->root() / "x.sketch"), context);
    runToEnd(none);
    EXPECT_EQ(fileErrorPath(none->error()), missing.string());
    // The record file comes into being with the first recorded run. Its absence shows that the
    // missing document was noticed before the tool was started, which can be checked only while no
    // other run has happened.
    EXPECT_FALSE(fs::exists(record));

    auto folderDoc = context->root() / "Poster.sketch";
    // The same content as the local document, but written as a folder, so the packed file can be
    // compared with `local` below.
    fixtures::writeDocument(fixtures::readDocument(local), folderDoc, {.form = fixtures::DocumentForm::folder});
    auto packed = context->root() / "packed.sketch";
    auto op = std::make_shared<cli::CompressPrettifyOperation>(url(folderDoc), url(packed), context);
    runToEnd(op);
    ASSERT_TRUE(op->succeeded()) << op->error()->description();
    EXPECT_EQ(runs(record).back(), (std::vector<std::string>{"compress", folderDoc.string(), "-o", packed.string()}));
    EXPECT_EQ(fixtures::readDocument(packed), fixtures::readDocument(local));
}

TEST_F(DocumentTool, ARunThatWritesNothingFailsDespiteItsExitStatus) {
    // Must come before SKIP_OUTPUT is set, since the diff needs the files its tool writes, and the
    // merge and the layer picture use them.
    auto localDiff = diff(local, "localDiff");
    ScopedToolSwitches skip{context, {{"SKIP_OUTPUT", "1"}}};
    // The preview export runs sketchtool directly and is not reached by the context's switches, so
    // the bundle gets its own. ONLY limits them to "export preview" and leaves other sketchtool
    // calls working.
    makeBundle({{"ONLY", "export preview"}, {"SKIP_OUTPUT", "1"}});
    auto out = [&](const std::string& name) { return context->root() / "silent" / name; };
    // These folders exist but stay empty. An empty output folder has to count as missing output
    // just like an absent file, so the restore and the merge are expected to name the folder
    // itself.
    fs::create_directories(out("restored"));
    fs::create_directories(out("merged"));
    fs::create_directories(out("previews"));
    struct Case {
        const char* name;
        fundix::OperationPtr op;
        fs::path expected;
    };
    // Made ahead of the table because its file name is chosen at construction and is needed for
    // the expected path.
    auto preview = std::make_shared<cli::FilePreviewOperation>(url(local), format, url(out("previews")), context, locator);
    const Case cases[] = {
        {"restore", std::make_shared<cli::RestoreOperation>(url(local), url(out("restored")), context), out("restored")},
        {"compress", std::make_shared<cli::CompressPrettifyOperation>(url(local), url(out("c.sketch")), context),
         out("c.sketch")},
        {"merge",
         std::make_shared<cli::ProcessMergeOperation>(url(base), url(local), std::nullopt, localDiff->rawUrl, std::nullopt,
                                                      std::nullopt, true, url(out("merged")), std::nullopt, context),
         out("merged")},
        {"picture of a layer",
         std::make_shared<cli::ProcessPreviewOperation>(url(local), "L1", std::nullopt, format, localDiff->summaryUrl,
                                                        std::nullopt, std::nullopt, true, url(out("previews")), context,
                                                        locator),
         out("previews") / "L1.png"},
        {"preview export", preview, out("previews") / preview->previewFilename()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runToEnd(c.op);
        EXPECT_EQ(fileErrorPath(c.op->error()), c.expected.string());
    }
}

TEST_F(DocumentTool, PreviewsOfADocumentRunWithTheChosenSketchtool) {
    auto localDiff = diff(local, "localDiff");
    auto remoteDiff = diff(remote, "remoteDiff");
    ScopedToolSwitches on{context, {{"RECORD", record.string()}}};

    // With neither a layer nor an output folder given, the pictures of the whole document go to a
    // folder the operation picks.
    auto plain = std::make_shared<cli::ProcessPreviewOperation>(url(local), std::nullopt, std::nullopt, format,
                                                                localDiff->summaryUrl, std::nullopt, std::nullopt, false,
                                                                std::nullopt, context, locator);
    runToEnd(plain);
    ASSERT_TRUE(plain->succeeded()) << plain->error()->description();
    auto output = plain->getResult();
    EXPECT_EQ(output, plain->outputUrl);
    // The path after "--sketchtool" is that of the fake bundle, found through the locator by the
    // wanted format.
    EXPECT_EQ(runs(record).back(), (std::vector<std::string>{"preview", "--file", local.string(), "--output", output.path(),
                                                              "--sketchtool", sketchtool.string(), "--summary-file",
                                                              localDiff->summaryUrl.path()}));
    EXPECT_TRUE(fs::exists(fs::path(output.path()) / "previews" / "A1.png"));
    auto replica = std::dynamic_pointer_cast<cli::ProcessPreviewOperation>(plain->replicateBase());
    EXPECT_EQ(replica->outputUrl, output);

    context->setLogger(std::make_shared<RecordingLogger>(fundix::LogLevel::verbose));
    auto previewSummary = context->root() / "preview-summary.json";
    auto full = std::make_shared<cli::ProcessPreviewOperation>(url(local), "L1", "abc123", format, localDiff->summaryUrl,
                                                               remoteDiff->summaryUrl, url(previewSummary), true,
                                                               url(folder("picture")), context, locator);
    runToEnd(full);
    ASSERT_TRUE(full->succeeded()) << full->error()->description();
    // For a single layer the result is the picture itself, named after the layer's id, and not the
    // folder around it.
    EXPECT_EQ(full->getResult().path(), (folder("picture") / "L1.png").string());
    auto argv = runs(record).back();
    // Skips the seven arguments up to and including the sketchtool's path, whose form was checked
    // above. What remains shows the order of the optional ones, with the second summary as a bare
    // argument after "--preview-summary".
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 7, argv.end()),
              (std::vector<std::string>{"--summary-file", localDiff->summaryUrl.path(), "--revision=abc123",
                                        "--preview-summary=" + previewSummary.string(), remoteDiff->summaryUrl.path(),
                                        "--id=L1", "--no-previews", "--verbose"}));
    EXPECT_TRUE(fs::exists(previewSummary));
}

// A folder document is rendered from a packed copy in a working folder of its own. The preview
// processing removes the copy when it has finished; the preview export keeps it for its replicas,
// which render it again. Either gives the working folder back, when it has finished or when the last
// replica lets go: each preview of a folder document once left that folder behind.
TEST_F(DocumentTool, FolderDocumentsArePreviewedFromAPackedCopyInAWorkingFolderOfItsOwn) {
    auto localDiff = diff(local, "localDiff");
    auto folderDoc = context->root() / "Poster.sketch";
    fixtures::writeDocument(fixtures::readDocument(local), folderDoc, {.form = fixtures::DocumentForm::folder});
    ScopedToolSwitches on{context, {{"RECORD", record.string()}}};
    const auto work = URL::fileURL((context->root() / "work").string(), true);

    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failed run" : "successful run");
        // Optional, so that the switches exist only in the failing round and are taken back at the
        // end of that round. The failing bundle stays in place, which does no harm as this round
        // is the last.
        std::optional<ScopedToolSwitches> fail;
        if (failing) {
            fail.emplace(context, std::map<std::string, std::string>{{"FAIL_CODE", "1"}});
            makeBundle({{"ONLY", "export preview"}, {"FAIL_CODE", "1"}});
        }
        auto processing = std::make_shared<cli::ProcessPreviewOperation>(url(folderDoc), "L1", std::nullopt, format,
                                                                         localDiff->summaryUrl, std::nullopt, std::nullopt,
                                                                         true, url(folder("pictures")), context, locator);
        auto exporting = std::make_shared<cli::FilePreviewOperation>(url(folderDoc), format, url(folder("images")), context, locator);
        runToEnd(processing);
        runToEnd(exporting);
        EXPECT_EQ(processing->succeeded(), !failing);
        EXPECT_EQ(exporting->succeeded(), !failing);
        // After the run the operation's URL is that of the packed copy and no longer the folder.
        // The copy's name is the folder's full name with ".sketch" added, hence the doubled
        // extension.
        for (const auto& packed : {processing->url, exporting->url}) {
            EXPECT_EQ(packed.lastPathComponent(), "Poster.sketch.sketch");
            EXPECT_TRUE(packed.relativePath(work));
        }
        EXPECT_EQ(processing->fileNames, std::vector<std::string>{"Poster.sketch.sketch"});
        EXPECT_EQ(processing->reportFiles.at("document"), processing->url);
        const auto processingFolder = fs::path(processing->url.path()).parent_path();
        // Polls, because the folder may be removed a little after the operation reports its end.
        EXPECT_TRUE(waitUntil([&] { return !fs::exists(processingFolder); })) << "the processing's folder";
        // The document is the third argument, after "export" and "preview", and three options
        // follow it, which makes six.
        EXPECT_EQ(exporting->args[2], exporting->url.path());
        EXPECT_EQ(exporting->args.size(), 6u);

        const auto packedCopy = fs::path(exporting->url.path());
        ASSERT_TRUE(fs::is_regular_file(packedCopy));
        // Made before the original is let go, so that the packed copy has a holder throughout.
        // Releasing the original first would give the working folder back too early.
        auto replica = std::dynamic_pointer_cast<cli::FilePreviewOperation>(exporting->replicateBase());
        exporting.reset();
        EXPECT_EQ(replica->url.path(), packedCopy.string());
        runToEnd(replica);
        EXPECT_EQ(replica->succeeded(), !failing);
        EXPECT_EQ(replica->args[2], packedCopy.string());
        // The replica's own run must not remove the copy either, whether it succeeds or fails, as
        // a further replica could still need it.
        EXPECT_TRUE(fs::is_regular_file(packedCopy));
        // Lets go of the last holder, after which the working folder has to disappear.
        replica.reset();
        EXPECT_TRUE(waitUntil([&] { return !fs::exists(packedCopy.parent_path()); })) << "the export's folder";
        EXPECT_EQ(fixtures::readDocument(folderDoc), fixtures::readDocument(local));
    }
}

TEST_F(DocumentTool, AFolderDocumentThatCouldNotBePackedIsLeftAlone) {
    auto localDiff = diff(local, "localDiff");
    auto folderDoc = context->root() / "Poster.sketch";
    fixtures::writeDocument(fixtures::readDocument(local), folderDoc, {.form = fixtures::DocumentForm::folder});
    // Where the packed copy would go, a folder is in the way.
    auto blocked = folder("blocked");
    // The inner folder makes the obstacle non-empty, so it cannot be replaced by a file or removed
    // by a plain delete.
    fs::create_directories(blocked / "Poster.sketch.sketch" / "inside");
    // Only the request for this document's folder is redirected. Other requests get their usual
    // folder, so the packing is the step that fails.
    auto blocking = std::make_shared<FoldersContext>(context, [&](const std::optional<URL>& base) -> std::optional<URL> {
        if (base && base->path() == folderDoc.string()) return url(blocked);
        return std::nullopt;
    });
    fundix::OperationPtr operations[] = {
        std::make_shared<cli::ProcessPreviewOperation>(url(folderDoc), "L1", std::nullopt, format, localDiff->summaryUrl,
                                                       std::nullopt, std::nullopt, true, url(folder("out")), blocking, locator),
        std::make_shared<cli::FilePreviewOperation>(url(folderDoc), format, url(folder("out")), blocking, locator),
    };
    for (const auto& op : operations) {
        runToEnd(op);
        EXPECT_TRUE(op->error());
        // The failure must not lead to a clean-up of the source: until the packing succeeds, the
        // operation's document is still the user's folder.
        EXPECT_EQ(fixtures::readDocument(folderDoc), fixtures::readDocument(local));
    }
}

TEST_F(DocumentTool, PreviewExportWritesAFreshlyNamedImage) {
    auto output = folder("previews");
    auto first = std::make_shared<cli::FilePreviewOperation>(url(local), format, url(output), context, locator);
    auto second = std::make_shared<cli::FilePreviewOperation>(url(local), format, url(output), context, locator);
    // Two exports of one document to one folder need different names, or the second image would
    // overwrite the first.
    EXPECT_NE(first->previewFilename(), second->previewFilename());
    runToEnd(first);
    ASSERT_TRUE(first->succeeded()) << first->error()->description();
    EXPECT_EQ(first->getResult().path(), (output / first->previewFilename()).string());
    EXPECT_TRUE(fs::is_regular_file(output / first->previewFilename()));
    std::vector<std::string> exports;
    // Other sketchtool calls may be in the record as well, so they are passed over and the last
    // export is kept.
    for (const auto& argv : runs(sketchtoolRecord))
        if (argv[0] == "export") exports = argv;
    EXPECT_EQ(exports, (std::vector<std::string>{"export", "preview", local.string(), "--max-sime=1392",
                                                 "--output=" + output.string(), "--filename=" + first->previewFilename()}));

    // A missing document is reported twice, as an assertion message and as the operation's error.
    // The capture has to exist before the run to collect the message.
    testsupport::AssertCapture asserts;
    auto missing = context->root() / "gone.sketch";
    auto nothing = std::make_shared<cli::FilePreviewOperation>(url(missing), format, url(output), context, locator);
    runToEnd(nothing);
    EXPECT_EQ(fileErrorPath(nothing->error()), missing.string());
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{"Expected a file to render previews for at " + missing.string()});
}

}  // namespace document_operation_tests
