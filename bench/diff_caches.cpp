// The diff services' memory levels against an unbounded map of the same keys, and the file-information
// lookup (memory hit, disk hit) against the document diff tool's "meta" run it saves. A hit must have
// run no tool: the tool's runs are recorded and counted.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <fundix/ArchiverContext.h>
#include <fundix/CostCache.h>
#include <marbrel/DiffManager/DiffManager.h>

#include "BuildFolder.h"

namespace diff_caches_bench {

namespace fs = std::filesystem;

// Six benchmarks in two groups. The stream group pushes one small prepared diff under many keys
// through a cost-limited cache, a plain map and the full diff cache, each rebuilt per iteration so
// that it starts empty. The info group asks a diff manager for one local document's information,
// and which level answers depends on what is kept between calls: the manager holds the memory
// level, the host's cache folder the disk level. InfoSetup owns the document, the host and the
// tool's record, and its run count is compared before and after the timed loop.
constexpr int streamLength = 100000;

struct Scratch {
    fs::path path;
    Scratch() {
        // mkdtemp replaces the X's in the buffer it is given, so the pattern has to be a mutable
        // string and not a temporary path.
        std::string pattern = (fs::temp_directory_path() / "bench-diffcache-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Keeps nothing and fails nothing: the memory level alone is measured.
class NullDiskCache final : public fundix::DiskCacheContext {
public:
    fundix::URL keep(const fundix::URL& file, std::string_view) override { return file; }
    std::optional<fundix::URL> keptURL(std::string_view) const override { return std::nullopt; }
    // The writer is never called, so a store through this cache produces no file and the returned
    // URL is only a placeholder.
    fundix::URL write(std::string_view, const std::function<void(const fundix::URL&)>&) override {
        return fundix::URL::fileURL("/dev/null");
    }
};

class Host final : public marbrel::DiffManagerContext {
public:
    // The disk level lives in "cache" under the root. BM_InfoComputed deletes that folder by name,
    // so the two have to stay in step.
    explicit Host(const fs::path& root)
        : folders_(std::make_shared<fundix::TemporaryDirectoryContext>(root / "work")), archiver_(folders_),
          disk_(root / "cache") {}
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
    // Declared before archiver_, which is constructed from it: members are initialised in
    // declaration order, whatever the initialiser list says.
    std::shared_ptr<fundix::TemporaryDirectoryContext> folders_;
    fundix::ZipArchiver archiver_;
    fundix::FolderDiskCache disk_;
};

// Builds a two-way diff with local files only. The three files are really written, 7 bytes each,
// because the diff carries their URLs; the folder therefore has to outlive the use of the diff,
// which is why callers declare their Scratch first.
tessel::DocumentDiff smallDiff(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* name : {"data.json", "raw.json", "summary.json"}) std::ofstream(folder / name) << "{\"a\":1}";
    return tessel::makeDocumentDiff(tessel::DocumentDiffArguments{
        .baseName = std::nullopt,
        .localName = std::nullopt,
        .remoteName = std::nullopt,
        .tree = nullptr,
        .conflictsTree = std::nullopt,
        .baseTree = nullptr,
        .localTree = nullptr,
        .remoteTree = std::nullopt,
        .baseLayers = tessel::LayerMap(),
        .localLayers = tessel::LayerMap(),
        .remoteLayers = tessel::LayerMap(),
        .localDiffUrl = fundix::URL::fileURL((folder / "data.json").string()),
        .localRawDiffUrl = fundix::URL::fileURL((folder / "raw.json").string()),
        .localSummaryUrl = fundix::URL::fileURL((folder / "summary.json").string()),
        .remoteDiffUrl = std::nullopt,
        .remoteRawDiffUrl = std::nullopt,
        .remoteSummaryUrl = std::nullopt,
        .base = tessel::_DocumentDiff::Info::none(),
        .local = tessel::_DocumentDiff::Info::none(),
        .remote = tessel::_DocumentDiff::Info::none(),
        .mode = tessel::DiffMode::twoWay,
        .conflicts = tessel::ConflictMap(),
        .summary = tessel::Summary(),
        .changesInfo = tessel::IdListMap(),
        .conflictsInfo = tessel::IdListMap(),
        .hasLocalModifications = false,
        .hasRemoteModifications = false});
}

std::vector<std::string> streamKeys() {
    std::vector<std::string> keys;
    keys.reserve(streamLength);
    // The fixed seed gives every caller the same sequence, so the limited cache and the plain map
    // are measured on identical keys.
    std::mt19937 random(7);
    // Half the stream repeats earlier keys, so lookups hit and stores replace.
    for (int i = 0; i < streamLength; ++i)
        keys.push_back("remote-1:" + std::to_string(i % 2 ? random() % (i + 1) : i) + ":42:1700000000.0-x.150.diff");
    return keys;
}

// The memory level of the diff cache: a store and a lookup per key, limit well below the stream's total.
void BM_CostCacheStream(benchmark::State& state) {
    Scratch scratch;
    auto diff = smallDiff(scratch.path);
    auto keys = streamKeys();
    // Each entry is stored at cost 14, so the limit of 57,344 has room for 4,096 entries. The
    // whole stream would cost 1,400,000, which forces the cache to evict for most of the run.
    const std::int64_t limit = 4096 * 14;
    std::int64_t worst = 0;
    for (auto _ : state) {
        // Built inside the timed loop, so every iteration fills an empty cache, and its
        // destruction is part of the measured time.
        fundix::CostCache<tessel::DocumentDiff> cache(limit);
        for (const auto& key : keys) {
            cache.set(key, diff, 14);
            benchmark::DoNotOptimize(cache.get(key));
            // Sampled after every store and kept across iterations, so a single excess anywhere in
            // the stream fails the benchmark after the loop.
            worst = std::max(worst, cache.totalCost());
        }
    }
    if (worst > limit) state.SkipWithError("memory level passed its limit");
    state.counters["worstCost"] = static_cast<double>(worst);
    state.counters["limit"] = static_cast<double>(limit);
}
// The anchor: the same keys into an unbounded map.
void BM_UnorderedMapStream(benchmark::State& state) {
    Scratch scratch;
    auto diff = smallDiff(scratch.path);
    auto keys = streamKeys();
    for (auto _ : state) {
        std::unordered_map<std::string, tessel::DocumentDiff> map;
        for (const auto& key : keys) {
            // Replaces the value of a repeated key, as a cache store does; emplace would leave the
            // old value and do less work.
            map.insert_or_assign(key, diff);
            benchmark::DoNotOptimize(map.find(key));
        }
    }
}
// The whole store of the diff cache: key text, the files' sizes, the memory level (disk keeps nothing).
void BM_DiffCacheStoreStream(benchmark::State& state) {
    Scratch scratch;
    auto diff = smallDiff(scratch.path);
    auto disk = std::make_shared<NullDiskCache>();
    // Adding to 1,000,000 keeps every revision text at seven digits, from 1000000 to 1010000 here,
    // so all keys have the same length.
    auto rev = [](int i) {
        return tessel::ResolvedFileRevision::remote(
            tessel::RepoFilePtr{fundix::FilePath("A.sketch"), fundix::SHA(std::to_string(1000000 + i))});
    };
    const std::int64_t limit = 4096 * 14;
    std::int64_t worst = 0;
    for (auto _ : state) {
        marbrel::DiffCache cache(disk, nullptr, limit);
        for (int i = 0; i < streamLength / 10; ++i) {
            // Neighbouring keys share a revision but no pair repeats: i = 0 gives 1000000 to
            // 1000001, i = 1 gives 1000001 to 1000002. Every store in an iteration therefore adds
            // a new entry. Making the key is inside the timing on purpose, as its text is part of
            // the cost.
            marbrel::DiffCache::TwoWayDiffCacheKey key(rev(i), rev(i + 1), std::nullopt, "remote-1");
            cache.store(diff, key);
            benchmark::DoNotOptimize(cache.cachedDiff(key));
            worst = std::max(worst, cache.totalCost());
        }
    }
    if (worst > limit) state.SkipWithError("memory level passed its limit");
    state.counters["worstCost"] = static_cast<double>(worst);
}

struct InfoSetup {
    // Has to stay the first member: the record path, the host and the project folder are all
    // derived from its path, and it is destroyed last, after the host that works in the folder.
    Scratch scratch;
    fs::path record = scratch.path / "record.jsonl";
    std::shared_ptr<Host> host = std::make_shared<Host>(scratch.path);
    fs::path project = scratch.path / "project";
    // Only a starting value; the constructor replaces it with the local revision once the document
    // has been written.
    tessel::ResolvedFileRevision revision = tessel::ResolvedFileRevision::remote({});
    tessel::GitProjectInfo gitProject{"project-1", "remote-1", "Design", tessel::VCSProvider::github};
    InfoSetup() {
        auto document = fixtures::sampleDocument();
        // Random bytes hardly compress, so the document stays at about 5 MB on disk and copying
        // and unpacking it have a realistic cost. With zeros the archive would shrink to almost
        // nothing.
        std::string preview(5 * 1024 * 1024, '\0');
        std::mt19937 random(3);
        for (auto& c : preview) c = static_cast<char>(random());
        document.previewPng = preview;
        fs::create_directories(project);
        fixtures::writeDocument(document, project / "Doc.sketch");
        auto ptr = fundix::LocalFilePtr::make(fundix::URL::fileURL((project / "Doc.sketch").string()),
                                              fundix::URL::fileURL(project.string(), true), [](const fundix::Error&) {});
        revision = tessel::ResolvedFileRevision::local(ptr);
        ::setenv("FAKE_DIFFTOOL_RECORD", record.c_str(), 1);
    }
    // Runs before the members are destroyed, so the variable is gone before the folder it points
    // into, and a later benchmark starts without it.
    ~InfoSetup() { ::unsetenv("FAKE_DIFFTOOL_RECORD"); }
    // The tool's runs so far.
    int toolRuns() const {
        // Each run is one line of the record. Before the first run the file does not exist, the
        // stream fails to open and the count is 0.
        std::ifstream in(record);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    tessel::FileInfo info(marbrel::DiffManager& m) {
        // Each call makes a new operation and waits for it, so the time of a hit includes queueing
        // and the thread handover as well as the lookup.
        auto op = m.info(revision, gitProject);
        op->enqueue();
        op->waitUntilFinished(std::chrono::seconds(120));
        return op->getResult();
    }
};

void setTestingBin() { benchsupport::setTestingBin(); }

// The "meta" run that a cached info saves: copy, unpack, run the tool.
void BM_InfoComputed(benchmark::State& state) {
    setTestingBin();
    InfoSetup s;
    for (auto _ : state) {
        state.PauseTiming();
        // Both levels have to be emptied: this removes the disk copies, and the new manager below
        // starts without any memory entries. Leaving out either would turn later iterations into
        // hits.
        fs::remove_all(s.scratch.path / "cache");
        auto m = std::make_shared<marbrel::DiffManager>(s.host);
        state.ResumeTiming();
        if (s.info(*m).version != 140) state.SkipWithError("wrong info");
    }
}
void BM_InfoMemoryHit(benchmark::State& state) {
    setTestingBin();
    InfoSetup s;
    auto m = std::make_shared<marbrel::DiffManager>(s.host);
    // Fills the memory level of the very manager that the loop goes on using.
    s.info(*m);
    const int runs = s.toolRuns();
    for (auto _ : state)
        if (s.info(*m).version != 140) state.SkipWithError("wrong info");
    // The first check proves that filling the cache really ran the tool, exactly once; without it,
    // a record that stayed empty would pass as 0 equal to 0. The second proves that the loop added
    // no run.
    if (runs != 1 || s.toolRuns() != runs) state.SkipWithError("a hit ran the tool");
}
void BM_InfoDiskHit(benchmark::State& state) {
    setTestingBin();
    InfoSetup s;
    // The filling manager is a temporary, so that only the disk copy is left for the managers in
    // the loop.
    s.info(*std::make_shared<marbrel::DiffManager>(s.host));
    const int runs = s.toolRuns();
    for (auto _ : state) {
        state.PauseTiming();
        // A new manager per iteration has an empty memory level, which forces the lookup to disk.
        // It is created outside the timing but goes out of scope after timing has resumed, so its
        // release is counted.
        auto m = std::make_shared<marbrel::DiffManager>(s.host);
        state.ResumeTiming();
        if (s.info(*m).version != 140) state.SkipWithError("wrong info");
    }
    if (runs != 1 || s.toolRuns() != runs) state.SkipWithError("a hit ran the tool");
}

BENCHMARK(BM_CostCacheStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapStream)->Unit(benchmark::kMillisecond);
// One iteration covers 10,000 keys here against 100,000 in the two benchmarks above, so compare
// times per key: 50 ms is 5 microseconds per key here, but 0.5 there.
BENCHMARK(BM_DiffCacheStoreStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InfoComputed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InfoMemoryHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InfoDiskHit)->Unit(benchmark::kMicrosecond);

}  // namespace diff_caches_bench
