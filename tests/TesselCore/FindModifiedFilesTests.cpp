/*
 * Tests the walk that carries a map of paths to file ids forwards through the change sets of
 * commits, and the one that undoes them from the current map and then replays them. Some histories
 * are made in a git sandbox and read back through the repository service; others are written by
 * hand to reach contradictions and orders that are hard to get from git. Commits are passed newest
 * first, while the revisions in a result run oldest first. The forward walk changes the map it is
 * given, so tests that need the starting map pass a copy.
 */
#include <tesselcore/FindModifiedFiles.h>

#include <gtest/gtest.h>
#include <ravelin/CommitMessage.h>
#include <ravelin/GetChangeSetOperation.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "../support/AssertCapture.h"
#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"

namespace find_modified_files_tests {

using fundix::FilePath;
using fundix::SHA;
using tessel::AddedFile;
using tessel::CommitChangeSet;
using tessel::ExtendedCommit;
using tessel::FileId;
using tessel::ModificationRef;
using tessel::Rename;
using tessel::RepoFilePtr;
using tesselcore::FileMap;
using tesselcore::FindModifiedFilesResult;

FilePath P(const std::string& s) { return FilePath(s); }
FileId I(const std::string& s) { return FileId(s); }

// What one commit does to the work tree, and the trailer that records it.
struct Op {
    enum Kind { add, modify, rename, remove, copy } kind;
    // The path acted on, and the target, which is set for rename and copy alone.
    std::string a, b;
};

// A repository made with stock git whose commits carry the trailers of the commit writer; the change
// sets are read back from it with the repository service.
struct History {
    testsupport::TempFolder folder{"find-modified"};
    std::filesystem::path work = folder / "work";
    // Counts the writes, so every write gives a file new content and a modify leaves git something
    // to commit.
    int revision = 0;
    std::string base;  // the commit before the walked ones

    History() {
        testsupport::makeBareRepo(folder / "origin.git");
        testsupport::cloneRepo(folder / "origin.git", work);
    }

    // Applies the operations to the work tree, commits them with the matching trailers and returns
    // the new commit's hash. Writes, removals and copies happen in the loop and renames after it,
    // so the others see the paths as they were before any rename of the same commit.
    std::string commit(const std::vector<Op>& ops, const std::string& message = "Change") {
        std::vector<tessel::CommitItem> items;
        std::vector<std::string> copies;
        std::vector<std::pair<std::string, std::string>> renames;
        for (const Op& op : ops) {
            switch (op.kind) {
                case Op::add:
                case Op::modify: {
                    write(op.a);
                    auto ptr = RepoFilePtr{P(op.a), SHA(std::string(40, '0')), std::nullopt, std::nullopt};
                    // The ids made for the items are new ones and not those of the tests' maps, so
                    // a walk has to recognise a file by its path.
                    if (op.kind == Op::add)
                        items.push_back(tessel::CommitItem::Added{FileId::make(), ptr, P(op.a)});
                    else
                        items.push_back(tessel::CommitItem::Modified{FileId::make(), ptr, P(op.a)});
                    break;
                }
                case Op::remove:
                    std::filesystem::remove(work / op.a);
                    items.push_back(tessel::CommitItem::Removed{FileId::make(), P(op.a)});
                    break;
                case Op::rename:
                    renames.emplace_back(op.a, op.b);
                    items.push_back(tessel::CommitItem::Renamed{FileId::make(), P(op.a), P(op.b)});
                    break;
                case Op::copy:
                    // This throws if the target exists, so a copy needs a free path.
                    std::filesystem::copy_file(work / op.a, work / op.b);
                    copies.push_back("Tessel-Copied: " + tessel::quotedTrailerPath(op.a) + " to " +
                                     tessel::quotedTrailerPath(op.b));
                    break;
            }
        }
        // Renames of one commit happen at once (swaps and cycles): every source is parked first.
        for (std::size_t i = 0; i < renames.size(); ++i)
            std::filesystem::rename(work / renames[i].first, work / ("parked-" + std::to_string(i)));
        // For a swap of a and b, a is parked as parked-0 and b as parked-1; then parked-0 becomes
        // b and parked-1 becomes a. Renaming directly would put a over b and lose b's content.
        for (std::size_t i = 0; i < renames.size(); ++i)
            std::filesystem::rename(work / ("parked-" + std::to_string(i)), work / renames[i].second);
        std::string text = ravelin::commitMessage(message, items);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // After the items' trailers a single line break keeps the copy line in their block.
        // Without items there is no block yet, so a blank line starts one, as in the commit that
        // only copies n.sketch.
        for (const auto& line : copies) text += (items.empty() ? "\n\n" : "\n") + line;
        testsupport::git(work, "add -A");
        // The message is read from standard input, so its quotes and line breaks do not pass
        // through the command line.
        testsupport::git(work, "commit -q --allow-empty -F -", text);
        return testsupport::git(work, "rev-parse HEAD");
    }
    void write(const std::string& path) {
        std::ofstream(work / path, std::ios::binary) << "revision " << ++revision << "\n";
    }
    // The commits after `base` up to HEAD, newest first, as the repository service reads them.
    std::vector<ExtendedCommit> commits(const std::optional<std::string>& from) {
        // Holds its own copy of the path and opens the repository when called, so the operation
        // can use it without referring back to this object.
        auto getRepo = [dir = work] {
            ravelin::ensureGitLibrary();
            git_repository* raw = nullptr;
            ravelin::gitCheck(git_repository_open(&raw, dir.c_str()));
            return ravelin::shareRepository(ravelin::GitRepository(raw));
        };
        // The range leaves out from and includes HEAD. The filter keeps files whose path ends in
        // .sketch.
        ravelin::ChangeSetArgs args{from ? std::optional<SHA>(SHA(*from)) : std::nullopt,
                                    SHA(testsupport::git(work, "rev-parse HEAD")),
                                    tessel::FilePathFilter({tessel::FSOType::file}, R"(^(.*\.sketch)$)"), std::nullopt,
                                    std::nullopt};
        auto op = std::make_shared<ravelin::GetChangeSetOperation>(getRepo, "p", args);
        op->run();
        EXPECT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
        return op->getResult();
    }
};

const tessel::BranchId kBranch("B");

// Writes a map as "path=id" pairs for the failure message of the generated histories.
std::string dump(const FileMap& map) {
    std::string out;
    for (const auto& [p, id] : map) out += p.rawValue + "=" + id.rawValue + " ";
    return out;
}

// Null both for an id without an update and for an update that carries no pointer, such as a
// removal. The pointer leads into r and must not outlive it.
const RepoFilePtr* updatePtr(const FindModifiedFilesResult& r, const FileId& id) {
    auto it = r.updated.find(id);
    return it == r.updated.end() ? nullptr : it->second.ptr();
}
std::optional<RepoFilePtr> addedOrigin(const FindModifiedFilesResult& r, const FileId& id) {
    auto it = r.added.find(id);
    if (it == r.added.end()) return std::nullopt;
    return it->second->origin().ptr();
}

// Each history starts from a first commit of the known files (a.sketch … e.sketch, ids A … E), which
// the walks do not see.
struct RealCase {
    std::string name;
    // Oldest first, one list of operations per commit; the hashes given to check are in the same
    // order, so s[0] is the first commit after the known files were added.
    std::vector<std::vector<Op>> commits;
    std::function<void(const FindModifiedFilesResult&, const std::vector<std::string>& shas)> check;
};

TEST(FindModifiedFiles, ForwardWalkOverRealHistories) {
    using O = Op;
    const FileMap known{{P("a.sketch"), I("A")}, {P("b.sketch"), I("B")}, {P("c.sketch"), I("C")},
                        {P("d.sketch"), I("D")}, {P("e.sketch"), I("E")}};
    const std::vector<RealCase> cases{
        {"add, copy and modify",
         {{{O::add, "n.sketch"}, {O::modify, "a.sketch"}}, {{O::copy, "n.sketch", "m.sketch"}}},
         [](const FindModifiedFilesResult& r, const auto& s) {
             // The walk makes the ids of new files itself, so they can only be looked up by path.
             // Each origin names the commit that brought the file in: s[0] for the add and s[1]
             // for the copy.
             FileId n = r.currentFiles.at(P("n.sketch")), m = r.currentFiles.at(P("m.sketch"));
             EXPECT_EQ(*addedOrigin(r, n), (RepoFilePtr{P("n.sketch"), SHA(s[0])}));
             EXPECT_EQ(*addedOrigin(r, m), (RepoFilePtr{P("m.sketch"), SHA(s[1])}));
             EXPECT_EQ(r.added.at(m)->branchId, kBranch);
             EXPECT_FALSE(r.added.at(m)->local().ptr());
             EXPECT_EQ(*updatePtr(r, I("A")), (RepoFilePtr{P("a.sketch"), SHA(s[0])}));
             // Being added does not count as being modified, so A stands here alone.
             EXPECT_EQ(r.modified, (std::set<FileId>{I("A")}));
             EXPECT_TRUE(r.addedWithPull.empty());
         }},
        {"renamed, then modified later",
         {{{O::rename, "a.sketch", "z.sketch"}}, {{O::modify, "z.sketch"}}},
         [](const FindModifiedFilesResult& r, const auto& s) {
             // The two commits merge into one update: the path comes from the rename and the
             // revision from the later modification.
             EXPECT_EQ(*updatePtr(r, I("A")), (RepoFilePtr{P("z.sketch"), SHA(s[1])}));
             EXPECT_EQ(r.modified, (std::set<FileId>{I("A")}));
             EXPECT_EQ(r.currentFiles.at(P("z.sketch")), I("A"));
             EXPECT_FALSE(r.currentFiles.contains(P("a.sketch")));
         }},
        {"swap a->b, b->a",
         {{{O::rename, "a.sketch", "b.sketch"}, {O::rename, "b.sketch", "a.sketch"}}},
         [](const FindModifiedFilesResult& r, const auto& s) {
             // The renames of one commit apply together. Done one at a time, a to b would put A
             // over B, and b to a would then carry A back, losing B.
             EXPECT_EQ(r.currentFiles.at(P("b.sketch")), I("A"));
             EXPECT_EQ(r.currentFiles.at(P("a.sketch")), I("B"));
             EXPECT_EQ(*updatePtr(r, I("A")), (RepoFilePtr{P("b.sketch"), SHA(s[0])}));
             EXPECT_EQ(*updatePtr(r, I("B")), (RepoFilePtr{P("a.sketch"), SHA(s[0])}));
             // A move without a change of content leaves modified empty, although both files have
             // an update.
             EXPECT_TRUE(r.modified.empty());
         }},
        {"chain a->b, b->c",
         {{{O::rename, "a.sketch", "b.sketch"}, {O::rename, "b.sketch", "n.sketch"}}},
         [](const FindModifiedFilesResult& r, const auto& s) {
             // B has to be taken from b.sketch before A lands there, otherwise its id would be
             // lost.
             EXPECT_EQ(r.currentFiles.at(P("b.sketch")), I("A"));
             EXPECT_EQ(r.currentFiles.at(P("n.sketch")), I("B"));
             EXPECT_FALSE(r.currentFiles.contains(P("a.sketch")));
             EXPECT_EQ(*updatePtr(r, I("A")), (RepoFilePtr{P("b.sketch"), SHA(s[0])}));
             EXPECT_EQ(*updatePtr(r, I("B")), (RepoFilePtr{P("n.sketch"), SHA(s[0])}));
         }},
        {"chain taken the other way round: b->c, a->b",
         {{{O::rename, "c.sketch", "m.sketch"}, {O::rename, "b.sketch", "c.sketch"}}},
         [](const FindModifiedFilesResult& r, const auto&) {
             // The same kind of chain, with the rename that frees the path listed first; the
             // result must not depend on that.
             EXPECT_EQ(r.currentFiles.at(P("c.sketch")), I("B"));
             EXPECT_EQ(r.currentFiles.at(P("m.sketch")), I("C"));
             EXPECT_FALSE(r.currentFiles.contains(P("b.sketch")));
         }},
        {"cycle of three",
         {{{O::rename, "a.sketch", "b.sketch"}, {O::rename, "b.sketch", "c.sketch"}, {O::rename, "c.sketch", "a.sketch"}}},
         [](const FindModifiedFilesResult& r, const auto& s) {
             // No path of the cycle is free at any time, yet every file ends one place further on
             // and the map keeps its five entries.
             EXPECT_EQ(r.currentFiles.at(P("b.sketch")), I("A"));
             EXPECT_EQ(r.currentFiles.at(P("c.sketch")), I("B"));
             EXPECT_EQ(r.currentFiles.at(P("a.sketch")), I("C"));
             EXPECT_EQ(*updatePtr(r, I("C")), (RepoFilePtr{P("a.sketch"), SHA(s[0])}));
             EXPECT_EQ(r.currentFiles.size(), 5u);
         }},
        {"rename differing only in letter case",
         {{{O::rename, "a.sketch", "A.sketch"}}},
         [](const FindModifiedFilesResult& r, const auto&) {
             // Paths that differ in letter case are different keys, so the old spelling has to
             // leave the map.
             EXPECT_EQ(r.currentFiles.at(P("A.sketch")), I("A"));
             EXPECT_FALSE(r.currentFiles.contains(P("a.sketch")));
             EXPECT_EQ(updatePtr(r, I("A"))->path, P("A.sketch"));
         }},
        {"removed, then the path added again",
         {{{O::remove, "a.sketch"}}, {{O::add, "a.sketch"}}},
         [](const FindModifiedFilesResult& r, const auto& s) {
             // The old file stays removed, and the path's new file gets an id of its own instead
             // of reviving A.
             EXPECT_TRUE(r.updated.at(I("A")).isRemove());
             FileId again = r.currentFiles.at(P("a.sketch"));
             EXPECT_NE(again, I("A"));
             EXPECT_EQ(*addedOrigin(r, again), (RepoFilePtr{P("a.sketch"), SHA(s[1])}));
         }},
        {"added, modified, then removed",
         {{{O::add, "n.sketch"}}, {{O::modify, "n.sketch"}}, {{O::remove, "n.sketch"}}},
         [](const FindModifiedFilesResult& r, const auto&) {
             // A file that comes and goes within the walk needs neither a new record nor a
             // removal, so both maps are empty. Its id does remain in modified, from the second
             // commit.
             EXPECT_TRUE(r.added.empty());
             EXPECT_TRUE(r.updated.empty());
             EXPECT_EQ(r.modified.size(), 1u);
             EXPECT_FALSE(r.currentFiles.contains(P("n.sketch")));
         }},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.name);
        History h;
        // The known files get a commit of their own, and the walk starts after it. Their ids exist
        // in the map alone.
        h.base = h.commit({{O::add, "a.sketch"}, {O::add, "b.sketch"}, {O::add, "c.sketch"}, {O::add, "d.sketch"},
                           {O::add, "e.sketch"}});
        std::vector<std::string> shas;
        for (const auto& ops : c.commits) shas.push_back(h.commit(ops));
        auto commits = h.commits(h.base);
        ASSERT_EQ(commits.size(), shas.size());
        // A copy, because the walk changes it in place and the untouched map is needed again for
        // the way back.
        FileMap files = known;
        auto result = tesselcore::findModifiedFiles(commits, files, kBranch, nullptr, nullptr);
        EXPECT_EQ(files, result.currentFiles);
        std::vector<SHA> revisions;
        for (const auto& s : shas) revisions.emplace_back(s);
        // The commits went in newest first; the revisions come out oldest first, in the order the
        // commits were made.
        EXPECT_EQ(result.revisions, revisions);
        c.check(result, shas);

        // Undoing the same commits from the map after them finds the map before them again (the
        // known ids come back except where a path was removed and added again).
        auto op = std::make_shared<tesselcore::ReversedModifiedFilesOperation>(
            commits, kBranch, [now = result.currentFiles] { return now; });
        op->run();
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
        auto reversed = op->getResult();
        // Paths are compared without ids: a file that was removed and whose path was added again
        // cannot get its first id back from the final map.
        std::set<FilePath> before;
        for (const auto& [path, id] : reversed.originalFiles) before.insert(path);
        std::set<FilePath> expected;
        for (const auto& [path, id] : known) expected.insert(path);
        EXPECT_EQ(before, expected);
        // The replay that follows the undoing has to reach the same paths as the direct forward
        // walk.
        std::set<FilePath> now, then;
        for (const auto& [path, id] : reversed.modifications.currentFiles) now.insert(path);
        for (const auto& [path, id] : result.currentFiles) then.insert(path);
        EXPECT_EQ(now, then);
    }
}

TEST(FindModifiedFiles, MergeAddsPointIntoTheSecondParent) {
    History h;
    h.base = h.commit({{Op::add, "a.sketch"}});
    testsupport::git(h.work, "checkout -q -b side");
    // One file that is new on the side branch and one that is a copy of a known file, so the merge
    // can show how each kind of add points into the side.
    std::string side = h.commit({{Op::add, "s.sketch"}, {Op::copy, "a.sketch", "t.sketch"}});
    testsupport::git(h.work, "checkout -q master");
    // Gives the main line a commit of its own, whose add has one parent and serves as the contrast
    // to the merge.
    h.commit({{Op::add, "u.sketch"}});
    // The merge commit records again what it brings in: s.sketch by an added item and t.sketch by
    // a copy line.
    std::string message = ravelin::commitMessage(
        "Merge", {tessel::CommitItem::Added{FileId::make(), RepoFilePtr{P("s.sketch"), SHA(side)}, P("s.sketch")}});
    while (message.back() == '\n') message.pop_back();
    message += "\nTessel-Copied: \"a.sketch\" to \"t.sketch\"";
    // Stopping before the commit lets the next command finish the merge with the message built
    // above.
    testsupport::git(h.work, "merge -q --no-ff --no-commit side");
    testsupport::git(h.work, "commit -q -F -", message);
    std::string merge = testsupport::git(h.work, "rev-parse HEAD");

    auto commits = h.commits(h.base);
    // The commit on main and the merge. The side commit is not walked, so its files must be learnt
    // from the merge itself.
    ASSERT_EQ(commits.size(), 2u);
    FileMap files{{P("a.sketch"), I("A")}};
    auto r = tesselcore::findModifiedFiles(commits, files, kBranch, nullptr, nullptr);
    FileId s = files.at(P("s.sketch")), t = files.at(P("t.sketch")), u = files.at(P("u.sketch"));
    // The pull pointer names the revision in the second parent where the content can be found.
    EXPECT_EQ(r.addedWithPull.at(s), (RepoFilePtr{P("s.sketch"), SHA(side)}));
    EXPECT_EQ(r.addedWithPull.at(t), (RepoFilePtr{P("a.sketch"), SHA(side)}));  // the copy's source
    EXPECT_FALSE(r.addedWithPull.contains(u));  // one parent: no pull pointer
    // The origin is the merge commit, since that is where the file entered this branch; the side
    // revision appears in the pull pointer alone.
    EXPECT_EQ(*addedOrigin(r, s), (RepoFilePtr{P("s.sketch"), SHA(merge)}));
}

// Builds a commit without a repository: a hash, a change set and, if given, parents.
ExtendedCommit hand(const std::string& sha, CommitChangeSet changes, std::vector<std::string> parents = {}) {
    ExtendedCommit c;
    c.commit.hash = SHA(sha);
    for (auto& p : parents) c.commit.parents.emplace_back(p);
    c.changeSet = std::move(changes);
    return c;
}
// A hash of full length made of one repeated character, so that '1' and '2' are easy to tell apart
// in expectations.
std::string sha(char c) { return std::string(40, c); }

// Change sets that contradict the map are absorbed, never an error.
TEST(FindModifiedFiles, ContradictionsAreAbsorbed) {
    struct Case {
        std::string name;
        CommitChangeSet changes;
        // How many assertion failures the walk is expected to report for the case.
        int assertions;
        std::function<void(const FindModifiedFilesResult&)> check;
    };
    const FileMap known{{P("a"), I("A")}, {P("b"), I("B")}};
    const std::vector<Case> cases{
        {"removed path unknown", {.deleted = {P("x")}}, 0,
         [&](const FindModifiedFilesResult& r) {
             // There is no record to remove, so the map and the updates stay as they were.
             EXPECT_TRUE(r.updated.empty());
             EXPECT_EQ(r.currentFiles, known);
         }},
        {"modified path unknown", {.modified = {P("x")}}, 0,
         [&](const FindModifiedFilesResult& r) {
             // A file the map does not know gets a new record that counts both as added and as
             // modified.
             ASSERT_EQ(r.added.size(), 1u);
             FileId id = r.added.begin()->first;
             EXPECT_EQ(r.modified, std::set<FileId>{id});
             EXPECT_EQ(r.currentFiles, known);  // the new record gets no path
         }},
        {"added path already known", {.added = {AddedFile{P("a"), std::nullopt}}}, 0,
         [&](const FindModifiedFilesResult& r) {
             // The path keeps its id: the add is treated as a modification of A at the new
             // revision, not as a second file.
             EXPECT_EQ(*updatePtr(r, I("A")), (RepoFilePtr{P("a"), SHA(sha('1'))}));
             EXPECT_EQ(r.modified, std::set<FileId>{I("A")});
             EXPECT_TRUE(r.added.empty());
         }},
        {"rename source unknown", {.renamed = {Rename(P("x"), P("y"))}}, 0,
         [&](const FindModifiedFilesResult& r) {
             // The source has no record, so a new one is made and put at the target path.
             ASSERT_EQ(r.added.size(), 1u);
             EXPECT_EQ(r.currentFiles.at(P("y")), r.added.begin()->first);
         }},
        // Nothing moves b away: b's file is overwritten, and leaves the branch as a removed file does.
        {"rename onto a path no rename frees", {.modified = {P("b")}, .renamed = {Rename(P("a"), P("b"))}}, 0,
         [&](const FindModifiedFilesResult& r) {
             // A moves to b, and B is reported as removed. The same commit's modification of b
             // counts for neither file, so modified stays empty.
             EXPECT_EQ(r.currentFiles, (FileMap{{P("b"), I("A")}}));
             EXPECT_TRUE(r.updated.at(I("B")).isRemove());
             EXPECT_EQ(r.modified, std::set<FileId>{});
             EXPECT_EQ(*updatePtr(r, I("A")), (RepoFilePtr{P("b"), SHA(sha('1'))}));
         }},
        {"removed and added by one commit", {.added = {AddedFile{P("a"), std::nullopt}}, .deleted = {P("a")}}, 0,
         [&](const FindModifiedFilesResult& r) {
             // The removal is applied before the add. The other way round, the add would count as
             // a modification of A, and the path would then vanish with it.
             EXPECT_TRUE(r.updated.at(I("A")).isRemove());
             EXPECT_NE(r.currentFiles.at(P("a")), I("A"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::AssertCapture asserts;
        FileMap files = known;
        auto r = tesselcore::findModifiedFiles({hand(sha('1'), c.changes)}, files, kBranch, nullptr, nullptr);
        EXPECT_EQ(asserts.failures().size(), static_cast<std::size_t>(c.assertions));
        c.check(r);
    }
}

// A file new in the walk that a later commit adds again: reported, and its record takes the newer
// revision (an update of a record the branch does not have yet would be lost).
TEST(FindModifiedFiles, AddingANewFileAgainMovesItsOrigin) {
    // Unlike an add of a known path, which is absorbed silently, this one is reported: one failure
    // is expected below.
    testsupport::AssertCapture asserts;
    FileMap files;
    CommitChangeSet add{.added = {AddedFile{P("n"), std::nullopt}}};
    // The commit with '2' is the newer one and comes first in the list.
    auto r = tesselcore::findModifiedFiles({hand(sha('2'), add), hand(sha('1'), add)}, files, kBranch, nullptr, nullptr);
    EXPECT_EQ(asserts.failures().size(), 1u);
    FileId n = files.at(P("n"));
    // The record still waits to be created, so the newer revision goes into its origin and updated
    // stays empty.
    EXPECT_EQ(*addedOrigin(r, n), (RepoFilePtr{P("n"), SHA(sha('2'))}));
    EXPECT_TRUE(r.updated.empty());
    EXPECT_EQ(r.modified, std::set<FileId>{n});
}

TEST(ReversedModifiedFiles, PoolAndUnexplainedRenames) {
    // A path added by a commit gets its known id back from the pool on the way forwards; a path the
    // commits removed comes back with the pool's id (taken out of it).
    {
        auto op = std::make_shared<tesselcore::ReversedModifiedFilesOperation>(
            std::vector<ExtendedCommit>{hand(sha('2'), {.added = {AddedFile{P("n"), std::nullopt}}}),
                                        hand(sha('1'), {.deleted = {P("gone")}})},
            kBranch, [] { return FileMap{{P("n"), I("N")}, {P("a"), I("A")}}; },
            [] { return FileMap{{P("gone"), I("G")}, {P("other"), I("O")}}; });
        // Undoing '2' takes n out of the map and puts N in the pool; undoing '1' brings gone back
        // with G from the pool. That leaves a and gone as the original files, and n and other in
        // the pool.
        op->run();
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(30)));
        auto r = op->getResult();
        EXPECT_EQ(r.originalFiles, (FileMap{{P("a"), I("A")}, {P("gone"), I("G")}}));
        // This is the pool after the undoing: N is still in it although the replay has used N for
        // the added file.
        EXPECT_EQ(r.deletedIds, (FileMap{{P("n"), I("N")}, {P("other"), I("O")}}));
        // On the way forwards G is removed again and n is added under N, which restores the map
        // the operation started from.
        EXPECT_TRUE(r.modifications.updated.at(I("G")).isRemove());
        EXPECT_TRUE(r.modifications.added.contains(I("N")));
        EXPECT_EQ(r.modifications.currentFiles, r.currentFiles);
    }
    // A path added twice (its first file renamed away between): the pool holds one id for the path,
    // which must not go to both files.
    {
        auto op = std::make_shared<tesselcore::ReversedModifiedFilesOperation>(
            std::vector<ExtendedCommit>{hand(sha('3'), {.added = {AddedFile{P("p"), std::nullopt}}}),
                                        hand(sha('2'), {.renamed = {Rename(P("p"), P("q"))}}),
                                        hand(sha('1'), {.added = {AddedFile{P("p"), std::nullopt}}})},
            kBranch, [] { return FileMap{{P("q"), I("KA")}, {P("p"), I("KB")}}; });
        // Undoing '3' puts KB in the pool for p, undoing the rename moves KA back to p, and
        // undoing '1' leaves KA in the pool for p. The replay gives KA to the first add, which
        // then moves to q, so the second add must not receive it too.
        op->run();
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(30)));
        const auto& now = op->getResult().modifications.currentFiles;
        EXPECT_EQ(now.at(P("q")), I("KA"));
        // The second file is required to differ from KA; getting KB back is not demanded.
        EXPECT_NE(now.at(P("p")), I("KA"));
    }
    // A rename onto a path held by a file no rename explains: reported, skipped.
    {
        testsupport::AssertCapture asserts;
        FileMap files{{P("a"), I("A")}, {P("b"), I("B")}};
        FileMap pool;
        // Undoing this rename would move B from b to a, where A still is. The step is skipped, so
        // both files keep their paths.
        tesselcore::unwindModifiedFiles({hand(sha('1'), {.renamed = {Rename(P("a"), P("b"))}})}, files, pool, nullptr);
        EXPECT_EQ(asserts.messages(), std::vector<std::string>{"Only files having .origin set should be passed to the operation"});
        EXPECT_EQ(files, (FileMap{{P("a"), I("A")}, {P("b"), I("B")}}));
    }
}

TEST(FindModifiedFiles, MissingInputsAndCancellation) {
    struct Case {
        std::string name;
        std::function<fundix::OperationPtr(std::atomic<int>& getterCalls)> make;
        // The input that the error has to name.
        std::string missing;
    };
    // Counts its calls, so a test can tell whether an operation fetched its files before it found
    // an input missing.
    auto getter = [](std::atomic<int>& calls) { return [&calls] { ++calls; return FileMap{}; }; };
    const std::vector<Case> cases{
        {"forward: no commits, no getter",
         [&](std::atomic<int>&) { return std::make_shared<tesselcore::FindModifiedFilesOperation>(); }, "commits"},
        {"forward: no getter",
         [&](std::atomic<int>&) {
             auto op = std::make_shared<tesselcore::FindModifiedFilesOperation>();
             // With empty commits set, the getter is the next thing missed. In the case above both
             // are missing, and commits is the one named.
             op->commits.emplace();
             return op;
         },
         "knownFilesGetter"},
        {"reversed: no commits",
         [&](std::atomic<int>& calls) {
             return std::make_shared<tesselcore::ReversedModifiedFilesOperation>(std::nullopt, kBranch, getter(calls), getter(calls));
         },
         "commits"},
        {"reversed: no known files",
         [&](std::atomic<int>& calls) {
             return std::make_shared<tesselcore::ReversedModifiedFilesOperation>(std::vector<ExtendedCommit>{}, kBranch,
                                                                                 nullptr, getter(calls));
         },
         "knownFilesGetter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> calls{0};
        auto op = c.make(calls);
        op->enqueue();
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(30)));
        // A missing input ends the operation with an error instead of a result, and its kind and
        // text say which input it was.
        auto error = op->error();
        ASSERT_TRUE(error);
        auto* run = error->as<fundix::RunError>();
        ASSERT_TRUE(run);
        EXPECT_EQ(run->kind(), fundix::RunError::Kind::requirementNotSet);
        EXPECT_EQ(run->text(), c.missing);
        // The inputs are checked before anything is fetched: even the getters that were supplied
        // have not run.
        EXPECT_EQ(calls.load(), 0);
    }

    // Both walks stop before the next commit once the operation is cancelled, leaving the map alone.
    auto cancelled = std::make_shared<tesselcore::FindModifiedFilesOperation>();
    // Cancelled without being run; it serves the two walks merely as the object they ask whether
    // to stop.
    cancelled->cancel();
    std::vector<ExtendedCommit> commits{hand(sha('1'), {.deleted = {P("a")}})};
    FileMap files{{P("a"), I("A")}}, pool;
    EXPECT_THROW(tesselcore::findModifiedFiles(commits, files, kBranch, nullptr, cancelled.get()), fundix::RunError);
    EXPECT_THROW(tesselcore::unwindModifiedFiles(commits, files, pool, cancelled.get()), fundix::RunError);
    // The commit would have removed a, so an unchanged map shows that both walks stopped before
    // applying it.
    EXPECT_EQ(files, (FileMap{{P("a"), I("A")}}));
}

// Cancelled from another thread while it runs: the operation ends with the cancellation value, and the
// walk stops at the next commit instead of running through a long history.
TEST(FindModifiedFiles, CancelledFromAnotherThread) {
    std::vector<ExtendedCommit> commits;
    // A long history, so a walk that ignored the cancellation would have plenty of work left.
    for (int i = 0; i < 200000; ++i) commits.push_back(hand(sha('1'), {.modified = {P("a")}}));
    // The cancel finishes the operation while its worker is still in the getter: what the worker
    // touches is owned with it, not a local of the test that ends first.
    struct Shared {
        std::promise<void> inGetter;
        std::promise<void> cancelledNow;
        // Must come after cancelledNow, whose future it takes while the members are initialised.
        std::shared_future<void> cancelled = cancelledNow.get_future().share();
    };
    auto shared = std::make_shared<Shared>();
    // Taken before the operation starts, while no other thread uses the promise.
    auto inGetter = shared->inGetter.get_future();
    auto op = std::make_shared<tesselcore::ReversedModifiedFilesOperation>(
        commits, kBranch,
        [shared] {
            // A promise can be set once, so this getter must not be called a second time.
            shared->inGetter.set_value();
            shared->cancelled.wait();
            return FileMap{{P("a"), I("A")}};
        },
        [] { return FileMap{}; });
    op->run();
    // The worker is now inside the getter and stays there until cancelledNow is set, so the
    // cancellation is sure to hit a running operation.
    inGetter.wait();
    std::thread([&] {
        // The order matters: the getter is released after the cancel, so the walk begins with the
        // cancellation already in place.
        op->cancel();
        shared->cancelledNow.set_value();
    }).join();
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
    // The operation finishes with the cancellation as its error and without a value.
    ASSERT_TRUE(op->error());
    EXPECT_TRUE(fundix::isCancellation(*op->error()));
    EXPECT_FALSE(op->valuePtr());
}

TEST(FindModifiedFilesResult, JsonGoldenAndRoundTrip) {
    FindModifiedFilesResult r({{I("A"), ModificationRef::update(RepoFilePtr{P("a.sketch"), SHA(sha('1'))})},
                               {I("B"), ModificationRef::remove()}},
                              {{I("N"), tessel::makeFile({.id = I("N"), .branchId = kBranch, .local = {}, .head = {},
                                                          .origin = RepoFilePtr{P("n.sketch"), SHA(sha('2'))}})}},
                              {I("A"), I("N")}, {SHA(sha('1')), SHA(sha('2'))},
                              {{P("a.sketch"), I("A")}, {P("n.sketch"), I("N")}});
    // The constructor takes no pull pointers, so the field starts empty and is filled by hand for
    // the expected text.
    EXPECT_TRUE(r.addedWithPull.empty());
    r.addedWithPull.emplace(I("N"), RepoFilePtr{P("m.sketch"), SHA(sha('3'))});
    const std::string a1 = sha('1'), a2 = sha('2'), a3 = sha('3');
    // Maps are written as flat arrays in which keys and values alternate, as in ["A", update, "B",
    // "remove"]. The file record is inserted through its own encoder, so its format is not pinned
    // down here.
    const std::string golden =
        R"({"updated":["A",{"path":"a.sketch","revision":")" + a1 + R"("},"B","remove"],)"
        R"("added":["N",)" + fundix::encodeToString(*r.added.at(I("N"))) + "],"
        R"("addedWithPull":["N",{"path":"m.sketch","revision":")" + a3 + R"("}],)"
        R"("modified":["A","N"],"revisions":[")" + a1 + R"(",")" + a2 + R"("],)"
        R"("currentFiles":["a.sketch","A","n.sketch","N"]})";
    EXPECT_EQ(fundix::encodeToString(r), golden);
    auto back = fundix::fromJson<FindModifiedFilesResult>(fundix::parseJson(golden));
    // Decoding is checked by encoding the result again, which covers all the fields at once.
    EXPECT_EQ(fundix::encodeToString(back), golden);
    EXPECT_EQ(back.added.at(I("N"))->origin().ptr()->path, P("n.sketch"));

    // Every field is required, including an addedWithPull that could be empty: leaving one out
    // must fail with keyNotFound and not fall back to a default.
    for (const char* key : {"updated", "added", "addedWithPull", "modified", "revisions", "currentFiles"}) {
        SCOPED_TRACE(key);
        auto json = fundix::parseJson(golden);
        json.erase(key);
        try {
            fundix::fromJson<FindModifiedFilesResult>(json);
            ADD_FAILURE() << "decoded without " << key;
        } catch (const fundix::DecodingError& e) {
            EXPECT_EQ(e.kind(), fundix::DecodingError::Kind::keyNotFound);
        }
    }
}

TEST(ModificationRef, PtrAndPath) {
    auto ptr = RepoFilePtr{P("a.sketch"), SHA(sha('1'))};
    EXPECT_EQ(ModificationRef::update(ptr).path(), P("a.sketch"));
    EXPECT_EQ(*ModificationRef::update(ptr).ptr(), ptr);
    // Neither a removal nor a local add has a revision in the repository, so both the pointer and
    // the path are absent.
    for (const auto& ref : {ModificationRef::remove(), ModificationRef::addLocal()}) {
        EXPECT_FALSE(ref.ptr());
        EXPECT_FALSE(ref.path());
    }
}

// Generated histories: a set of files moved about by seeded random commits (adds, modifications,
// removals, renames in swaps, chains and cycles). Undoing them from the final map and replaying them
// forwards ends with exactly the final paths, each under its known id unless the history removed the
// path and added it again later.
TEST(FindModifiedFiles, BackwardThenForwardRestoresTheKnownMap) {
    // The seed is the whole input of a round, so a failing one can be repeated by its number with
    // the same standard library.
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Gives 0 to n - 1. n must not be 0, because n - 1 would wrap round to the largest value.
        auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
        int fresh = 0;
        // The counter never goes back, so a path made here has not been used before in the round.
        auto newPath = [&] { return P("f" + std::to_string(fresh++) + ".sketch"); };

        // Each present path and whether its file came from adding a path that was removed before.
        std::map<FilePath, bool> present;
        for (int i = 0; i < 6; ++i) present.emplace(newPath(), false);
        // Paths stay in this set even after they are added again, so a path that was once removed
        // remains marked.
        std::set<FilePath> removedEver;
        std::vector<ExtendedCommit> oldestFirst;
        for (int n = 0; n < 25; ++n) {
            CommitChangeSet cs;
            std::vector<FilePath> files;
            for (const auto& [p, readded] : present) files.push_back(p);
            std::shuffle(files.begin(), files.end(), rng);
            std::size_t i = 0;
            // Hands out each path once per commit, so no file is modified, removed and moved by
            // the same commit.
            auto take = [&]() -> std::optional<FilePath> {
                if (i >= files.size()) return std::nullopt;
                return files[i++];
            };
            for (std::size_t k = pick(2); k > 0; --k)
                if (auto p = take()) cs.modified.insert(*p);
            for (std::size_t k = pick(2); k > 0; --k)
                if (auto p = take()) cs.deleted.insert(*p);
            // Moves: each moved file goes to a fresh path or to the path of another moved file.
            std::vector<FilePath> moved;
            for (std::size_t k = pick(4); k > 0; --k)
                if (auto p = take()) moved.push_back(*p);
            // The targets are the moved paths in another order. With x, y, z going to y, z, x this
            // is a cycle; sending one of them to a fresh path, as happens below about one time in
            // three, turns it into a chain.
            std::vector<FilePath> targets = moved;
            std::shuffle(targets.begin(), targets.end(), rng);
            std::map<FilePath, bool> after = present;
            for (const auto& p : cs.deleted) after.erase(p);
            for (const auto& p : moved) after.erase(p);
            for (std::size_t k = 0; k < moved.size(); ++k) {
                // A file shuffled onto its own path would not move at all, so it gets a fresh path
                // as well.
                FilePath to = (targets[k] == moved[k] || pick(3) == 0) ? newPath() : targets[k];
                if (after.contains(to)) to = newPath();
                cs.renamed.insert(Rename(moved[k], to));
                // The mark belongs to the file and moves along with it to the new path.
                after.emplace(to, present.at(moved[k]));
            }
            // Done before the adds, so that a commit can remove a path and add it again at once.
            for (const auto& p : cs.deleted) removedEver.insert(p);
            // Adds: a fresh path, or one removed earlier (or in this commit) that is free now.
            for (std::size_t k = pick(3); k > 0; --k) {
                std::vector<FilePath> free;
                for (const auto& p : removedEver)
                    if (!after.contains(p)) free.push_back(p);
                // The second draw happens only if some path is free, so pick is not called with 0.
                FilePath p = (!free.empty() && pick(2) == 0) ? free[pick(free.size())] : newPath();
                if (after.contains(p)) continue;
                cs.added.insert(AddedFile{p, std::nullopt});
                // Marks a file at a path that was removed at some time; its id is not checked at
                // the end.
                after.emplace(p, removedEver.contains(p));
            }
            present = after;
            // The last character runs from a to f and repeats after six commits, so hashes are not
            // unique within a history.
            oldestFirst.push_back(hand(std::string(39, 'a') + char('a' + n % 6), cs));
        }
        std::vector<ExtendedCommit> commits(oldestFirst.rbegin(), oldestFirst.rend());
        FileMap known;
        int next = 0;
        // The ids are given to the final paths, because the operation starts from the present and
        // works back.
        for (const auto& [p, readded] : present) known.emplace(p, I("K" + std::to_string(next++)));

        testsupport::AssertCapture asserts;
        auto op = std::make_shared<tesselcore::ReversedModifiedFilesOperation>(commits, kBranch, [known] { return known; });
        op->run();
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(30)));
        auto r = op->getResult();
        // Generated histories contain no contradictions, so neither the undoing nor the replay may
        // report one.
        EXPECT_TRUE(asserts.failures().empty());
        const FileMap& after = r.modifications.currentFiles;
        std::set<FilePath> paths, knownPaths;
        for (const auto& [p, id] : after) paths.insert(p);
        for (const auto& [p, id] : known) knownPaths.insert(p);
        // Stops here if the paths differ, since the lookups below throw for a missing path. The
        // message holds the whole history and the three maps needed to follow the failure.
        ASSERT_EQ(paths, knownPaths) << fundix::encodeToString(oldestFirst) << "\nknown " << dump(known)
                                     << "\noriginal " << dump(r.originalFiles) << "\nafter " << dump(after);
        for (const auto& [p, id] : known) {
            // A file whose path had been removed before may come back under a new id; for the
            // others the known id has to survive both directions.
            if (present.at(p)) continue;
            EXPECT_EQ(after.at(p), id) << p.rawValue;
        }
    }
}

}  // namespace find_modified_files_tests
