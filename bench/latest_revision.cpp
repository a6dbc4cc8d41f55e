// The latest revision of every design document of a generated repository: one walk through the
// revision cache against one `git log --first-parent --name-only` pass over the same history, and the
// same questions asked again, answered from the cache.
//
// The repository is made once per run with `git fast-import`: 2,000 documents added in the first
// commit, then 5,000 commits on the main line that each change one to three documents, every 100th
// of them a merge of a side-branch commit. TESSEL_BENCH_DOCS and TESSEL_BENCH_COMMITS change the size.
//
// The first query is measured twice: in this process (whose allocator and libgit2 have warmed up in
// earlier runs) and cold, which is what the first query after a start costs. The cold query and its
// anchor are timed alike, as whole processes from their start to their exit: a small program that
// links only the repository service and asks every question once (`bench_latest_revision_child`,
// BM_LatestRevisionColdFirstQuery), and git run directly, without a shell, its output read and reduced
// to the answers as it arrives (BM_GitLogFirstParent).
//
// Both sides must give the same answers: each reduces its (document, commit) pairs, in the order of
// the document list, to one digest, and every query is checked against the digest of git's answers.
#include <ravelin/LatestRevisionSearch.h>
#include <ravelin/RevisionCache.h>
#include <ravelin/TreeLookup.h>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "BuildFolder.h"
#include "LatestRevisionQuestions.h"
#include "Spawn.h"

namespace latest_revision_bench {

using namespace ravelin;
using namespace latest_revision_questions;

struct Generated {
    std::filesystem::path dir;
    std::vector<std::string> documents = documentNames();
    GitRepository repo;
    GitCommit head;

    Generated() {
        const int docs = static_cast<int>(documents.size()), commits = setting("TESSEL_BENCH_COMMITS", 5000);
        std::string tmpl = (std::filesystem::temp_directory_path() / "latest-revision-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        run("git init -q -b master " + dir.string());

        std::string stream;
        int mark = 0, time = 1'700'000'000;
        auto blob = [&](const std::string& path, const std::string& content) {
            stream += "M 100644 inline " + path + "\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
        };
        auto header = [&](const std::string& ref, const std::string& message) {
            stream += "commit " + ref + "\nmark :" + std::to_string(++mark) + "\ncommitter Bench <bench@example.com> " +
                      std::to_string(++time) + " +0000\ndata " + std::to_string(message.size()) + "\n" + message + "\n";
            return mark;
        };
        int mainMark = header("refs/heads/master", "Add the documents");
        for (const std::string& doc : documents) blob(doc + "/document.json", "{\"v\":0}");

        std::mt19937 random(42);
        std::uniform_int_distribution<int> pick(0, docs - 1), count(1, 3);
        for (int c = 1; c < commits; ++c) {
            std::string change = "{\"v\":" + std::to_string(c) + "}";
            if (c % 100 == 0) {
                int side = header("refs/heads/side", "Side " + std::to_string(c));
                stream += "from :" + std::to_string(mainMark) + "\n";
                blob(documents[pick(random)] + "/pages/side.json", change);
                mainMark = header("refs/heads/master", "Merge " + std::to_string(c));
                stream += "from :" + std::to_string(mainMark - 2) + "\nmerge :" + std::to_string(side) + "\n";
                continue;
            }
            int previous = mainMark;
            mainMark = header("refs/heads/master", "Change " + std::to_string(c));
            stream += "from :" + std::to_string(previous) + "\n";
            for (int k = count(random); k > 0; --k) blob(documents[pick(random)] + "/document.json", change);
            blob("notes.txt", change);
        }
        FILE* pipe = ::popen(("git -C " + dir.string() + " fast-import --quiet").c_str(), "w");
        ::fwrite(stream.data(), 1, stream.size(), pipe);
        if (::pclose(pipe) != 0) throw std::runtime_error("fast-import failed");
        run("git -C " + dir.string() + " gc -q");  // packed as a repository in use would be

        ensureGitLibrary();
        git_repository* raw = nullptr;
        gitCheck(git_repository_open(&raw, dir.c_str()));
        repo.reset(raw);
        git_oid oid;
        gitCheck(git_reference_name_to_id(&oid, raw, "refs/heads/master"));
        git_commit* commit = nullptr;
        gitCheck(git_commit_lookup(&commit, raw, &oid));
        head.reset(commit);
    }
    ~Generated() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static void run(const std::string& command) {
        if (::system(command.c_str()) != 0) throw std::runtime_error(command + " failed");
    }
};

Generated& generated() {
    static Generated g;
    return g;
}

AnswerDigest answerAll(RevisionCache& cache, const git_commit* head) {
    return latest_revision_questions::answerAll(cache, head, generated().documents);
}

// Stock git's answers: one first-parent log pass, each document's first appearance. Git runs
// without a shell and its output is taken in line by line as it arrives.
AnswerDigest gitAnswers(const Generated& g) {
    std::unordered_map<std::string, std::string> latest;
    std::string commit, line;
    auto take = [&](std::string_view text) {
        if (text.empty()) return;
        if (text.size() == 40 && text.find('/') == std::string_view::npos) {
            commit = text;
            return;
        }
        auto at = text.find(".sketch/");
        if (at != std::string_view::npos) latest.try_emplace(std::string(text.substr(0, at + 7)), commit);
    };
    auto run = benchsupport::runProcess({"git", "-C", g.dir.string(), "log", "--first-parent", "--name-only", "--format=%H", "master"}, {},
                                        [&](std::string_view piece) {
                                            for (std::size_t end; (end = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(end + 1)) {
                                                line.append(piece.substr(0, end));
                                                take(line);
                                                line.clear();
                                            }
                                            line.append(piece);
                                        });
    take(line);
    if (run.status != 0) throw std::runtime_error("git log failed");
    AnswerDigest digest;
    for (const std::string& doc : g.documents)
        if (auto it = latest.find(doc); it != latest.end()) digest.add(doc, it->second);
    return digest;
}

// Git's answers, found once outside any timing; every side is checked against them.
const AnswerDigest& expectedAnswers() {
    static const AnswerDigest expected = gitAnswers(generated());
    return expected;
}

void checkAnswers(benchmark::State& state, const AnswerDigest& answers) {
    if (answers != expectedAnswers()) state.SkipWithError("the answers differ from git's");
}

// The same answers from stock git, in a fresh git process per iteration: from its start to its exit.
static void BM_GitLogFirstParent(benchmark::State& state) {
    Generated& g = generated();
    expectedAnswers();
    for (auto _ : state) checkAnswers(state, gitAnswers(g));
}
BENCHMARK(BM_GitLogFirstParent)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_LatestRevisionFirstQuery(benchmark::State& state) {
    expectedAnswers();
    for (auto _ : state) {
        auto cache = std::make_unique<RevisionCache>();
        FreshHead fresh(generated().dir);
        AnswerDigest answers = answerAll(*cache, fresh.head.get());
        state.PauseTiming();  // freeing the cache is not part of the question
        checkAnswers(state, answers);
        cache.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LatestRevisionFirstQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_LatestRevisionRepeatedQuery(benchmark::State& state) {
    expectedAnswers();
    RevisionCache cache;
    answerAll(cache, generated().head.get());
    for (auto _ : state) {
        FreshHead fresh(generated().dir);
        AnswerDigest answers = answerAll(cache, fresh.head.get());
        checkAnswers(state, answers);  // a comparison of two numbers
    }
}
BENCHMARK(BM_LatestRevisionRepeatedQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

// The number of paths git lists along the first parents: every file of the root commit, and each
// commit's (a merge's too) changes against its first parent.
std::size_t gitChangedPathCount(const Generated& g) {
    std::string out = benchsupport::outputOf(
        {"git", "-C", g.dir.string(), "log", "--first-parent", "--diff-merges=first-parent", "--name-only", "--format=", "master"});
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) lines += end > at;
    return lines;
}

// The part of the first walk that compares each commit with its first parent; it must find the paths
// git lists.
static void BM_ChangedPathsAlongFirstParents(benchmark::State& state) {
    Generated& g = generated();
    static const std::size_t expected = gitChangedPathCount(g);
    for (auto _ : state) {
        RevisionCache cache;
        FreshHead fresh(g.dir);
        std::size_t paths = 0;
        WalkTrees trees;
        GitCommit owned;
        const git_commit* current = fresh.head.get();
        while (current) {
            auto parents = cache.parents(current);
            GitCommit parent = parents.empty() ? nullptr : std::move(parents.front());
            paths += cache.files(current, parent.get(), fresh.repo.get(), &trees)->size();
            owned = std::move(parent);
            current = owned.get();
        }
        if (paths != expected) state.SkipWithError("the walk found other changed paths than git");
    }
    state.counters["paths"] = static_cast<double>(expected);
}
BENCHMARK(BM_ChangedPathsAlongFirstParents)->Unit(benchmark::kMillisecond)->UseRealTime();

// One question from a fresh cache: the walk alone, without the other answers read back. Its answer
// must be git's.
static void BM_LatestRevisionOneWalk(benchmark::State& state) {
    Generated& g = generated();
    expectedAnswers();
    RevisionCache expectedCache;
    LatestRevisionSearch once;
    once.cache = &expectedCache;
    const std::string expected = searchLatestRevision(g.head.get(), fundix::FilePath(g.documents.front()), once);
    checkAnswers(state, answerAll(expectedCache, g.head.get()));  // the walk's other answers are git's too
    for (auto _ : state) {
        auto cache = std::make_unique<RevisionCache>();
        FreshHead fresh(g.dir);
        LatestRevisionSearch search;
        search.cache = cache.get();
        std::string answer = searchLatestRevision(fresh.head.get(), fundix::FilePath(g.documents.front()), search);
        state.PauseTiming();
        if (answer != expected) state.SkipWithError("the walk gave another answer");
        cache.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LatestRevisionOneWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first query of a fresh process, each iteration in a new child process: from its start to its
// exit, as git's pass is timed.
static void BM_LatestRevisionColdFirstQuery(benchmark::State& state) {
    Generated& g = generated();
    expectedAnswers();
    const std::string child = benchsupport::inBuildFolder(TESSEL_LATEST_REVISION_CHILD);
    for (auto _ : state) {
        auto run = benchsupport::runProcess({child, g.dir.string()});
        AnswerDigest answers;
        if (run.status != 0 || std::sscanf(run.out.c_str(), "%zu %" SCNu64, &answers.count, &answers.value) != 2)
            state.SkipWithError("the cold child did not answer");
        checkAnswers(state, answers);
    }
}
BENCHMARK(BM_LatestRevisionColdFirstQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace latest_revision_bench
