// History queries on a repository of a few thousand commits with merges: listing, unique commits,
// the most recent common revision, and the conversion of commits. Every answer is checked against
// what stock git says of the same history.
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

#include "Spawn.h"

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
        // Git's configuration is kept out for these runs alone: the process's own HOME stays as it
        // is for every later benchmark.
        const std::string git = "HOME='" + dir.string() + "' GIT_CONFIG_NOSYSTEM=1 git";
        shell(git + " init -q " + dir.string() + "/work");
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
        shell(git + " -C " + dir.string() + "/work fast-import --quiet", s.str());
        shell(git + " -C " + dir.string() + "/work remote add origin file:///nonexistent");
        ensureGitLibrary();
    }
    ~History() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Git's answer about the history, one line a commit.
    std::vector<std::string> revList(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"git", "-C", (dir / "work").string(), "rev-list"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out = benchsupport::outputOf(argv);
        std::vector<std::string> lines;
        for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) lines.push_back(out.substr(at, end - at));
        return lines;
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

// The operation's result; none when it failed (the benchmark is then marked failed).
template <class Op>
auto runOnce(benchmark::State& state, const std::shared_ptr<Op>& op) -> std::optional<std::decay_t<decltype(op->getResult())>> {
    op->enqueue();
    if (!op->waitUntilFinished(std::chrono::minutes(5)) || op->error()) {
        state.SkipWithError("operation failed");
        return std::nullopt;
    }
    return op->getResult();
}

// The ids of a list of commits, in its order.
std::vector<std::string> idsOf(const std::vector<tessel::Commit>& commits) {
    std::vector<std::string> ids;
    for (const auto& c : commits) ids.push_back(c.hash.rawValue);
    return ids;
}

// The feature branch's whole first-parent history, as git lists it.
void BM_ListAllCommits(benchmark::State& state) {
    auto& h = history();
    const auto expected = h.revList({"--first-parent", "refs/remotes/origin/feature"});
    for (auto _ : state) {
        auto commits = runOnce(state, std::make_shared<ListCommitsOperation>(h.getRepo(), "bench", tessel::CommitLink::targetCommit("feature"),
                                                                             std::nullopt));
        if (commits && idsOf(*commits) != expected) state.SkipWithError("other commits than git lists");
    }
}
BENCHMARK(BM_ListAllCommits)->Unit(benchmark::kMillisecond);

// The feature branch's own commits (the main branch never took the feature branch in), as git lists them.
void BM_UniqueCommits(benchmark::State& state) {
    auto& h = history();
    const auto expected = h.revList({"--first-parent", "refs/remotes/origin/feature", "--not", "refs/remotes/origin/main"});
    for (auto _ : state) {
        auto commits = runOnce(state, std::make_shared<FindUniqueCommitsOperation>(h.getRepo(), "bench", tessel::CommitLink::targetCommit("feature"),
                                                                                   tessel::CommitLink::targetCommit("main")));
        if (commits && idsOf(*commits) != expected) state.SkipWithError("other commits than git lists");
    }
}
BENCHMARK(BM_UniqueCommits)->Unit(benchmark::kMillisecond);

// Counting updates only, the branches meet where the feature branch left the main branch: its oldest
// own commit and that commit's parent.
void BM_RecentCommonRevision(benchmark::State& state) {
    auto& h = history();
    const std::string oldest = h.revList({"--first-parent", "refs/remotes/origin/feature", "--not", "refs/remotes/origin/main"}).back();
    const auto expected = RecentCommonRevisionResult::merge(fundix::SHA(h.revList({"--max-count=1", oldest + "^1"}).front()), fundix::SHA(oldest));
    for (auto _ : state) {
        auto found = runOnce(state, std::make_shared<FindRecentCommonRevisionOperation>(h.getRepo(), "bench", "main", "feature",
                                                                                       RecentCommitOptions::updatesOnly));
        if (found && *found != expected) state.SkipWithError("another meeting point than git's history has");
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
    const std::string expected = oidText(head);
    for (auto _ : state)
        if (commitFromGit(commit.get()).hash.rawValue != expected) state.SkipWithError("another commit");
}
BENCHMARK(BM_CommitConversion);

}  // namespace repo_history_bench
