// The preview and checkmark loaders over host services that run the real tool runner on the document
// diff stand-in, with raw diffs and summaries the stand-in made from fixture documents.
#include <gtest/gtest.h>

#include <cli/CheckmarkOperations.h>
#include <cli/DiffOperation.h>
#include <cli/ProcessPreviewOperation.h>
#include <cli/SketchtoolsCache.h>
#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <tesselcore/Loaders/CheckmarksReducer.h>
#include <tesselhost/LinuxFileManagerService.h>
#include <tesselcore/Loaders/PreviewReducer.h>
#include <tesselmodel/BundleId.h>

#include "../../CLI/CLIContextSupport.h"
#include "LoaderFixtures.h"
#include "TestStore.h"

namespace preview_checkmarks_tool_tests {

using namespace tessel;
using namespace tesselcore;
using tesselhost::LinuxFileManagerService;
using clitest::ScopedToolSwitches;
using store::EffectDispatchMethod;
using fundix::URL;
namespace fs = std::filesystem;

// The item of a rendered picture of a modified element, named after its file.
PreviewItem modifiedItem(const fs::path& picture) {
    return PreviewItem(picture.stem().string(), std::nullopt, URL::fileURL(picture.string()), PreviewImage::loading(), false, false, true, 0, 0,
                       std::nullopt);
}

// Keeps every tool operation it made, so a test can find the child process of a job.
class Operations {
public:
    template <class Op>
    std::shared_ptr<Op> keep(std::shared_ptr<Op> op) const {
        std::lock_guard lock(mutex_);
        ops_.push_back(op);
        return op;
    }
    fundix::OperationPtr at(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return ops_.at(index);
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return ops_.size();
    }

private:
    mutable std::mutex mutex_;
    mutable std::vector<fundix::OperationPtr> ops_;
};

// Resolves a decision for one change of the document (the stand-in applies it to that change and to
// every change below it).
class ToolCheckmarksService final : public TC_CheckmarksServiceProtocol, public Operations {
public:
    ToolCheckmarksService(std::string changeId, std::shared_ptr<clitest::TestContext> context)
        : changeId_(std::move(changeId)), context_(std::move(context)) {}
    fundix::ResultOperationPtr<CheckmarkResponse> batchResolve(CheckmarkState decision, const std::optional<ConflictMap>& state,
                                                               const URL& localRawDiffUrl, const std::optional<URL>& remoteRawDiffUrl) const override {
        return keep(std::make_shared<cli::CheckmarksOperation>(changeId_, decision, state.value_or(ConflictMap{}), localRawDiffUrl,
                                                               remoteRawDiffUrl, context_));
    }
    std::shared_ptr<cli::CheckmarksOperation> run(std::size_t index) const {
        return std::dynamic_pointer_cast<cli::CheckmarksOperation>(at(index));
    }

private:
    std::string changeId_;
    std::shared_ptr<clitest::TestContext> context_;
};

// Renders the pictures of the diff's local document into the folder it is given; one section lists
// the pictures the run wrote, by name.
class ToolPreviewService final : public TC_PreviewServiceProtocol, public Operations {
public:
    ToolPreviewService(fs::path document, FileInfo format, std::shared_ptr<clitest::TestContext> context,
                       std::shared_ptr<const ApplicationLocator> locator)
        : document_(std::move(document)), format_(std::move(format)), context_(std::move(context)), locator_(std::move(locator)) {}
    fundix::ResultOperationPtr<std::vector<PreviewSection>> preview(const DocumentDiff& diff, const GitProjectInfo&,
                                                                    const URL& output) const override {
        auto run = keep(std::make_shared<cli::ProcessPreviewOperation>(URL::fileURL(document_.string()), std::nullopt, std::nullopt, format_,
                                                                       diff->localSummaryUrl, diff->remoteSummaryUrl, std::nullopt, false,
                                                                       output, context_, locator_));
        return keep(run->thenConvert([](const URL& folder) {
            PreviewSection section{.title = "current"};
            std::set<fs::path> pictures;
            for (const auto& entry : fs::directory_iterator(fs::path(folder.path()) / "previews")) pictures.insert(entry.path());
            for (const auto& picture : pictures)
                section.items.push_back(modifiedItem(picture));
            return std::vector<PreviewSection>{section};
        }));
    }
    // The tool run of the `index`th job, and the job's whole operation.
    std::shared_ptr<cli::ProcessPreviewOperation> run(std::size_t index) const {
        return std::dynamic_pointer_cast<cli::ProcessPreviewOperation>(at(2 * index));
    }
    fundix::OperationPtr job(std::size_t index) const { return at(2 * index + 1); }

private:
    fs::path document_;
    FileInfo format_;
    std::shared_ptr<clitest::TestContext> context_;
    std::shared_ptr<const ApplicationLocator> locator_;
};

// A base document, a local edit of it and the stand-in's diff between them; a design application
// whose sketchtool reads their format.
class PreviewCheckmarkTools : public ::testing::Test {
protected:
    void SetUp() override {
        cli::SketchtoolsCache::shared().clear();
        fixtures::BundleSpec bundle;
        bundle.bundleId = BundleId::sketch().rawValue;
        fixtures::makeFakeApplicationBundle(apps.path() / "Design.app", bundle);
        auto doc = fixtures::sampleDocument();
        fixtures::writeDocument(doc, base);
        doc.find("L1")->properties["text"] = "local";
        fixtures::writeDocument(doc, local);
        auto out = context->root() / "localDiff";
        fs::create_directories(out);
        auto op = std::make_shared<cli::DiffOperation>(URL::fileURL(base.string()), _DocumentDiff::Info::none(), URL::fileURL(local.string()),
                                                       _DocumentDiff::Info::none(), URL::fileURL(out.string(), true), false, context);
        clitest::runToEnd(op);
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        made = op->getResult();
        ASSERT_FALSE(diff()->remoteRawDiffUrl);
    }
    void TearDown() override { cli::SketchtoolsCache::shared().clear(); }

    // The pid of the child of `op` once the `runs`th recorded run has started (0 when it never did).
    int started(const auto& op, std::size_t runs) const {
        if (!clitest::waitUntil([&] { return fs::exists(runLog) && clitest::recorded(runLog).size() == runs; })) return 0;
        int pid = 0;
        clitest::waitUntil([&] { return (pid = op->processIdentifier().value_or(0)) != 0; });
        return pid;
    }

    clitest::TempDir scratch;
    std::shared_ptr<clitest::TestContext> context = std::make_shared<clitest::TestContext>(scratch);
    clitest::TempDir apps;
    std::shared_ptr<FolderApplicationLocator> locator = std::make_shared<FolderApplicationLocator>(std::vector<fs::path>{apps.path()});
    fs::path base = context->root() / "base.sketch";
    fs::path local = context->root() / "local.sketch";
    fs::path runLog = context->root() / "runs.jsonl";
    const FileInfo format{BundleId::sketch(), 140, 99, "90.1", 9001};
    std::optional<DocumentDiff> made;
    const DocumentDiff& diff() const { return *made; }
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("preview-checkmarks-tools");
};

TEST_F(PreviewCheckmarkTools, ADecisionIsResolvedByTheToolOnTheRawDiff) {
    auto service = std::make_shared<ToolCheckmarksService>("L1", context);
    CheckmarksReducer reducer(nullptr, service, queue);
    testsupport::TestStore<CheckmarksAction> store(CheckmarksModel{}, [reducer](const CheckmarksAction& a, CheckmarksReducer::View v) {
        reducer.reduce(a, v);
    });
    const FileId F("F");
    store.send(CheckmarksAction::resolve{F, diff(), CheckmarkState::local}, [&](CheckmarksModel& m) { m.running.insert_or_assign(F, LoaderJob::make()); });
    store.runEffect(EffectDispatchMethod::defaultBackground());
    ASSERT_TRUE(clitest::finishes(service->run(0)));
    const CheckmarkResponse expected{std::vector<std::string>{"L1"}, std::vector<std::string>{},
                                     std::map<std::string, CheckmarkState>{{"L1", CheckmarkState::local}}};
    store.receive(CheckmarksAction::resolved{F, expected}, [&](CheckmarksModel& m) { m.running.erase(F); });
    EXPECT_EQ(service->run(0)->localRawDiffUrl, diff()->localRawDiffUrl);
    EXPECT_FALSE(service->run(0)->remoteRawDiffUrl);
}

// The only cancel of these loaders is a newer request: it stops the older job's tool, and the older
// job reports nothing (a stopped tool fails with the tool's error, yet the cancelled job stays quiet).
TEST_F(PreviewCheckmarkTools, ANewerDecisionStopsTheRunningToolAndTheOlderJobSendsNothing) {
    ScopedToolSwitches slow{context, {{"SLEEP_MS", "120000"}, {"RECORD", runLog.string()}}};
    auto service = std::make_shared<ToolCheckmarksService>("L1", context);
    CheckmarksReducer reducer(nullptr, service, queue);
    testsupport::TestStore<CheckmarksAction> store(CheckmarksModel{}, [reducer](const CheckmarksAction& a, CheckmarksReducer::View v) {
        reducer.reduce(a, v);
    });
    const FileId F("F");
    store.send(CheckmarksAction::resolve{F, diff(), CheckmarkState::local}, [&](CheckmarksModel& m) { m.running.insert_or_assign(F, LoaderJob::make()); });
    store.runEffect(EffectDispatchMethod::defaultBackground());
    auto first = service->run(0);
    int pid = started(first, 1);
    ASSERT_NE(pid, 0);

    store.send(CheckmarksAction::resolve{F, diff(), CheckmarkState::remote});
    store.skipEffects();  // the newer job's own run is not needed here
    ASSERT_TRUE(clitest::finishes(first)) << "the tool was not stopped";
    EXPECT_TRUE(first->error());
    EXPECT_TRUE(clitest::processGone(pid));
    EXPECT_EQ(service->count(), 1u);
    // Nothing was fed back: the test store fails on an unreceived action when it goes away.
}

TEST_F(PreviewCheckmarkTools, PreviewsAreRenderedUnderTheFolderOfTheJob) {
    LinuxFileManagerService::Options options;
    options.cacheFolder = context->root() / "cache";
    auto files = std::make_shared<LinuxFileManagerService>(options);
    auto service = std::make_shared<ToolPreviewService>(local, format, context, locator);
    auto world = loader_fixtures::worldWithProject();
    auto reduce = PreviewReducer(files, service, queue).reducer([world](const PreviewReducer::View&) { return PreviewReducer::Context{world}; });
    testsupport::TestStore<PreviewAction> store(PreviewModel{}, reduce);
    const FileId F("F");
    store.send(PreviewAction::localPreview{F, diff(), ProjectId("P")}, [&](PreviewModel& m) { m.running.insert_or_assign(F, LoaderJob::make()); });
    store.runEffect(EffectDispatchMethod::defaultBackground());
    ASSERT_TRUE(clitest::finishes(service->job(0)));
    auto run = service->run(0);
    ASSERT_TRUE(run->succeeded()) << run->error()->description();

    // The pictures lie under the scratch folder the file service made for this job.
    auto output = fs::path(run->outputUrl.path());
    EXPECT_EQ(output.string().rfind(options.cacheFolder.string() + "/", 0), 0u) << output;
    PreviewSection expected{.title = "current"};
    std::set<fs::path> pictures;
    for (const auto& entry : fs::directory_iterator(output / "previews")) pictures.insert(entry.path());
    EXPECT_FALSE(pictures.empty());
    for (const auto& p : pictures) expected.items.push_back(modifiedItem(p));
    store.receive(PreviewAction::localPreviewLoaded{F, {expected}}, [&](PreviewModel& m) { m.running.erase(F); });
}

TEST_F(PreviewCheckmarkTools, ANewerPreviewRequestStopsTheRunningToolAndTheOlderJobSendsNothing) {
    ScopedToolSwitches slow{context, {{"SLEEP_MS", "120000"}, {"RECORD", runLog.string()}}};
    LinuxFileManagerService::Options options;
    options.cacheFolder = context->root() / "cache";
    auto service = std::make_shared<ToolPreviewService>(local, format, context, locator);
    auto world = loader_fixtures::worldWithProject();
    auto reduce = PreviewReducer(std::make_shared<LinuxFileManagerService>(options), service, queue).reducer([world](const PreviewReducer::View&) {
        return PreviewReducer::Context{world};
    });
    testsupport::TestStore<PreviewAction> store(PreviewModel{}, reduce);
    const FileId F("F");
    store.send(PreviewAction::localPreview{F, diff(), ProjectId("P")}, [&](PreviewModel& m) { m.running.insert_or_assign(F, LoaderJob::make()); });
    store.runEffect(EffectDispatchMethod::defaultBackground());
    auto first = service->run(0);
    int pid = started(first, 1);
    ASSERT_NE(pid, 0);

    store.send(PreviewAction::localPreview{F, diff(), ProjectId("P")});
    store.skipEffects();
    ASSERT_TRUE(clitest::finishes(first)) << "the tool was not stopped";
    ASSERT_TRUE(clitest::finishes(service->job(0)));
    EXPECT_TRUE(first->error());
    EXPECT_TRUE(clitest::processGone(pid));
    EXPECT_EQ(service->count(), 2u);
}

}  // namespace preview_checkmarks_tool_tests
