/*
 * Checks the persisted records for files, branches and projects, and the TesselState that holds
 * them: their JSON, their factories and their empty values. Records are made by a factory or by
 * decoding, changed through `mutate()` on their box, then encoded and compared with literal JSON.
 * The rules on who may create a record, and which factory arguments must be named, are concepts
 * checked by `static_assert`, so breaking one stops the build. The last tests put the records
 * together in one state and compare encoded text, so that key order and number format count as
 * well.
 */
#include <gtest/gtest.h>

#include <tesselmodel/TesselState.h>

#include "AssertCapture.h"
#include "ModelTestSupport.h"

namespace state_record_tests {

using namespace tessel;
using fundix::FilePath;
using fundix::SHA;
using modeltest::decodingFailure;
using modeltest::json;
using Kind = fundix::DecodingError::Kind;

namespace {

// What the three caches encode to when they hold nothing. The state tests expect it from a default
// state and from input whose "fileStates" is missing or null.
const char* kEmptyCaches = R"({"diffStateCache":{"limit":0,"interval":0.0,"entries":[]},
    "conflictStateCache":{"limit":0,"interval":0.0,"entries":[]},"fileInfoCache":{"limit":0,"interval":0.0,"entries":[]}})";

// The last two fields stay unset, so the JSON of such a pointer has just "path" and "revision",
// the shape `fileJson` spells out.
RepoFilePtr ptr(std::string path, std::string rev) { return {FilePath(std::move(path)), SHA(std::move(rev)), std::nullopt, std::nullopt}; }

// Access is checked during substitution, so an `empty()` that is private or missing makes this
// false instead of breaking the build.
template <class T>
concept OpenEmpty = requires { T::empty(); };
// For an aggregate, `T{}` is ill-formed once a member without a default initializer cannot be
// initialised from an empty list. One argument that must be named is therefore enough to make this
// false.
template <class T>
concept BracedEmpty = requires { T{}; };

// Factory calls that name every argument without a default, and the same calls less one of them: a
// required value, or an optional one (it has no default either: the caller names `std::nullopt`).
template <class A>
concept BranchCall = requires {
    A{.projectId = ProjectId("P"), .name = "n", .displayName = std::nullopt, .discussionId = std::nullopt,
      .remoteId = std::nullopt, .head = SHA(), .origin = std::nullopt};
};
// A false result here means something only beside a true BranchCall. A renamed member or a
// designator out of declaration order would make this false too, but it would also turn BranchCall
// false, and that one is asserted to hold.
template <class A>
concept BranchCallWithoutHead = requires {
    A{.projectId = ProjectId("P"), .name = "n", .displayName = std::nullopt, .discussionId = std::nullopt,
      .remoteId = std::nullopt, .origin = std::nullopt};
};
// An ordinary `std::optional` member could be left out of a designated list and would become
// `std::nullopt`. For this call to be rejected, the member's type itself has to demand a value.
template <class A>
concept BranchCallWithoutOrigin = requires {
    A{.projectId = ProjectId("P"), .name = "n", .displayName = std::nullopt, .discussionId = std::nullopt,
      .remoteId = std::nullopt, .head = SHA()};
};
// A designated list may skip its leading members, so a rejection here comes from the missing
// project and not from the list starting at `.name`.
template <class A>
concept BranchCallWithoutProject = requires {
    A{.name = "n", .displayName = std::nullopt, .discussionId = std::nullopt, .remoteId = std::nullopt, .head = SHA(),
      .origin = std::nullopt};
};
// The control for the four project concepts that follow. A new argument without a default has to
// be added to all five lists, at its place in declaration order; otherwise this one turns false
// and its assertion in the EntityRecords test stops the build.
template <class A>
concept ProjectCall = requires {
    A{.remoteId = RemoteProjectId("R"), .userId = UserId("U"), .branches = std::vector<fundix::Box<tessel::_Branch>>(),
      .mainBranch = "main", .name = "N", .folderURL = fundix::URL::fileURL("/p", true), .bookmark = fundix::FileBookmark(),
      .webURL = std::nullopt, .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
      .repo = std::nullopt, .provider = VCSProvider::github, .createdAt = std::nullopt, .updatedAt = std::nullopt,
      .user = std::nullopt, .owner = std::nullopt, .project = std::nullopt};
};
// An ordinary `std::string` member could be left out as well and would silently be empty, so a
// nameless project is ruled out only by a member type that refuses to be skipped.
template <class A>
concept ProjectCallWithoutName = requires {
    A{.remoteId = RemoteProjectId("R"), .userId = UserId("U"), .branches = std::vector<fundix::Box<tessel::_Branch>>(),
      .mainBranch = "main", .folderURL = fundix::URL::fileURL("/p", true), .bookmark = fundix::FileBookmark(),
      .webURL = std::nullopt, .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
      .repo = std::nullopt, .provider = VCSProvider::github, .createdAt = std::nullopt, .updatedAt = std::nullopt,
      .user = std::nullopt, .owner = std::nullopt, .project = std::nullopt};
};
template <class A>
concept ProjectCallWithoutUser = requires {
    A{.remoteId = RemoteProjectId("R"), .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "main",
      .name = "N", .folderURL = fundix::URL::fileURL("/p", true), .bookmark = fundix::FileBookmark(),
      .webURL = std::nullopt, .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
      .repo = std::nullopt, .provider = VCSProvider::github, .createdAt = std::nullopt, .updatedAt = std::nullopt,
      .user = std::nullopt, .owner = std::nullopt, .project = std::nullopt};
};
template <class A>
concept ProjectCallWithoutWebURL = requires {
    A{.remoteId = RemoteProjectId("R"), .userId = UserId("U"), .branches = std::vector<fundix::Box<tessel::_Branch>>(),
      .mainBranch = "main", .name = "N", .folderURL = fundix::URL::fileURL("/p", true), .bookmark = fundix::FileBookmark(),
      .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt, .repo = std::nullopt,
      .provider = VCSProvider::github, .createdAt = std::nullopt, .updatedAt = std::nullopt, .user = std::nullopt,
      .owner = std::nullopt, .project = std::nullopt};
};
// Differs from ProjectCall by the provider alone, which ties a false result to that one argument.
template <class A>
concept ProjectCallWithoutProvider = requires {
    A{.remoteId = RemoteProjectId("R"), .userId = UserId("U"), .branches = std::vector<fundix::Box<tessel::_Branch>>(),
      .mainBranch = "main", .name = "N", .folderURL = fundix::URL::fileURL("/p", true), .bookmark = fundix::FileBookmark(),
      .webURL = std::nullopt, .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
      .repo = std::nullopt, .createdAt = std::nullopt, .updatedAt = std::nullopt, .user = std::nullopt,
      .owner = std::nullopt, .project = std::nullopt};
};

// `extra` is raw text pasted in before the closing brace, so it must begin with a comma:
// `,"autoget":true` adds a sixth key after "origin". With the default, the object has the five
// base keys and no optional one.
fundix::Json fileJson(std::string extra = "") {
    return json(R"({"id":"F","branchId":"B","local":null,"head":{"path":"a.sketch","revision":"1"},"origin":null)" + extra + "}");
}

}  // namespace

TEST(File, AutoGetIsStoredOnlyWhenTrue) {
    auto made = makeFile({.id = FileId("F"), .branchId = BranchId("B"), .head = ptr("a.sketch", "1")});
    // The key has three states. The factory writes an explicit false, setting false afterwards
    // removes the key, and setting true writes it; a file without the key reads as false.
    EXPECT_EQ(fundix::toJson(made), fileJson(R"(,"autoget":false)"));
    auto copy = made;
    copy.mutate().setShouldAutoGet(false);
    EXPECT_EQ(fundix::toJson(copy), fileJson());
    copy.mutate().setShouldAutoGet(true);
    EXPECT_EQ(fundix::toJson(copy), fileJson(R"(,"autoget":true)"));
    EXPECT_FALSE(fundix::fromJson<_File>(fileJson()).shouldAutoGet());
}

TEST(File, JsonForm) {
    // "uptrs" is a map laid out as a flat array, revision first and path second: "abc" leads to
    // "x/a.sketch" and "def" to "b.sketch".
    auto full = fileJson(R"(,"modified":true,"uptrs":["abc","x/a.sketch","def","b.sketch"],"autoget":true)");
    auto file = fundix::fromJson<_File>(full);
    EXPECT_EQ(file.hasRemoteModifications, true);
    ASSERT_TRUE(file.uploadedPtrs);
    EXPECT_EQ(file.uploadedPtrs->at(SHA("def")), FilePath("b.sketch"));
    EXPECT_EQ(modeltest::roundTrip(file), full);

    // "head" may be null but must be present: leaving the key out fails, while the null in the
    // next input reads as none.
    EXPECT_EQ(decodingFailure<_File>(R"({"id":"F","branchId":"B","local":null,"origin":null})"), Kind::keyNotFound);
    // An origin of the wrong shape, here a number as its path, is read as none and the file
    // survives. The same leniency does not extend to "local", where a 7 fails the whole file.
    auto nullHead = fundix::fromJson<_File>(json(R"({"id":"F","branchId":"B","local":null,"head":null,"origin":{"path":1}})"));
    EXPECT_TRUE(nullHead.head.isNone());
    EXPECT_TRUE(nullHead.origin().isNone());
    EXPECT_NE(decodingFailure<_File>(R"({"id":"F","branchId":"B","local":7,"head":null,"origin":null})"), std::nullopt);
    // One entry is a revision without its path, so an odd count is reported as corrupted data.
    EXPECT_EQ(decodingFailure<_File>(R"({"id":"F","branchId":"B","local":null,"head":null,"origin":null,"uptrs":["a"]})"),
              Kind::dataCorrupted);
}

TEST(File, IdentityPathAndPrecondition) {
    // `failures()` is a running total, so the later counts include the earlier ones: 0 after
    // creation, 2 after the two setters, and still 2 at the end.
    testsupport::AssertCapture capture;
    // The two files share their id and nothing else that is set here, yet they are equal and hash
    // alike: identity is the id alone. Their paths show both fallbacks, since without a local copy
    // the path comes from whichever of origin and head is present.
    auto a = makeFile({.id = FileId("F"), .origin = ptr("o.sketch", "1")});
    auto b = makeFile({.id = FileId("F"), .head = ptr("h.sketch", "2")});
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(std::hash<_File>{}(*a), std::hash<_File>{}(*b));
    EXPECT_EQ(a->path(), FilePath("o.sketch"));
    EXPECT_EQ(b->path(), FilePath("h.sketch"));
    EXPECT_FALSE(fundix::Box<_File>::empty()->path());
    EXPECT_TRUE(capture.failures().empty());

    // `b` was made without a local copy or an origin and raised nothing, so the factory does not
    // check this rule. The setter does, even though the origin it sets was none already.
    b.mutate().setOrigin(RepoFileRef::none());
    a.mutate().setOrigin(RepoFileRef::none());
    auto failures = capture.failures();
    ASSERT_EQ(failures.size(), 2u);  // no local copy and no origin, both times
    EXPECT_EQ(failures[0].line, 39);
    EXPECT_EQ(failures[0].message, "Either local or origin should be set");
    EXPECT_EQ(failures[0].file, "File");
    EXPECT_TRUE(a->origin().isNone());

    // The origin has to come back before the local copy is cleared; in the other order the record
    // would have neither for a moment and add a third failure.
    a.mutate().setOrigin(ptr("o.sketch", "1"));
    a.mutate().setLocal(fundix::LocalFileRef::none());
    EXPECT_EQ(capture.failures().size(), 2u);  // origin is set
    // Decoding does not check the rule either: a stored file with neither reads without a new
    // failure.
    fundix::fromJson<_File>(json(R"({"id":"F","branchId":"B","local":null,"head":null,"origin":null})"));
    EXPECT_EQ(capture.failures().size(), 2u);
}

TEST(Branch, JsonForm) {
    EXPECT_EQ(fundix::toJson(fundix::Box<_Branch>::empty()),
              json(R"({"id":"","projectId":"","name":"","isRemoved":false,"fileIds":[],"head":""})"));
    // Two calls to `empty()` hand out boxes over one stored value, not two equal copies.
    EXPECT_TRUE(fundix::Box<_Branch>::empty().sharesValue(fundix::Box<_Branch>::empty()));

    auto full = json(R"({"id":"B","projectId":"P","name":"main","displayName":"Main","discussionId":"d","remoteId":"r",
        "isRemoved":true,"fileIds":["F1","F2"],"head":"abc",
        "origin":{"hash":"abc","parents":[],"message":"m","author":{},"date":0,"remoteId":null},
        "merge":"def","stashDir":"file:///tmp/stash/"})");
    EXPECT_EQ(modeltest::roundTrip(fundix::fromJson<_Branch>(full)), full);

    // A key named "uploadedMerge" does not fill the member of that name, and neither it nor the
    // null display name is written back. The missing "isRemoved" stays missing too, so reading and
    // saving such a branch does not add a default to it.
    auto legacy = fundix::fromJson<_Branch>(json(R"({"id":"B","projectId":"P","name":"n","fileIds":[],"head":"h",
        "uploadedMerge":"x","displayName":null})"));
    EXPECT_FALSE(legacy.uploadedMerge);
    EXPECT_EQ(fundix::toJson(legacy), json(R"({"id":"B","projectId":"P","name":"n","fileIds":[],"head":"h"})"));
    // "fileIds" has no fallback to an empty set: without the key the branch fails to decode, just
    // as it does without "head".
    EXPECT_EQ(decodingFailure<_Branch>(R"({"id":"B","projectId":"P","name":"n","head":"h"})"), Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<_Branch>(R"({"id":"B","projectId":"P","name":"n","fileIds":[]})"), Kind::keyNotFound);

    // Project, name and head match the decoded branch, but no id is given, and the two are not
    // equal. Unlike that branch, a new one writes "isRemoved" as an explicit false.
    auto made = makeBranch({.projectId = ProjectId("P"), .name = "n", .displayName = std::nullopt,
                            .discussionId = std::nullopt, .remoteId = std::nullopt, .head = SHA("h"),
                            .origin = std::nullopt});
    EXPECT_NE(*made, legacy);
    EXPECT_EQ(fundix::toJson(made)["isRemoved"], false);
}

TEST(Project, RequiredKeysAndDefaults) {
    // Holds no optional key, so what the encoded result has beyond it are the defaults that get
    // written out: "branches", "mainBranch", "fetchFailures" and the two flags. The unset
    // optionals are not written at all.
    auto minimal = json(R"({"id":"P","remoteId":"R","userId":"U","provider":"github","bookmark":{"fileID":1,"volumeID":2},
        "name":"N","branch":"B"})");
    auto p = fundix::fromJson<_Project>(minimal);
    EXPECT_TRUE(p.branches.empty());
    EXPECT_EQ(p.mainBranch, "master");
    EXPECT_EQ(p.fetchFailures, 0);
    EXPECT_FALSE(p.isFavorited || p.anonymizedUpload || p.url || p.problems || p.lastFetch);
    EXPECT_EQ(*p.branch.id(), BranchId("B"));
    EXPECT_EQ(fundix::toJson(p), json(R"({"id":"P","remoteId":"R","userId":"U","provider":"github",
        "bookmark":{"fileID":1,"volumeID":2},"name":"N","branches":{},"mainBranch":"master","branch":"B",
        "fetchFailures":0,"isFavorited":false,"anonymizedUpload":false})"));

    // Each round removes one key from a fresh copy, and `attempt` reports the failure as
    // `std::nullopt` instead of throwing.
    for (auto key : {"bookmark", "branch", "provider", "name"}) {
        auto missing = minimal;
        missing.erase(key);
        EXPECT_EQ(fundix::Decoder(missing).attempt<_Project>(), std::nullopt) << key;
    }
    // The default "master" stands in for a missing key only; an empty string that was stored is
    // kept as it is.
    auto emptyMain = minimal;
    emptyMain["mainBranch"] = "";
    EXPECT_EQ(fundix::fromJson<_Project>(emptyMain).mainBranch, "");
    // Compare the loop above: without the "branch" key the project fails to decode, but a value of
    // the wrong type leaves a usable project whose active branch carries the decoding error as its
    // reason.
    auto badBranch = minimal;
    badBranch["branch"] = 42;  // the active branch absorbs it
    EXPECT_EQ(fundix::fromJson<_Project>(badBranch).branch.reason()->name(), BranchSwitchError::Name::decodingError);
}

TEST(Project, FullRoundTripKeepsEveryField) {
    // Sets the optional keys along with the required ones, including an empty main branch and
    // false flags, which a writer that skips such values would lose on the round trip.
    auto full = json(R"({"id":"P","remoteId":"R","userId":"U","provider":"vsts","repo":"repo","url":"file:///p/",
        "bookmark":{"fileID":1,"volumeID":2,"originalPath":"/p"},"name":"N","branches":{"feature/x":"B2","main":"B1"},
        "mainBranch":"","branch":{"from":null,"to":"B2","options":"stashChanges"},
        "user":{"id":"u","name":"U","email":"e","type":"user"},"owner":{"username":"o","type":"team","name":"O"},
        "createdAt":12.5,"updatedAt":99,"webURL":"https://w/p","relativeWebURL":"https://w/r","htmlURL":"https://w/h",
        "privilege":"owner","problems":18,"lastFetch":99,"fetchError":{"kind":"inet","descr":"offline"},
        "fetchFailures":3,"uploadComment":"c","isFavorited":false,"project":{"name":"pp","id":"7"},"anonymizedUpload":true})");
    auto p = fundix::fromJson<_Project>(full);
    EXPECT_EQ(p.branches.at("feature/x"), BranchId("B2"));
    EXPECT_EQ(modeltest::roundTrip(p), full);
    EXPECT_EQ(p.info().repo, "repo");
    // `info()` prefers the repo and falls back to the name: "repo" before the reset, "N" after it.
    p.repo.reset();
    EXPECT_EQ(p.info().repo, "N");
    EXPECT_EQ(p.info().id, "P");
}

TEST(Project, FactoryAndEmpty) {
    // Both branches are named "main" on purpose. The project maps names to ids, so they compete
    // for one entry, and the later one in the list, B2, keeps it.
    auto b1 = makeBranch({.id = BranchId("B1"), .projectId = ProjectId("P"), .name = "main",
                          .displayName = std::nullopt, .discussionId = std::nullopt, .remoteId = std::nullopt,
                          .head = SHA(), .origin = std::nullopt});
    auto b2 = makeBranch({.id = BranchId("B2"), .projectId = ProjectId("P"), .name = "main",
                          .displayName = std::nullopt, .discussionId = std::nullopt, .remoteId = std::nullopt,
                          .head = SHA(), .origin = std::nullopt});
    // Kept in a variable because the factory is called twice with it. No id is given, so each call
    // has to come up with its own.
    NewProject args{.remoteId = RemoteProjectId("R"), .userId = UserId("U"), .branches = {b1, b2}, .mainBranch = "main",
                    .name = "N", .folderURL = fundix::URL::fileURL("/p", true), .bookmark = fundix::FileBookmark(),
                    .webURL = std::nullopt, .relativeWebURL = std::nullopt, .htmlURL = std::nullopt,
                    .privilege = std::nullopt, .repo = std::nullopt, .provider = VCSProvider::tessel,
                    .createdAt = std::nullopt, .updatedAt = fundix::Date(10.75), .user = std::nullopt,
                    .owner = std::nullopt, .project = std::nullopt};
    auto p = makeProject(args);
    EXPECT_EQ(p->branches.at("main"), BranchId("B2"));
    // The factory does not pick an active branch, not even the main one; until the caller sets it,
    // the branch is an error with the reason notSet.
    EXPECT_EQ(p->branch.reason()->name(), BranchSwitchError::Name::notSet);
    EXPECT_TRUE(p->url);
    EXPECT_FALSE(p->problems || p->lastFetch || p->fetchError || p->uploadComment);
    // The fraction of the date is dropped, not rounded: 10.75 becomes 10, where rounding would
    // give 11.
    EXPECT_EQ(p->updatedAt->seconds, 10);
    EXPECT_NE(makeProject(args)->id(), p->id());

    // The empty record is the box's alone, and the factory must be told the provider.
    static_assert(!OpenEmpty<_Project> && !BracedEmpty<NewProject>);
    // The empty project is not what the factory makes from blank arguments: it is flagged as
    // missing where a new project has no problems, and its active branch is a branch with an empty
    // id instead of notSet.
    const auto& empty = fundix::Box<_Project>::empty();
    EXPECT_EQ(empty->problems, ProjectProblem::missing());
    EXPECT_EQ(empty->owner, ProjectOwner::empty());
    EXPECT_EQ(empty->mainBranch, "");
    EXPECT_EQ(empty->branch, ActiveBranch::branch(BranchId::empty()));
    EXPECT_EQ(empty->bookmark.volumeID, 6571367);
    EXPECT_TRUE(empty->url);
}

// Entity records come from their factories, from decoding, or are their box's shared empty record;
// a factory argument without a default must be named in the call.
TEST(EntityRecords, OnlyFactoriesDecodingAndTheEmptyBoxesMakeThem) {
    static_assert(!OpenEmpty<_File> && !OpenEmpty<_Branch> && !OpenEmpty<_Project> && !OpenEmpty<_User>);
    // `is_constructible` judges from outside the class, so a constructor that is not accessible
    // counts as absent. A list that matches no constructor gives false as well, so the types here
    // must be kept in step with the record's own for the check to keep its meaning.
    static_assert(!std::is_constructible_v<_File, FileId, BranchId, fundix::LocalFileRef, RepoFileRef, RepoFileRef,
                                           std::optional<bool>, std::optional<std::map<SHA, FilePath>>, std::optional<bool>>);
    static_assert(!std::is_constructible_v<_Branch, BranchId, ProjectId, std::string, std::optional<std::string>,
                                           std::optional<std::string>, std::optional<std::string>, std::optional<bool>,
                                           std::set<FileId>, SHA, std::optional<Commit>, std::optional<SHA>,
                                           std::optional<fundix::URL>>);
    static_assert(!std::is_constructible_v<_User, UserId, Account, std::optional<fundix::URL>, std::optional<bool>>);

    static_assert(BracedEmpty<NewFile>, "every argument of a new file has a default");
    static_assert(BranchCall<NewBranch> && !BranchCallWithoutHead<NewBranch> && !BranchCallWithoutProject<NewBranch>);
    static_assert(ProjectCall<NewProject> && !ProjectCallWithoutName<NewProject> && !ProjectCallWithoutUser<NewProject>);
    static_assert(!BranchCallWithoutOrigin<NewBranch> && !ProjectCallWithoutWebURL<NewProject>,
                  "an optional argument without a default is named too");
    static_assert(!ProjectCallWithoutProvider<NewProject>, "a project's provider has no default");

    // The boxes still reach the records' empty values.
    EXPECT_EQ(fundix::Box<_File>()->id(), FileId::empty());
    EXPECT_EQ(fundix::Box<_Branch>()->head, SHA::empty);
    EXPECT_EQ(fundix::Box<_User>()->id(), UserId::empty());
}

TEST(TesselState, SignedOutStateRoundTrips) {
    auto encoded = fundix::toJson(TesselState());
    // A state without a user has no "user" key at all. The `std::string` around the first literal
    // is needed because two C strings cannot be joined with `+`.
    EXPECT_EQ(encoded, json(std::string(R"({"users":[],"projects":[],"branches":[],"files":[],"fileStates":)") + kEmptyCaches + "}"));
    auto decoded = fundix::fromJson<TesselState>(encoded);
    EXPECT_FALSE(decoded.user);
    EXPECT_EQ(fundix::toJson(decoded).dump(), encoded.dump());

    // The first text has a null user and no "fileStates", the second no user and a null
    // "fileStates"; both read as signed out with empty caches.
    for (auto text : {R"({"user":null,"users":[],"projects":[],"branches":[],"files":[]})",
                      R"({"users":[],"projects":[],"branches":[],"files":[],"fileStates":null})"}) {
        auto s = fundix::fromJson<TesselState>(json(text));
        EXPECT_FALSE(s.user) << text;
        EXPECT_EQ(fundix::toJson(s.fileStates), json(kEmptyCaches));
    }
}

TEST(TesselState, MapsAreFlatArrays) {
    // "G" is a key without a record. The `{}` before it is no valid file either, but the odd count
    // is what gets reported.
    EXPECT_EQ(decodingFailure<TesselState>(R"({"users":[],"projects":[],"branches":[],"files":["F",{},"G"]})"), Kind::dataCorrupted);
    // The layout is keys and records in turn within one array, so an object is refused even when
    // it is empty.
    EXPECT_EQ(decodingFailure<TesselState>(R"({"users":[],"projects":{},"branches":[],"files":[]})"), Kind::typeMismatch);

    auto project = [](const char* name) {
        return json(std::string(R"({"id":"P","remoteId":"R","userId":"U","provider":"tessel","bookmark":{"fileID":0,"volumeID":0},"name":")") +
                    name + R"(","branch":"B"})");
    };
    // The same id appears twice. That is no error: the later record replaces the earlier one,
    // leaving one project named "second".
    fundix::Json twice = {{"users", fundix::Json::array()}, {"projects", {"P", project("first"), "P", project("second")}},
                          {"branches", fundix::Json::array()}, {"files", fundix::Json::array()}};
    auto s = fundix::fromJson<TesselState>(twice);
    ASSERT_EQ(s.projects.size(), 1u);
    EXPECT_EQ(s.projects.at(ProjectId("P"))->name, "second");
}

TEST(TesselState, PersistedStateReloadsByteIdentical) {
    TesselState s;
    auto account = Account{UserId("U"), "u@x", "User", std::nullopt, {}};
    s.user = UserId("U");
    s.users.emplace(UserId("U"), makeUser(std::nullopt, account, fundix::URL::parse("https://sso/logout"), true));
    // The branch comes before the project, whose factory reads the names and ids of the branches
    // it is given to build its own map, here "main" to B.
    auto branch = makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"), .name = "main",
                              .displayName = std::nullopt, .discussionId = std::nullopt, .remoteId = std::nullopt,
                              .fileIds = {FileId("F")}, .head = SHA("abc"), .origin = std::nullopt});
    s.branches.emplace(branch->id(), branch);
    auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("R"), .userId = UserId("U"),
                                .branches = {branch}, .mainBranch = "main", .name = "Project",
                                .folderURL = fundix::URL::fileURL("/projects/p", true),
                                .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                .project = std::nullopt});
    // Replaces the notSet error the factory left, so the state that is saved has a real active
    // branch.
    project.mutate().branch = ActiveBranch::branch(BranchId("B"));
    s.projects.emplace(project->id(), project);
    s.files.emplace(FileId("F"), makeFile({.id = FileId("F"), .branchId = BranchId("B"), .head = ptr("a.sketch", "abc"),
                                           .origin = ptr("a.sketch", "abc")}));
    s.fileStates.conflictStateCache.set(ConflictState::conflict,
                                        DiffStateCacheKey(ResolvedFileRevisionKey{"a"}, ResolvedFileRevisionKey{"b"}), 100.0);

    // Comparing text with text also catches a changed key order or number format. The checks after
    // it look at single values, since two encodings could agree and still both lack something.
    auto text = fundix::encodeToString(s);
    auto reloaded = fundix::decodeFromString<TesselState>(text);
    EXPECT_EQ(fundix::encodeToString(reloaded), text);
    EXPECT_EQ(reloaded.user, UserId("U"));
    EXPECT_EQ(reloaded.users.at(UserId("U"))->account, account);
    EXPECT_EQ(reloaded.projects.at(ProjectId("P"))->branches.at("main"), BranchId("B"));
    EXPECT_EQ(reloaded.fileStates.conflictStateCache.getNoMod(
                  DiffStateCacheKey(ResolvedFileRevisionKey{"a"}, ResolvedFileRevisionKey{"b"})),
              ConflictState::conflict);
    // In the flat layout, index 0 is the id and the user's record follows at index 1.
    EXPECT_EQ(fundix::toJson(s)["users"][0], "U");
}

// A state of many files whose texts need every kind of escape re-encodes byte for byte, and its text
// is the tree's own dump.
TEST(TesselState, ManyFilesReencodeByteForByte) {
    TesselState s;
    s.user = UserId("U");
    s.users.emplace(UserId("U"), makeUser(std::nullopt, Account{UserId("U"), "u@x", "Désigner \"quoted\"", std::nullopt, {}},
                                          std::nullopt, true));
    // Covers a tab, quotes and backslashes, control characters, an empty text, and characters of
    // two, three and four bytes in UTF-8. A hex escape takes in every hex digit that follows it,
    // so text added right after `\x7f` could change that character.
    const std::string tricky[] = {"plain", "tab\there", "quote\"back\\slash", "ctl\x01\x1f\x7f", "ümlaut €", "𝄞 clef", ""};
    // Four branches take the first four texts for their names, and 60 files each run through all
    // seven.
    for (int b = 0; b < 4; ++b) {
        auto branch = makeBranch({.projectId = ProjectId("P"), .name = "feature/" + tricky[b],
                                  .displayName = std::nullopt, .discussionId = std::nullopt, .remoteId = std::nullopt,
                                  .head = SHA(std::string(40, 'a' + b)), .origin = std::nullopt});
        for (int f = 0; f < 60; ++f) {
            // The number makes each path unique as long as a branch has at most 100 files: branch
            // 2 and file 5 give "Screen 205".
            std::string path = "Designs/" + tricky[f % 7] + "/Screen " + std::to_string(b * 100 + f) + ".sketch";
            // Steps of 0.1 have no exact binary form, so most of these dates test that numbers are
            // written with enough digits to read back the same.
            RepoFilePtr head{FilePath(path), branch->head, fundix::Date(700000000.25 + f * 0.1), std::nullopt};
            // The three kinds of local copy take turns: none for file 0, a bare path for file 1, a
            // full pointer for file 2. Taking the shift modulo 62 keeps the size within a signed
            // 64-bit value even if the loop grows; file 59 reaches 1 << 59.
            auto local = f % 3 == 0 ? fundix::LocalFileRef::none()
                         : f % 3 == 1
                             ? fundix::LocalFileRef::pathOnly(FilePath(path))
                             : fundix::LocalFileRef::pointer(fundix::LocalFilePtr{
                                   FilePath(path), std::int64_t(1) << (f % 62), fundix::ModificationDate(1700000000 + f, f * 7),
                                   fundix::FileBookmark{1000 + f, 2049, "/home/u/" + path, std::nullopt}});
            // Odd files share head and origin, even ones have no origin. File 6 therefore has
            // neither a local copy nor an origin, which the factory accepts; setting that through
            // a setter would raise the assertion.
            auto file = makeFile({.branchId = branch->id(), .local = local, .head = head, .origin = f % 2 ? head : RepoFileRef{},
                                  .shouldAutoGet = f % 4 == 0});
            branch.mutate().fileIds.insert(file->id());
            s.files.emplace(file->id(), file);
        }
        // Stored after the inner loop, when the branch has all 60 file ids, so the record in the
        // state does not depend on changes made to `branch` later.
        s.branches.emplace(branch->id(), branch);
    }
    // The tiny time 1e-7 tests how very small numbers are written, and the key brings a line break
    // into the cache entries.
    s.fileStates.conflictStateCache.set(ConflictState::conflict,
                                        DiffStateCacheKey(ResolvedFileRevisionKey{"a\n"}, ResolvedFileRevisionKey{"b"}), 1e-7);

    auto text = fundix::encodeToString(s);
    // Encoding straight to text and dumping the tree have to agree on every byte, escapes and
    // numbers included.
    EXPECT_EQ(text, fundix::toJson(s).dump());
    auto reloaded = fundix::decodeFromString<TesselState>(text);
    EXPECT_EQ(fundix::encodeToString(reloaded), text);
    // 4 branches times 60 files. A repeated generated id would make `emplace` skip a file and
    // lower the count.
    EXPECT_EQ(reloaded.files.size(), 240u);
}

}  // namespace state_record_tests
