// A sync row with the loaders it asks: the row reducer, the two-way, three-way, preview and checkmark
// reducers in one store, the two-way diffs made by the document diff tool stand-in on real documents.
#include <gtest/gtest.h>

#include <atomic>

#include <cli/DiffOperation.h>
#include <fixtures/DocumentFile.h>
#include <fundix/BlockResultOperation.h>
#include <store/ActionCoding.h>
#include <store/Boxed.h>
#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/Loaders/CheckmarksReducer.h>
#include <tesselcore/Loaders/LoaderReducers.h>
#include <tesselcore/Loaders/PreviewReducer.h>
#include <tesselcore/Sync/SyncItemReducer.h>
#include <tesselcore/Sync/SyncItemReducerActionLifter.h>

#include "../../CLI/CLIContextSupport.h"
#include "../../CLI/CLITestSupport.h"
#include "../FileState/FileStateFixtures.h"
#include "../Loaders/LoaderFixtures.h"
#include "../Loaders/PreviewCheckmarksFixtures.h"

namespace sync_item_tool_tests {

using namespace tessel;
using namespace tesselcore;
using namespace filestate_fixtures;
using store::EffectDispatchMethod;
using P = ProjectSyncAction;
using S = SyncItemState;
namespace fs = std::filesystem;

// The one id shared by the file record, its state and the sync row; the row finds its file through
// it.
const FileId kE("E");

// Two-way diffs through the tool; a two-way diff may be held back (a latch the test releases) to
// force a race; the three-way diff is scripted: one conflict on L1.
class ToolDiffService final : public TC_DiffManagerProtocol {
public:
    ToolDiffService(fs::path folder, fs::path base, std::shared_ptr<clitest::TestContext> context)
        : folder_(std::move(folder)), base_(std::move(base)), context_(std::move(context)) {}

    // Taken back by the first two-way diff that sees it, so setting it once holds one diff and the
    // next runs normally.
    std::atomic<bool> holdNext{false};
    // Counts the two-way diffs asked for, the held one included, and goes up before any of them
    // has run.
    std::atomic<int> twoWay{0};
    // The diff held back, once asked for.
    std::shared_ptr<loader_fixtures::ScriptedOperation<DocumentDiff>> held() const {
        // The test thread polls this while a diff request may be storing the operation, so both
        // sides take the mutex. The result is null until a diff has been held.
        std::lock_guard lock(mutex_);
        return held_;
    }

    fundix::ResultOperationPtr<FileInfo> info(const ResolvedFileRevision&, const GitProjectInfo&) const override { return unused<FileInfo>(); }
    fundix::ResultOperationPtr<FileDiffState> fastDiff(const RepoFilePtr&, const ResolvedFileRevision&, const GitProjectInfo&) const override {
        return unused<FileDiffState>();
    }
    // The base side is the file at base_ whatever revision is asked for; the from argument only
    // labels the result. The local side is looked up by its path inside the folder, so
    // edited.sketch is read from the project folder.
    fundix::ResultOperationPtr<DocumentDiff> diff(const RepoFilePtr& from, const ResolvedFileRevision& to, const GitProjectInfo&,
                                                  DiffPriority) const override {
        // The interface makes this method const, but the counter and the flag have to change. The
        // mutex and held_ are mutable instead and need no cast.
        auto* self = const_cast<ToolDiffService*>(this);
        ++self->twoWay;
        // The exchange reads and clears the flag in one step, so two requests arriving together
        // can't both be held.
        if (self->holdNext.exchange(false)) {
            std::lock_guard lock(mutex_);
            held_ = std::make_shared<loader_fixtures::ScriptedOperation<DocumentDiff>>(loader_fixtures::Latch{});
            return held_;
        }
        auto ctx = std::static_pointer_cast<cli::OperationContext>(context_);
        return std::make_shared<cli::DiffOperation>(fundix::URL::fileURL(base_.string()),
                                                    _DocumentDiff::Info::plain(filestate_fixtures::info("100"), ResolvedFileRevision::remote(from)),
                                                    fundix::URL::fileURL((folder_ / to.path().text()).string()), _DocumentDiff::Info::plain(filestate_fixtures::info("100"), to),
                                                    context_->directory(std::nullopt), false, ctx);
    }
    // Reads no document: the result is built from constants, with only the three revisions taken
    // from the call. L1 appears both as a local layer and as the single entry in conflicts, and
    // both sides count as modified.
    fundix::ResultOperationPtr<DocumentDiff> diff(const RepoFilePtr& base, const ResolvedFileRevision& local, const RepoFilePtr& remote,
                                                  const GitProjectInfo&, DiffPriority) const override {
        // The block may run after this call has returned, so it captures the three revisions by
        // value.
        return fundix::BlockResultOperation<DocumentDiff>::make("three-way", [base, local, remote]() -> DocumentDiff {
            return makeDocumentDiff(DocumentDiffArguments{
                .baseName = std::nullopt,
                .localName = std::nullopt,
                .remoteName = std::nullopt,
                .tree = Node<std::string>::make("sec_document", std::nullopt),
                .conflictsTree = std::nullopt,
                .baseTree = Node<std::string>::make("document", std::nullopt),
                .localTree = Node<std::string>::make("document", std::nullopt),
                .remoteTree = std::nullopt,
                .baseLayers = tessel::LayerMap(),
                .localLayers = {{"L1", Layer{"L1", std::nullopt, std::vector<fundix::Json>{fundix::Json("x")}, fundix::Json::object()}}},
                .remoteLayers = tessel::LayerMap(),
                .localDiffUrl = fundix::URL::fileURL("/diffs/data.json"),
                .localRawDiffUrl = fundix::URL::fileURL("/diffs/raw.json"),
                .localSummaryUrl = fundix::URL::fileURL("/diffs/summary.json"),
                .remoteDiffUrl = std::nullopt,
                .remoteRawDiffUrl = std::nullopt,
                .remoteSummaryUrl = std::nullopt,
                .base = _DocumentDiff::Info::plain(filestate_fixtures::info("100"), ResolvedFileRevision::remote(base)),
                .local = _DocumentDiff::Info::plain(filestate_fixtures::info("100"), local),
                .remote = _DocumentDiff::Info::plain(filestate_fixtures::info("100"), ResolvedFileRevision::remote(remote)),
                .mode = DiffMode::threeWay,
                .conflicts = {{"L1", CheckmarkState::conflict}},
                .summary = tessel::Summary(),
                .changesInfo = tessel::IdListMap(),
                .conflictsInfo = tessel::IdListMap(),
                .hasLocalModifications = true,
                .hasRemoteModifications = true,
            });
        });
    }
    fundix::ResultOperationPtr<fundix::URL> merge(const DocumentDiff&, const std::optional<SelectionModel>&, const GitProjectInfo&) const override {
        return unused<fundix::URL>();
    }
    fundix::ResultOperationPtr<fundix::URL> migrate(const fundix::URL&) const override { return unused<fundix::URL>(); }
    fundix::ResultOperationPtr<fundix::URL> restore(const fundix::URL&) const override { return unused<fundix::URL>(); }

private:
    template <class T>
    static fundix::ResultOperationPtr<T> unused() {
        // A request the rows aren't expected to make ends as a failed operation, so it shows up as
        // an error in the test instead of as a made-up result.
        return fundix::ResultOperation<T>::fail(fundix::RunError::message("not used by the rows"));
    }
    fs::path folder_;
    fs::path base_;
    std::shared_ptr<clitest::TestContext> context_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<loader_fixtures::ScriptedOperation<DocumentDiff>> held_;
};

// State of the single store: tessel holds the records that rows and loaders read, sync holds the
// rows, and the other four members each belong to one loader.
struct RowHost {
    TesselState tessel;
    std::optional<ProjectSyncModel> sync;
    DiffModel diffs;
    ThreeWayDiffModel threeWay;
    PreviewModel previews;
    CheckmarksModel checkmarks;
    // The comparison leaves tessel out, so two hosts that differ only in file records or file
    // states count as equal.
    friend bool operator==(const RowHost& a, const RowHost& b) {
        return a.sync == b.sync && a.diffs == b.diffs && a.threeWay == b.threeWay && a.previews == b.previews && a.checkmarks == b.checkmarks;
    }
};

// Each case but records wraps the actions of one reducer, so requests and results of the same
// loader travel under the same case. wire tells them apart by the inner action.
struct RowHostAction {
    struct sync {
        ProjectSyncAction action;
    };
    struct diff {
        DiffAction action;
    };
    struct threeWay {
        ThreeWayDiffAction action;
    };
    struct preview {
        PreviewAction action;
    };
    struct checkmarks {
        CheckmarksAction action;
    };
    // The file record and its state as the folder scan writes them.
    struct records {
        fundix::Box<_File> file;
        FileStateLoadable state;
    };
    STORE_ACTION(RowHostAction, RowHost, sync, diff, threeWay, preview, checkmarks, records);
};
STORE_ACTION_DEFINE(RowHostAction)
using H = RowHostAction;

// The host's mapping: a row's requests go to their loader, a loader's results to the rows.
void wire(const H& action, store::DispatchingMutatingStore<RowHost, H> view) {
    auto send = [&](H a) { view.dispatch(EffectDispatchMethod::inCurrentScope(), std::move(a)); };
    // Writes the record and its state together and forwards nothing. The row learns of the change
    // only from an updateItem sent afterwards.
    if (auto* r = action.as<H::records>()) {
        view[&RowHost::tessel].modify([&](TesselState& tessel) {
            // Replaces whatever is stored under the id, so a second save takes the place of the
            // first record.
            tessel.files.insert_or_assign(r->file->id(), r->file);
            tessel.fileStates.fileStates.insert_or_assign(r->file->id(), r->state);
        });
        return;
    }
    if (auto* s = action.as<H::sync>()) {
        // Only requests go on to the loader. A loader's result also arrives here wrapped as a sync
        // action, matches neither diff nor cancel, and so stops. For example, a finished diff goes
        // H::diff, H::sync, end.
        if (auto* d = s->action.as<P::diffAction>(); d && (d->action.is<DiffAction::diff>() || d->action.is<DiffAction::cancel>())) send(H::diff{d->action});
        if (auto* t = s->action.as<P::threeWayDiffAction>();
            t && (t->action.is<ThreeWayDiffAction::diff>() || t->action.is<ThreeWayDiffAction::cancel>()))
            send(H::threeWay{t->action});
        // Previews and checkmarks have a single request each, so every other action of theirs is
        // treated as coming from the loader.
        if (auto* p = s->action.as<P::previewAction>(); p && p->action.is<PreviewAction::localPreview>()) send(H::preview{p->action});
        if (auto* c = s->action.as<P::checkmarksAction>(); c && c->action.is<CheckmarksAction::resolve>()) send(H::checkmarks{c->action});
        return;
    }
    // The mirror image of the test in the sync branch: what is forwarded there must be excluded
    // here. Without that, one diff request would bounce between the two cases without end.
    if (auto* d = action.as<H::diff>(); d && !d->action.is<DiffAction::diff>() && !d->action.is<DiffAction::cancel>()) send(H::sync{P::diffAction{d->action}});
    if (auto* t = action.as<H::threeWay>(); t && !t->action.is<ThreeWayDiffAction::diff>() && !t->action.is<ThreeWayDiffAction::cancel>())
        send(H::sync{P::threeWayDiffAction{t->action}});
    if (auto* p = action.as<H::preview>(); p && !p->action.is<PreviewAction::localPreview>()) send(H::sync{P::previewAction{p->action}});
    if (auto* c = action.as<H::checkmarks>(); c && !c->action.is<CheckmarksAction::resolve>()) send(H::sync{P::checkmarksAction{c->action}});
}

// Gives a loader the projects out of the host state, reached through the parent of the loader's
// own view.
template <class View>
std::shared_ptr<const ProjectRecords> projectsOf(const View& view) {
    std::shared_ptr<const ProjectRecords> out;
    // The pointer is built on an empty owner, so it neither counts references nor frees anything.
    // It points straight into the host state and is valid only while that state stays in place.
    view.template parent<RowHost>().withValue(
        [&](const RowHost& host) { out = std::shared_ptr<const ProjectRecords>(std::shared_ptr<void>(), &host.tessel.projects); });
    return out;
}

// A project folder with the base revision and the edited document, the loaders and the row "E".
struct Rig {
    // The members are initialised before this body in the order they are declared, so the context
    // and both paths are ready here. The reducers copy shared pointers to the services, which
    // therefore must exist before they are built.
    Rig() {
        fs::create_directories(context->root() / "revisions");
        fs::create_directories(folder);
        auto doc = fixtures::sampleDocument();
        // The base is written before the edit, from the same document object. The two files
        // therefore differ in the text of L1, which gives the tool one visible change to find.
        fixtures::writeDocument(doc, base);
        doc.find("L1")->properties["text"] = "edited";
        fixtures::writeDocument(doc, folder / "edited.sketch");
        service = std::make_shared<ToolDiffService>(folder, base, context);
        models->insert_or_assign(ProjectId("P"), makeProjectSyncModel(ProjectId("P"), true, "P", std::nullopt, true, true, {}));

        auto lentModels = std::shared_ptr<const SyncModels>(models);
        // The flag is captured as a shared pointer and loaded for each context made, so a test can
        // flip it while the store is running.
        auto rowContext = [lentModels, shown = previewsWanted](const SyncItemReducer::View& view) {
            return SyncItemReducer::Context{borrowedTesselState<RowHost>(view, &RowHost::tessel), [] { return false; }, lentModels,
                                            shown->load()};
        };
        using store::Pullback;
        using store::Reducer;
        // The key path picks the part of RowHost a reducer works on, and the case path picks the H
        // case it answers to. The loaders below are fitted into the host the same way.
        auto rows = (SyncItemReducer().reducer(rowContext) ^ SyncItemReducerActionLifter()) ^
                    Pullback<H, P>(store::KeyPath(&RowHost::sync), store::casePath<H, H::sync>());
        auto diffs = Reducer<DiffAction>(DiffReducer(service, queue, queue).get([](const auto& v) { return projectsOf(v); })) ^
                     Pullback<H, DiffAction>(store::KeyPath(&RowHost::diffs), store::casePath<H, H::diff>());
        auto threeWay = Reducer<ThreeWayDiffAction>(ThreeWayDiffReducer(service, queue, queue).get([](const auto& v) { return projectsOf(v); })) ^
                        Pullback<H, ThreeWayDiffAction>(store::KeyPath(&RowHost::threeWay), store::casePath<H, H::threeWay>());
        auto previewReducer = PreviewReducer(folders, previewService, queue).reducer(
            [](const PreviewReducer::View& v) { return PreviewReducer::Context{borrowedTesselState<RowHost>(v, &RowHost::tessel)}; });
        auto previews = Reducer<PreviewAction>(previewReducer) ^
                        Pullback<H, PreviewAction>(store::KeyPath(&RowHost::previews), store::casePath<H, H::preview>());
        // The lambda below shares ownership of this loader, which keeps it alive as long as the
        // store's reducer.
        auto checkmarkLoader = std::make_shared<CheckmarksReducer>(folders, checkmarksService, queue);
        auto checkmarks = Reducer<CheckmarksAction>([checkmarkLoader](const CheckmarksAction& a, CheckmarksReducer::View v) { checkmarkLoader->reduce(a, v); }) ^
                          Pullback<H, CheckmarksAction>(store::KeyPath(&RowHost::checkmarks), store::casePath<H, H::checkmarks>());
        // wire joins as a reducer over the whole host, without a pullback, because it needs every
        // case of H and writes to tessel.
        auto reducer = rows | diffs | threeWay | previews | checkmarks | Reducer<H>(wire);

        RowHost initial;
        initial.tessel = *loader_fixtures::worldWithProject();
        // The last two revisions are both head, so the remote side hasn't moved. Together with a
        // state that has only its first modification set, this makes E a purely local edit.
        initial.tessel.files.insert_or_assign(kE, record("E", onDisk(saved(1)), head, head));
        initial.tessel.fileStates.fileStates.insert_or_assign(
            kE, FileStateLoadable::success(FileState(FileModification(ModificationState::modified), std::nullopt, std::nullopt)));
        // The row starts in processing, selected, with no diff, previews or error. It does nothing
        // until a test sends updateItem.
        initial.sync = makeProjectSyncModel(ProjectId("P"), true, "P", std::nullopt, true, true,
                                            {{kE, makeSyncItem(kE, fundix::FilePath("edited.sketch"), S::processing, SyncItemSection::toUpload,
                                                               std::nullopt, SyncItemSelectionState::on, std::nullopt, std::nullopt,
                                                               std::nullopt, std::nullopt)}});
        root = store::RootStore<H>::make(std::move(initial), [reducer](const H& a, auto view) { reducer(a, view); });
    }
    // Runs before any member is destroyed, so operations finish while the temporary folder and the
    // services still exist. Work still waiting on the queue after 60 seconds fails the test.
    ~Rig() { EXPECT_TRUE(queue->waitUntilAllFinished(std::chrono::seconds(60))); }

    // The document as saved the n-th time (its size tells the saves apart).
    static fundix::LocalFilePtr saved(int n) { return disk("edited.sketch", 1000 + n); }
    // Needs the sync model and the row to be present; value() throws when the model is missing.
    SyncItem row() const { return root->state().sync.value()->items.at(kE); }
    // The state must last long enough to be seen. That is why the tests keep previews waiting on a
    // latch before they look for generatingLocalPreviews.
    bool reaches(S state) const {
        return clitest::waitUntil([&] { return row()->state == state; });
    }
    // The file record and its state change as the folder scan would write them; the row is then updated.
    void update(std::optional<fundix::LocalFilePtr> local, RepoFileRef origin, FileState state) {
        // The record goes in first because the row reads it while handling updateItem; in the
        // other order it would be updated from the old save. Passing nullopt as local gives a
        // record without a local file.
        root->dispatchAction(H::records{record("E", local ? onDisk(*local) : fundix::LocalFileRef(), head, std::move(origin)),
                                        FileStateLoadable::success(std::move(state))});
        root->dispatchAction(H::sync{P::updateItem{kE}});
    }

    // Declared ahead of the context and the paths, which are built from it; moving it below them
    // would use it before it is constructed.
    clitest::TempDir scratch;
    std::shared_ptr<clitest::TestContext> context = std::make_shared<clitest::TestContext>(scratch);
    fs::path folder = context->root() / "project";
    fs::path base = context->root() / "revisions" / "base.sketch";
    const RepoFilePtr head = repo("edited.sketch", "1111111aaa");
    std::shared_ptr<ToolDiffService> service;
    std::shared_ptr<SyncModels> models = std::make_shared<SyncModels>();
    // Whether someone looks at the screen; read by the rows for every action.
    std::shared_ptr<std::atomic<bool>> previewsWanted = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<preview_checkmarks_fixtures::FolderService> folders = std::make_shared<preview_checkmarks_fixtures::FolderService>();
    std::shared_ptr<preview_checkmarks_fixtures::ScriptedPreviewService> previewService =
        std::make_shared<preview_checkmarks_fixtures::ScriptedPreviewService>();
    std::shared_ptr<preview_checkmarks_fixtures::ScriptedCheckmarksService> checkmarksService =
        std::make_shared<preview_checkmarks_fixtures::ScriptedCheckmarksService>();
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("sync-rows");
    std::shared_ptr<store::RootStore<H>> root;
};

TEST(SyncItemTools, ALocalEditLoadsTheToolsDiffThenItsPreviews) {
    Rig rig;
    rig.root->dispatchAction(H::sync{P::updateItem{kE}});
    // Checked without waiting: the row has to enter the loading state within the dispatch itself.
    EXPECT_EQ(rig.row()->state, S::loadingLocalDiff);
    // The previews wait until the test lets them go, so the row is seen generating them.
    ASSERT_TRUE(rig.reaches(S::generatingLocalPreviews));
    auto diff = rig.row()->diff;
    ASSERT_TRUE(diff);
    EXPECT_FALSE((*diff)->visualChangesIsEmpty()) << "the tool's diff shows the edited layer";
    EXPECT_TRUE(fs::exists((*diff)->localDiffUrl.path()));
    ASSERT_TRUE(clitest::waitUntil([&] { return rig.previewService->calls().size() == 1; }));
    rig.previewService->calls().at(0).operation->release(std::vector<PreviewSection>{});
    ASSERT_TRUE(rig.reaches(S::localDiffLoaded));
    // An empty list of previews is a finished result and differs from having none, so both the
    // presence and the emptiness are checked.
    EXPECT_TRUE(rig.row()->previews && rig.row()->previews->empty());
    EXPECT_EQ(rig.row()->selectionState, SyncItemSelectionState::on);
}

TEST(SyncItemTools, WithoutAViewerTheLoadedDiffIsWhereTheRowStopsUntilTheScreenIsShown) {
    Rig rig;
    *rig.previewsWanted = false;
    rig.root->dispatchAction(H::sync{P::updateItem{kE}});
    ASSERT_TRUE(rig.reaches(S::localDiffLoaded));
    EXPECT_TRUE(rig.row()->diff);
    EXPECT_FALSE(rig.row()->progress);
    EXPECT_EQ(rig.row()->section, SyncItemSection::toUpload);
    EXPECT_EQ(rig.row()->selectionState, SyncItemSelectionState::on);
    // Waits for the queue to drain first; otherwise a preview request could still arrive after the
    // check that there is none.
    ASSERT_TRUE(rig.queue->waitUntilAllFinished(std::chrono::seconds(60)));
    EXPECT_TRUE(rig.previewService->calls().empty()) << "no previews for a screen nobody sees";

    // Someone opens the screen: the row makes its previews from the diff it holds.
    *rig.previewsWanted = true;
    rig.root->dispatchAction(H::sync{P::updateItem{kE}});
    // The row goes straight to generating, with no loading state in between, because it still
    // holds the diff.
    EXPECT_EQ(rig.row()->state, S::generatingLocalPreviews);
    ASSERT_TRUE(clitest::waitUntil([&] { return rig.previewService->calls().size() == 1; }));
    rig.previewService->calls().at(0).operation->release(std::vector<PreviewSection>{});
    ASSERT_TRUE(rig.reaches(S::localDiffLoaded));
    EXPECT_TRUE(rig.row()->previews && rig.row()->previews->empty());
    EXPECT_EQ(rig.service->twoWay.load(), 1) << "the held diff is used again";
}

TEST(SyncItemTools, SavingAgainWhileTheDiffLoadsLoadsItAgain) {
    Rig rig;
    rig.service->holdNext = true;
    rig.root->dispatchAction(H::sync{P::updateItem{kE}});
    // The second save must wait until the first diff is really held. Otherwise the diff of the
    // second save could be the one that takes the hold.
    ASSERT_TRUE(clitest::waitUntil([&] { return rig.service->held() != nullptr; }));
    // Saved again: the record points at the new save and the row is brought up to date.
    rig.update(Rig::saved(2), rig.head, FileState(FileModification(ModificationState::modified), std::nullopt, std::nullopt));
    ASSERT_TRUE(rig.reaches(S::generatingLocalPreviews));
    const auto current = rig.row()->diff;
    ASSERT_TRUE(current);
    // Compared by content with a newly built revision: save 2 has size 1002 and save 1 has 1001,
    // so a diff of the first save would not match.
    EXPECT_TRUE((*current)->local.revision()->matches(ResolvedFileRevision::local(Rig::saved(2))));
    // The first diff ends late: nothing of it reaches the row.
    rig.service->held()->release(fundix::GenericError("late"));
    ASSERT_TRUE(rig.service->held()->waitUntilFinished(std::chrono::seconds(60)));
    ASSERT_TRUE(clitest::waitUntil([&] { return rig.previewService->calls().size() == 1; }));
    rig.previewService->calls().at(0).operation->release(std::vector<PreviewSection>{});
    ASSERT_TRUE(rig.reaches(S::localDiffLoaded));
    EXPECT_EQ(rig.row()->diff, current);
    EXPECT_FALSE(rig.row()->error);
    EXPECT_EQ(rig.service->twoWay.load(), 2);
}

TEST(SyncItemTools, ABothSidesEditIsResolvedThroughTheCheckmarkLoader) {
    Rig rig;
    // The answer is queued before the row asks, since the loader's request is made as soon as the
    // action is dispatched.
    rig.checkmarksService->next(CheckmarkResponse{std::nullopt, std::nullopt, std::map<std::string, CheckmarkState>{{"L1", CheckmarkState::local}}});
    // The origin now differs from head and both modifications are set, so the row asks for the
    // three-way diff. Its scripted conflict on L1 is what brings the row to conflict.
    rig.update(Rig::saved(1), repo("edited.sketch", "2222222bbb"),
               FileState(FileModification(ModificationState::modified), FileModification(ModificationState::modified), std::nullopt));
    ASSERT_TRUE(rig.reaches(S::conflict));
    EXPECT_EQ(rig.row()->section, SyncItemSection::toResolve);
    // The row turns this into a resolve request, wire passes it to the checkmark loader, and the
    // scripted answer comes back the same way as the row's selection.
    rig.root->dispatchAction(H::sync{P::syncViewAction{SyncViewAction::itemAction{kE, SyncItemAction::resolveMine, std::nullopt}}});
    ASSERT_TRUE(rig.reaches(S::conflictResolved));
    EXPECT_EQ(rig.row()->selection.value()->state, (ConflictMap{{"L1", CheckmarkState::local}}));
    ASSERT_EQ(rig.checkmarksService->calls().size(), 1u);
    // Resolving with mine reaches the service as one batch decision for the local side, not as a
    // choice for each layer.
    EXPECT_EQ(rig.checkmarksService->calls().at(0).args.decision, CheckmarkState::batchLocal);
}

}  // namespace sync_item_tool_tests
