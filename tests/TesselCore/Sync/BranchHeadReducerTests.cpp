/*
 * Tests the branch-head reducer and the JSON form of its actions. The first tests compare encoded
 * actions with a golden file and decode them back. The others lift the reducer into a small root
 * store, where it works on entity records held beside its own empty state. Fixture journals each
 * branch-head action that is reduced and counts how often the reducer reads its context. A test
 * builds the records of project "P", sends a branch change and states the expected outcome as an
 * edit of those records.
 */
#include <tesselcore/Sync/BranchHeadReducer.h>

#include <fstream>

#include <gtest/gtest.h>
#include <store/ActionCoding.h>
#include <store/Lifter.h>

#include "../FileState/FileStateFixtures.h"
#include "TestData.h"
#include "TestStore.h"

namespace branch_head_reducer_tests {

using fundix::Json;
using namespace tessel;
using namespace tesselcore;

// The actions stand in the order of the lines in the golden file, because both are read side by
// side. A new case needs an entry here and a line at the same place in the file.
TEST(BranchHeadAction, GoldenJsonOfEveryCase) {
    const std::vector<BranchHeadAction> actions{
        BranchHeadAction::logInAction{LogInAction::logOut{true}},
        BranchHeadAction::branchAction{ProjectId("P"), BranchId("B"), BranchAction::removeFile{FileId("F")}},
        BranchHeadAction::removeBranch{ProjectId("P"), BranchId("B")},
        BranchHeadAction::started{},
    };
    // The action type lists its own cases, so a case added without a sample here stops the test
    // before the file is opened.
    ASSERT_EQ(actions.size(), store::caseNames<BranchHeadAction>().size());
    std::ifstream in(testsupport::dataFolder() / "branch_head_actions.jsonl");
    // ASSERT ends the test, so a file that cannot be opened gives one message instead of one
    // failure for each action.
    ASSERT_TRUE(in) << "missing golden file";
    std::string line;
    for (const auto& action : actions) {
        const auto json = fundix::toJson(action);
        // The round trip and the golden file catch different mistakes: a key renamed in both
        // encoder and decoder passes here and fails the comparison with the file below.
        EXPECT_EQ(store::decodeAction<BranchHeadAction>(fundix::Decoder(json)), action) << json.dump();
        // When the file runs out early the loop goes on, so the output shows the JSON of each line
        // that is still to be added.
        if (!std::getline(in, line)) {
            ADD_FAILURE() << "golden file ends before\n" << json.dump();
            continue;
        }
        // Parsed values are compared, not text, so spacing in the file does not count.
        EXPECT_EQ(json, Json::parse(line)) << json.dump();
    }
    // Four actions use up four lines; a fifth one, even a blank one, is reported here.
    EXPECT_FALSE(std::getline(in, line)) << "golden file has more lines than cases";
}

// The state writes no keys, and reading it ignores the input: an object with an unknown key, null
// and an array all give the same empty value.
TEST(BranchHeadAction, UpdateStateIsAnEmptyObjectAndReadsAnything) {
    EXPECT_EQ(fundix::toJson(BranchHeadUpdateState{}), Json::object());
    for (const char* text : {"{}", R"({"x":1})", "null", "[1]"})
        EXPECT_EQ(fundix::fromJson<BranchHeadUpdateState>(Json::parse(text)), BranchHeadUpdateState::empty()) << text;
}

}  // namespace branch_head_reducer_tests

namespace branch_head_reducer_tests {

using store::EffectDispatchMethod;

// A root holding the entity record beside the reducer's own state, as the application does.
struct HeadRoot {
    static constexpr std::string_view typeName = "BranchHeadTestRoot";
    TesselState tesselState;
    BranchHeadUpdateState branchHeads;
};
// The keys written here and those read by decodeJson below must stay the same, or a root would not
// survive a round trip.
void encodeJson(fundix::Encoder& e, const HeadRoot& r) {
    e.encode("tesselState", r.tesselState);
    e.encode("branchHeads", r.branchHeads);
}
// The braces fill HeadRoot by position, so the two decodes must follow the order of its members.
HeadRoot decodeJson(const fundix::Decoder& d, fundix::Tag<HeadRoot>) {
    return {d.decode<TesselState>("tesselState"), d.decode<BranchHeadUpdateState>("branchHeads")};
}

// The root action has a single case, which the fixture's pullback unwraps to reach the reducer's
// own action type.
struct HeadAction {
    struct branchHeadAction {
        BranchHeadAction action;
    };
    STORE_ACTION(HeadAction, HeadRoot, branchHeadAction);
};
STORE_ACTION_DEFINE(HeadAction)

const fundix::Box<_File> kOnDisk = filestate_fixtures::record("F1", filestate_fixtures::onDisk(filestate_fixtures::disk("a.sketch", 3)),
                                                              RepoFileRef::none(), RepoFileRef::none());
// In contrast to kOnDisk this file has a path but no local copy, so a branch that holds nothing
// else can still be removed when its origin is cleared.
const fundix::Box<_File> kPathOnly = filestate_fixtures::record("F2", filestate_fixtures::pathOnly("b.sketch"),
                                                                filestate_fixtures::repo("b.sketch", "abc1234"), RepoFileRef::none());

// Commits made here differ only in their sha: message, author and date are fixed. Two calls with
// one sha therefore give equal commits, and the tests rely on this when they build the expected
// origin anew.
Commit commit(const char* sha) {
    return Commit::make(fundix::SHA(sha), "message", {}, Author{std::nullopt, std::string("Ann"), std::nullopt, std::nullopt},
                        fundix::Date::fromTimePoint(std::chrono::system_clock::time_point{}));
}

// Project "P" active on "main"; "feature" is another branch of it. Each branch has the given files.
TesselState records(std::vector<fundix::Box<_File>> mainFiles, std::vector<fundix::Box<_File>> featureFiles,
                    std::optional<Commit> featureOrigin = commit("1111111")) {
    TesselState s;
    // Adds one branch and its files to the state. The id doubles as the branch's name, and the
    // head stays a default SHA, since only the origin varies between tests.
    auto branch = [&](const char* id, const std::vector<fundix::Box<_File>>& files, std::optional<Commit> origin) {
        std::set<FileId> ids;
        for (auto f : files) {
            // The file record and the branch's fileIds must agree on where the file belongs, so
            // the branch id is set on each file before it is stored.
            f.mutate().branchId = BranchId(id);
            ids.insert(f->id());
            // Files are keyed by id alone. A file listed for both branches would end up with the
            // record of "feature", which is added last, while "main" still names it; list a file
            // under one branch only.
            s.files.insert_or_assign(f->id(), f);
        }
        s.branches.emplace(BranchId(id), makeBranch({.id = BranchId(id), .projectId = ProjectId("P"), .name = id,
                                                     .displayName = std::nullopt, .discussionId = std::nullopt,
                                                     .remoteId = std::nullopt, .fileIds = ids, .head = fundix::SHA(),
                                                     .origin = origin}));
    };
    branch("main", mainFiles, commit("1111111"));
    branch("feature", featureFiles, featureOrigin);
    auto project = makeProject({.id = ProjectId("P"), .remoteId = tessel::RemoteProjectId(), .userId = UserId("U"),
                                .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "", .name = "P",
                                .folderURL = fundix::URL::fileURL("/projects/P", true),
                                .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                .project = std::nullopt});
    // Being the active branch is what lets "main" keep its record in the origin tests even when it
    // has no files.
    project.mutate().branch = ActiveBranch::branch(BranchId("main"));
    s.projects.emplace(ProjectId("P"), project);
    return s;
}

// The wrapped reducer and context write to journal and contexts through the captured this, so a
// fixture must not be copied or moved while its store is in use. Both members are declared before
// the store, so they exist before it and outlive it.
struct Fixture {
    std::vector<std::string> journal;
    int contexts = 0;
    testsupport::TestStore<HeadAction> store;

    explicit Fixture(TesselState state)
        : store(HeadRoot{std::move(state), {}}, rootReducer()) {}

    testsupport::TestStore<HeadAction>::Reducer rootReducer() {
        // The entity records are a neighbour of the reducer's state in the root, not part of it;
        // siblingOf supplies the function that reads them and the access for writing them.
        auto [context, mutableStore] = BranchHeadReducer::siblingOf(&HeadRoot::tesselState);
        // The original function still supplies the context; the wrapper only counts the calls, and
        // the last test compares that count with the number of actions sent.
        auto counted = [this, context = context](const BranchHeadReducer::View& v) {
            ++contexts;
            return context(v);
        };
        store::Reducer<BranchHeadAction> reducer = [this, reduce = BranchHeadReducer().get(counted, mutableStore)](const BranchHeadAction& a,
                                                                                                               BranchHeadReducer::View v) {
            // The entry is written before the action is reduced, so an action the reducer sends in
            // turn lands behind the one that caused it, and the first entry is the one the test
            // sent.
            journal.push_back(fundix::toJson(a).dump());
            reduce(a, v);
        };
        // The pullback finds the reducer's state in HeadRoot by member and its action in
        // HeadAction by case, so the reducer runs as one part of a larger root.
        auto lifted = reducer ^ store::Pullback<HeadAction, BranchHeadAction>(store::KeyPath<HeadRoot, BranchHeadUpdateState>(&HeadRoot::branchHeads),
                                                                               store::casePath<HeadAction, HeadAction::branchHeadAction>());
        return [lifted](const HeadAction& a, store::DispatchingMutatingStore<HeadRoot, HeadAction> v) { lifted(a, v); };
    }
    // Addresses the change to project "P" and the named branch. The edit describes the expected
    // change to the records; leaving it out states that they stay as they are.
    void send(BranchAction change, const char* branch, std::function<void(TesselState&)> edit = {}) {
        store.send(HeadAction::branchHeadAction{BranchHeadAction::branchAction{ProjectId("P"), BranchId(branch), std::move(change)}},
                   [&](HeadRoot& r) {
                       if (edit) edit(r.tesselState);
                   });
    }
};

// The journaled form of a removal request: the case name, then the project and the branch in that
// order.
const std::string kRemoveFeature = R"({"name":"removeBranch","args":["P","feature"]})";

// Clearing an origin ends in one of three ways: a removal is requested, the origin is reset, or
// nothing is written. For example, "feature" with only kPathOnly has a file but no local copy, so
// the removal is journaled and the record stays unchanged. With kOnDisk the origin is reset and no
// removal follows.
TEST(BranchHeadReducer, SetOriginWithoutCommit) {
    struct Case {
        const char* name;
        const char* branch;
        std::vector<fundix::Box<_File>> featureFiles;
        std::optional<Commit> featureOrigin;
        bool removes;      // asks for the branch's removal instead of writing
        bool clearsOrigin;
    };
    const Case cases[] = {
        {"the active branch is cleared even with nothing on disk", "main", {}, commit("1111111"), false, true},
        {"another branch without documents goes", "feature", {}, commit("1111111"), true, false},
        {"another branch without local copies goes", "feature", {kPathOnly}, commit("1111111"), true, false},
        {"another branch with a local copy is cleared", "feature", {kOnDisk}, commit("1111111"), false, true},
        {"an origin already cleared is not written", "feature", {kOnDisk}, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(records({}, c.featureFiles, c.featureOrigin));
        f.send(BranchAction::setOrigin{std::nullopt, true}, c.branch, [&](TesselState& s) {
            if (c.clearsOrigin) s.branches.at(BranchId(c.branch)).mutate().origin.reset();
        });
        // The first entry is taken from the journal itself, so the comparison is about what
        // follows it: nothing, or exactly one removal request.
        std::vector<std::string> expected{f.journal.front()};
        if (c.removes) expected.push_back(kRemoveFeature);
        EXPECT_EQ(f.journal, expected);
    }
}

TEST(BranchHeadReducer, SetOriginWithACommit) {
    Fixture f(records({}, {}));
    f.send(BranchAction::setOrigin{commit("2222222"), false}, "feature",
           [](TesselState& s) { s.branches.at(BranchId("feature")).mutate().origin = commit("2222222"); });
    // The same commit again comes without an edit, so the record must stay as the first send left
    // it.
    f.send(BranchAction::setOrigin{commit("2222222"), false}, "feature");
}

// The steps share one fixture and build on each other: F2 must already be on "feature" when it is
// added a second time, and the stash folder is set before the last step clears it.
TEST(BranchHeadReducer, BranchRecordChanges) {
    Fixture f(records({kOnDisk}, {}));
    f.send(BranchAction::setDisplayName{std::nullopt, std::string("D"), false, std::nullopt}, "feature", [](TesselState& s) {
        auto& b = s.branches.at(BranchId("feature")).mutate();
        b.displayName.reset();
        b.discussionId = "D";
        b.isRemoved = false;  // present, not absent
    });
    f.send(BranchAction::setStashDir{fundix::URL::fileURL("/stash", true)}, "feature",
           [](TesselState& s) { s.branches.at(BranchId("feature")).mutate().stashDir = fundix::URL::fileURL("/stash", true); });
    f.send(BranchAction::addFile{kPathOnly}, "feature", [](TesselState& s) {
        s.files.insert_or_assign(FileId("F2"), kPathOnly);
        s.branches.at(BranchId("feature")).mutate().fileIds.insert(FileId("F2"));
    });
    // The same file again: reported, the record replaced, the id kept once.
    f.send(BranchAction::addFile{kPathOnly}, "feature");
    EXPECT_EQ(f.store.takeReports().size(), 1u);
    // A removal makes two changes: the file record goes, and its id leaves the branch's set. The
    // next test shows which of them remains when the branch is unknown.
    f.send(BranchAction::removeFile{FileId("F1")}, "main", [](TesselState& s) {
        s.files.erase(FileId("F1"));
        s.branches.at(BranchId("main")).mutate().fileIds.erase(FileId("F1"));
    });
    // A wrong project id changes nothing in the outcome: the branch id names the record.
    f.store.send(HeadAction::branchHeadAction{BranchHeadAction::branchAction{ProjectId("other"), BranchId("feature"), BranchAction::setStashDir{}}},
                 [](HeadRoot& r) { r.tesselState.branches.at(BranchId("feature")).mutate().stashDir.reset(); });
}

// A change aimed at an unknown branch gives one report and no change to the records. Removing a
// file stands apart, because the file record is found by its own id and does not need the branch.
TEST(BranchHeadReducer, MissingRecordsAreReportedAndChangeNothingElse) {
    Fixture f(records({kOnDisk}, {}));
    const BranchAction changes[] = {BranchAction::setOrigin{std::nullopt, false}, BranchAction::setDisplayName{}, BranchAction::addFile{kPathOnly},
                                    BranchAction::setStashDir{}};
    for (const auto& change : changes) {
        SCOPED_TRACE(store::caseName(change));
        f.send(change, "nope");
        EXPECT_EQ(f.store.takeReports().size(), 1u);
    }
    // The file record goes even though its branch is unknown.
    f.send(BranchAction::removeFile{FileId("F1")}, "nope", [](TesselState& s) { s.files.erase(FileId("F1")); });
    EXPECT_EQ(f.store.takeReports().size(), 1u);
    // A branch whose project has no record.
    auto orphan = records({kOnDisk}, {});
    // The branch record is still there, so the one report expected here comes from the missing
    // project.
    orphan.projects.clear();
    Fixture g(orphan);
    g.send(BranchAction::setOrigin{std::nullopt, false}, "feature");
    EXPECT_EQ(g.store.takeReports().size(), 1u);
}

// Seven actions must give seven context reads, though no record changes; a path that returned
// before reading the context would lower the count. The reducer only asks for removeBranch in the
// origin test: when that action comes back to it, the branch stays.
TEST(BranchHeadReducer, OtherActionsChangeNothingButAlwaysReadTheRecord) {
    Fixture f(records({kOnDisk}, {}));
    const std::vector<BranchHeadAction> actions{
        BranchHeadAction::started{}, BranchHeadAction::removeBranch{ProjectId("P"), BranchId("feature")},
        BranchHeadAction::logInAction{LogInAction::logOut{false}},
        BranchHeadAction::branchAction{ProjectId("P"), BranchId("main"), BranchAction::willMerge{fundix::SHA("abc1234")}},
        BranchHeadAction::branchAction{ProjectId("P"), BranchId("main"), BranchAction::uploaded{}},
        BranchHeadAction::branchAction{ProjectId("P"), BranchId("main"), BranchAction::updateLocalFiles{}},
        BranchHeadAction::branchAction{ProjectId("P"), BranchId("main"), BranchAction::updateHead{fundix::SHA("abc1234"), {}, false}}};
    for (const auto& a : actions) f.store.send(HeadAction::branchHeadAction{a});
    EXPECT_EQ(f.contexts, static_cast<int>(actions.size()));
}

}  // namespace branch_head_reducer_tests
