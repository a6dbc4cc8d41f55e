/*
 * Checks the operation that converts a document to another format version by letting sketchtool
 * export an archive and unpacking it into the output folder. The fixture provides one document, a
 * fake application of format 150 and a target that fits it; tests vary the input's form, the mode,
 * the output folder and the tool's switches. Most then compare three things: the export runs in
 * the record, the operation's result or error, and what is left on disk. A folder as input takes a
 * longer way than a file, being packed first and exported again if the archive is unreadable.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <cli/MigrateOperation.h>
#include <cli/SketchLink.h>
#include <cli/SketchtoolsCache.h>
#include <fixtures/DocumentFile.h>
#include <fundix/Condition.h>
#include <fundix/FileError.h>
#include <tesselmodel/BundleId.h>
#include <tesselmodel/SketchMergeError.h>

#include "CLIContextSupport.h"
#include "AssertCapture.h"

namespace migrate_operation_tests {

using namespace clitest;
using cli::MigrateOperation;
using cli::MigrateOperationMode;
using fundix::URL;
using tessel::BundleId;
using tessel::FileInfo;

namespace {

// Each test has its own application folder and scratch folder, so records, bundles and outputs do
// not carry over. The record lies beside the bundle and not among the documents.
class Migration : public ::testing::Test {
protected:
    void SetUp() override {
        cli::SketchtoolsCache::shared().clear();
        makeBundle();
        // The document gets a folder of its own, which lets a test name that folder as the output
        // and provoke the clash with the input.
        doc = context->root() / "in" / "Doc.sketch";
        fs::create_directories(doc.parent_path());
        fixtures::writeDocument(fixtures::sampleDocument(), doc);
    }
    void TearDown() override { cli::SketchtoolsCache::shared().clear(); }

    // The application with its stand-in sketchtool, whose `switches` are kept in the bundle (never in
    // this process's environment, which other threads read while they start runs).
    void makeBundle(const std::map<std::string, std::string>& switches = {}) {
        fixtures::BundleSpec bundleSpec;
        bundleSpec.bundleId = BundleId::sketch().rawValue;
        // These versions agree with target(), so the locator's only application fits the default
        // migration. A test that asks for a higher format finds none.
        bundleSpec.appVersion = "95.0";
        bundleSpec.formatVersion = 150;
        bundleSpec.compatibilityVersion = 150;
        bundleSpec.switches = switches;
        // Written last, so recording cannot be lost through the caller's switches. Calling
        // makeBundle() again replaces the bundle at the same path.
        bundleSpec.switches["RECORD"] = record().string();
        fixtures::makeFakeApplicationBundle(apps / "Design.app", bundleSpec);
    }

    fs::path record() const { return apps / "record.jsonl"; }
    // Only builds the operation; the caller runs it. The output is marked as a folder without
    // looking at the disk, so it need not exist yet, whereas the kind of the input is looked up at
    // this moment.
    std::shared_ptr<MigrateOperation> migrate(const fs::path& input, std::optional<fs::path> output, MigrateOperationMode mode,
                                              FileInfo to = target()) {
        std::optional<URL> outputURL;
        if (output) outputURL = URL::fileURL(output->string(), true);
        return std::make_shared<MigrateOperation>(URL::fileURL(input.string(), fs::is_directory(input)), outputURL, to, mode,
                                                  context, locator);
    }
    // The sketchtool runs: their arguments after the injected "version" probes.
    std::vector<std::vector<std::string>> exports() const {
        std::vector<std::vector<std::string>> runs;
        // The record holds the version probes too. They are left out, so the tests can count
        // exports exactly.
        for (auto& line : recorded(record()))
            if (line["argv"][0] == "export") runs.push_back(line["argv"].get<std::vector<std::string>>());
        return runs;
    }
    static FileInfo target() { return FileInfo{BundleId::sketch(), 150, 150, "95.0", 9001}; }

    // Declared before the context and the locator, whose initialisers use these two folders.
    TempDir apps;
    TempDir scratch;
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>(scratch);
    std::shared_ptr<tessel::FolderApplicationLocator> locator =
        std::make_shared<tessel::FolderApplicationLocator>(std::vector<fs::path>{apps.path()});
    fs::path doc;
};

}  // namespace

TEST_F(Migration, ADocumentFileIsExportedAndUnpackedIntoTheOutputFolder) {
    for (auto mode : {MigrateOperationMode::folder, MigrateOperationMode::archive, MigrateOperationMode::automatic}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Starts a new record for each mode, as the comparison below expects exactly one export.
        fs::remove(record());
        auto out = context->root() / ("out" + std::to_string(static_cast<int>(mode)));
        fs::create_directories(out);
        auto op = migrate(doc, out, mode);
        runToEnd(op);
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        EXPECT_EQ(op->getResult().path(), out.string());
        std::vector<std::string> expected{"export", "document", doc.string(), "--output=" + (out / "Doc.sketch").string()};
        // For a document file the folder mode alone asks for an archive without compression. The
        // other two modes give the same arguments as each other.
        if (mode == MigrateOperationMode::folder) expected.push_back("--no-deflate=YES");
        EXPECT_EQ(exports(), std::vector<std::vector<std::string>>{expected});
        // The archive is a step on the way: it is written into the output folder and must be gone
        // once it has been unpacked there.
        EXPECT_FALSE(fs::exists(out / "Doc.sketch"));
        auto migrated = fixtures::readDocument(out);
        EXPECT_EQ(migrated.meta.version, 150);
        EXPECT_EQ(migrated.pages, fixtures::sampleDocument().pages);
        // The source must survive the migration, also in the modes other than folder.
        EXPECT_TRUE(fs::exists(doc));
    }
}

TEST_F(Migration, ADocumentFolderIsPackedExportedAndUnpacked) {
    auto folderDoc = context->root() / "in" / "Folder";
    fixtures::writeDocument(fixtures::sampleDocument(), folderDoc, {.form = fixtures::DocumentForm::folder});
    auto out = context->root() / "out";
    auto op = migrate(folderDoc, out, MigrateOperationMode::folder);
    runToEnd(op);
    ASSERT_TRUE(op->succeeded()) << op->error()->description();
    auto runs = exports();
    ASSERT_EQ(runs.size(), 1u);
    // Four arguments mean that "--no-deflate=YES" is not passed for a folder as input, although
    // the mode is folder.
    EXPECT_EQ(runs[0].size(), 4u);
    // Here the archive goes beside the output folder, as "out.sketch" next to "out", and not
    // inside it as for a file.
    EXPECT_EQ(runs[0][3], "--output=" + out.string() + ".sketch");
    EXPECT_EQ(fs::path(runs[0][2]).filename(), "Folder.sketch");
    // Neither temporary archive may remain: not the packed input sketchtool read, nor the exported
    // one it wrote.
    EXPECT_FALSE(fs::exists(runs[0][2]));
    EXPECT_FALSE(fs::exists(out.string() + ".sketch"));
    EXPECT_EQ(fixtures::readDocument(out).meta.version, 150);
}

// An archive sketchtool left unreadable is the run's unreadable output: the migration of a folder runs
// sketchtool again, five times more at most; a document file's is not run again. The folder case once
// ran sketchtool five times in all.
TEST_F(Migration, AnUnreadableArchiveIsRunAgainOnlyForADocumentFolder) {
    auto folderDoc = context->root() / "in" / "Folder";
    fixtures::writeDocument(fixtures::sampleDocument(), folderDoc, {.form = fixtures::DocumentForm::folder});
    // `truncatedRuns` is the number of exports, counted from the first, that leave a broken
    // archive; `wantRuns` is the number of exports expected in all.
    struct Case {
        const char* name;
        fs::path input;
        int truncatedRuns;
        std::size_t wantRuns;
        bool wantSuccess;
    };
    // With two broken archives the third run succeeds, so three exports are recorded. With 100 the
    // folder is given up after the first run and five more, which makes six. The file fails on its
    // single run.
    const Case cases[] = {
        {"a folder, cured by the third run", folderDoc, 2, 3, true},
        {"a folder, never cured", folderDoc, 100, 6, false},
        {"a file", doc, 100, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(record());
        auto counter = apps / "runs";
        // The counter lives in a file shared by the cases. Left in place, it would let the next
        // case begin with the runs of the last one already counted, and fewer of its archives
        // would be broken.
        fs::remove(counter);
        // ONLY confines the damage to "export document", so other calls of sketchtool still work.
        makeBundle({{"ONLY", "export document"},
                    {"FIRST_RUNS", std::to_string(c.truncatedRuns)},
                    {"RUN_COUNTER", counter.string()},
                    {"TRUNCATE_OUTPUT", "1"}});
        auto out = context->root() / (std::string("out ") + c.name);
        fs::create_directories(out);
        auto op = migrate(c.input, out, MigrateOperationMode::folder);
        runToEnd(op);
        EXPECT_EQ(exports().size(), c.wantRuns);
        // The error is looked at only if there is one, as a successful operation has none to
        // describe.
        ASSERT_EQ(op->succeeded(), c.wantSuccess) << (op->error() ? op->error()->description() : "");
        if (c.wantSuccess) {
            EXPECT_EQ(fixtures::readDocument(out).pages, fixtures::sampleDocument().pages);
        } else {
            EXPECT_EQ(*op->error(), fundix::Error(fundix::RunError::corruptedOutput()));
        }
        // Holds for success and failure alike: the broken archive beside the output folder is
        // removed even when the operation gives up.
        EXPECT_FALSE(fs::exists(out.string() + ".sketch"));
    }
}

// Blocking "lowPriorityDiff", blocking "maxConcurrentDiff", and one migration of a path to a format
// version at a time.
TEST_F(Migration, ConditionsAreTheDiffToolsTwoAndOneMigrationOfAPathToAVersionAtATime) {
    auto op = migrate(doc, context->root() / "out", MigrateOperationMode::folder);
    auto conditions = op->conditions();
    ASSERT_EQ(conditions.size(), 3u);
    std::vector<std::pair<std::string, fundix::ExclusivityLock::Mode>> locks;
    // Flattens the locks in the order of the conditions, so the comparison below covers the number
    // of locks, their order, their keys and their modes. The operation is not run for this.
    for (const auto& condition : conditions)
        for (const auto& lock : condition->exclusivityLocks(*op)) locks.emplace_back(lock.key, lock.mode);
    using Mode = fundix::ExclusivityLock::Mode;
    // The key joins the input's path and the wanted format version, here 150. Two migrations with
    // equal keys cannot run at the same time.
    const std::string singleton = "MigrateOperation:" + doc.string() + ":150";
    EXPECT_EQ(locks, (std::vector<std::pair<std::string, Mode>>{{"group:lowPriorityDiff", Mode::exclusive},
                                                                {"group:maxConcurrentDiff", Mode::exclusive},
                                                                {"singleton:" + singleton, Mode::exclusive}}));
    EXPECT_EQ(conditions[2]->name(), "Singleton<" + singleton + ">");

    // Another format version is another key; the same path and version the same one.
    auto other = migrate(doc, context->root() / "elsewhere", MigrateOperationMode::archive,
                         FileInfo{BundleId::sketch(), 151, 150, "96.0", std::nullopt});
    // Differs from the first migration in output folder and mode, yet must get the same name,
    // since neither is part of the key.
    auto again = migrate(doc, context->root() / "elsewhere", MigrateOperationMode::archive);
    EXPECT_EQ(other->conditions()[2]->name(), "Singleton<MigrateOperation:" + doc.string() + ":151>");
    EXPECT_EQ(again->conditions()[2]->name(), conditions[2]->name());
}

TEST_F(Migration, WithoutOutputFolderTheDocumentsWorkingFolderIsUsed) {
    auto op = migrate(doc, std::nullopt, MigrateOperationMode::archive);
    // Checked before the run: the folder is already chosen when the operation is constructed.
    EXPECT_TRUE(op->outputURL.relativePath(URL::fileURL((context->root() / "work").string(), true)));
    runToEnd(op);
    ASSERT_TRUE(op->succeeded()) << op->error()->description();
    EXPECT_EQ(fixtures::readDocument(op->getResult().path()).meta.version, 150);
}

TEST_F(Migration, OutputFoldersThatWouldOverwriteTheInputAreRefused) {
    auto folderDoc = context->root() / "in" / "Folder";
    fixtures::writeDocument(fixtures::sampleDocument(), folderDoc, {.form = fixtures::DocumentForm::folder});
    // Kept as raw bytes, so that a rewrite of the document with equal content would be noticed
    // too.
    auto before = readFile(doc);
    struct Case {
        const char* name;
        fs::path input;
        fs::path output;
    };
    // In the first case the exported archive would be "in/Doc.sketch", which is the input itself.
    // In the other two the result would be unpacked over or into the folder being migrated.
    const Case cases[] = {
        {"the document's own folder", doc, doc.parent_path()},
        {"the document folder itself", folderDoc, folderDoc},
        {"inside the document folder", folderDoc, folderDoc / "out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = migrate(c.input, c.output, MigrateOperationMode::folder);
        runToEnd(op);
        ASSERT_TRUE(op->error());
        auto* error = op->error()->as<fundix::FileError>();
        ASSERT_TRUE(error) << op->error()->description();
        EXPECT_EQ(error->kind(), fundix::FileError::Kind::fileExists);
    }
    // The refusal has to come before sketchtool is started, so no export is recorded for any of
    // the three cases.
    EXPECT_TRUE(exports().empty());
    EXPECT_EQ(readFile(doc), before);
    EXPECT_EQ(fixtures::readDocument(folderDoc), fixtures::sampleDocument());
}

TEST_F(Migration, NothingToMigrateIsReportedAndFails) {
    // Has to exist before the operation runs. The missing input is reported as an assertion
    // message besides the error, and exactly one message is expected.
    testsupport::AssertCapture capture;
    auto op = migrate(context->root() / "missing.sketch", context->root() / "out", MigrateOperationMode::folder);
    runToEnd(op);
    ASSERT_TRUE(op->error());
    EXPECT_TRUE(op->error()->is<fundix::FileError>());
    ASSERT_EQ(capture.messages().size(), 1u);
    EXPECT_EQ(capture.messages()[0], "Expected a file to migrate at " + (context->root() / "missing.sketch").string());
}

TEST_F(Migration, NoFittingSketchtool) {
    // Asks for format 300, while the only application in reach offers 150, so the search for a
    // sketchtool ends without a result.
    auto op = migrate(doc, context->root() / "out", MigrateOperationMode::folder,
                      FileInfo{BundleId::sketch(), 300, 300, "200", std::nullopt});
    runToEnd(op);
    ASSERT_TRUE(op->error());
    EXPECT_TRUE(op->error()->is<cli::SketchToolNotFound>()) << op->error()->description();
    EXPECT_TRUE(exports().empty());
}

TEST_F(Migration, FailedOrSilentRunsLeaveNoArchive) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> switches;  // the sketchtool's
    };
    // The first run ends with status 3 and a message. The second ends with success but writes
    // nothing, so the missing archive is the only sign that something went wrong.
    const Case cases[] = {
        {"failure", {{"ONLY", "export document"}, {"FAIL_CODE", "3"}, {"FAIL_STDERR", "cannot write"}}},
        {"success without output", {{"ONLY", "export document"}, {"SKIP_OUTPUT", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = context->root() / c.name;
        fs::create_directories(out);
        // Builds the bundle anew for each case, so the failure switches of the first do not act on
        // the second.
        makeBundle(c.switches);
        auto op = migrate(doc, out, MigrateOperationMode::folder);
        runToEnd(op);
        ASSERT_TRUE(op->error());
        // The archive would be written into this folder, so it must be empty after either kind of
        // failure.
        EXPECT_TRUE(fs::is_empty(out));
        if (c.switches.count("FAIL_CODE")) {
            auto* failure = op->error()->as<tessel::SketchMergeError>();
            ASSERT_TRUE(failure) << op->error()->description();
            EXPECT_EQ(failure->exitCode(), 3);
            EXPECT_EQ(failure->message(), "cannot write");
            // The error lists the document under its own name, while the copy kept in the error's
            // folder is called "document.sketch".
            EXPECT_EQ(failure->fileNames(), std::vector<std::string>{"Doc.sketch"});
            EXPECT_EQ(readFile(fs::path(failure->url().path()) / "document.sketch"), readFile(doc));
        } else {
            auto* missing = op->error()->as<fundix::FileError>();
            ASSERT_TRUE(missing) << op->error()->description();
            EXPECT_EQ(missing->kind(), fundix::FileError::Kind::fileNotFound);
        }
    }
}

}  // namespace migrate_operation_tests
