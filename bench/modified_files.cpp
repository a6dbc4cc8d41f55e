// The walks that find the files modified by a list of commits: both walks over a long first-parent
// history against reading the same change sets from the repository, and one commit that renames a
// whole folder of documents at two sizes (the cost must grow linearly).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <ravelin/Git.h>
#include <ravelin/GetChangeSetOperation.h>
#include <ravelin/RepoOperation.h>
#include <tesselcore/FindModifiedFiles.h>

namespace modified_files_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs the command through the shell with `input` as its standard input. `pclose` closes the pipe,
// so the command sees the end of its input, then waits for it; a status other than 0 throws, and a
// fixture is never built on a failed step.
void shell(const std::string& command, const std::string& input = {}) {
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
    std::fwrite(input.data(), 1, input.size(), pipe);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
}

// `length` first-parent commits over `documents` documents: the first adds them all, then each
// modifies one, every tenth renames one and every 25th removes one and adds another. Every commit
// records its changes in trailers.
struct History {
    fs::path dir;
    std::string head;
    // The documents that exist at `head`, by their path there: the state from which the walk back
    // through the history starts.
    tesselcore::FileMap known;

    History(int length, int documents) {
        std::string tmpl = (fs::temp_directory_path() / "modified-files-XXXXXX").string();
        // `mkdtemp` replaces the X's in place, so it needs a writable string.
        dir = ::mkdtemp(tmpl.data());
        // Git's configuration is kept out for these runs alone: the process's own HOME stays as it
        // is for every later benchmark.
        const std::string git = "HOME='" + dir.string() + "' GIT_CONFIG_NOSYSTEM=1 git";
        shell(git + " init -q " + dir.string() + "/work");
        std::vector<std::string> names;
        for (int d = 0; d < documents; ++d) names.push_back("d" + std::to_string(d) + ".sketch");
        std::ostringstream s;
        // `fresh` numbers the renamed and the re-added documents together, so no name is used
        // twice.
        int mark = 0, time = 1600000000, fresh = 0;
        for (int i = 0; i < length; ++i) {
            std::ostringstream ops, trailers;
            // Adds a file's full content to the commit's stream. `data` must give the exact byte
            // count: commit 12 writes `12` and a line break, 3 bytes. The content is the commit's
            // number, so a later write always changes the file.
            auto write = [&](const std::string& name) {
                std::string content = std::to_string(i) + "\n";
                ops << "M 644 inline " << name << "\ndata " << content.size() << "\n" << content << "\n";
            };
            if (i == 0) {
                for (const auto& n : names) {
                    write(n);
                    trailers << "Tessel-Added: \"" << n << "\"\n";
                }
            } else {
                // `names` holds the current paths, and a slot follows its document through
                // renames. The multiplier spreads the changes over the slots: with 2,000
                // documents, commit 1 modifies slot 7 and commit 300 slot 100 (2100 % 2000).
                const std::string& m = names[(i * 7) % names.size()];
                write(m);
                trailers << "Tessel-Modified: \"" << m << "\"\n";
                if (i % 10 == 0) {
                    // A reference to the slot, so the stream and the trailer have to be written
                    // with the old name before `to` is assigned. The document just modified is
                    // left out.
                    std::string& r = names[(i * 13 + 1) % names.size()];
                    if (r != m) {
                        std::string to = "r" + std::to_string(fresh++) + ".sketch";
                        ops << "R " << r << " " << to << "\n";
                        trailers << "Tessel-Renamed: \"" << r << "\" to \"" << to << "\"\n";
                        r = to;
                    }
                }
                if (i % 25 == 0) {
                    std::string& gone = names[(i * 17 + 3) % names.size()];
                    // Names starting with `r` are passed over, so a document renamed earlier, or
                    // in this same commit, is not removed. Commit 50, for example, renames slot
                    // 651 and looks at slot 853 for the removal. The new document takes over the
                    // slot, which keeps the number of documents constant.
                    if (gone != m && gone.rfind('r', 0) != 0) {
                        ops << "D " << gone << "\n";
                        trailers << "Tessel-Removed: \"" << gone << "\"\n";
                        gone = "n" + std::to_string(fresh++) + ".sketch";
                        write(gone);
                        trailers << "Tessel-Added: \"" << gone << "\"\n";
                    }
                }
            }
            std::string message = "change\n\n" + trailers.str();
            s << "commit refs/heads/main\nmark :" << ++mark << "\ncommitter B <b@example.com> " << (time += 60)
              << " +0000\ndata " << message.size() << "\n" << message << "\n";
            // The first commit has no parent. In a fast-import stream this line has to stand after
            // the message and before the file changes.
            if (mark > 1) s << "from :" << mark - 1 << "\n";
            s << ops.str();
        }
        // One process reads the whole history from its standard input, instead of several git
        // processes for each commit. Only objects and the branch are written; no files are checked
        // out.
        shell(git + " -C " + dir.string() + "/work fast-import --quiet", s.str());
        FILE* rev = ::popen((git + " -C " + dir.string() + "/work rev-parse refs/heads/main").c_str(), "r");
        char buffer[64] = {};
        if (std::fgets(buffer, sizeof buffer, rev) == nullptr) throw std::runtime_error("no head");
        ::pclose(rev);
        // Keeps the 40 hexadecimal digits and drops the line break after them.
        head = std::string(buffer, 40);
        int id = 0;
        // Runs after the last commit, so the keys are the final names, with renames and
        // replacements applied.
        for (const auto& n : names) known.emplace(fundix::FilePath(n), tessel::FileId("K" + std::to_string(id++)));
    }
    ~History() { fs::remove_all(dir); }

    std::vector<tessel::ExtendedCommit> read() const {
        // The operation opens the repository itself through this function, so opening it is part
        // of the reading time. The library must be initialised before the first libgit2 call, and
        // the raw handle passes to the wrapper that frees it.
        auto getRepo = [work = dir / "work"] {
            ravelin::ensureGitLibrary();
            git_repository* raw = nullptr;
            ravelin::gitCheck(git_repository_open(&raw, work.c_str()));
            return ravelin::shareRepository(ravelin::GitRepository(raw));
        };
        ravelin::ChangeSetArgs args{std::nullopt, fundix::SHA(head),
                                    tessel::FilePathFilter({tessel::FSOType::file}, R"(^(.*\.sketch)$)"), std::nullopt,
                                    std::nullopt};
        auto op = std::make_shared<ravelin::GetChangeSetOperation>(getRepo, "p", args);
        op->run();
        op->waitUntilFinished(std::chrono::minutes(10));
        return op->getResult();
    }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Both walks against the reading of the same change sets; the ratio is what counts (target ≤ 0.10).
void BM_WalksAgainstReading(benchmark::State& state) {
    History history(5000, 2000);
    double read = 0, walk = 0;
    for (auto _ : state) {
        // Timed by hand because one iteration holds both phases and the library would report only
        // their sum. `t2` is taken before the result is fetched and checked.
        auto t0 = Clock::now();
        auto commits = history.read();
        auto t1 = Clock::now();
        auto op = std::make_shared<tesselcore::ReversedModifiedFilesOperation>(
            commits, tessel::BranchId("B"), [&] { return history.known; });
        op->run();
        op->waitUntilFinished(std::chrono::minutes(10));
        auto t2 = Clock::now();
        auto result = op->getResult();
        // One revision per commit and as many current files as the head has: a walk that stopped
        // early would otherwise look fast. After `SkipWithError` the loop has to be left
        // explicitly.
        if (commits.size() != 5000 || result.modifications.revisions.size() != commits.size() ||
            result.modifications.currentFiles.size() != history.known.size()) {
            state.SkipWithError("the walks did not cover the history that was read");
            return;
        }
        read += seconds(t1 - t0);
        walk += seconds(t2 - t1);
    }
    state.counters["read_s"] = read / state.iterations();
    state.counters["walks_s"] = walk / state.iterations();
    state.counters["ratio"] = walk / read;
}
BENCHMARK(BM_WalksAgainstReading)->Iterations(2)->Unit(benchmark::kMillisecond);

// One commit made in memory, without a repository, and in `known` the paths as they were before
// it: document 3 goes from `folder/d3.sketch` to `moved/folder/d3.sketch`. `known` is expected to
// be empty, since `emplace` keeps an entry that is already there.
std::vector<tessel::ExtendedCommit> folderMove(int documents, tesselcore::FileMap& known) {
    tessel::ExtendedCommit commit;
    commit.commit.hash = fundix::SHA(std::string(40, '1'));
    for (int d = 0; d < documents; ++d) {
        std::string name = "folder/d" + std::to_string(d) + ".sketch";
        known.emplace(fundix::FilePath(name), tessel::FileId("K" + std::to_string(d)));
        commit.changeSet.renamed.insert(tessel::Rename(fundix::FilePath(name), fundix::FilePath("moved/" + name)));
    }
    return {commit};
}

// One commit renaming 10,000 documents against one renaming 1,000 (target ≤ 12: linear).
void BM_FolderMoveScaling(benchmark::State& state) {
    tesselcore::FileMap small, large;
    auto smallCommits = folderMove(1000, small);
    auto largeCommits = folderMove(10000, large);
    double tSmall = 0, tLarge = 0;
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            // The forward walk changes the map it is given to the new paths, so every round starts
            // from a copy and `small` stays as the reference for the check.
            tesselcore::FileMap a = small;
            auto t0 = Clock::now();
            auto ra = tesselcore::findModifiedFiles(smallCommits, a, tessel::BranchId("B"), nullptr, nullptr);
            tesselcore::FileMap pa = a, pool;
            // Takes the moved paths back through the same commit; the map must end equal to the
            // one the round started from.
            tesselcore::unwindModifiedFiles(smallCommits, pa, pool, nullptr);
            auto t1 = Clock::now();
            tesselcore::FileMap b = large;
            auto rb = tesselcore::findModifiedFiles(largeCommits, b, tessel::BranchId("B"), nullptr, nullptr);
            tesselcore::FileMap pb = b;
            tesselcore::unwindModifiedFiles(largeCommits, pb, pool, nullptr);
            auto t2 = Clock::now();
            // Checks both directions: every document was updated on the way forward, and the way
            // back restored the starting map. It runs after `t2`, outside the measured spans.
            if (ra.updated.size() != 1000 || rb.updated.size() != 10000 || pa != small || pb != large) {
                state.SkipWithError("the walks did not move every document");
                return;
            }
            tSmall += seconds(t1 - t0);
            tLarge += seconds(t2 - t1);
        }
    }
    state.counters["small_s"] = tSmall / (10.0 * state.iterations());
    state.counters["large_s"] = tLarge / (10.0 * state.iterations());
    // Ten times the documents give about 10 when the cost is linear, and about 100 when each
    // rename walks all the others.
    state.counters["ratio"] = tLarge / tSmall;
}
BENCHMARK(BM_FolderMoveScaling)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace modified_files_bench
