// The road from a saved document to its record, on real folders: the directory observer's watch,
// the folder-event reducer and real scans, with the host's routing. Every wait is bounded.

#include <thread>

#include <gtest/gtest.h>

#include <fundix/Assert.h>
#include <tesselmodel/ProjectProblem.h>

#include "FolderEventHost.h"
#include "ScanSummary.h"

namespace folder_event_host {
STORE_ACTION_DEFINE(HostAction)
}

namespace folder_event_e2e_tests {

using namespace folder_event_host;
using tessel::ProjectProblem;
using tesselcore::UpdateLocalFilesResult;

bool addsPath(const UpdateLocalFilesResult& r, const std::string& path) {
    for (const auto& f : r.added)
        if (auto p = f->local().path(); p && p->text() == path) return true;
    return false;
}

TEST(FolderEventEndToEndTest, DocumentsMovedAddedAndRemovedReachTheirRecords) {
    Host host;
    auto records = host.project("P", {"Home.sketch", "Gone.sketch", "Move.sketch"});
    TesselState state;
    insert(state, records);
    state.user = UserId("U");
    host.start(state);
    host.send(HostAction::started{});
    // The start's whole-folder scan finds the folder as the records know it.
    auto first = host.waitForScan([](const UpdateLocalFilesResult&) { return true; });
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->added.empty());
    EXPECT_TRUE(first->removed.empty());
    const auto folder = host.projectsDir / "P";
    auto deadline = std::chrono::steady_clock::now() + kHostWait;
    while (host.observer->watchedProjects().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(host.observer->watchedProjects().size(), 1u);

    fs::rename(folder / "Move.sketch", folder / "Moved.sketch");
    auto moved = host.waitForScan([](const UpdateLocalFilesResult& r) {
        auto m = r.modified.find(FileId("Move.sketch"));
        return m != r.modified.end() && m->second.path.text() == "Moved.sketch";
    });
    EXPECT_TRUE(moved);

    fs::copy_file(folder / "Home.sketch", folder / "Copy.sketch");
    auto copied = host.waitForScan([](const UpdateLocalFilesResult& r) { return addsPath(r, "Copy.sketch"); });
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->added.size(), 1u);

    fs::remove(folder / "Gone.sketch");
    auto removed = host.waitForScan([](const UpdateLocalFilesResult& r) { return r.removed.count(FileId("Gone.sketch")) > 0; });
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->removed.at(FileId("Gone.sketch")).has_value());  // with the bookmark that last found it

    // 51 documents at once: more than a scan looks at one by one, so the folder is listed whole. The
    // reader waits while they are written, so a loaded machine cannot split them into two reports.
    host.service->pauseReaderForTesting(true);
    for (int i = 0; i < 51; ++i) std::ofstream(folder / ("Batch" + std::to_string(i) + ".sketch")) << i;
    host.service->pauseReaderForTesting(false);
    auto batch = host.waitForScan([](const UpdateLocalFilesResult& r) {
        for (int i = 0; i < 51; ++i)
            if (!addsPath(r, "Batch" + std::to_string(i) + ".sketch")) return false;
        return true;
    });
    ASSERT_TRUE(batch);
    // A whole listing also finds the copy and the moved document, which the records still lack.
    EXPECT_TRUE(addsPath(*batch, "Copy.sketch"));
    EXPECT_EQ(batch->modified.count(FileId("Move.sketch")), 1u);
}

// A scan of a few reported items takes into its snapshot only the records of documents at or below
// them, those of documents recorded as gone, the repository's, and a new record at a repository
// record's path. Each case is one such scan of a real folder whose committed records are Home.sketch,
// Other.sketch and sub/a.sketch, with the records the case adds; the result is in words.
TEST(FolderEventEndToEndTest, AScanOfReportedItemsTakesEveryRecordItNeedsAndTouchesNoOther) {
    using Set = std::set<std::string>;
    struct Case {
        const char* name;
        // Records the case adds, made beside its documents; `outside` is a folder beside the project's.
        std::function<void(ProjectRecords&, const fs::path& folder, const fs::path& outside)> records;
        // What happens on the disk; the reported items, relative to the folder ("/" ends a folder).
        std::function<std::vector<std::string>(const fs::path& folder, const fs::path& outside)> change;
        Set expected;
    };
    auto append = [](const fs::path& file) { std::ofstream(file, std::ios::app) << " edited"; };
    auto origin = [](const std::string& path) { return tessel::RepoFilePtr{fundix::FilePath(path), fundix::SHA("1111111"), std::nullopt, std::nullopt}; };
    auto add = [](ProjectRecords& records, const std::string& id, fundix::LocalFileRef local, std::optional<tessel::RepoFilePtr> from) {
        records.files.push_back(tessel::makeFile({.id = FileId(id),
                                                  .branchId = records.branches.front()->id(),
                                                  .local = std::move(local),
                                                  .origin = from ? tessel::RepoFileRef(*from) : tessel::RepoFileRef::none()}));
        records.branches.front().mutate().fileIds.insert(FileId(id));
    };
    auto bookmarkOf = [](const fs::path& file) { return fundix::FileBookmark::make(URL::fileURL(file.string()), {}); };
    const Case cases[] = {
        {"a document below a reported folder", [](auto&, auto&, auto&) {},
         [&](const fs::path& folder, auto&) {
             append(folder / "sub/a.sketch");
             return std::vector<std::string>{"sub/"};
         },
         {"sub/a.sketch=sub/a.sketch"}},
        {"records outside the reported items are left untouched, whatever happened to their documents",
         [](auto&, auto&, auto&) {},
         [&](const fs::path& folder, auto&) {
             append(folder / "Home.sketch");
             append(folder / "Other.sketch");
             fs::remove(folder / "sub/a.sketch");
             std::ofstream(folder / "New.sketch") << "new";
             return std::vector<std::string>{"Home.sketch", "New.sketch"};
         },
         {"Home.sketch=Home.sketch", "+New.sketch"}},
        {"a new document at a repository record's path, reported, goes to that record",
         [&](ProjectRecords& r, auto&, auto&) { add(r, "X", {}, origin("x.sketch")); },
         [](const fs::path& folder, auto&) {
             std::ofstream(folder / "x.sketch") << "x";
             return std::vector<std::string>{"x.sketch"};
         },
         {"X=x.sketch"}},
        {"a new record at a repository record's path, outside the reported items, gives it that record",
         [&](ProjectRecords& r, const fs::path& folder, auto&) {
             std::ofstream(folder / "x.sketch") << "x";
             add(r, "X", {}, origin("x.sketch"));
             add(r, "X-new", fundix::LocalFileRef::pointer(fundix::LocalFilePtr::make(URL::fileURL((folder / "x.sketch").string()),
                                                                                        URL::fileURL(folder.string(), true), {})),
                 std::nullopt);
         },
         [&](const fs::path& folder, auto&) {
             append(folder / "Home.sketch");
             return std::vector<std::string>{"Home.sketch"};
         },
         {"Home.sketch=Home.sketch", "-X-new!", "X=x.sketch"}},
        {"a document recorded as gone comes back into a reported item",
         [&](ProjectRecords& r, auto&, const fs::path& outside) {
             std::ofstream(outside / "g.sketch") << "g";
             add(r, "G", fundix::LocalFileRef::pathOnly(fundix::FilePath("g.sketch"), bookmarkOf(outside / "g.sketch")), origin("g.sketch"));
         },
         [](const fs::path& folder, const fs::path& outside) {
             fs::rename(outside / "g.sketch", folder / "g.sketch");
             return std::vector<std::string>{"g.sketch"};
         },
         {"G=g.sketch"}},
        {"a document recorded as gone written anew at its path",
         [&](ProjectRecords& r, const fs::path& folder, auto&) {
             std::ofstream(folder / "g.sketch") << "g";
             add(r, "G", fundix::LocalFileRef::pathOnly(fundix::FilePath("g.sketch"), bookmarkOf(folder / "g.sketch")), origin("g.sketch"));
             fs::remove(folder / "g.sketch");
         },
         [](const fs::path& folder, auto&) {
             std::ofstream(folder / "g.sketch") << "written anew";
             return std::vector<std::string>{"g.sketch"};
         },
         {"G=g.sketch"}},
        {"a document recorded as gone without a bookmark, written at its path",
         [&](ProjectRecords& r, auto&, auto&) { add(r, "G", fundix::LocalFileRef::pathOnly(fundix::FilePath("g.sketch")), origin("g.sketch")); },
         [](const fs::path& folder, auto&) {
             std::ofstream(folder / "g.sketch") << "g";
             return std::vector<std::string>{"g.sketch"};
         },
         {"G=g.sketch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        auto records = host.project("P", {"Home.sketch", "Other.sketch", "sub/a.sketch"});
        const auto folder = host.projectsDir / "P";
        const auto outside = host.root / "Outside";
        fs::create_directories(outside);
        c.records(records, folder, outside);
        TesselState state;
        insert(state, records);
        host.start(state);
        std::vector<URL> urls;
        for (const auto& item : c.change(folder, outside))
            urls.push_back(item.ends_with("/") ? URL::fileURL((folder / item.substr(0, item.size() - 1)).string(), true)
                                               : URL::fileURL((folder / item).string()));
        host.send(HostAction::dirAction{DirObservingAction::touchURLs{ProjectId("P"), urls}});
        auto result = host.waitForScan([](const auto&) { return true; });
        ASSERT_TRUE(result);
        EXPECT_EQ(scan_summary::summary(*result), c.expected);
    }
}

TEST(FolderEventEndToEndTest, AMovedOrDeletedProjectFolderIsANewURLOrAProblem) {
    struct Case {
        const char* name;
        std::string to;  // relative to the test folder; empty: the folder is deleted
        std::optional<ProjectProblem> problem;
    };
    const Case cases[] = {
        {"moved inside the projects folder", "Projects/Archive/P", std::nullopt},
        {"moved outside", "Elsewhere/P", ProjectProblem::invalidLocation()},
        {"moved into another project", "Projects/Q/P", ProjectProblem::invalidLocation()},
        {"deleted", "", ProjectProblem::missing()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        TesselState state;
        insert(state, host.project("P", {"Home.sketch"}));
        insert(state, host.project("Q", {"Other.sketch"}));
        state.user = UserId("U");
        host.start(state);
        host.send(HostAction::started{});
        ASSERT_TRUE(host.waitForScan([](const auto&) { return true; }));
        auto deadline = std::chrono::steady_clock::now() + kHostWait;
        while (host.observer->watchedProjects().size() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(host.observer->watchedProjects().size(), 2u);

        const auto from = host.projectsDir / "P";
        if (c.to.empty()) {
            fs::remove_all(from);
        } else {
            fs::create_directories((host.root / c.to).parent_path());
            fs::rename(from, host.root / c.to);
        }
        auto reported = host.waitForProjectAction([](const HostAction::projectAction& a) {
            return a.id == ProjectId("P") && (a.action.is<ProjectAction::updateURL>() || a.action.is<ProjectAction::addProblem>());
        });
        ASSERT_TRUE(reported);
        if (c.problem) {
            auto* added = reported->action.as<ProjectAction::addProblem>();
            ASSERT_TRUE(added);
            EXPECT_EQ(added->problem.rawValue, c.problem->rawValue);
        } else {
            auto* updated = reported->action.as<ProjectAction::updateURL>();
            ASSERT_TRUE(updated && updated->url);
            EXPECT_EQ(fs::path(updated->url->path()).lexically_normal(), fs::weakly_canonical(host.root / c.to).lexically_normal());
        }
    }
}

// A clash of two records at one repository path is dropped with `now`: the drop runs at once, nested
// in the dispatch, before the preparation goes on (its report comes after it), while a drop sent
// `inCurrentScope` earlier waits for the end of a reducer run.
TEST(FolderEventEndToEndTest, ADropSentNowRunsBeforeThePreparationGoesOn) {
    Host host;
    auto records = host.project("P", {"Home.sketch"});
    auto extra = [&](const std::string& id, fundix::LocalFileRef local, const std::string& origin) {
        records.files.push_back(tessel::makeFile({.id = FileId(id),
                                                  .branchId = records.branches.front()->id(),
                                                  .local = std::move(local),
                                                  .origin = tessel::RepoFilePtr{fundix::FilePath(origin), fundix::SHA("1111111"), {}, {}}}));
        records.branches.front().mutate().fileIds.insert(FileId(id));
    };
    // "A-copy" claims the local path of Home.sketch and is visited first (ids in order): the
    // committed "Home.sketch", visited later, drops it. "r2" repeats the repository path of "r1".
    extra("A-copy", records.files.front()->local(), "A-copy.sketch");
    extra("r1", {}, "Gone.sketch");
    extra("r2", {}, "Gone.sketch");
    TesselState state;
    insert(state, records);
    host.start(state);
    fundix::AssertFundix::setAssertClosure([&](auto condition, auto, std::string_view, int) {
        if (!condition()) host.note("assertion report");
    });
    host.send(HostAction::fsEventAction{FSEventAction::rescan{ProjectId("P")}});
    fundix::AssertFundix::resetAssertClosure();
    auto journal = host.journal();
    auto position = [&](const std::string& part) {
        for (std::size_t i = 0; i < journal.size(); ++i)
            if (journal[i].find(part) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    const int removeFile = position("removeFile"), report = position("assertion report"), fileRemoved = position("fileRemoved");
    ASSERT_GE(removeFile, 0);
    EXPECT_GT(report, removeFile);
    // Scheduled earlier, the in-scope drop still runs after the one sent `now`.
    EXPECT_GT(fileRemoved, removeFile);
    EXPECT_NE(journal[static_cast<std::size_t>(fileRemoved)].find("A-copy"), std::string::npos);
    EXPECT_NE(journal[static_cast<std::size_t>(removeFile)].find("r2"), std::string::npos);
    EXPECT_TRUE(host.waitForScan([](const auto&) { return true; }));
}

}  // namespace folder_event_e2e_tests
