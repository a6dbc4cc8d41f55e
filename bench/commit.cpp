// Committing 1,000 changed documents (folders of 5 JSON files) with trailers through the commit
// operation, against `git add -A` and `git commit` of the same change in a copy of the same
// repository. Both sides do the same work: they read the changed documents where they are (git is
// given that folder as its work tree, so that it writes nothing there), write their objects and move
// the branch; git keeps its index as it must, and runs without a shell and without background garbage
// collection. Both sides are checked to commit the same paths.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <fundix/URL.h>
#include <ravelin/CommitOperation.h>

#include "Spawn.h"

namespace commit_bench {

namespace fs = std::filesystem;

constexpr int documents = 1000;

void writeDocument(const fs::path& folder, int seed, int version) {
    fs::create_directories(folder / "pages");
    for (int i = 0; i < 5; ++i) {
        fs::path file = i < 2 ? folder / (i == 0 ? "document.json" : "meta.json") : folder / "pages" / ("p" + std::to_string(i) + ".json");
        std::ofstream(file) << R"({"seed":)" << seed << R"(,"version":)" << version << R"(,"part":)" << i
                            << R"(,"layers":[{"name":"Rectangle","frame":[0,0,100,100]}]})";
    }
}

int sh(const std::string& command) { return std::system(command.c_str()); }
std::string output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}
const std::string git = "git -c gc.auto=0 -c maintenance.auto=false -c user.name=b -c user.email=b@b";
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A repository holding the documents at version 1, and the documents at version 2 beside it.
struct Fixture {
    fs::path root;
    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "bench-commit-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        for (int d = 0; d < documents; ++d) {
            writeDocument(root / "base" / ("doc" + std::to_string(d) + ".sketch"), d, 1);
            writeDocument(root / "changed" / ("doc" + std::to_string(d) + ".sketch"), d, 2);
        }
        sh("cd " + quoted(root / "base") + " && " + git + " init -q -b master && " + git + " add -A && " + git + " commit -qm base");
        expectedPaths = output("cd " + quoted(root / "changed") + " && find . -type f | cut -c3- | LC_ALL=C sort");
    }
    // The paths every commit of the change must hold, one a line, sorted.
    std::string expectedPaths;
    ~Fixture() { fs::remove_all(root); }
    bool committedAll(const fs::path& repo) const {
        return output("cd " + quoted(repo) + " && " + git + " diff --name-only master~1 master | LC_ALL=C sort") == expectedPaths;
    }
    // A fresh copy of the base repository for one run.
    fs::path copy(const std::string& name) const {
        fs::path to = root / name;
        fs::remove_all(to);
        sh("cp -a " + quoted(root / "base") + " " + quoted(to));
        return to;
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_CommitOperation(benchmark::State& state) {
    const auto& f = fixture();
    std::vector<tessel::CommitItem> items;
    for (int d = 0; d < documents; ++d) {
        std::string name = "doc" + std::to_string(d) + ".sketch";
        items.push_back(tessel::CommitItem::Modified{
            tessel::FileId(name), fundix::LocalURLPtr(fundix::URL::fileURL((f.root / "changed" / name).string(), true)),
            fundix::FilePath(name), true});
    }
    for (auto _ : state) {
        state.PauseTiming();
        fs::path repo = f.copy("op");
        state.ResumeTiming();
        auto op = std::make_shared<ravelin::CommitOperation>(
            [repo] {
                ravelin::ensureGitLibrary();
                git_repository* raw = nullptr;
                ravelin::gitCheck(git_repository_open(&raw, repo.c_str()));
                return ravelin::shareRepository(ravelin::GitRepository(raw));
            },
            "bench", "master", false, items, std::nullopt, "Update", "Bench", "bench@example.com");
        op->enqueue();
        op->waitUntilFinished(std::chrono::minutes(10));
        if (!op->succeeded()) state.SkipWithError(op->error()->description().c_str());
        state.PauseTiming();
        if (!f.committedAll(repo)) state.SkipWithError("the operation did not commit every changed file");
        state.ResumeTiming();
    }
}

void BM_GitAddCommit(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        fs::path repo = f.copy("git");
        auto gitIn = [&](std::vector<std::string> args) {
            std::vector<std::string> argv{"git", "-c", "gc.auto=0", "-c", "maintenance.auto=false", "-c", "user.name=b", "-c", "user.email=b@b",
                                          "--git-dir=" + (repo / ".git").string(), "--work-tree=" + (f.root / "changed").string()};
            argv.insert(argv.end(), args.begin(), args.end());
            if (benchsupport::runProcess(argv).status != 0) state.SkipWithError("git failed");
        };
        state.ResumeTiming();
        gitIn({"add", "-A"});
        gitIn({"commit", "-qm", "Update"});
        state.PauseTiming();
        if (!f.committedAll(repo)) state.SkipWithError("git did not commit every changed file");
        state.ResumeTiming();
    }
}

BENCHMARK(BM_CommitOperation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GitAddCommit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace commit_bench
