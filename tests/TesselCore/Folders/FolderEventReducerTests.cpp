// The folder-event reducer scripted with the test store: which scans run and how requests fold into
// them, which results land, what folder reports become, and the clashes of the scan preparation.
// Scans run here only where a record changes between a scan's copy and its result (on a real
// folder, step by step); the end-to-end tests run them on real folders as they come.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fundix/Coding.h>
#include <fundix/FileBookmark.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/PlatformError.h>
#include <tesselcore/Folders/FSEventReducer.h>
#include <tesselhost/LinuxFileManagerService.h>

#include "../../support/TempFolder.h"
#include "../../support/TestStore.h"
#include "FolderEventFixtures.h"

namespace folder_event_reducer_tests {

using namespace folder_event_fixtures;
using store::EffectDispatchMethod;
using tessel::ActiveBranch;
using tessel::ProjectProblem;
using tesselcore::BranchAction;
using Store = testsupport::TestStore<FSEventAction, FSEventEffect>;
using URLs = std::set<URL>;

URL folder(const std::string& path) { return URL::fileURL("/projects/" + path, true); }
URL doc(const std::string& name) { return URL::fileURL("/projects/P/" + name); }
const BranchId kMain("P-main"), kFeature("P-feature");

FSEventEffect projectEffect(const std::string& id, ProjectAction action) { return FSEventEffect::projectAction{ProjectId(id), std::move(action)}; }

// An entry of a scan that was started elsewhere, with its cancellation.
FSEventState::UpdateState runningEntry(URLs urls = {}) {
    auto token = fundix::ResultOperationBase::delayedCancellation();
    return {std::move(urls), [token] { token->cancel(); }, token};
}

struct FolderEventScript : ::testing::Test {
    TesselState context;
    std::unique_ptr<Store> store;

    void SetUp() override {
        insert(context, projectRecords("P", "U"));
        insert(context, projectRecords("O", "V"));
        context.user = UserId("U");
    }
    Box<_Project>& project(const std::string& id) { return context.projects.at(ProjectId(id)); }
    void start(FSEventState initial = {}) {
        store.reset();  // the old store's assertion capture goes before the new one's starts
        store = std::make_unique<Store>(std::move(initial), folderEventReducer("/projects", nullptr, fundix::ResultOperationQueue::make("scans"),
                                                                               [this] { return std::make_shared<const TesselState>(context); }));
    }
    FSEventState::UpdateState entry(const BranchId& id) { return store->state().runningScans.at(id); }
    // A scan was scheduled after the commit; it is not run.
    void expectScanScheduled() { store->popEffect(EffectDispatchMethod::defaultBackground()); }
};

TEST_F(FolderEventScript, StartAndSignInRescanTheHealthyProjectsOfTheUser) {
    insert(context, projectRecords("Q", "U"));
    insert(context, projectRecords("R", "U"));
    insert(context, projectRecords("S", "U"));
    project("P").mutate().problems = ProjectProblem::none();  // an empty problem set is healthy
    project("Q").mutate().problems = ProjectProblem::missing();
    project("R").mutate().url.reset();
    struct Case {
        const char* name;
        std::optional<UserId> user;
        FSEventAction action;
        std::vector<std::string> rescanned;
    };
    const Case cases[] = {
        {"start", UserId("U"), FSEventAction::started{}, {"P", "S"}},
        {"start without a user", std::nullopt, FSEventAction::started{}, {}},
        {"another user signed in", UserId("U"), FSEventAction::logInAction{LogInAction::loggedIn{UserId("V")}}, {"O"}},
        {"sign-in request", UserId("U"), FSEventAction::logInAction{LogInAction::logIn{account("U"), std::nullopt, std::nullopt}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context.user = c.user;
        start();
        store->send(c.action);
        for (const auto& id : c.rescanned) store->receiveEffect(FSEventEffect::rescan{ProjectId(id)}, EffectDispatchMethod::defaultBackground());
    }
}

TEST_F(FolderEventScript, RescanScansTheWholeFolderOfAHealthyProjectOnBranch) {
    struct Case {
        const char* name;
        std::function<void(TesselState&)> change;
        std::string project;
        bool scans;
    };
    const Case cases[] = {
        {"healthy", [](TesselState&) {}, "P", true},
        {"a problem", [](TesselState& s) { s.projects.at(ProjectId("P")).mutate().problems = ProjectProblem::deletedRemotely(); }, "P", false},
        {"no folder", [](TesselState& s) { s.projects.at(ProjectId("P")).mutate().url.reset(); }, "P", false},
        {"unknown project", [](TesselState&) {}, "X", false},
        {"switching",
         [](TesselState& s) { s.projects.at(ProjectId("P")).mutate().branch = ActiveBranch::switching(kMain, kFeature, {}); }, "P", false},
        {"branch without record", [](TesselState& s) { s.branches.erase(kMain); }, "P", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.change(context);
        start();
        if (!c.scans) {
            store->send(FSEventAction::rescan{ProjectId(c.project)});
            continue;
        }
        store->send(FSEventAction::rescan{ProjectId(c.project)}, [](FSEventState& s) { s.runningScans[kMain]; });
        expectScanScheduled();
        EXPECT_TRUE(entry(kMain).urls.empty());
    }
}

TEST_F(FolderEventScript, ARequestWhileAScanRunsCancelsItAndStartsOneScanOfBoth) {
    struct Case {
        const char* name;
        std::optional<URLs> running;
        std::vector<URL> touched;
        URLs scanned;
    };
    const Case cases[] = {
        {"nothing running", std::nullopt, {doc("a.sketch")}, {doc("a.sketch")}},
        {"a partial scan", URLs{doc("b.sketch")}, {doc("a.sketch")}, {doc("a.sketch"), doc("b.sketch")}},
        {"a whole-folder scan", URLs{}, {doc("a.sketch")}, {}},
        {"an empty touch", URLs{doc("b.sketch")}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FSEventState initial;
        if (c.running) initial.runningScans[kMain] = runningEntry(*c.running);
        auto old = c.running ? initial.runningScans[kMain].scan : nullptr;
        start(initial);
        store->send(FSEventAction::dirAction{DirObservingAction::touchURLs{ProjectId("P"), c.touched}},
                    [](FSEventState& s) { s.runningScans[kMain]; });
        expectScanScheduled();
        EXPECT_EQ(entry(kMain).urls, c.scanned);
        if (old) {
            EXPECT_TRUE(old->isCancelled());
            EXPECT_NE(entry(kMain).scan, old);
        }
    }
}

TEST_F(FolderEventScript, OnlyTheResultOfTheCurrentScanLands) {
    start();
    store->send(FSEventAction::dirAction{DirObservingAction::touchURLs{ProjectId("P"), {doc("b.sketch")}}},
                [](FSEventState& s) { s.runningScans[kMain]; });
    expectScanScheduled();
    auto first = entry(kMain).scan;
    store->send(FSEventAction::dirAction{DirObservingAction::touchURLs{ProjectId("P"), {doc("a.sketch")}}});
    expectScanScheduled();
    auto second = entry(kMain).scan;

    tesselcore::UpdateLocalFilesResult result;
    result.removed[FileId("P-m1")] = std::nullopt;
    // The late result of the replaced scan names other URLs: dropped.
    store->send(FSEventAction::localFilesUpdated{kMain, {doc("b.sketch")}, result});
    // Tagged with the replaced scan, a result is dropped even with the current URLs.
    FSEventAction stale(FSEventAction::localFilesUpdated{kMain, {doc("a.sketch"), doc("b.sketch")}, result});
    stale.scan = first;
    store->send(stale);
    // The current scan's result goes to its branch; the entry goes without its scan being cancelled.
    FSEventAction current(FSEventAction::localFilesUpdated{kMain, {doc("a.sketch"), doc("b.sketch")}, result});
    current.scan = second;
    store->send(current, [](FSEventState& s) { s.runningScans.clear(); });
    store->receiveEffect(projectEffect("P", ProjectAction::branchAction{kMain, BranchAction::updateLocalFiles{result}}),
                         EffectDispatchMethod::inCurrentScope());
    EXPECT_FALSE(second->isCancelled());
    // A second result of the same URL set finds no entry.
    store->send(FSEventAction::localFilesUpdated{kMain, {doc("a.sketch"), doc("b.sketch")}, result});
}

TEST_F(FolderEventScript, AResultForABranchNoLongerActiveIsDroppedAndItsEntryStays) {
    FSEventState initial;
    initial.runningScans[kFeature] = runningEntry();
    initial.runningScans[BranchId("gone")] = runningEntry();
    start(initial);
    store->send(FSEventAction::localFilesUpdated{kFeature, {}, {}});
    store->send(FSEventAction::localFilesUpdated{BranchId("gone"), {}, {}});
    EXPECT_FALSE(entry(kFeature).scan->isCancelled());
}

TEST_F(FolderEventScript, ATouchOfAProjectWithoutFolderCancelsItsScanAndStartsNone) {
    project("P").mutate().url.reset();
    FSEventState initial;
    initial.runningScans[kMain] = runningEntry({doc("b.sketch")});
    auto old = initial.runningScans[kMain].scan;
    start(initial);
    store->send(FSEventAction::dirAction{DirObservingAction::touchURLs{ProjectId("P"), {doc("a.sketch")}}});
    EXPECT_TRUE(store->takeEffect(EffectDispatchMethod::defaultBackground()).empty());
    EXPECT_TRUE(old->isCancelled());
    EXPECT_EQ(entry(kMain).scan, old);  // left in place
}

TEST_F(FolderEventScript, AMovedFolderBecomesTheProjectURLOnlyInsideTheProjectsFolderAndNoOtherProject) {
    project("O").mutate().url = folder("Team/O");
    struct Case {
        const char* name;
        std::optional<URL> url;
        std::optional<ProjectProblem> problem;
    };
    const Case cases[] = {
        {"gone", std::nullopt, ProjectProblem::missing()},
        {"outside the projects folder", URL::fileURL("/elsewhere/P", true), ProjectProblem::invalidLocation()},
        {"beside the projects folder", URL::fileURL("/projects-old/P", true), ProjectProblem::invalidLocation()},
        {"the projects folder itself", URL::fileURL("/projects", true), ProjectProblem::invalidLocation()},
        {"inside another project", folder("Team/O/P"), ProjectProblem::invalidLocation()},
        {"holding another project", folder("Team"), ProjectProblem::invalidLocation()},
        {"another project's folder", folder("Team/O"), ProjectProblem::invalidLocation()},
        {"moved inside", folder("Archive/P"), std::nullopt},
        {"beside another project", folder("Team/P"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        store->send(FSEventAction::dirAction{DirObservingAction::urlUpdated{ProjectId("P"), c.url}});
        if (c.problem)
            store->receiveEffect(projectEffect("P", ProjectAction::addProblem{*c.problem}), EffectDispatchMethod::inCurrentScope());
        else
            store->receiveEffect(projectEffect("P", ProjectAction::updateURL{c.url}), EffectDispatchMethod::inCurrentScope());
    }
}

TEST_F(FolderEventScript, AFailedWatchIsAMissingFolderWhateverTheError) {
    start();
    for (const auto& error : {fundix::Error(fundix::PlatformError("NSPOSIXErrorDomain", 13)), fundix::Error(fundix::PlatformError("Other", 1))}) {
        store->send(FSEventAction::dirAction{DirObservingAction::problemDetected{ProjectId("P"), error}});
        store->receiveEffect(projectEffect("P", ProjectAction::addProblem{ProjectProblem::missing()}), EffectDispatchMethod::inCurrentScope());
    }
}

TEST_F(FolderEventScript, ProjectActionsCancelTheScansTheyMakePointless) {
    tesselcore::FindModifiedFilesResult noChanges;
    struct Case {
        const char* name;
        std::string project;
        ProjectAction action;
        std::set<BranchId> cancelled;
        bool scans = false;        // a new scan of the feature branch, found through the branch record
        bool rescans = false;      // a rescan of P
        std::size_t reports = 0;  // assertion reports
        std::function<void(TesselState&)> change = [](TesselState&) {};
    };
    const Case cases[] = {
        {"switch away", "P", ProjectAction::setActiveBranch{ActiveBranch::switching(kMain, kFeature, {})}, {kMain}},
        {"switch from nothing", "P", ProjectAction::setActiveBranch{ActiveBranch::switching(std::nullopt, kFeature, {})}, {}},
        {"switched", "X", ProjectAction::setActiveBranch{ActiveBranch::branch(kFeature)}, {kFeature}, true},
        {"switched to an unknown branch", "P", ProjectAction::setActiveBranch{ActiveBranch::branch(BranchId("nope"))}, {}, false, false, 1},
        {"switched to a branch of an unknown project", "P", ProjectAction::setActiveBranch{ActiveBranch::branch(kFeature)}, {}, false, false, 1,
         [](TesselState& s) { s.projects.erase(ProjectId("P")); }},
        {"no branch", "P", ProjectAction::setActiveBranch{ActiveBranch::none(tessel::BranchSwitchError::notSet())}, {kMain}},
        {"branch removed", "P", ProjectAction::removeBranch{kFeature}, {kFeature}},
        // The cancelled scan was asked for: the folder is scanned again once the head has landed.
        {"new head", "P", ProjectAction::branchAction{kMain, BranchAction::updateHead{fundix::SHA("2222222"), noChanges, false}}, {kMain}, false, true},
        {"other branch change", "P", ProjectAction::branchAction{kMain, BranchAction::willMerge{fundix::SHA("2222222")}}, {}},
        {"folder found", "P", ProjectAction::updateURL{folder("P2")}, {}, false, true},
        {"folder lost", "P", ProjectAction::updateURL{std::nullopt}, {kMain}},
        {"folder found with a problem", "P", ProjectAction::updateURL{folder("P2")}, {kMain}, false, false, 0,
         [](TesselState& s) { s.projects.at(ProjectId("P")).mutate().problems = ProjectProblem::missing(); }},
        {"empty problem", "P", ProjectAction::addProblem{ProjectProblem::none()}, {}, false, false, 1},
        {"a problem", "P", ProjectAction::addProblem{ProjectProblem::missing()}, {kMain}},
        {"favourite", "P", ProjectAction::setFavorite{true}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.change(context);
        FSEventState initial;
        initial.runningScans[kMain] = runningEntry();
        initial.runningScans[kFeature] = runningEntry();
        auto tokens = std::map<BranchId, std::shared_ptr<fundix::DelayedCancellation>>{{kMain, initial.runningScans[kMain].scan},
                                                                                        {kFeature, initial.runningScans[kFeature].scan}};
        start(initial);
        store->send(FSEventAction::projectAction{ProjectId(c.project), c.action}, [&](FSEventState& s) {
            for (const auto& b : c.cancelled) s.runningScans.erase(b);
            if (c.scans) s.runningScans[kFeature];
        });
        if (c.scans) expectScanScheduled();
        if (c.rescans) store->receiveEffect(FSEventEffect::rescan{ProjectId("P")}, EffectDispatchMethod::defaultBackground());
        for (const auto& [branch, token] : tokens) EXPECT_EQ(token->isCancelled(), c.cancelled.count(branch) > 0) << fundix::toJson(branch).dump();
        auto reports = store->takeFailures();
        ASSERT_EQ(reports.size(), c.reports);
        for (const auto& r : reports) {
            EXPECT_EQ(r.file, "FSEventReducer.cpp");
            EXPECT_EQ(r.message, "");
        }
    }
}

TEST_F(FolderEventScript, SignOutCancelsEveryScan) {
    for (bool deleteData : {false, true}) {
        SCOPED_TRACE(deleteData);
        FSEventState initial;
        initial.runningScans[kMain] = runningEntry();
        initial.runningScans[BranchId("O-main")] = runningEntry({doc("a.sketch")});
        auto tokens = {initial.runningScans[kMain].scan, initial.runningScans[BranchId("O-main")].scan};
        start(initial);
        store->send(FSEventAction::logInAction{LogInAction::logOut{deleteData}}, [](FSEventState& s) { s.runningScans.clear(); });
        for (const auto& token : tokens) EXPECT_TRUE(token->isCancelled());
    }
}

TEST_F(FolderEventScript, ScanPreparationDropsRecordsThatClaimOnePathKeyedExactly) {
    auto& main = context.branches.at(kMain);
    auto pointer = [](const std::string& path, std::int64_t inode) {
        fundix::FileBookmark bookmark;
        bookmark.fileID = inode;
        return fundix::LocalFileRef::pointer(fundix::LocalFilePtr{fundix::FilePath(path), 1, {}, bookmark});
    };
    auto origin = [](const std::string& path) { return tessel::RepoFileRef(tessel::RepoFilePtr{fundix::FilePath(path), fundix::SHA("1111111"), {}, {}}); };
    auto add = [&](const std::string& id, fundix::LocalFileRef local, tessel::RepoFileRef from) {
        context.files[FileId(id)] = tessel::makeFile({.id = FileId(id), .branchId = kMain, .local = std::move(local), .origin = std::move(from)});
        main.mutate().fileIds.insert(FileId(id));
    };
    // Visited in id order: the later of two records at one local path goes when it was never
    // committed; otherwise the earlier one goes.
    add("a1", pointer("Home.sketch", 1), origin("Home.sketch"));
    add("a2", pointer("Home.sketch", 2), {});
    add("b1", pointer("Page.sketch", 3), {});
    add("b2", pointer("Page.sketch", 4), origin("Page.sketch"));
    // Letter case tells two documents apart.
    add("c1", pointer("Case.sketch", 5), origin("Case.sketch"));
    add("c2", pointer("case.sketch", 6), origin("case.sketch"));
    add("d1", {}, origin("Gone.sketch"));
    add("d2", {}, origin("Gone.sketch"));
    add("d3", {}, origin("gone.sketch"));
    start();
    store->send(FSEventAction::rescan{ProjectId("P")}, [](FSEventState& s) { s.runningScans[kMain]; });
    store->receiveEffect(FSEventEffect::fileAction{FileId("a2"), FileAction::fileRemoved{}}, EffectDispatchMethod::inCurrentScope());
    store->receiveEffect(FSEventEffect::fileAction{FileId("b1"), FileAction::fileRemoved{}}, EffectDispatchMethod::inCurrentScope());
    store->receiveEffect(projectEffect("P", ProjectAction::branchAction{kMain, BranchAction::removeFile{FileId("d2")}}), EffectDispatchMethod::now());
    expectScanScheduled();
    auto reports = store->takeFailures();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].file, "FSEventReducer.cpp");
    EXPECT_EQ(reports[0].message, "");
}

// A scan works from a copy of the branch's records taken when it is scheduled, and its result lands
// later. A download that writes or moves a document meanwhile writes the document's record: the
// scan's word on that record, or a new record at the path the document took, is out of date then.
// It is left out, the rest of the result lands, and the folder is scanned again from the records as
// they are. The steps run in order on a real folder: the copy, the disk, the scan, the download's
// record, the result.
struct AScanAndADownload : ::testing::Test {
    testsupport::TempFolder root{"scan-and-download"};
    std::filesystem::path folder = root / "Projects" / "P";
    URL base = URL::fileURL(folder.string(), true);
    TesselState context;
    std::unique_ptr<Store> store;
    std::shared_ptr<tesselhost::LinuxFileManagerService> service;

    void SetUp() override {
        std::filesystem::create_directories(folder);
        tesselhost::LinuxFileManagerService::Options options;
        options.cacheFolder = root / "cache";
        service = std::make_shared<tesselhost::LinuxFileManagerService>(options);
        auto records = projectRecords("P", "U");
        records.project.mutate().url = base;
        records.project.mutate().bookmark = fundix::FileBookmark::make(base, {});
        records.files.clear();
        records.branches.front().mutate().fileIds.clear();
        insert(context, records);
        context.user = UserId("U");
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }
    URL url(const std::string& name) const { return URL::fileURL((folder / name).string()); }
    fundix::LocalFileRef pointerAt(const std::string& name) const {
        return fundix::LocalFileRef::pointer(fundix::LocalFilePtr::make(url(name), base, {}));
    }
    // A record of the repository, id `id`, whose document is `name` as it is on the disk now.
    void record(const std::string& id, const std::string& name) {
        const tessel::RepoFilePtr revision{fundix::FilePath(name), fundix::SHA("1111111"), std::nullopt, std::nullopt};
        context.files[FileId(id)] =
            tessel::makeFile({.id = FileId(id), .branchId = kMain, .local = pointerAt(name), .head = revision, .origin = revision});
        context.branches.at(kMain).mutate().fileIds.insert(FileId(id));
    }
    // What a download's record change does: the record's document is now the one at `name`.
    void written(const std::string& id, const std::string& name) { context.files.at(FileId(id)).mutate().setLocal(pointerAt(name)); }

    // Takes the copy: a report of `touched`, which schedules the scan.
    void schedule(const std::vector<std::string>& touched) {
        store = std::make_unique<Store>(FSEventState{}, folderEventReducer((root / "Projects").string(), service,
                                                                            fundix::ResultOperationQueue::make("scans"),
                                                                            [this] { return std::make_shared<const TesselState>(context); }));
        std::vector<URL> urls;
        for (const auto& name : touched) urls.push_back(url(name));
        store->send(FSEventAction::dirAction{DirObservingAction::touchURLs{ProjectId("P"), urls}}, [](FSEventState& s) { s.runningScans[kMain]; });
        scan = store->popEffect(EffectDispatchMethod::defaultBackground());
    }
    // Runs the scan to its end; the action its result comes back as.
    std::optional<FSEventAction> run() {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<FSEventAction> out;
        scan.run<FSEventEffect>([&](FSEventEffect effect) {
            std::lock_guard lock(mutex);
            out = effect.asAction();
            done.notify_all();
        });
        std::unique_lock lock(mutex);
        done.wait_for(lock, std::chrono::seconds(30), [&] { return out.has_value(); });
        return out;
    }
    // The result lands: the branch is told `applied`, and the folder is scanned again when a part
    // was left out.
    void land(const FSEventAction& result, const tesselcore::UpdateLocalFilesResult& applied, bool scannedAgain) {
        store->send(result, [](FSEventState& s) { s.runningScans.clear(); });
        store->receiveEffect(projectEffect("P", ProjectAction::branchAction{kMain, BranchAction::updateLocalFiles{applied}}),
                             EffectDispatchMethod::inCurrentScope());
        if (scannedAgain) store->receiveEffect(FSEventEffect::rescan{ProjectId("P")}, EffectDispatchMethod::defaultBackground());
    }

    store::AnyEffect scan = store::AnyEffect::of<FSEventEffect>([](const store::Dispatcher<FSEventEffect>&) {});
};

TEST_F(AScanAndADownload, TheScansWordOnARecordWrittenSinceItsCopyIsLeftOut) {
    struct Case {
        const char* name;
        bool moved;  // a download moves "a.sketch" to "c.sketch" once the scan has read the folder
    };
    for (const Case& c : {Case{"nothing written meanwhile", false}, Case{"a download moved the document", true}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        write("a.sketch", "a");
        write("b.sketch", "b");
        record("A", "a.sketch");
        record("B", "b.sketch");
        // Both documents are saved anew and reported.
        write("a.sketch", "a, edited");
        write("b.sketch", "b, edited");
        schedule({"a.sketch", "b.sketch"});
        auto result = run();
        ASSERT_TRUE(result);
        const auto& found = result->as<FSEventAction::localFilesUpdated>()->result;
        ASSERT_EQ(found.modified.count(FileId("A")), 1u);
        ASSERT_EQ(found.modified.count(FileId("B")), 1u);
        auto applied = found;
        if (c.moved) {
            std::filesystem::rename(folder / "a.sketch", folder / "c.sketch");
            written("A", "c.sketch");
            // Taken whole, A's record would name "a.sketch" again, where no document is.
            applied.modified.erase(FileId("A"));
        }
        land(*result, applied, c.moved);
        store.reset();
    }
}

TEST_F(AScanAndADownload, ANewDocumentAtAPathADownloadGaveARecordMeanwhileMakesNoSecondRecord) {
    write("o.sketch", "o");
    record("R", "o.sketch");
    // The download moves R's document; the folder reports its new place.
    std::filesystem::rename(folder / "o.sketch", folder / "n.sketch");
    schedule({"n.sketch"});
    auto result = run();
    ASSERT_TRUE(result);
    const auto& found = result->as<FSEventAction::localFilesUpdated>()->result;
    ASSERT_EQ(found.added.size(), 1u) << "the copy knows no record at n.sketch";
    written("R", "n.sketch");
    auto applied = found;
    applied.added.clear();
    land(*result, applied, true);
}

// The scan a left-out result asks for can be stopped by a new head of the branch before its own
// result: the head changes the records it copied. It was asked for all the same, so it runs again
// once the head has landed, and a save that the left-out part held is seen without another report.
TEST_F(AScanAndADownload, TheScanAskedForAfterALeftOutPartRunsAgainAfterANewHead) {
    write("a.sketch", "a");
    record("A", "a.sketch");
    schedule({"a.sketch"});
    // A download writes A's document and record after the copy; the designer saves the document
    // before the scan reads the folder, and no later report tells of the save.
    write("a.sketch", "a, downloaded");
    written("A", "a.sketch");
    write("a.sketch", "a, downloaded and saved");
    auto first = run();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->as<FSEventAction::localFilesUpdated>()->result.modified.count(FileId("A")), 1u);
    land(*first, {}, true);

    // The rescan is scheduled; a new head of the branch comes before its result.
    store->send(FSEventAction::rescan{ProjectId("P")}, [](FSEventState& s) { s.runningScans[kMain]; });
    scan = store->popEffect(EffectDispatchMethod::defaultBackground());
    auto stopped = store->state().runningScans.at(kMain).scan;
    const ProjectAction newHead = ProjectAction::branchAction{kMain, BranchAction::updateHead{fundix::SHA("2222222"), {}, false}};
    store->send(FSEventAction::projectAction{ProjectId("P"), newHead}, [](FSEventState& s) { s.runningScans.clear(); });
    EXPECT_TRUE(stopped->isCancelled());
    store->receiveEffect(FSEventEffect::rescan{ProjectId("P")}, EffectDispatchMethod::defaultBackground());

    // The scan runs again from the records as they are and finds the save.
    store->send(FSEventAction::rescan{ProjectId("P")}, [](FSEventState& s) { s.runningScans[kMain]; });
    scan = store->popEffect(EffectDispatchMethod::defaultBackground());
    auto again = run();
    ASSERT_TRUE(again);
    const auto& found = again->as<FSEventAction::localFilesUpdated>()->result;
    ASSERT_EQ(found.modified.count(FileId("A")), 1u);
    EXPECT_EQ(found.modified.at(FileId("A")).size, static_cast<std::int64_t>(std::filesystem::file_size(folder / "a.sketch")));
    land(*again, found, false);

    // With no scan running, a new head asks for none.
    store->send(FSEventAction::projectAction{ProjectId("P"), newHead});
}

}  // namespace folder_event_reducer_tests
