// Two-way diffs of a 5 MB document pair: a memory hit, and a disk hit by a fresh diff manager in a
// child process on the same cache folder, against recomputation through the stand-in diff tool; and a
// repeated web diff against a plain memory-cache lookup. Each hit checks in the tool's run record (or
// the server's GET count) that it did no work.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <fundix/ArchiverContext.h>
#include <marbrel/DiffManager/DiffManager.h>

#include "BuildFolder.h"
#include "Hooks.h"

extern char** environ;

namespace diff_computations_bench {

namespace fs = std::filesystem;

struct Scratch {
    fs::path path;
    explicit Scratch(const char* name) {
        std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        path = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

class Host final : public marbrel::DiffManagerContext {
public:
    explicit Host(const fs::path& root, const std::string& cache = "cache")
        : folders_(std::make_shared<fundix::TemporaryDirectoryContext>(root / "work")), archiver_(folders_),
          disk_(root / cache) {}
    std::shared_ptr<ravelin::Ravelin> repositoryManager() const override { return nullptr; }
    std::string diffToolPath() const override { return fixtures::fakeDifftool().string(); }
    std::string sketchtoolLibPath() const override { return {}; }
    fundix::URL directory(const std::optional<fundix::URL>& base) override { return folders_->directory(base); }
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return nullptr; }
    fundix::ResultOperationPtr<fundix::URL> unpack(const fundix::URL& archive) override { return archiver_.unpack(archive); }
    fundix::URL keep(const fundix::URL& file, std::string_view name) override { return disk_.keep(file, name); }
    std::optional<fundix::URL> keptURL(std::string_view name) const override { return disk_.keptURL(name); }
    fundix::URL write(std::string_view name, const std::function<void(const fundix::URL&)>& writer) override {
        return disk_.write(name, writer);
    }

private:
    std::shared_ptr<fundix::TemporaryDirectoryContext> folders_;
    fundix::ZipArchiver archiver_;
    fundix::FolderDiskCache disk_;
};

const tessel::GitProjectInfo project{"project-1", "remote-1", "Design", tessel::VCSProvider::github};

tessel::ResolvedFileRevision revisionOf(const fs::path& path, const fs::path& folder) {
    auto ptr = fundix::LocalFilePtr::make(fundix::URL::fileURL(path.string()), fundix::URL::fileURL(folder.string(), true),
                                          [](const fundix::Error&) {});
    return tessel::ResolvedFileRevision::local(ptr);
}

// A pair of documents of about 5 MB each (a large incompressible preview) that differ in one layer.
void writePair(const fs::path& folder) {
    fs::create_directories(folder);
    auto base = fixtures::sampleDocument();
    std::string preview(5 * 1024 * 1024, '\0');
    std::mt19937 random(5);
    for (auto& c : preview) c = static_cast<char>(random());
    base.previewPng = preview;
    auto edited = base;
    edited.find("L1")->properties["text"] = "Hello, edited";
    fixtures::writeDocument(base, folder / "Base.sketch");
    fixtures::writeDocument(edited, folder / "Edited.sketch");
}

template <class T>
T await(const fundix::ResultOperationPtr<T>& op) {
    op->enqueue();
    op->waitUntilFinished(std::chrono::seconds(300));
    return op->getResult();
}

int fullDiffRuns(const fs::path& record) {
    std::ifstream in(record);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find("\"argv\":[\"diff\"") != std::string::npos && line.find("\"-ff\"") == std::string::npos;
    return n;
}

struct PairSetup {
    Scratch scratch{"bench-diffcompute"};
    fs::path docs = scratch.path / "docs";
    fs::path record = scratch.path / "record.jsonl";
    std::shared_ptr<Host> host = std::make_shared<Host>(scratch.path);
    PairSetup() {
        ::setenv("FAKE_DIFFTOOL_RECORD", record.c_str(), 1);
        writePair(docs);
    }
    ~PairSetup() { ::unsetenv("FAKE_DIFFTOOL_RECORD"); }
    tessel::DocumentDiff diff(marbrel::DiffManager& m) {
        return await(m.diff(revisionOf(docs / "Base.sketch", docs), revisionOf(docs / "Edited.sketch", docs), project));
    }
};

void setTestingBin() { benchsupport::setTestingBin(); }

// This program, run again as the child.
std::string selfPath() { return fs::canonical("/proc/self/exe").string(); }

// The anchor: the diff computed by the tool each time (caches emptied between iterations).
void BM_TwoWayRecomputed(benchmark::State& state) {
    setTestingBin();
    PairSetup s;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // An empty disk cache of its own each time.
        auto m = std::make_shared<marbrel::DiffManager>(std::make_shared<Host>(s.scratch.path, "cache-" + std::to_string(++n)));
        state.ResumeTiming();
        benchmark::DoNotOptimize(s.diff(*m));
    }
    if (fullDiffRuns(s.record) != static_cast<int>(state.iterations())) state.SkipWithError("not one run per diff");
}

void BM_TwoWayMemoryHit(benchmark::State& state) {
    setTestingBin();
    PairSetup s;
    auto m = std::make_shared<marbrel::DiffManager>(s.host);
    s.diff(*m);
    for (auto _ : state) benchmark::DoNotOptimize(s.diff(*m));
    if (fullDiffRuns(s.record) != 1) state.SkipWithError("a memory hit ran the tool");
}

// A fresh diff manager in a child process (this program, asked for one diff) on the same cache folder.
// The child times its manager's creation and diff and reports it: starting a process that loads every
// library of the system is not the diff manager's work.
void BM_TwoWayDiskHitInChildProcess(benchmark::State& state) {
    setTestingBin();
    PairSetup s;
    s.diff(*std::make_shared<marbrel::DiffManager>(s.host));
    std::string root = s.scratch.path.string();
    std::string report = (s.scratch.path / "child-time").string();
    std::string self = selfPath();
    for (auto _ : state) {
        char* argv[] = {self.data(), const_cast<char*>("--child-diff"), root.data(), report.data(), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the child's diff failed");
        double seconds = 0;
        std::ifstream(report) >> seconds;
        state.SetIterationTime(seconds);
    }
    if (fullDiffRuns(s.record) != 1) state.SkipWithError("a disk hit ran the tool");
}

int childDiff(const fs::path& root, const fs::path& report) {
    auto start = std::chrono::steady_clock::now();
    auto host = std::make_shared<Host>(root);
    auto m = std::make_shared<marbrel::DiffManager>(host);
    auto docs = root / "docs";
    auto op = m->diff(revisionOf(docs / "Base.sketch", docs), revisionOf(docs / "Edited.sketch", docs), project);
    op->enqueue();
    op->waitUntilFinished(std::chrono::seconds(300));
    std::ofstream(report) << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return op->succeeded() ? 0 : 1;
}

// Web diffs: the service answers with a processed diff file; GETs are counted.
struct WebSetup {
    Scratch scratch{"bench-webdiff"};
    std::shared_ptr<Host> host = std::make_shared<Host>(scratch.path);
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> gets{0};
    std::string body;
    WebSetup() {
        auto docs = scratch.path / "docs";
        fs::create_directories(docs);
        fixtures::writeDocument(fixtures::sampleDocument(), docs / "Base.sketch");
        auto edited = fixtures::sampleDocument();
        edited.find("L1")->properties["text"] = "Hello, edited";
        fixtures::writeDocument(edited, docs / "Edited.sketch");
        auto m = std::make_shared<marbrel::DiffManager>(host);
        auto diff = await(m->diff(revisionOf(docs / "Base.sketch", docs), revisionOf(docs / "Edited.sketch", docs), project));
        std::ifstream in(diff->localDiffUrl.path());
        body.assign(std::istreambuf_iterator<char>(in), {});
        server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++gets;
            res.set_content(body, "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~WebSetup() {
        server.stop();
        thread.join();
    }
    fundix::URL base() const { return *fundix::URL::parse("http://127.0.0.1:" + std::to_string(port) + "/diffs"); }
};

void BM_WebDiffRepeated(benchmark::State& state) {
    setTestingBin();
    WebSetup s;
    auto m = std::make_shared<marbrel::DiffManager>(s.host);
    const fundix::SHA from("aaaa111"), to("bbbb222");
    tessel::SummaryInfo summary;
    await(m->webDiff(from, to, "D", "P", summary, s.base()));
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(await(m->webDiff(from, to, "D", "P", summary, s.base())));
    if (s.gets != 1) state.SkipWithError("a repeated web diff downloaded again");
}

// The anchor: the diff cache's memory lookup of the same key.
void BM_WebDiffMemoryLookup(benchmark::State& state) {
    setTestingBin();
    WebSetup s;
    auto m = std::make_shared<marbrel::DiffManager>(s.host);
    const fundix::SHA from("aaaa111"), to("bbbb222");
    await(m->webDiff(from, to, "D", "P", tessel::SummaryInfo{}, s.base()));
    auto key = marbrel::DiffCache::webKey(from, to, "D", "P");
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(m->diffCache->cachedDiff(*key));
}

BENCHMARK(BM_TwoWayRecomputed)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TwoWayMemoryHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoWayDiskHitInChildProcess)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_WebDiffRepeated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebDiffMemoryLookup)->Unit(benchmark::kMillisecond);

// The child: one diff by a fresh diff manager on its parent's cache folder.
const benchsupport::ChildModeRegistration childDiffMode([](int argc, char** argv) -> std::optional<int> {
    if (argc != 4 || std::strcmp(argv[1], "--child-diff") != 0) return std::nullopt;
    setTestingBin();
    return childDiff(argv[2], argv[3]);
});

}  // namespace diff_computations_bench
