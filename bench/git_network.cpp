// Fetch and push of 100 new commits through the network operations against the same refs fetched and
// pushed by plain git runs, in the same process, on local bare repositories. Every fetch starts from a
// fresh copy of the clone at base and every push goes to a fresh copy of the origin at base, so each
// iteration does the same work; both sides are checked to end at the tip. The listing run, which the
// operation's fetch needs only for branch names that need escaping, is measured alone too; both
// listings must name the tip as master.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <ravelin/FetchOperation.h>
#include <ravelin/PushOperation.h>

#include "Spawn.h"

namespace git_network_bench {

namespace fs = std::filesystem;

std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0) std::abort();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs git directly (no shell), as the plain baseline; gives its output.
std::string rawGit(const fs::path& dir, std::vector<std::string> args) {
    std::vector<std::string> all{"git", "-C", dir.string()};
    all.insert(all.end(), args.begin(), args.end());
    auto run = benchsupport::runProcess(all);
    if (run.status != 0) std::abort();
    return run.out;
}

// origin.git holds the objects of all commits; "ahead" is a clone with 100 more commits on master; "behind" is a clone at base;
// "pristine.git" is a bare repository at base, copied afresh as the target of every push.
struct Setup {
    fs::path root;
    fs::path origin, ahead, behind, pristine, pushTarget;
    std::string base, tip;
    Setup() {
        std::string pattern = (fs::temp_directory_path() / "bench-git-network-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        origin = root / "origin.git";
        ahead = root / "ahead";
        behind = root / "behind";
        pristine = root / "pristine.git";
        pushTarget = root / "push-target.git";
        ::setenv("GIT_AUTHOR_NAME", "b", 1);
        ::setenv("GIT_AUTHOR_EMAIL", "b@b", 1);
        ::setenv("GIT_COMMITTER_NAME", "b", 1);
        ::setenv("GIT_COMMITTER_EMAIL", "b@b", 1);
        shell("git init -q --bare " + quoted(origin));
        benchsupport::withoutAutomaticGc(origin.string());
        shell("git clone -q " + quoted(origin) + " " + quoted(ahead) + " 2>/dev/null");
        benchsupport::withoutAutomaticGc(ahead.string());
        shell("cd " + quoted(ahead) + " && echo 0 > f0 && git add -A && git commit -qm c0 && git push -q origin HEAD:refs/heads/master");
        base = shell("git -C " + quoted(ahead) + " rev-parse HEAD");
        shell("git clone -q " + quoted(origin) + " " + quoted(behind));
        shell("git clone -q --bare " + quoted(origin) + " " + quoted(pristine));
        // The copies made for each run take the setting with them.
        for (const auto& repository : {behind, pristine}) benchsupport::withoutAutomaticGc(repository.string());
        for (int i = 1; i <= 100; ++i) {
            std::ofstream(ahead / ("f" + std::to_string(i % 10))) << "line " << i << "\n";
            shell("cd " + quoted(ahead) + " && git add -A && git commit -qm c" + std::to_string(i));
        }
        tip = shell("git -C " + quoted(ahead) + " rev-parse HEAD");
        // origin holds the objects of both ends; each run moves its master between them.
        shell("git -C " + quoted(ahead) + " push -q origin HEAD:refs/heads/master");
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string url() const { return "file://" + origin.string(); }
    std::string pushURL() const { return "file://" + pushTarget.string(); }
    // A fresh origin at base for one push: a growing origin would make later pushes cost more.
    void freshPushTarget() const {
        std::error_code ec;
        fs::remove_all(pushTarget, ec);
        fs::copy(pristine, pushTarget, fs::copy_options::recursive);
    }
    // A fresh copy of the clone at base, so every fetch brings the 100 commits anew.
    fs::path freshBehind(benchmark::State& state) const {
        fs::path copy = root / ("behind-" + std::to_string(state.iterations()));
        std::error_code ec;
        fs::remove_all(copy, ec);
        fs::copy(behind, copy, fs::copy_options::recursive);
        return copy;
    }
    ravelin::GitNetworkOperation::Parameters parameters(const fs::path& work, const std::string& remoteURL) const {
        ravelin::ensureGitLibrary();
        git_repository* raw = nullptr;
        if (git_repository_open(&raw, work.c_str()) != 0) std::abort();
        return {[](double) {}, ravelin::shareRepository(ravelin::GitRepository(raw)), false,
                tessel::GitRemote{"origin", remoteURL}, std::nullopt};
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void publishTip() { shell("git -C " + quoted(setup().origin) + " update-ref refs/heads/master " + setup().tip); }

// Checked outside the timed part: the run brought the ref to the tip.
void expectTip(benchmark::State& state, const fs::path& repo, const std::string& ref) {
    state.PauseTiming();
    if (shell("git -C " + quoted(repo) + " rev-parse " + ref) != setup().tip) state.SkipWithError((ref + " is not at the tip").c_str());
    state.ResumeTiming();
}

void finish(const std::shared_ptr<fundix::ResultOperationBase>& op) {
    op->enqueue();
    op->waitUntilFinished(std::chrono::seconds(120));
    if (op->error()) std::abort();
}

void BM_FetchOperation(benchmark::State& state) {
    publishTip();
    for (auto _ : state) {
        state.PauseTiming();
        auto work = setup().freshBehind(state);
        auto parameters = setup().parameters(work, setup().url());
        state.ResumeTiming();
        finish(ravelin::FetchOperation::make(parameters));
        expectTip(state, work, "refs/remotes/origin/master");
    }
}

void BM_RawFetch(benchmark::State& state) {
    publishTip();
    for (auto _ : state) {
        state.PauseTiming();
        auto work = setup().freshBehind(state);
        state.ResumeTiming();
        rawGit(work, {"fetch", "-q", "--", setup().url(), "+" + setup().tip + ":refs/remotes/origin/master"});
        expectTip(state, work, "refs/remotes/origin/master");
    }
}

void BM_PushOperation(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        setup().freshPushTarget();
        auto parameters = setup().parameters(setup().ahead, setup().pushURL());
        state.ResumeTiming();
        finish(ravelin::PushOperation::make(
            {tessel::RemoteRefItem::push(fundix::SHA(setup().tip), tessel::RefName::branch("master"), false)}, parameters));
        expectTip(state, setup().pushTarget, "refs/heads/master");
    }
}

void BM_RawPush(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        setup().freshPushTarget();
        state.ResumeTiming();
        rawGit(setup().ahead, {"push", "-q", "--", setup().pushURL(), setup().tip + ":refs/heads/master"});
        expectTip(state, setup().pushTarget, "refs/heads/master");
    }
}

// The listing that a fetch runs before it fetches, alone: most of the gap between the two fetches.
// Whether a listing names the tip as master.
bool listsTip(const std::string& listing) { return listing.find(setup().tip + "\trefs/heads/master\n") != std::string::npos; }

void BM_ListingRun(benchmark::State& state) {
    publishTip();
    auto parameters = setup().parameters(setup().behind, setup().url());
    auto args = ravelin::GitNetworkOperation::remoteArguments("ls-remote", {}, parameters.remote);
    for (auto _ : state) {
        auto op = std::make_shared<ravelin::GitNetworkOperation>(args, parameters);
        finish(op);
        if (!listsTip(op->getResult())) state.SkipWithError("the listing does not name the tip");
    }
}

void BM_RawListing(benchmark::State& state) {
    publishTip();
    for (auto _ : state)
        if (!listsTip(rawGit(setup().behind, {"ls-remote", "--", setup().url()}))) state.SkipWithError("the listing does not name the tip");
}

BENCHMARK(BM_ListingRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_RawListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

BENCHMARK(BM_FetchOperation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RawFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_PushOperation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_RawPush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace git_network_bench
