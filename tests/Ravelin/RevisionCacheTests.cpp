/*
 * Checks the cache's changed paths, parents and path revisions, mostly against small Git
 * repositories built with git commands. Those tests make commits, look them up through libgit2 and
 * compare the cache's answers with known sets of paths or with the library's own diff. Tests of
 * the revision entries alone use made-up 40-character ids and need no repository. Entry counts and
 * total cost show from outside whether an answer was stored, shared, replaced or evicted.
 */
#include <ravelin/RevisionCache.h>

#include <thread>

#include <gtest/gtest.h>

#include "TreeTestSupport.h"

namespace revision_cache_tests {

using namespace ravelin;
using fundix::FilePath;

namespace {
// Looks up both commits and returns a copy of the cached set. Without a parent a null commit is
// passed, and every file of the commit then counts as changed.
std::set<std::string> files(RevisionCache& cache, treetest::Repo& r, const std::string& sha,
                            const std::optional<std::string>& parent) {
    GitCommit c = r.lookup(sha);
    GitCommit p = parent ? r.lookup(*parent) : nullptr;
    return *cache.files(c.get(), p.get(), r.repo());
}
}  // namespace

TEST(RevisionCache, ChangedPathsOfRootMovesAndMerges) {
    treetest::Repo r;
    std::string root = r.commit({{"a.txt", "1"}, {"d/b.txt", "2"}, {"c.txt", "3"}});
    // The comma operator runs the git command first, so the commit that follows includes the move.
    // A move counts as two paths, the old and the new.
    std::string moved = (r.git("mv d/b.txt e.txt"), r.commit({{"a.txt", "changed"}}));
    std::string removed = (r.git("rm -q c.txt"), r.commit({}));
    // The branch starts at the root, so it has neither the move nor the removal. That makes the
    // merge differ from its two parents in different files.
    r.git("checkout -q -b side " + root);
    std::string side = r.commit({{"side.txt", "s"}});
    r.git("checkout -q master");
    std::string merge = (r.git("merge -q --no-ff -m Merge side"), r.git("rev-parse HEAD"));

    RevisionCache cache;
    EXPECT_EQ(files(cache, r, root, std::nullopt), (std::set<std::string>{"a.txt", "c.txt", "d/b.txt"}));
    EXPECT_TRUE(cache.contains(oidText(*git_commit_id(r.lookup(root).get())) + "-><nil>.files"));
    EXPECT_EQ(files(cache, r, moved, root), (std::set<std::string>{"a.txt", "d/b.txt", "e.txt"}));
    EXPECT_EQ(files(cache, r, removed, moved), (std::set<std::string>{"c.txt"}));
    EXPECT_EQ(files(cache, r, merge, removed), (std::set<std::string>{"side.txt"}));
    // The same merge against its other parent: everything done on master since the root shows,
    // including the removed c.txt and both ends of the move.
    EXPECT_EQ(files(cache, r, merge, side), (std::set<std::string>{"a.txt", "c.txt", "d/b.txt", "e.txt"}));

    std::vector<GitCommit> parents = cache.parents(r.lookup(merge).get());
    // Must stop the test on failure, since the next lines index both parents.
    ASSERT_EQ(parents.size(), 2u);
    EXPECT_EQ(oidText(*git_commit_id(parents[0].get())), removed);
    EXPECT_EQ(oidText(*git_commit_id(parents[1].get())), side);
    EXPECT_TRUE(cache.parents(r.lookup(root).get()).empty());
}

// Answers are keyed by object ids, so a second repository holding the same commits is answered
// from the entries the first one filled.
TEST(RevisionCache, RepositoriesHoldingTheSameCommitsShareEntries) {
    treetest::Repo r;
    std::string root = r.commit({{"a.txt", "1"}});
    std::string next = r.commit({{"b.txt", "2"}});
    testsupport::git(r.folder.path(), "clone -q " + testsupport::shellQuote(r.work.string()) + " copy");
    git_repository* raw = nullptr;
    gitCheck(git_repository_open(&raw, (r.folder / "copy").c_str()));
    // Takes ownership of the raw handle. It is declared before the commits looked up from it, so
    // they are freed first.
    GitRepository copy(raw);

    RevisionCache cache;
    EXPECT_EQ(files(cache, r, next, root), (std::set<std::string>{"b.txt"}));
    // Taken after the first answer; an unchanged count at the end shows that the clone's question
    // added no entry.
    std::size_t entries = cache.count();
    git_oid nextId = oidFromText(next), rootId = oidFromText(root);
    git_commit *c = nullptr, *p = nullptr;
    gitCheck(git_commit_lookup(&c, copy.get(), &nextId));
    gitCheck(git_commit_lookup(&p, copy.get(), &rootId));
    GitCommit cc(c), pc(p);
    EXPECT_EQ(*cache.files(cc.get(), pc.get(), copy.get()), (std::set<std::string>{"b.txt"}));
    EXPECT_EQ(cache.count(), entries);
}

// A failed diff is not remembered: once the missing object is back, the next call answers.
TEST(RevisionCache, FailedDiffGivesNoPathsAndIsRetried) {
    treetest::Repo r;
    std::string root = r.commit({{"keep.txt", "1"}});
    std::string next = r.commit({{"sub/inner.txt", "2"}});
    std::string subtree = r.git("rev-parse " + next + ":sub");
    // A loose object lies in a folder named by the first two hex digits of its id, in a file named
    // by the rest.
    auto object = r.work / ".git" / "objects" / subtree.substr(0, 2) / subtree.substr(2);
    auto aside = r.folder / "aside";
    // Only the tree of sub goes missing. Both commits and their root trees stay readable, so the
    // failure comes in the middle of the comparison.
    std::filesystem::rename(object, aside);

    RevisionCache cache;
    GitCommit c = r.lookup(next), p = r.lookup(root);
    EXPECT_TRUE(cache.files(c.get(), p.get(), r.repo())->empty());
    // An empty set stored here would hide the right answer after the object returns.
    EXPECT_EQ(cache.count(), 0u);

    std::filesystem::rename(aside, object);
    EXPECT_EQ(*cache.files(c.get(), p.get(), r.repo()), (std::set<std::string>{"sub/inner.txt"}));
}

TEST(RevisionCache, RevisionsAreKeyedByPathAsWritten) {
    RevisionCache cache;
    std::string commit(40, 'a');
    // Two Unicode spellings of the same visible name. They differ as bytes and must stay separate
    // keys.
    FilePath composed("Caf" + treetest::precomposed + ".sketch"), split("Caf" + treetest::decomposed + ".sketch");
    cache.setRevision(std::string(40, 'b'), composed, commit);
    EXPECT_EQ(cache.revision(composed, commit), std::string(40, 'b'));
    EXPECT_EQ(cache.revision(split, commit), std::nullopt);
    EXPECT_TRUE(cache.contains(composed.text() + ":" + commit));
    // Setting the same path and commit again replaces the value, so the total cost stays at 1.
    cache.setRevision(std::string(40, 'c'), composed, commit);
    EXPECT_EQ(cache.revision(composed, commit), std::string(40, 'c'));
    EXPECT_EQ(cache.totalCost(), 1u);
}

TEST(RevisionCache, EvictsLeastRecentlyUsedBeyondTheCostLimit) {
    RevisionCache cache(64);
    std::string commit(40, 'a');
    // A thousand entries against a limit of 64 force eviction many times over; the newest must
    // survive and the first must be gone.
    for (int i = 0; i < 1000; ++i) cache.setRevision("r" + std::to_string(i), FilePath("p" + std::to_string(i)), commit);
    EXPECT_LE(cache.totalCost(), 64u);
    EXPECT_EQ(cache.revision(FilePath("p999"), commit), "r999");
    EXPECT_EQ(cache.revision(FilePath("p0"), commit), std::nullopt);
    // The new limit has to take effect at once, as nothing is inserted between this call and the
    // check.
    cache.setCostLimit(0);
    EXPECT_LE(cache.count(), 16u);  // each shard keeps its newest entry
}

// Threads with their own repository handles share one cache and all get the same answers.
TEST(RevisionCache, ConcurrentUseGivesConsistentAnswers) {
    treetest::Repo r;
    std::vector<std::string> commits{r.commit({{"f0.txt", "0"}})};
    for (int i = 1; i < 10; ++i) commits.push_back(r.commit({{"f" + std::to_string(i) + ".txt", "x"}}));
    r.repo();
    RevisionCache cache(200);  // small, so that threads also evict each other's entries
    // Threads count mismatches here, and the single check is made after they have joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            git_repository* raw = nullptr;
            // The comma with void() counts the failure and still returns nothing, as the lambda's
            // other path does.
            if (git_repository_open(&raw, r.work.c_str()) < 0) return ++wrong, void();
            GitRepository repo(raw);
            // Later rounds repeat the same questions, so threads meet both stored answers and ones
            // evicted in the meantime.
            for (int round = 0; round < 5; ++round) {
                for (std::size_t i = 1; i < commits.size(); ++i) {
                    git_oid a = oidFromText(commits[i]), b = oidFromText(commits[i - 1]);
                    git_commit *c = nullptr, *p = nullptr;
                    git_commit_lookup(&c, repo.get(), &a);
                    git_commit_lookup(&p, repo.get(), &b);
                    GitCommit cc(c), pc(p);
                    auto paths = cache.files(cc.get(), pc.get(), repo.get());
                    if (*paths != std::set<std::string>{"f" + std::to_string(i) + ".txt"}) ++wrong;
                    cache.setRevision(commits[i], FilePath("f"), commits[i]);
                    auto back = cache.revision(FilePath("f"), commits[i]);
                    // A missing entry is allowed, because another thread may have evicted it since
                    // the line above. A wrong value is not, as all threads store the same one.
                    if (back && *back != commits[i]) ++wrong;
                }
            }
        });
    }
    // The threads use the cache, commits and counter by reference, so they must end before these
    // go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The changed paths are found without libgit2's diff; they must be exactly the paths it reports.
TEST(RevisionCache, ChangedPathsAgreeWithTheLibraryDiff) {
    treetest::Repo r;
    std::vector<std::string> commits{r.commit({{"a.txt", "1"}, {"dir/b.txt", "2"}, {"dir/sub/c.txt", "3"}, {"f", "4"},
                                               {"tool.sh", "#!/bin/sh"}})};
    // Runs a git command and commits the result, with the command as the message.
    auto step = [&](const std::string& args) {
        r.git(args);
        commits.push_back(r.commit({}, args));
    };
    r.git("rm -q f");
    commits.push_back(r.commit({{"f/inner.txt", "5"}}));  // a file becomes a folder
    r.git("rm -q -r dir/sub");
    commits.push_back(r.commit({{"dir/sub", "now a file"}}));  // and a folder a file
    step("rm -q -r f");
    // The file's content keeps its object id here, so a comparison of ids alone would miss the
    // change.
    std::filesystem::permissions(r.work / "tool.sh", std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    commits.push_back(r.commit({}, "only the mode changes"));
    std::filesystem::create_symlink("a.txt", r.work / "link");
    commits.push_back(r.commit({{"a.txt", "changed"}}));  // a link appears, a file changes
    step("mv dir moved");

    commits.push_back(r.commit({{"dir/b.txt", "2"}}, "the old folder again: its tree is one read before"));
    commits.push_back(r.commit({{"dir/b.txt", "changed"}}));

    RevisionCache cache;
    std::vector<std::set<std::string>> expected(commits.size());
    for (std::size_t i = 1; i < commits.size(); ++i) {
        SCOPED_TRACE(i);
        GitCommit c = r.lookup(commits[i]), p = r.lookup(commits[i - 1]);
        GitTree ct = r.tree(commits[i]), pt = r.tree(commits[i - 1]);
        // A deleted file has no new path, so its old one is taken.
        for (const TreeDelta& d : *cache.diff(ct.get(), pt.get(), r.repo())) expected[i].insert(d.newPath ? *d.newPath : *d.oldPath);
        // Keeps the comparison below from passing merely because both sides are empty.
        EXPECT_FALSE(expected[i].empty());
        EXPECT_EQ(*cache.files(c.get(), p.get(), r.repo()), expected[i]);
    }

    // A walk back from the last commit, each comparison starting from the trees the one before kept.
    RevisionCache walked;
    WalkTrees trees;
    // The parent of one step is the commit of the next, which is why kept trees can be used again.
    // The unsigned index stops at 1, before it could wrap.
    for (std::size_t i = commits.size() - 1; i >= 1; --i) {
        SCOPED_TRACE(i);
        GitCommit c = r.lookup(commits[i]), p = r.lookup(commits[i - 1]);
        EXPECT_EQ(*walked.files(c.get(), p.get(), r.repo(), &trees), expected[i]);
        EXPECT_GT(trees.size(), 0u);  // at least the parent's root tree is kept
    }
    GitCommit root = r.lookup(commits.front());
    // With no parent, the result is the first commit's whole list of files, even though the walk
    // has left trees behind.
    EXPECT_EQ(*walked.files(root.get(), nullptr, r.repo(), &trees),
              (std::set<std::string>{"a.txt", "dir/b.txt", "dir/sub/c.txt", "f", "tool.sh"}));
}

// A walk's record answers like a single entry at every commit it had visited when it learnt the answer.
TEST(RevisionCache, WalkRecordsAnswerForTheCommitsVisitedBefore) {
    RevisionCache cache;
    const std::string c0(40, '0'), c1(40, '1'), c2(40, '2');
    // The order of visit and record calls matters: a.sketch is recorded after c0 alone, b.sketch
    // after all three commits, so only b.sketch is known at c1.
    auto walk = cache.beginWalk();
    walk->visit(c0);
    walk->record("r-a", "a.sketch");
    walk->visit(c1);
    walk->visit(c2);
    walk->record("r-b", "b.sketch");

    EXPECT_EQ(cache.revision(FilePath("a.sketch"), c0), "r-a");
    EXPECT_EQ(cache.revision(FilePath("a.sketch"), c1), std::nullopt);
    EXPECT_EQ(cache.revision(FilePath("b.sketch"), c2), "r-b");
    EXPECT_EQ(cache.revision(FilePath("b.sketch"), c0), "r-b");
    EXPECT_EQ(cache.totalCost(), 4u);  // one entry for a, three for b

    using Known = std::vector<std::pair<std::string, std::string>>;
    cache.setRevision("r-c", FilePath("c.sketch"), c1);
    // At c1 the single entry comes first, then what the walk knows there.
    EXPECT_EQ(cache.revisions(c1), (Known{{"c.sketch", "r-c"}, {"b.sketch", "r-b"}}));
    // Passing the walk leaves out the answers it recorded itself, so b.sketch is gone and the
    // single entry stays.
    EXPECT_EQ(cache.revisions(c1, walk.get()), (Known{{"c.sketch", "r-c"}}));

    // Past the limit whole walks go, oldest first, never the newest.
    cache.setCostLimit(2);
    auto next = cache.beginWalk();
    next->visit(c2);
    // The second walk's record costs 1 and fits the limit of 2; the first walk, with a cost of 4,
    // does not and goes as a whole.
    next->record("r-d", "d.sketch");
    walk.reset();
    EXPECT_EQ(cache.revision(FilePath("b.sketch"), c0), std::nullopt);
    EXPECT_EQ(cache.revision(FilePath("d.sketch"), c2), "r-d");
}

}  // namespace revision_cache_tests
