// Following file identities and folding changes along one line of history, newest commit first.

#include <gtest/gtest.h>

#include <ravelin/ChangeHandler.h>
#include <tesselmodel/RepoError.h>

#include "AssertCapture.h"

namespace change_handler_tests {

using namespace ravelin;
using fundix::FilePath;
using fundix::SHA;
using tessel::CommitChangeSet;
using tessel::FileId;
using MR = tessel::MergeModificationRef;

namespace {

// One line of history under test, starting with identity A at a.sketch and B at b.sketch. The
// lambdas capture this, so a Line must stay where it was built, and pending is declared before the
// handler so that it outlives it.
struct Line {
    std::set<FileIdPromisePtr, FileIdPromiseLess> pending;
    NewFileId factory = [this](const FilePath& path, const SHA& revision, bool) {
        // The callback finds its promise by address, not by path or revision. An empty pending set
        // therefore means that no identity handed out here is still open.
        auto promise = FileIdPromise::make(path, revision, [this](FileIdPromise& p) {
            std::erase_if(pending, [&](const FileIdPromisePtr& q) { return q.get() == &p; });
        });
        pending.insert(promise);
        return promise;
    };
    HandlerMap handlers;
    ChangeHandlerPtr handler = ChangeHandler::withTargetFiles(
        {{FilePath("a.sketch"), FileId("A")}, {FilePath("b.sketch"), FileId("B")}}, tessel::BranchId("T"), factory);

    // Commits must be fed newest first; after each call files() describes the tree of that
    // commit's parent.
    void handle(const char* sha, CommitChangeSet changes, std::optional<SHA> mergeParent = std::nullopt) {
        handler->handle(SHA(sha), mergeParent, changes, nullptr, handlers);
    }
    std::optional<FileId> idAt(const char* path) const {
        auto found = handler->files().find(FilePath(path));
        if (found == handler->files().end()) return std::nullopt;
        return found->second->fileId();
    }
};

tessel::RepoFilePtr P(const char* path, const char* sha) { return tessel::RepoFilePtr{FilePath(path), SHA(sha), {}, {}}; }
tessel::Rename R(const char* from, const char* to) { return tessel::Rename(FilePath(from), FilePath(to)); }

}  // namespace

TEST(ChangeHandlerTest, ASwapParksOnePathAndRestoresIt) {
    Line line;
    // Both renames are read against the same tree. Applied one after the other, the first would
    // overwrite the entry the second still needs.
    line.handle("c1", CommitChangeSet{{}, {}, {R("a.sketch", "b.sketch"), R("b.sketch", "a.sketch")}, {}});
    // The file now at b came from a: on the parent, a holds the identity known at b.
    EXPECT_EQ(line.idAt("a.sketch"), FileId("B"));
    EXPECT_EQ(line.idAt("b.sketch"), FileId("A"));
    EXPECT_EQ(line.handler->files().size(), 2u);
    // A reference holds the path on the newer side of the commit: A was at a.sketch in c1, though
    // it sits at b.sketch on the parent.
    EXPECT_EQ(line.handler->modificationRefs({}),
              (std::map<FileId, MR>{{FileId("A"), MR::renamed(P("a.sketch", "c1"))},
                                    {FileId("B"), MR::renamed(P("b.sketch", "c1"))}}));
}

TEST(ChangeHandlerTest, ChangesFoldNewestFirst) {
    Line line;
    // Newest first: c4 changes a, c3 moved it there, c2 replaces b at its path, c1 adds n (outside a
    // merge), c0 deletes a file nobody knows.
    line.handle("c4", CommitChangeSet{{}, {FilePath("a.sketch")}, {}, {}});
    line.handle("c3", CommitChangeSet{{}, {}, {R("a0.sketch", "a.sketch")}, {}});
    // A path deleted and added in one commit is a replacement, so B keeps its identity and counts
    // as modified, not added.
    line.handle("c2", CommitChangeSet{{tessel::AddedFile{FilePath("b.sketch"), std::nullopt}}, {}, {}, {FilePath("b.sketch")}});
    line.handle("c1", CommitChangeSet{{tessel::AddedFile{FilePath("n.sketch"), std::nullopt}}, {}, {}, {}});
    EXPECT_EQ(line.idAt("a0.sketch"), FileId("A"));
    EXPECT_TRUE(line.pending.empty());
    // The numbers order the commits, 0 being the newest. A is modified by c4 and moved by c3, and
    // c4's entry is the one that stays.
    auto refs = line.handler->modificationRefs({{SHA("c4"), 0}, {SHA("c3"), 1}, {SHA("c2"), 2}, {SHA("c1"), 3}});
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs.at(FileId("A")), MR::modified(P("a.sketch", "c4")));
    EXPECT_EQ(refs.at(FileId("B")), MR::modified(P("b.sketch", "c2")));
    // The id of n.sketch is made during the run, so its entry is looked for by value.
    auto added = std::find_if(refs.begin(), refs.end(), [](const auto& e) { return e.second == MR::added(P("n.sketch", "c1")); });
    EXPECT_NE(added, refs.end());
    EXPECT_EQ(line.handler->files().count(FilePath("n.sketch")), 0u);

    // Going backwards, a deletion means the file exists on the parent. Nothing newer tells its
    // identity, so a promise stays open and the map cannot be built.
    line.handle("c0", CommitChangeSet{{}, {}, {}, {FilePath("gone.sketch")}});
    EXPECT_EQ(line.pending.size(), 1u);
    try {
        line.handler->modificationRefs({});
        ADD_FAILURE() << "built a map with an unresolved identity";
    } catch (const tessel::RepoError& e) {
        EXPECT_EQ(e.name(), tessel::RepoError::Names::unresolvedFileId);
    }
}

TEST(ChangeHandlerTest, AFileReAddedAtADeletedPathKeepsOneIdentity) {
    Line line;
    line.handle("c2", CommitChangeSet{{tessel::AddedFile{FilePath("x.sketch"), std::nullopt}}, {}, {}, {}});
    // The file exists from c2 on and before c1, with a gap between. The deletion takes up the
    // identity of the later addition, so a single entry remains.
    line.handle("c1", CommitChangeSet{{}, {}, {}, {FilePath("x.sketch")}});
    auto refs = line.handler->modificationRefs({{SHA("c2"), 0}, {SHA("c1"), 1}});
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs.begin()->second, MR::added(P("x.sketch", "c2")));
    EXPECT_EQ(line.idAt("x.sketch"), refs.begin()->first);
}

TEST(ChangeHandlerTest, AMergeSendsItsAddedFilesIntoTheSecondParent) {
    Line line;
    line.handle("m", CommitChangeSet{{tessel::AddedFile{FilePath("c.sketch"), FilePath("old-c.sketch")}}, {}, {}, {}},
                SHA("side"));
    ASSERT_TRUE(line.handlers.contains(SHA("side")));
    auto side = line.handlers.at(SHA("side"));
    // The second parent's handler follows identities under the source name but records no changes
    // of its own.
    EXPECT_FALSE(side->tracksModifications());
    EXPECT_TRUE(side->modificationRefs({}).empty());
    ASSERT_TRUE(side->files().contains(FilePath("old-c.sketch")));
    EXPECT_EQ(line.handler->files().count(FilePath("c.sketch")), 0u);

    // Meeting a handler that knows the file resolves the promise both carry.
    auto other = ChangeHandler::withTargetFiles({{FilePath("old-c.sketch"), FileId("C")}}, std::nullopt, line.factory);
    ChangeHandlerPtr slot = other;
    // The slot is passed by reference and ends up holding the side handler. Id C reaches the main
    // line through the shared promise, though that line never met the other handler.
    side->moveInto(slot);
    EXPECT_EQ(slot, side);
    EXPECT_TRUE(line.pending.empty());
    EXPECT_EQ(line.handler->modificationRefs({}).begin()->first, FileId("C"));
    EXPECT_EQ(line.handler->filesPromise().fileIds(), (std::map<FileId, FilePath>{{FileId("A"), FilePath("a.sketch")},
                                                                                  {FileId("B"), FilePath("b.sketch")}}));
}

TEST(ChangeHandlerTest, InconsistentChangeSetsAreReported) {
    Line line;
    testsupport::AssertCapture asserts;
    line.handle("c1", CommitChangeSet{{}, {}, {}, {FilePath("a.sketch")}});  // a still exists here
    line.handler->markComplete();
    line.handle("c0", CommitChangeSet{{}, {FilePath("b.sketch")}, {}, {}});  // ignored by the tracker
    // Two calls, one message: deleting the known a.sketch asserts, while c0, coming after
    // markComplete, adds neither a message nor a modification.
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{""});
    EXPECT_EQ(line.handler->modifications().size(), 1u);
    // An open promise is left out of the id map and asserted on.
    ChangeHandler::FilesPromise snapshot{{{FilePath("u"), line.factory(FilePath("u"), SHA("c"), false)}}};
    EXPECT_TRUE(snapshot.fileIds().empty());
    EXPECT_EQ(asserts.messages().back(), "All file ids should be resolved at this point");
}

}  // namespace change_handler_tests
