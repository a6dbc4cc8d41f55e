// History queries on a repository of a few thousand commits with merges: listing, unique commits,
// the most recent common revision, and the conversion of commits.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <ravelin/CommitConversion.h>
#include <ravelin/FindRecentCommonRevisionOperation.h>
#include <ravelin/FindUniqueCommitsOperation.h>
#include <ravelin/ListCommitsOperation.h>

namespace repo_history_bench {

namespace fs = std::filesystem;
using namespace ravelin;

void shell(const std::string& command, const std::string& input = {}) {
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
    std::fwrite(input.data(), 1, input.size(), pipe);
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
}

// main: `length` commits; feature: a commit every step, merging main every tenth, both as
// remote-tracking branches of "origin".
struct History {
    fs::path dir;
    std::string mainHead, featureHead;

    explicit History(int length) {
        std::string tmpl = (fs::temp_directory_path() / "repo-history-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
        ::setenv("HOME", dir.c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        shell("git init -q " + dir.string() + "/work");
        std::ostringstream s;
        int mark = 0;
        auto commit = [&](const std::string& ref, int from, int merge, int time) {
            s << "commit " << ref << "\nmark :" << ++mark << "\ncommitter B <b@example.com> " << time << " +0000\n"
              << "data 7\nchange\n";
            if (from) s << "from :" << from << "\n";
            if (merge) s << "merge :" << merge << "\n";
            const std::string content = std::to_string(mark) + "\n";
            s << "M 644 inline f" << mark % 50 << ".sketch/doc.json\ndata " << content.size() << "\n" << content << "\n";
            return mark;
        };
        int main = 0, feature = 0, time = 1600000000;
        for (int i = 0; i < length; ++i) {
            main = commit("refs/remotes/origin/main", main, 0, time += 60);
            if (i == length / 10) feature = main;
            if (i > length / 10) {
                feature = commit("refs/remotes/origin/feature", feature, i % 10 == 0 ? main : 0, time += 60);
            }
        }
        shell("git -C " + dir.string() + "/work fast-import --quiet", s.str());
        shell("git -C " + dir.string() + "/work remote add origin file:///nonexistent");
        ensureGitLibrary();
    }
    ~History() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    GetRepo getRepo() const {
        auto work = dir / "work";
        return [work] {
            git_repository* raw = nullptr;
            gitCheck(git_repository_open(&raw, work.c_str()));
            return shareRepository(GitRepository(raw));
        };
    }
};

History& history() {
    static History h(3000);
    return h;
}

template <class Op>
void runOnce(benchmark::State& state, const std::shared_ptr<Op>& op) {
    op->enqueue();
    if (!op->waitUntilFinished(std::chrono::minutes(5)) || op->error()) state.SkipWithError("operation failed");
}

void BM_ListAllCommits(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        runOnce(state, std::make_shared<ListCommitsOperation>(h.getRepo(), "bench", tessel::CommitLink::targetCommit("feature"),
                                                              std::nullopt));
    }
}
BENCHMARK(BM_ListAllCommits)->Unit(benchmark::kMillisecond);

void BM_UniqueCommits(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        runOnce(state, std::make_shared<FindUniqueCommitsOperation>(h.getRepo(), "bench", tessel::CommitLink::targetCommit("feature"),
                                                                    tessel::CommitLink::targetCommit("main")));
    }
}
BENCHMARK(BM_UniqueCommits)->Unit(benchmark::kMillisecond);

void BM_RecentCommonRevision(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        runOnce(state, std::make_shared<FindRecentCommonRevisionOperation>(h.getRepo(), "bench", "main", "feature",
                                                                           RecentCommitOptions::updatesOnly));
    }
}
BENCHMARK(BM_RecentCommonRevision)->Unit(benchmark::kMillisecond);

void BM_CommitConversion(benchmark::State& state) {
    auto repo = history().getRepo()();
    git_oid head;
    gitCheck(git_reference_name_to_id(&head, repo.get(), "refs/remotes/origin/feature"));
    git_commit* raw = nullptr;
    gitCheck(git_commit_lookup(&raw, repo.get(), &head));
    GitCommit commit(raw);
    for (auto _ : state) benchmark::DoNotOptimize(commitFromGit(commit.get()));
}
BENCHMARK(BM_CommitConversion);

}  // namespace repo_history_bench
