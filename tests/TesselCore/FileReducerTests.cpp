/*
 * Runs file actions through the file reducer, lifted to ProjectsAction, and compares the resulting
 * state and reports with what is expected. A Shape describes a file record: stateWith turns one
 * into a starting state, and becomes turns another into the expected change. The tests send
 * through a TestStore, passing that change, or none when the state has to stay as it was, and
 * collect the reports afterwards with takeReports. Further tests cover an absent record or branch,
 * the lifter by itself and the JSON form of FileReducerAction.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tesselcore/FileReducer.h>

#include "../support/TestStore.h"

namespace file_reducer_tests {

using fundix::Box;
using fundix::FilePath;
using fundix::LocalFilePtr;
using fundix::LocalFileRef;
using tessel::_Branch;
using tessel::_File;
using tessel::BranchId;
using tessel::FileId;
using tessel::RepoFilePtr;
using tessel::RepoFileRef;
using tessel::TesselState;
using tesselcore::FileAction;
using tesselcore::FileReducer;
using tesselcore::FileReducerAction;
using tesselcore::FileReducerActionLifter;
using tesselcore::ProjectsAction;

// The path is fixed, so repository pointers in these tests differ only by SHA: aaaaaaa and bbbbbbb
// are two revisions of a.sketch.
RepoFilePtr repo(const std::string& sha) { return RepoFilePtr{FilePath("a.sketch"), fundix::SHA(sha), std::nullopt, std::nullopt}; }
// Size is what tells one disk pointer from another here; members not set keep their defaults.
LocalFilePtr disk(std::int64_t size) {
    LocalFilePtr p;
    p.path = FilePath("a.sketch");
    p.size = size;
    return p;
}
LocalFileRef onDisk(std::int64_t size) { return LocalFileRef::pointer(disk(size)); }

const FileId kFile("F");
const FileId kOther("G");
const BranchId kBranch("B");

// Fields left out of an initializer take their defaults, so an expected Shape has to repeat the
// values an action leaves alone, not just those it changes.
struct Shape {
    LocalFileRef local;
    RepoFileRef head;
    RepoFileRef origin;
    std::optional<bool> modified;
    bool autoget = false;
};

// Starting and expected records both come from here, so whatever else makeFile fills in is
// produced the same way on both sides.
Box<_File> record(const FileId& id, const Shape& s) {
    auto f = tessel::makeFile({.id = id, .branchId = kBranch, .local = s.local, .head = s.head, .origin = s.origin});
    f.mutate().hasRemoteModifications = s.modified;
    f.mutate().setShouldAutoGet(s.autoget);
    return f;
}

// Without the branch, both records still carry kBranch as their branch id but the state has no
// such entry, which is the condition the removal test needs.
TesselState stateWith(const Shape& shape, bool withBranch = true) {
    TesselState s;
    if (withBranch)
        s.branches.emplace(kBranch, tessel::makeBranch({.id = kBranch, .projectId = tessel::ProjectId("P"),
                                                        .name = "main", .displayName = std::nullopt,
                                                        .discussionId = std::nullopt, .remoteId = std::nullopt,
                                                        .fileIds = {kFile, kOther}, .head = fundix::SHA(),
                                                        .origin = std::nullopt}));
    s.files.emplace(kFile, record(kFile, shape));
    // A bystander that no test sends an action to. becomes writes only kFile, so the expected
    // state keeps this record as it was.
    s.files.emplace(kOther, record(kOther, {.local = onDisk(9), .origin = repo("9999999")}));
    return s;
}

// The lifter unwraps ProjectsAction::fileAction into a FileReducerAction, so tests that use this
// reducer exercise unwrapping and reduction together.
auto reducer() {
    return store::Reducer<FileReducerAction, ProjectsAction>(FileReducer::reducer()) ^ FileReducerActionLifter();
}

ProjectsAction on(const FileId& id, FileAction a) { return ProjectsAction::fileAction{id, std::move(a)}; }

// Writes the expected shape of the file record into the state.
std::function<void(TesselState&)> becomes(const Shape& shape) {
    // Captures by value, because the Shapes passed in are temporaries that are gone by the time
    // the store calls the function.
    return [shape](TesselState& s) { s.files.insert_or_assign(kFile, record(kFile, shape)); };
}

struct Case {
    std::string name;
    Shape before;
    FileAction action;
    std::function<void(TesselState&)> change;  // none: unchanged
    // Exact texts in order; an empty list means the action must report nothing.
    std::vector<std::string> reports;
};

TEST(FileReducerTest, EachFileActionChangesTheRecordAsItsCaseSays) {
    const Shape localAndRepo{.local = onDisk(1), .head = repo("aaaaaaa"), .origin = repo("bbbbbbb"), .modified = true, .autoget = true};
    const Shape repoOnly{.head = RepoFileRef::none(), .origin = repo("bbbbbbb"), .modified = false};
    const Shape localOnly{.local = onDisk(1)};
    // Like localAndRepo but with no head, which lets fileUpdated take the origin as head even
    // though its reset argument is false.
    const Shape noHead{.local = onDisk(1), .origin = repo("bbbbbbb"), .modified = true, .autoget = true};
    // The update action lists its pointers as local, origin, head, while Shape puts head before
    // origin: update{onDisk(5), eeeeeee, fffffff} ends with head fffffff and origin eeeeeee. For
    // downloads, the remote flag depends on whether the new head matches the origin: with origin
    // bbbbbbb, downloading bbbbbbb empties it, while downloading ccccccc leaves it true. Both
    // downloads also turn autoget off, as fileUpdated does.
    const std::vector<Case> cases{
        {"downloaded at the origin clears the remote flag", localAndRepo, FileAction::fileDownloaded{repo("bbbbbbb"), disk(2), false},
         becomes({.local = onDisk(2), .head = repo("bbbbbbb"), .origin = repo("bbbbbbb")}), {}},
        {"downloaded elsewhere keeps the remote flag", localAndRepo, FileAction::fileDownloaded{repo("ccccccc"), disk(2), true},
         becomes({.local = onDisk(2), .head = repo("ccccccc"), .origin = repo("bbbbbbb"), .modified = true}), {}},
        {"updated keeps a head", localAndRepo, FileAction::fileUpdated{disk(3), false},
         becomes({.local = onDisk(3), .head = repo("aaaaaaa"), .origin = repo("bbbbbbb"), .modified = true}), {}},
        {"updated with reset takes the origin as head", localAndRepo, FileAction::fileUpdated{disk(3), true},
         becomes({.local = onDisk(3), .head = repo("bbbbbbb"), .origin = repo("bbbbbbb")}), {}},
        {"updated without a head takes the origin", noHead, FileAction::fileUpdated{disk(3), false},
         becomes({.local = onDisk(3), .head = repo("bbbbbbb"), .origin = repo("bbbbbbb")}), {}},
        {"reset head of a local-only record becomes none", {.local = onDisk(1), .head = repo("aaaaaaa")}, FileAction::fileUpdated{disk(3), true},
         becomes({.local = onDisk(3)}), {}},
        {"set local keeps a head", localAndRepo, FileAction::setLocal{onDisk(4)},
         becomes({.local = onDisk(4), .head = repo("aaaaaaa"), .origin = repo("bbbbbbb"), .modified = true, .autoget = true}), {}},
        {"set local without head copies the origin", repoOnly, FileAction::setLocal{onDisk(4)},
         becomes({.local = onDisk(4), .head = repo("bbbbbbb"), .origin = repo("bbbbbbb"), .modified = false}), {}},
        {"set origin of a repository-only record", repoOnly, FileAction::setOrigin{repo("ddddddd")},
         becomes({.origin = repo("ddddddd"), .modified = false}), {}},
        {"set origin of a local record is reported and still written", localAndRepo, FileAction::setOrigin{repo("ddddddd")},
         becomes({.local = onDisk(1), .head = repo("aaaaaaa"), .origin = repo("ddddddd"), .modified = true, .autoget = true}),
         {"origin shouldn't be modified directly for a local file"}},
        {"set autoget on", repoOnly, FileAction::setAutoget{true}, becomes({.origin = repo("bbbbbbb"), .modified = false, .autoget = true}), {}},
        {"set autoget off", localAndRepo, FileAction::setAutoget{false},
         becomes({.local = onDisk(1), .head = repo("aaaaaaa"), .origin = repo("bbbbbbb"), .modified = true}), {}},
        {"update writes every pointer and clears the flag", localAndRepo,
         FileAction::update{onDisk(5), repo("eeeeeee"), repo("fffffff"), std::nullopt},
         becomes({.local = onDisk(5), .head = repo("fffffff"), .origin = repo("eeeeeee"), .autoget = true}), {}},
        // Sound as a whole: the pair is checked once, after both writes.
        {"update from local-only to repository-only is not reported", localOnly,
         FileAction::update{LocalFileRef::none(), repo("eeeeeee"), RepoFileRef::none(), false},
         becomes({.origin = repo("eeeeeee"), .modified = false}), {}},
        {"update that leaves neither side is reported once", localOnly,
         FileAction::update{LocalFileRef::none(), RepoFileRef::none(), RepoFileRef::none(), std::nullopt}, becomes({}),
         {"Either local or origin should be set"}},
        {"removed from disk while in the repository", localAndRepo, FileAction::fileRemoved{},
         becomes({.head = RepoFileRef::none(), .origin = repo("bbbbbbb"), .autoget = true}), {}},
        {"removed from disk before reaching the repository", localOnly, FileAction::fileRemoved{},
         [](TesselState& s) {
             // With no origin there is no repository side left to keep, so the record goes, and
             // its id has to leave the branch too or the branch would list a file with no record.
             // With an origin, as in the case above, the record stays and loses its local side,
             // head and remote flag.
             s.files.erase(kFile);
             s.branches.at(kBranch).mutate().fileIds.erase(kFile);
         },
         {}},
        {"a chained request is not the file reducer's", localAndRepo, FileAction::cancelDownload{}, {}, {}},
        {"a progress notice is not the file reducer's", localAndRepo, FileAction::fileProgressUpdated{0.5, "half"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case keeps state and reports from carrying over to the next.
        testsupport::TestStore<ProjectsAction> store(stateWith(c.before), reducer());
        store.send(on(kFile, c.action), c.change);
        EXPECT_EQ(store.takeReports(), c.reports);
    }
}

TEST(FileReducerTest, AMissingRecordChangesNothingAndIsReportedOnlyByDirectWrites) {
    const std::vector<std::pair<FileAction, bool>> cases{
        {FileAction::fileDownloaded{repo("aaaaaaa"), disk(1), false}, false},
        {FileAction::fileUpdated{disk(1), true}, false},
        {FileAction::setAutoget{true}, false},
        {FileAction::fileRemoved{}, false},
        {FileAction::open{}, false},
        {FileAction::setLocal{onDisk(1)}, true},
        {FileAction::setOrigin{repo("aaaaaaa")}, true},
        {FileAction::update{onDisk(1), repo("aaaaaaa"), repo("aaaaaaa"), std::nullopt}, true},
    };
    for (const auto& [action, reported] : cases) {
        SCOPED_TRACE(store::caseName(action));
        testsupport::TestStore<ProjectsAction> store(stateWith({.local = onDisk(1)}), reducer());
        store.send(on(FileId("missing"), action));
        // The expected report has an empty text, so a list holding "" means one report, while an
        // empty list means none.
        EXPECT_EQ(store.takeReports(), reported ? std::vector<std::string>{""} : std::vector<std::string>{});
    }
}

// The record has an origin, so with its branch present the removal would keep the record and clear
// its local side, as the table above shows. Without the branch even that change is held back, and
// one report with empty text remains.
TEST(FileReducerTest, RemovalWithoutItsBranchIsReportedAndChangesNothing) {
    testsupport::TestStore<ProjectsAction> store(stateWith({.local = onDisk(1), .origin = repo("bbbbbbb")}, false), reducer());
    store.send(on(kFile, FileAction::fileRemoved{}));
    EXPECT_EQ(store.takeReports(), std::vector<std::string>{""});
}

TEST(FileReducerTest, TheLifterTakesOnlyFileActionsDownAndNothingUp) {
    FileReducerActionLifter lifter;
    // This lambda stands where the reducer would and checks the lifter on each action it receives.
    // It has to return void for ASSERT_TRUE, which on failure leaves the lambda and not the test.
    // The lifter is captured by reference and is declared before the store, so it outlives it.
    testsupport::TestStore<ProjectsAction> store(stateWith({.local = onDisk(1)}), [&](const ProjectsAction& a, store::DispatchingMutatingStore<TesselState, ProjectsAction> view) {
        auto preview = lifter.preview(a, view);
        if (a.is<ProjectsAction::fileAction>()) {
            ASSERT_TRUE(preview);
            EXPECT_EQ(preview->first.fileId, kFile);
            EXPECT_TRUE(preview->first.action.is<FileAction::open>());
            // The path is unchanged, so the lifted view still covers the whole TesselState and not
            // just one file's part of it.
            EXPECT_EQ(preview->second.path(), view.path());
        } else {
            EXPECT_FALSE(preview);
        }
    });
    store.send(on(kFile, FileAction::open{}));
    // This action names kFile too, yet preview must give nothing: the lifter goes by the action's
    // case, not by the file it mentions.
    store.send(ProjectsAction::revertFiles{{kFile}, {}});
    store.send(ProjectsAction::removeProject{tessel::ProjectId("P")});
    // The way back up yields nothing, even for the very action that preview produced on the way
    // down.
    EXPECT_FALSE(lifter.review(FileReducerAction{kFile, FileAction::open{}}, store.store()));
}

TEST(FileReducerTest, TheActionEncodesItsMembersAndDecodesWithoutStoppingTheProgram) {
    FileReducerAction action{kFile, FileAction::setAutoget{true}};
    auto json = fundix::toJson(action);
    // Compares text rather than parsed JSON, so the order of members counts as well: fileId comes
    // before action.
    EXPECT_EQ(json.dump(), R"({"fileId":"F","action":{"name":"setAutoget","arg":true}})");
    EXPECT_EQ(fundix::fromJson<FileReducerAction>(json), action);
    // The outer object is complete and only the nested name is unknown, so the inner failure has
    // to surface as a DecodingError from the whole decode.
    EXPECT_THROW(fundix::fromJson<FileReducerAction>(fundix::Json::parse(R"({"fileId":"F","action":{"name":"nope"}})")),
                 fundix::DecodingError);
}

}  // namespace file_reducer_tests
