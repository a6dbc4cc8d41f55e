/*
 * Tests the reducer behind the sync screen of a project, together with the dependency walks and
 * the download plan it relies on. Short Row tables are turned into a model of sync items, and
 * Fixture runs the reducer on that model, journals the actions it reduces and keeps the commits
 * asked of the host. Downloads and uploads leave their work in recorded effects. A test therefore
 * sends an action, checks the journal or the state, then runs the effects by hand and reads the
 * resulting chains as text through describe.
 */
#include <tesselcore/Sync/DownloadPlan.h>
#include <tesselcore/Sync/ProjectSyncReducer.h>
#include <tesselcore/Sync/SyncSelection.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <regex>

#include <fundix/BlockResultOperation.h>

#include <gtest/gtest.h>
#include <store/ActionCoding.h>

#include "../ProjectFixtures.h"
#include "SyncFixtures.h"
#include "TestStore.h"

namespace project_sync_reducer_tests {

using namespace tesselcore;
using namespace project_fixtures;
using fundix::FilePath;
using store::EffectDispatchMethod;
using tessel::TesselState;
using P = ProjectSyncAction;
using S = SyncItemState;
using Sec = SyncItemSection;
using Sel = SyncItemSelectionState;

struct Row {
    const char* id;
    S state;
    Sec section;
    const char* path = nullptr;
    const char* renamedFrom = nullptr;  // with `path` as the rename's target
    Sel selection = Sel::on;
};

// The diff, the cancellation and the other parts a Row cannot express stay empty; a test that
// needs one sets it on the returned item through mutate().
SyncItem item(const Row& r) {
    std::optional<tessel::Rename> rename;
    if (r.renamedFrom) rename = tessel::Rename(FilePath(r.renamedFrom), FilePath(r.path));
    return makeSyncItem(FileId(r.id), r.path ? std::optional(FilePath(r.path)) : std::nullopt, r.state, r.section, std::nullopt, r.selection,
                        std::nullopt, rename, std::nullopt, std::nullopt);
}

// The items are kept in a map sorted by id, so the order of the rows in a table does not matter. A
// repeated id would lose its later row, since emplace keeps the first.
ProjectSyncModel model(std::vector<Row> rows, bool active = true) {
    _ProjectSyncModel m(ProjectId("P"), "P");
    m.isActive = active;
    for (const auto& r : rows) m.items.emplace(FileId(r.id), item(r));
    return ProjectSyncModel(std::move(m));
}

// A test store of the project-sync reducer over the records of project "P", journaling every action
// it reduces (nested ones included) and every commit the host is asked for.
struct Fixture {
    // These members are read again for each action, so a test can change unsaved or online after
    // the fixture is built. The lambdas below capture this, so the fixture must not be copied or
    // moved.
    TesselState tessel;
    std::vector<fundix::URL> unsaved;
    bool online = true;
    std::vector<std::string> journal;
    std::vector<std::pair<std::string, std::vector<SyncItem>>> commits;
    // Called when the host is asked for a commit, not when the fixture is made. A test can
    // therefore replace it between sending an upload and running its effects.
    std::function<ProjectSyncReducer::CommitOperation()> commitOperation = [] { return fundix::success(); };
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("sync-tests");
    std::shared_ptr<ProjectSyncReducer> reducer;
    testsupport::TestStore<P> store;

    explicit Fixture(std::optional<ProjectSyncModel> m)
        : tessel(records()),
          reducer(ProjectSyncReducer::make(nullptr, nullptr, nullptr, nullptr, nullptr, queue,
                                           [this](std::string comment, ProjectId, std::vector<SyncItem> items) {
                                               // The request is stored before the operation is
                                               // made, so a test can read it whatever the operation
                                               // does later.
                                               commits.emplace_back(std::move(comment), std::move(items));
                                               return commitOperation();
                                           })),
          store(std::move(m), [this, reduce = reducer->reducer([this](const ProjectSyncReducer::View&) {
                                  // This shared pointer owns nothing and only points at the
                                  // fixture's records. The reducer thus sees later changes to
                                  // them, and releasing the pointer deletes nothing.
                                  return ProjectSyncReducer::Context{std::shared_ptr<const TesselState>(std::shared_ptr<const TesselState>(), &tessel),
                                                                     [this] { return unsaved; }, std::nullopt, online};
                              })](const P& a, ProjectSyncReducer::View v) {
              // Written before the action is reduced, so an action stands in the journal ahead of
              // those it leads to.
              journal.push_back(store::caseName(a) + json(a));
              reduce(a, v);
          }) {}

    // Returns the arguments with a space in front, ready to be put behind a case name, as in:
    // willSyncItem "A". An action without arguments gives an empty string.
    static std::string json(const P& a) {
        auto j = fundix::toJson(a);
        return j.is_object() && (j.contains("arg") || j.contains("args")) ? " " + (j.contains("arg") ? j["arg"] : j["args"]).dump() : "";
    }
    static TesselState records() {
        TesselState s;
        insert(s, projectRecords("P"));
        s.users.emplace(UserId("U"), userRecord("U"));
        return s;
    }
    // Empties the journal as it hands it over, so the next check sees only what came after this
    // call.
    std::vector<std::string> takeJournal() { return std::exchange(journal, {}); }

    // The actions the recorded background effects dispatch, run here and dropped from the store.
    std::vector<P> runBackground() {
        std::vector<P> out;
        for (const auto& e : store.effects()) {
            // An effect meant for another dispatch method fails the test here, but it still runs.
            EXPECT_TRUE(e.method == EffectDispatchMethod::defaultBackground());
            // The actions are collected and not sent back to the store, so running the effects
            // leaves the model as it was.
            e.effect.template run<P>([&](P a) { out.push_back(std::move(a)); });
        }
        store.skipEffects();
        return out;
    }
};

// A chain as text: "B:renameTo z > B:rename > A:renameTo y > A:rename"; a temporary name is shown as
// "<tmp>" and its extension.
std::string describe(const P& action) {
    auto* f = action.as<P::fileAction>();
    // An action of another kind comes back as a short text, so a comparison fails with a readable
    // message instead of a null dereference.
    if (!f) return "not a file action";
    auto* chained = f->action.as<FileAction::chained>();
    if (!chained) return "not a chained action";
    // A temporary name contains a new identifier each time; replacing it gives a text that can be
    // compared between runs.
    static const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::string out;
    auto add = [&](const FileId& id, const ChainedFileAction& a) {
        if (!out.empty()) out += " > ";
        out += id.rawValue + ":" + std::string(fundix::stringValue(a.name()));
        if (auto* p = a.path()) out += " " + std::regex_replace(p->text(), uuid, "<tmp>");
    };
    add(f->id, chained->action);
    // The first link belongs to the file action's own id, while each later link names its file
    // itself, since a chain can pass from one document to another. The walk ends when other()
    // gives null.
    for (auto* next = chained->postflight.other(); next; next = next->postflight.other()) add(next->fileId, next->action);
    return out;
}

// Forward are the unselected rows that must also run for the start row to work; backward are the
// selected rows that need the start row. Take A moving from x to y and B from y to z: A needs y to
// be free, so B is a forward dependency of A while it is unselected, and A is a backward dependent
// of B while A is selected.
TEST(SyncSelection, DependenciesWalkWithinTheSection) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        const char* of;
        std::vector<std::string> forward, backward;
    };
    // In the last case B is partly selected, so it is not listed itself, but the walk goes on
    // through it: B needs z, which the unselected C still holds, and C is the result.
    const Case cases[] = {
        {"a rename needs the unselected rename freeing its target",
         {{"A", S::renamedRemotely, Sec::toDownload, "y", "x"}, {"B", S::renamedRemotely, Sec::toDownload, "z", "y", Sel::off}}, "A", {"B"}, {}},
        {"and the rename that frees a path is needed by the selected one taking it",
         {{"A", S::renamedRemotely, Sec::toDownload, "y", "x"}, {"B", S::renamedRemotely, Sec::toDownload, "z", "y"}}, "B", {}, {"A"}},
        {"a removal frees its path", {{"A", S::renamedRemotely, Sec::toDownload, "y", "x"}, {"B", S::removedRemotely, Sec::toDownload, "y", nullptr, Sel::off}},
         "A", {"B"}, {}},
        {"a swap ends at the start", {{"A", S::renamedRemotely, Sec::toDownload, "y", "x"}, {"B", S::renamedRemotely, Sec::toDownload, "x", "y", Sel::off}},
         "A", {"B"}, {}},
        {"walks never leave the section", {{"A", S::renamedRemotely, Sec::toDownload, "y", "x"}, {"B", S::removedLocally, Sec::toUpload, "y", nullptr, Sel::off}},
         "A", {}, {}},
        {"one path in two normal forms is one path",
         {{"A", S::renamedRemotely, Sec::toDownload, "Caf\u00e9.sketch", "x"}, {"B", S::renamedRemotely, Sec::toDownload, "z", "Cafe\u0301.sketch", Sel::off}},
         "A", {"B"}, {}},
        {"a mixed row is passed through",
         {{"A", S::renamedRemotely, Sec::toDownload, "y", "x"},
          {"B", S::renamedRemotely, Sec::toDownload, "z", "y", Sel::mixed},
          {"C", S::renamedRemotely, Sec::toDownload, "w", "z", Sel::off}},
         "A", {"C"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = model(c.rows);
        const SyncPathIndex index(m->items);
        auto ids = [](const std::vector<FileId>& v) {
            std::vector<std::string> out;
            for (const auto& id : v) out.push_back(id.rawValue);
            return out;
        };
        const auto& start = *m->items.at(FileId(c.of));
        EXPECT_EQ(ids(forwardDependencies(start, m->items, index)), c.forward);
        EXPECT_EQ(ids(backwardDependents(start, m->items, index)), c.backward);
    }
}

// A download looks rows up only along the paths the asked rows free or take, each kind of path
// indexed at its first look-up. Over varied tables (renames, moves across folders, removals, additions,
// modifications, all three sections and selection states) and asked rows, it finds what an index made
// over every row up front finds, each look-up answers as a plain search of the rows in the map's order
// would, and rows that free and take no path make no index at all.
TEST(SyncSelection, ADownloadFindsWhatAnIndexOfEveryRowFinds) {
    // The fixed seed repeats the same tables in each run, so a failing round can be reproduced.
    // The distributions may map the numbers differently under another standard library.
    std::mt19937 random(20261215);
    // The upper bound of the distribution is inclusive, hence the minus one.
    auto pick = [&](auto& list) -> auto& { return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(random)]; };
    // True in about one of the given number of draws: chance(8) holds for one draw in eight.
    auto chance = [&](int in) { return std::uniform_int_distribution<int>(1, in)(random) == 1; };
    const S states[] = {S::remote, S::removedRemotely, S::renamedRemotely, S::remoteDiffLoaded, S::merge3way, S::loadingRemoteDiff,
                        S::conflict, S::added, S::removedLocally, S::renamedLocally};
    // Repeated entries weight the draw. Three of five rows fall into the download section and half
    // of them are selected, so rows often compete for the same few paths.
    const Sec sections[] = {Sec::toDownload, Sec::toDownload, Sec::toDownload, Sec::toUpload, Sec::toResolve};
    const Sel selections[] = {Sel::on, Sel::on, Sel::off, Sel::mixed};
    const char* paths[] = {"a", "b", "c", "d/a", "d/b", "e/a.sketch", "e/b.sketch"};
    const char* ids[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I"};
    // The rule as written: the first row in the map's order with that section and derived path.
    auto search = [](const std::map<FileId, SyncItem>& items, Sec section, const FilePath& path, SyncPathKind by) -> std::optional<FileId> {
        for (const auto& [id, row] : items) {
            auto derived = by == SyncPathKind::source ? sourcePath(*row) : targetPath(*row);
            if (row->section == section && derived && *derived == path) return id;
        }
        return std::nullopt;
    };
    auto chains = [](const std::map<FileId, DownloadStep>& plan) {
        std::vector<std::string> out;
        // Each step is wrapped as a file action so that describe can print it. Two plans then
        // compare as text, and their temporary names count as equal whatever identifier they hold.
        for (const auto& [id, step] : plan) out.push_back(describe(P::fileAction{id, FileAction::chained{step.first, step.second, true}}));
        return out;
    };
    // Counts the rounds in which the asked rows neither free nor take a path, so that the end of
    // the test can prove the check for unbuilt indexes has run.
    int unlooked = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<Row> rows;
        const auto count = std::uniform_int_distribution<std::size_t>(1, std::size(ids))(random);
        for (std::size_t i = 0; i < count; ++i) {
            Row r{ids[i], pick(states), pick(sections), chance(8) ? nullptr : pick(paths), nullptr, pick(selections)};
            const bool renamed = r.state == S::renamedRemotely || r.state == S::renamedLocally;
            // A renamed row with a path gets a source each time, and rows in other states, apart
            // from remote ones, about one time in three. A row without a path gets none, because
            // item() needs the target.
            if (r.path && (renamed || (r.state != S::remote && chance(3)))) r.renamedFrom = pick(paths);
            rows.push_back(r);
        }
        const auto m = model(rows);
        const auto& items = m->items;
        // Prints the drawn table with a failure, since the rows exist nowhere else.
        SCOPED_TRACE(debugDescription(m.get()));
        std::map<FileId, SyncItem> selection;
        bool freesOrTakes = false;
        for (const auto& [id, row] : items)
            if (chance(2)) {
                selection.emplace(id, row);
                freesOrTakes = freesOrTakes || sourcePath(*row) || targetPath(*row);
            }
        // The look-ups below go through 3 sections, 7 paths and 2 kinds, 42 in each round, so this
        // index has both kinds built before it serves as the reference.
        const SyncPathIndex full(items);
        for (auto kind : {SyncPathKind::source, SyncPathKind::target})
            for (auto section : {Sec::toDownload, Sec::toUpload, Sec::toResolve})
                for (const char* path : paths) EXPECT_EQ(full.find(section, FilePath(path), kind), search(items, section, FilePath(path), kind));
        // A fresh index that has answered nothing yet. It must not be shared with the look-ups
        // above, or the check for unbuilt kinds would mean nothing.
        const SyncPathIndex asked(items);
        EXPECT_EQ(downloadDependencies(selection, items, asked), downloadDependencies(selection, items, full));
        EXPECT_EQ(chains(planDownload(selection, asked)), chains(planDownload(selection, full)));
        if (!freesOrTakes) {
            // Checked after both the dependency walk and the plan, so neither of them may have
            // built an index for rows that have no path to look up.
            EXPECT_FALSE(asked.built(SyncPathKind::source) || asked.built(SyncPathKind::target));
            ++unlooked;
        }
    }
    EXPECT_GT(unlooked, 0);  // the tables drawn include downloads that look nothing up
}

// A chain lists the steps in the order they run, and a path must be left before another document
// takes it. With A moving from x to y and B from y to z, B goes first. Swapping the two ids swaps
// the labels in the chain but not this order.
TEST(ProjectSyncReducer, GetPlansChainsSoThatAFreedPathIsTakenAfterwards) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::string> chains;
        std::vector<const char*> download = {};  // the rows a download names; none: the screen's "get"
        std::vector<const char*> announced = {};  // the rows shown as downloading, when they are not all
    };
    // In a cycle no target is free at first, so one document steps aside to a temporary name, in
    // its own folder and with its own extension. In the cycle of three, A leaves x, C takes x and
    // leaves z, B takes z and leaves y, and A at last takes y.
    const Case cases[] = {
        {"two renames in a row, whichever is planned first",
         {{"A", S::renamedRemotely, Sec::toDownload, "y", "x"}, {"B", S::renamedRemotely, Sec::toDownload, "z", "y"}},
         {"B:renameTo z > B:rename > A:renameTo y > A:rename"}},
        {"the same with the ids the other way round",
         {{"B", S::renamedRemotely, Sec::toDownload, "y", "x"}, {"A", S::renamedRemotely, Sec::toDownload, "z", "y"}},
         {"A:renameTo z > A:rename > B:renameTo y > B:rename"}},
        {"a swap moves one aside first",
         {{"A", S::renamedRemotely, Sec::toDownload, "d/y.sketch", "d/x.sketch"}, {"B", S::renamedRemotely, Sec::toDownload, "d/x.sketch", "d/y.sketch"}},
         {"A:renameTo d/<tmp>.sketch > B:renameTo d/x.sketch > B:rename > A:renameTo d/y.sketch > A:rename"}},
        {"a cycle of three",
         {{"A", S::renamedRemotely, Sec::toDownload, "y", "x"}, {"B", S::renamedRemotely, Sec::toDownload, "z", "y"},
          {"C", S::renamedRemotely, Sec::toDownload, "x", "z"}},
         {"A:renameTo <tmp> > C:renameTo x > C:rename > B:renameTo z > B:rename > A:renameTo y > A:rename"}},
        {"a cycle of four",
         {{"A", S::renamedRemotely, Sec::toDownload, "b", "a"}, {"B", S::renamedRemotely, Sec::toDownload, "c", "b"},
          {"C", S::renamedRemotely, Sec::toDownload, "d", "c"}, {"D", S::renamedRemotely, Sec::toDownload, "a", "d"}},
         {"A:renameTo <tmp> > D:renameTo a > D:rename > C:renameTo d > C:rename > B:renameTo c > B:rename > A:renameTo b > A:rename"}},
        {"a removal before the new document at its path",
         {{"A", S::removedRemotely, Sec::toDownload, "x"}, {"B", S::remote, Sec::toDownload, "x"}}, {"A:remove > B:get"}},
        {"independent documents, one chain each", {{"A", S::remote, Sec::toDownload, "x"}, {"B", S::remote, Sec::toDownload, "y"}},
         {"A:get", "B:get"}},
        {"a row get cannot take is left out, its follower runs on its own document",
         {{"A", S::conflict, Sec::toDownload, "w", "x"}, {"B", S::remote, Sec::toDownload, "x"}},
         {"B:get"},
         {"A", "B"},
         {"B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(model(c.rows));
        if (c.download.empty()) {
            f.store.send(P::syncViewAction{SyncViewAction::get{}});
        } else {
            std::vector<FileId> ids;
            for (const char* id : c.download) ids.emplace_back(id);
            f.store.send(P::download{ids, true});
        }
        std::vector<std::string> chains;
        // The chains exist only once the effects have run; sending the action just records the
        // effects.
        for (const auto& a : f.runBackground()) chains.push_back(describe(a));
        EXPECT_EQ(chains, c.chains);
        std::vector<std::string> announced;
        // This keeps the lines that begin with the case name. The prefix is 13 characters long
        // with its space, and what remains is the id as JSON, which is why the expected ids are
        // put in quotes.
        for (const auto& line : f.takeJournal())
            if (line.rfind("willSyncItem ", 0) == 0) announced.push_back(line.substr(13));
        if (!c.announced.empty()) {
            std::vector<std::string> expected;
            for (const char* id : c.announced) expected.push_back("\"" + std::string(id) + "\"");
            EXPECT_EQ(announced, expected);
        }
    }
}

// Both rows are in the same state, and the diff makes the difference: A has one and is merged,
// while B has none and is fetched with a plain get.
TEST(ProjectSyncReducer, MergeTakesTheRowsDiffAndSelection) {
    auto withDiff = item({"A", S::remoteDiffLoaded, Sec::toDownload, "a"});
    withDiff.mutate().diff = sync_fixtures::diff(true);
    _ProjectSyncModel m(ProjectId("P"), "P");
    m.items.emplace(FileId("A"), withDiff);
    m.items.emplace(FileId("B"), item({"B", S::remoteDiffLoaded, Sec::toDownload, "b"}));
    Fixture f(ProjectSyncModel(std::move(m)));
    f.store.send(P::syncViewAction{SyncViewAction::get{}});
    std::vector<std::string> chains;
    for (const auto& a : f.runBackground()) chains.push_back(describe(a));
    EXPECT_EQ(chains, (std::vector<std::string>{"A:merge", "B:get"}));
}

// In a swap, each document takes its target before its own action runs: a merge writes where the
// document stands and moves nothing, so a document merged while aside would stay under its temporary
// name. The moved-aside document therefore takes its target right after the other one left it.
TEST(ProjectSyncReducer, ASwappedDocumentTakesItsPathBeforeItsMerge) {
    auto changed = item({"A", S::remoteDiffLoaded, Sec::toDownload, "d/y.sketch", "d/x.sketch"});
    changed.mutate().diff = sync_fixtures::diff(true);
    _ProjectSyncModel m(ProjectId("P"), "P");
    m.items.emplace(FileId("A"), changed);
    m.items.emplace(FileId("B"), item({"B", S::renamedRemotely, Sec::toDownload, "d/x.sketch", "d/y.sketch"}));
    Fixture f(ProjectSyncModel(std::move(m)));
    f.store.send(P::syncViewAction{SyncViewAction::get{}});
    std::vector<std::string> chains;
    for (const auto& a : f.runBackground()) chains.push_back(describe(a));
    // A leaves d/x.sketch for a temporary name, B takes that path and so frees d/y.sketch, and A
    // moves there before it merges. The merge stands where a plain swap would have A's rename
    // action.
    EXPECT_EQ(chains, std::vector<std::string>{"A:renameTo d/<tmp>.sketch > B:renameTo d/x.sketch > B:rename > A:renameTo d/y.sketch > A:merge"});
}

// Two things can hold a download back: a dependency that is not selected, and a document with
// unsaved changes. The blocks share the rows but not a fixture, so each starts with an empty
// journal.
TEST(ProjectSyncReducer, DownloadChecksAskTheUser) {
    const std::vector<Row> rows{{"A", S::renamedRemotely, Sec::toDownload, "Folder/y", "Folder/x"},
                                {"B", S::renamedRemotely, Sec::toDownload, "Folder/z", "Folder/y", Sel::off}};
    {
        SCOPED_TRACE("an unselected dependency");
        Fixture f(model(rows));
        // A wants Folder/y, which the unselected B still occupies.
        f.store.send(P::download{{FileId("A")}, true});
        SyncDialogButtons buttons;
        buttons.append(tessel::DialogButton::abort(), std::nullopt);
        // The button carries the action to send when it is chosen: first the ids to select, then
        // all the ids to download. The abort button carries none.
        buttons.append(ProjectSyncReducer::selectAndContinueButton(), P(P::selectAndContinue{{FileId("B")}, {FileId("A"), FileId("B")}}));
        // B is listed by its target path, Folder/z, written with spaces around the slash.
        const P dialog = P::route(SyncRoutingAction::dialog{"Dependencies unsatisfied", "The following files should also be selected:\nFolder / z", buttons});
        EXPECT_EQ(f.takeJournal(), (std::vector<std::string>{"download" + Fixture::json(P::download{{FileId("A")}, true}),
                                                             "routing" + Fixture::json(dialog)}));
        EXPECT_EQ(ProjectSyncReducer::selectAndContinueButton().response.rawValue, 1821);
        // The button's action selects B and downloads both.
        f.store.send(P::selectAndContinue{{FileId("B")}, {FileId("A"), FileId("B")}},
                     [](std::optional<ProjectSyncModel>& m) { m->mutate().items.at(FileId("B")).mutate().selectionState = Sel::on; });
        // A and B depend on each other's paths, so they come out as one chain and not as two.
        EXPECT_EQ(f.runBackground().size(), 1u);
        f.takeJournal();
    }
    {
        SCOPED_TRACE("not asked by the user");
        Fixture f(model(rows));
        // The dependency is missing here as well, but the flag is false, so the journal holds the
        // download alone and no dialog is routed.
        f.store.send(P::download{{FileId("A")}, false});
        EXPECT_EQ(f.takeJournal().size(), 1u);
    }
    {
        SCOPED_TRACE("the editor names the document in another normal form");
        Fixture f(model({{"A", S::remote, Sec::toDownload, "Caf\u00e9.sketch"}}));
        // The open document spells the accented letter as two characters and the row as one. Both
        // must count as one path, and the dialog is expected with the two-character spelling.
        f.unsaved = {fundix::URL::fileURL("/projects/P/Cafe\u0301.sketch")};
        f.store.send(P::download{{FileId("A")}, true});
        const P dialog = P::route(SyncRoutingAction::dialog{
            "Files modified",
            "The following files are currently modified and not saved:\nCafe\u0301.sketch\nYou should save the files or revert changes to continue.",
            std::nullopt});
        EXPECT_EQ(f.takeJournal().back(), "routing" + Fixture::json(dialog));
    }
    {
        SCOPED_TRACE("a selected document open with unsaved changes");
        Fixture f(model({{"A", S::remote, Sec::toDownload, "Folder/a.sketch"}, {"B", S::remote, Sec::toDownload, "b.sketch"}}));
        // The second URL ends in the same name as row B but lies in another folder, so only the
        // first may appear in the dialog.
        f.unsaved = {fundix::URL::fileURL("/projects/P/Folder/a.sketch"), fundix::URL::fileURL("/elsewhere/b.sketch")};
        f.store.send(P::download{{FileId("A"), FileId("B")}, true});
        const P dialog = P::route(SyncRoutingAction::dialog{
            "Files modified",
            "The following files are currently modified and not saved:\nFolder/a.sketch\nYou should save the files or revert changes to continue.",
            std::nullopt});
        EXPECT_EQ(f.takeJournal().back(), "routing" + Fixture::json(dialog));
    }
}

// An empty list and an id without a row both leave nothing to commit. In either case the last
// thing journaled is the error, and no effect has been recorded.
TEST(ProjectSyncReducer, UploadWithNothingToCommitIsRefusedBeforeAnyWrite) {
    for (const std::vector<FileId>& ids : {std::vector<FileId>{}, std::vector<FileId>{FileId("nope")}}) {
        Fixture f(model({{"A", S::added, Sec::toUpload, "a"}}));
        f.store.send(P::upload{ids, std::nullopt});
        // Taken without checking how many there are, since an unknown id and an empty list need
        // not give the same number of reports.
        f.store.takeReports();
        EXPECT_EQ(f.takeJournal().back(), "routing" + Fixture::json(P::route(SyncRoutingAction::displayError{SyncError::noItems(), std::nullopt})));
        EXPECT_TRUE(f.store.effects().empty());
    }
}

// Follows one upload from the action through the host's commit to its cancellation. The id "nope"
// has no row, so it is reported once and left out while A and C go ahead; B was not asked for and
// stays as it is.
TEST(ProjectSyncReducer, UploadHandsTheRowsToTheHostsCommit) {
    Fixture f(model({{"A", S::added, Sec::toUpload, "a"}, {"B", S::added, Sec::toUpload, "b"}, {"C", S::added, Sec::toUpload, "c"}}));
    f.store.send(P::upload{{FileId("A"), FileId("nope"), FileId("C")}, std::nullopt}, [&](std::optional<ProjectSyncModel>& m) {
        auto& model = m->mutate();
        // One shared cancellation for the rows of the upload (compared by identity: taken as made).
        auto shared = (*f.store.state())->items.at(FileId("A"))->cancellationHandler;
        model.items.at(FileId("A")).mutate().cancellationHandler = shared;
        model.items.at(FileId("C")).mutate().cancellationHandler = shared;
        // Comment editing and upload are switched off while the upload runs; a failed sync
        // switches both on again, as the next test expects.
        model.isDefaultCommentEditingEnabled = false;
        model.isUploadEnabled = false;
        // A fraction of -1 reads as indeterminate.
        model.uploadProgress = ProgressModel(-1.0);
    });
    EXPECT_EQ(f.store.takeReports().size(), 1u);
    auto state = f.store.state();
    auto cancellation = (*state)->items.at(FileId("A"))->cancellationHandler;
    ASSERT_TRUE(cancellation);
    EXPECT_EQ((*state)->items.at(FileId("C"))->cancellationHandler, cancellation);
    EXPECT_EQ(f.takeJournal(), (std::vector<std::string>{"upload" + Fixture::json(P::upload{{FileId("A"), FileId("nope"), FileId("C")}, std::nullopt}),
                                                         "willSyncItem \"A\"", "willSyncItem \"C\""}));
    // The commit runs until it is cancelled; a row's cancel stops it, and the screen hears of an abort.
    auto running = std::make_shared<std::shared_ptr<fundix::ResultOperationBase>>();
    // Replacing the operation here is early enough, because the host is first asked for it when
    // the effects run below. The block only stores the operation and returns, which leaves the
    // commit unfinished.
    f.commitOperation = [running] {
        return fundix::AsyncBlockResultOperation<fundix::Unit>::make("commit", [running](const auto& op) { *running = op; });
    };
    std::vector<P> reported;
    std::mutex mutex;
    std::condition_variable cv;
    for (const auto& e : f.store.effects())
        e.effect.template run<P>([&](P a) {
                // The commit runs as an operation, so its outcome may be reported from another
                // thread. The list is therefore changed under the mutex, and each report wakes the
                // wait below.
                std::lock_guard lock(mutex);
                reported.push_back(std::move(a));
                cv.notify_all();
            });
    f.store.skipEffects();
    ASSERT_EQ(f.commits.size(), 1u);
    // The upload brought no comment and the model has no default one, so the host receives an
    // empty text.
    EXPECT_EQ(f.commits[0].first, "");
    ASSERT_EQ(f.commits[0].second.size(), 2u);
    // With the unknown id dropped, C is the second of two rows.
    EXPECT_EQ(f.commits[0].second[1]->id(), FileId("C"));
    // The reducer must hold on to the operation while the commit is open; this has to be checked
    // before the cancel below.
    EXPECT_TRUE(f.reducer->commitOperation());
    // A's handler is the one C holds too, so cancelling it ends the whole upload and not just one
    // row.
    cancellation->cancel();
    // The lock is taken after the cancel. If the report arrived on this same thread while the
    // mutex was held, the callback would block for ever.
    std::unique_lock lock(mutex);
    // The condition scans the whole list, so a report that came in before the wait began counts as
    // well. The 30 seconds are only an upper limit.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] {
        for (const auto& a : reported)
            if (a.is<P::syncFailed>()) return true;
        return false;
    }));
    for (const auto& a : reported)
        if (auto* failed = a.as<P::syncFailed>()) {
            EXPECT_EQ(failed->error, SyncError::aborted());
        }
    // The operation's block captures running, and running holds the operation. Clearing it breaks
    // that ring, which could otherwise keep both alive after the test.
    running->reset();
}

// The selected downloading and uploading rows fail; deselected rows and other sections stay.
TEST(ProjectSyncReducer, ASyncsFailureFailsTheSelectedRowsThatAreSyncing) {
    // Each row tests one side of the rule: U and D are syncing and selected, O is syncing but
    // deselected, and T is selected but still waiting for its upload.
    Fixture f(model({{"U", S::uploading, Sec::uploading, "u"},
                     {"D", S::downloading, Sec::downloading, "d"},
                     {"O", S::uploading, Sec::uploading, "o", nullptr, Sel::off},
                     {"T", S::added, Sec::toUpload, "t"}}));
    auto m = f.store.state();
    m->mutate().isUploadEnabled = false;
    const SyncError error(fundix::Error(fundix::GenericError("push refused")));
    f.store.send(P::syncFailed{error}, [](std::optional<ProjectSyncModel>& model) {
        model->mutate().isDefaultCommentEditingEnabled = true;
        model->mutate().isUploadEnabled = true;
    });
    // The error is routed before the rows are handled, and the rows follow in id order: D comes
    // before U although the table lists U first.
    EXPECT_EQ(f.takeJournal(), (std::vector<std::string>{"syncFailed" + Fixture::json(P::syncFailed{error}),
                                                         "routing" + Fixture::json(P::route(SyncRoutingAction::displayError{error, std::nullopt})),
                                                         "syncItemSyncFailed" + Fixture::json(P::syncItemSyncFailed{FileId("D"), error}),
                                                         "syncItemSyncFailed" + Fixture::json(P::syncItemSyncFailed{FileId("U"), error})}));
    // The counts are brought up to date by a later effect, which must run before its action can be
    // received. T is the one local change; U and O, in the uploading section, are not counted.
    f.store.runEffect(EffectDispatchMethod::syncAfter());
    f.store.receive(P::updateUpToDate{false}, [](std::optional<ProjectSyncModel>& model) {
        model->mutate().isUpToDate = false;
        model->mutate().localChanges = 1;
    });
}

// A is the one local change. B, to be downloaded, and C, to be resolved, make two remote changes,
// and D, already uploading, counts in neither number.
TEST(ProjectSyncReducer, CountsAndSelection) {
    Fixture f(model({{"A", S::added, Sec::toUpload, "a"}, {"B", S::remote, Sec::toDownload, "b"}, {"C", S::conflict, Sec::toResolve, "c"},
                     {"D", S::uploading, Sec::uploading, "d"}}));
    // The true passed here does not make the project up to date: rows are still waiting, so the
    // flag becomes false.
    f.store.send(P::updateUpToDate{true}, [](std::optional<ProjectSyncModel>& m) {
        m->mutate().isUpToDate = false;
        m->mutate().localChanges = 1;
        m->mutate().remoteChanges = 2;
    });
    // Only selectable rows of the section change: an added row is, a remote row is not.
    f.store.send(P::syncViewAction{SyncViewAction::deselectAll{Sec::toUpload}},
                 [](std::optional<ProjectSyncModel>& m) { m->mutate().items.at(FileId("A")).mutate().selectionState = Sel::off; });
    // Without a section the request covers the whole model, yet nothing is left to change: A is
    // already deselected and the other rows keep their selection.
    f.store.send(P::syncViewAction{SyncViewAction::deselectAll{std::nullopt}});
    // An empty comment leaves the absent default comment absent; the text sent next is stored.
    f.store.send(P::syncViewAction{SyncViewAction::commentUpdated{""}});
    f.store.send(P::syncViewAction{SyncViewAction::commentUpdated{"Fix"}}, [](std::optional<ProjectSyncModel>& m) { m->mutate().defaultComment = "Fix"; });
    // The context is built anew for each action, so the upload that follows already sees the
    // project offline and ends in an error.
    f.online = false;
    f.store.send(P::syncViewAction{SyncViewAction::upload{}});
    EXPECT_EQ(f.takeJournal().back(), "routing" + Fixture::json(P::route(SyncRoutingAction::displayError{SyncError::offline(), std::nullopt})));
}

}  // namespace project_sync_reducer_tests
