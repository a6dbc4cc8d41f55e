/*
 * Builds small git histories and asks searchLatestRevision for the newest first-parent commit that
 * changed a document, here a folder whose name ends in .sketch. A search walks from a start commit
 * towards the root and stores answers in a RevisionCache by document and commit, so the tests
 * check returned hashes, cache entries and log lines together. Search keeps one cache and its
 * captured log across calls, while History supplies a fixed history with one merge. A path that is
 * no document must end in a RepoError and a cancelled walk in a RunError.
 */
#include <ravelin/LatestRevisionSearch.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <tesselmodel/RepoError.h>

#include "TreeTestSupport.h"

#include <ravelin/RepoOperation.h>

namespace latest_revision_search_tests {

using namespace ravelin;
using fundix::FilePath;

namespace {

// The first-parent chain from head has five commits: head, merge, the unrelated one, changeA and
// root. The expected answers below rely on this shape, so an extra commit or another merge order
// changes them.
struct History {
    treetest::Repo r;
    std::string root, changeA, side, merge, head;

    // root: a, b, c (c never changes again) ─ changeA: a and both ─ merge of side (b) ─ head: notes
    History() {
        root = r.commit({{"a.sketch/doc.json", "1"}, {"b.sketch/doc.json", "1"}, {"c.sketch/doc.json", "1"},
                         {"Caf" + treetest::decomposed + ".sketch/doc.json", "1"}, {"plain.txt", "p"},
                         {"folder/inner.txt", "i"}, {"single.sketch", "file"}});
        changeA = r.commit({{"a.sketch/doc.json", "2"}, {"a.sketch/pages/p.json", "2"},
                            {"Caf" + treetest::decomposed + ".sketch/doc.json", "2"}});
        r.git("checkout -q -b side");
        side = r.commit({{"b.sketch/doc.json", "side"}});
        r.git("checkout -q master");
        // Moves master on after side has branched off, so the merge has this commit as first
        // parent and side as second. A first-parent walk therefore passes side by.
        r.commit({{"unrelated.txt", "u"}});
        // The comma operator runs the merge first and then yields the output of rev-parse, which
        // is the new merge commit.
        merge = (r.git("merge -q --no-ff -m Merge side"), r.git("rev-parse HEAD"));
        head = r.commit({{"plain.txt", "changed"}});
    }
};

// Calling it again reuses the cache and appends to lines, which is how a test tells a cache hit
// from a walk. A fresh Search starts with no remembered answers.
struct Search {
    RevisionCache cache;
    std::vector<std::string> lines;
    std::function<bool()> cancelled;

    std::string operator()(History& h, const std::string& start, const std::string& path) { return (*this)(h.r, start, path); }
    std::string operator()(treetest::Repo& r, const std::string& start, const std::string& path) {
        LatestRevisionSearch search;
        search.cache = &cache;
        search.isCancelled = cancelled;
        search.log = [this](fundix::LogLevel, std::string line) { lines.push_back(std::move(line)); };
        // Owns the commit until the search returns; the search itself gets a raw pointer.
        GitCommit c = r.lookup(start);
        return searchLatestRevision(c.get(), FilePath(path), search);
    }
    bool logged(const std::string& prefix) const {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    }
};

// Completing without an exception counts as a failure too, and an exception of another type leaves
// this helper and fails the test in the framework.
void expectNotFound(const std::function<void()>& body, const tessel::RepoError& expected) {
    try {
        body();
        ADD_FAILURE() << "found a revision";
    } catch (const tessel::RepoError& e) {
        EXPECT_EQ(e, expected);
    }
}

}  // namespace

TEST(LatestRevisionSearch, FollowsFirstParentsAcrossMerges) {
    History h;
    struct Case {
        std::string name;
        std::string start;
        std::string path;
        std::string revision;
    };
    // The b.sketch rows show the effect of the start: from head the change arrives with the merge,
    // from side it is the side commit itself. The last row asks with a precomposed accent for a
    // folder stored with a decomposed one.
    const Case cases[] = {
        {"changed on the main line", h.head, "a.sketch", h.changeA},
        {"changed only on a merged branch: the merge", h.head, "b.sketch", h.merge},
        {"never changed after the root", h.head, "c.sketch", h.root},
        {"from the side branch itself", h.side, "b.sketch", h.side},
        {"other normalisation than the tree", h.head, "Caf" + treetest::precomposed + ".sketch", h.changeA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search run;
        EXPECT_EQ(run(h, c.start, c.path), c.revision);
    }
}

// One walk answers every document at every commit it passed; the next question is a cache hit.
TEST(LatestRevisionSearch, OneWalkRecordsAllDocumentsAtAllVisitedCommits) {
    History h;
    Search run;
    // The answer for a.sketch lies at changeA, but c.sketch is still open there, so the walk goes
    // on to root. That is why the entries for c.sketch below exist.
    EXPECT_EQ(run(h, h.head, "a.sketch"), h.changeA);
    const std::string tree = "Caf" + treetest::decomposed + ".sketch";
    EXPECT_EQ(run.cache.revision(FilePath(tree), h.head), h.changeA);
    EXPECT_EQ(run.cache.revision(FilePath("b.sketch"), h.head), h.merge);
    EXPECT_EQ(run.cache.revision(FilePath("c.sketch"), h.merge), h.root);
    EXPECT_EQ(run.cache.revision(FilePath("c.sketch"), h.root), h.root);
    EXPECT_EQ(run.cache.revision(FilePath("b.sketch"), h.side), std::nullopt);  // never on the walk

    // Drops the lines of the first walk; otherwise its "Inspecting " lines would fail the check
    // below.
    run.lines.clear();
    EXPECT_EQ(run(h, h.head, "Caf" + treetest::precomposed + ".sketch"), h.changeA);
    EXPECT_TRUE(run.logged("Found cached revision " + h.changeA));
    EXPECT_FALSE(run.logged("Inspecting "));

    // A later start commit walks only until it meets the remembered answers.
    std::string later = h.r.commit({{"c.sketch/doc.json", "late"}});
    run.lines.clear();
    // The new commit touches c.sketch alone, so a.sketch is still open after it and is answered by
    // the entry stored for its parent, head.
    EXPECT_EQ(run(h, later, "a.sketch"), h.changeA);
    EXPECT_TRUE(run.logged("Found cached revision \"" + h.changeA + "\" for \"a.sketch\" at \"" + h.head + "\""));
    EXPECT_EQ(run.cache.revision(FilePath("c.sketch"), later), later);
}

// The one walk answers every document as git's own search for that one document does, through
// moves, deletions, documents added again, a file that becomes a document folder, a document whose
// contents return to an earlier state, merges and changes outside the documents.
TEST(LatestRevisionSearch, EveryAnswerOfOneWalkIsGitsAnswerForThatDocument) {
    treetest::Repo r;
    std::vector<std::string> starts;
    r.commit({{"team/x.sketch/doc.json", "1"}, {"team/y.sketch/pages/p.json", "1"}, {"team/y.sketch/doc.json", "1"},
              {"a.sketch/doc.json", "1"}, {"gone.sketch/doc.json", "1"}, {"q.sketch", "a file"}, {"deep/er/d.sketch/doc.json", "1"},
              {"still.sketch/doc.json", "never changed"}, {"readme.txt", "r"}});
    r.commit({{"team/y.sketch/pages/p.json", "2"}, {"readme.txt", "r2"}});
    r.git("mv team/x.sketch team/z.sketch");
    // Passes no files of its own: the commit takes up the move that git mv has already staged.
    r.commit({}, "move x to z");
    r.git("rm -q -r gone.sketch");
    r.commit({{"a.sketch/doc.json", "2"}}, "remove gone");
    // At this start gone.sketch is deleted and q.sketch is still a plain file, so neither is among
    // the folders asked for.
    starts.push_back(r.commit({{"readme.txt", "r3"}}));
    r.git("rm -q q.sketch");
    r.commit({{"q.sketch/doc.json", "now a document"}});
    r.git("checkout -q -b side");
    r.commit({{"deep/er/d.sketch/doc.json", "side"}, {"team/y.sketch/doc.json", "side"}});
    r.git("checkout -q master");
    // The contents equal those of the first commit, yet this commit is the latest change.
    // Comparing only the two ends of the history would miss it.
    r.commit({{"a.sketch/doc.json", "1"}}, "a back to its first contents");
    starts.push_back((r.git("merge -q --no-ff -m Merge side"), r.git("rev-parse HEAD")));
    r.commit({{"gone.sketch/doc.json", "back"}}, "gone added again");
    starts.push_back(r.commit({{"readme.txt", "r4"}}));

    for (const std::string& start : starts) {
        SCOPED_TRACE(start);
        std::vector<std::string> asked;
        std::istringstream folders(r.git("ls-tree -r -d --name-only " + start));
        for (std::string path; std::getline(folders, path);)
            if (path.ends_with(".sketch")) asked.push_back(path);
        // Keeps the loop below from passing on an empty list. The first start has exactly five: y,
        // z, a, d and still; the later ones have six and seven.
        ASSERT_GE(asked.size(), 5u);
        Search run;  // a cache of its own: the first question walks, the others are answered by that walk
        for (const std::string& doc : asked) {
            SCOPED_TRACE(doc);
            EXPECT_EQ(run(r, start, doc), r.git("log -1 --first-parent --format=%H " + start + " -- " + doc));
        }
        // One walk to the root (a document never changed keeps it going), each commit inspected once.
        EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(), [](const std::string& l) { return l.starts_with("Inspecting "); }),
                  std::stoi(r.git("rev-list --first-parent --count " + start)));
    }
}

TEST(LatestRevisionSearch, PathsThatAreNoDocumentsAreNotFound) {
    History h;
    struct Case {
        std::string name;
        std::string path;
        std::string reported;
    };
    const Case cases[] = {
        {"absent: the path as written", "missing.sketch", "missing.sketch"},
        {"absent in the other normalisation", "Caf" + treetest::precomposed + ".sketc", "Caf" + treetest::precomposed + ".sketc"},
        {"a plain file", "plain.txt", "plain.txt"},
        {"an ordinary folder", "folder", "folder"},
        {"a file inside a document", "a.sketch/doc.json", "a.sketch/doc.json"},
        {"a document stored as one file", "single.sketch", "single.sketch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search run;
        expectNotFound([&] { run(h, h.head, c.path); }, tessel::RepoError::fileNotFound(FilePath(c.reported), fundix::SHA(h.head)));
    }
    // plain.txt last changed in head, but being no document it gives the walk no reason to stop
    // there.
    Search walked;
    expectNotFound([&] { walked(h, h.head, "plain.txt"); }, tessel::RepoError::fileNotFound(FilePath("plain.txt"), fundix::SHA(h.head)));
    EXPECT_TRUE(walked.logged("Inspecting " + h.root));  // the single-file document keeps the walk going
}

TEST(LatestRevisionSearch, TreeWithoutDocumentsIsNotFound) {
    treetest::Repo r;
    std::string only = r.commit({{"notes.txt", "n"}});
    RevisionCache cache;
    LatestRevisionSearch search;
    // Leaves log and isCancelled unset, so this also runs the search without either callback.
    search.cache = &cache;
    GitCommit c = r.lookup(only);
    expectNotFound([&] { searchLatestRevision(c.get(), FilePath("notes.txt"), search); },
                   tessel::RepoError::fileNotFound(FilePath("notes.txt"), fundix::SHA(only)));
}

TEST(LatestRevisionSearch, CancellationStopsTheWalkAndKeepsWhatWasRecorded) {
    History h;
    Search run;
    int checks = 0;
    // Checks 1 to 3 fall on head and 4 to 6 on the merge; the sixth is the first to return true. A
    // change in the number of checks per commit moves the point of cancellation and breaks the
    // expectations below.
    run.cancelled = [&] { return ++checks > 5; };  // three checks per commit: cancelled after the merge's diff
    try {
        run(h, h.head, "c.sketch");
        FAIL() << "not cancelled";
    } catch (const fundix::RunError& e) {
        EXPECT_TRUE(e.isCancellation());
    }
    // The merge's diff had settled b.sketch, also for head, which was passed before. c.sketch was
    // still open, so nothing may be stored for it.
    EXPECT_EQ(run.cache.revision(FilePath("b.sketch"), h.head), h.merge);
    EXPECT_EQ(run.cache.revision(FilePath("c.sketch"), h.head), std::nullopt);
}

// Threads with their own repository handles share one small cache, whose walks evict each other.
TEST(LatestRevisionSearch, ConcurrentSearchesAgree) {
    History h;
    const std::vector<std::string> docs{"a.sketch", "b.sketch", "c.sketch"};
    const std::vector<std::string> expected{h.changeA, h.merge, h.root};
    RevisionCache cache(3);
    // Atomic because four threads may count a mismatch at the same time.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            GetRepo open = h.r.getRepo();
            for (int round = 0; round < 5; ++round) {
                // Declared before head so that it is destroyed after it: a libgit2 commit must not
                // outlive its repository.
                SharedRepository repo = open();
                git_oid oid = oidFromText(h.head);
                git_commit* raw = nullptr;
                // The void() operand keeps the lambda's return type void while the failure is
                // counted. The return ends this thread's remaining rounds.
                if (git_commit_lookup(&raw, repo.get(), &oid) < 0) return ++wrong, void();
                GitCommit head(raw);
                LatestRevisionSearch search;
                search.cache = &cache;
                for (std::size_t i = 0; i < docs.size(); ++i)
                    if (searchLatestRevision(head.get(), FilePath(docs[i]), search) != expected[i]) ++wrong;
            }
        });
    }
    // Joining comes before reading the counter, and a thread still joinable on destruction would
    // terminate the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace latest_revision_search_tests
