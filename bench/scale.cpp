// A project of thousands of documents, each step of a team's day through the program, at 5,000 and
// 10,000 documents (and the one-document changes at 100). Every step is a run of `tessel` timed from
// its start to its exit, with its peak memory (the child's maximum resident set, from `wait4`).
//
// - Growth: each step at 10,000 documents over the same step at 5,000 ("growth<step>", in time, and
//   "memoryGrowth<step>"; goal at most 2.2), and the peak memory of each step at 10,000 ("MB<step>";
//   goal under 400).
// - The first download (`add-project` of the teammate, which downloads every document) against its
//   floor: `git clone` of the repository plus the packing of every document of the clone into an
//   archive by a plain pool of as many workers as the program packs with ("downloadOverFloor"; goal
//   at most 3). Both must end with the same documents.
// - The first `status` of a folder of new documents, and `status` after every document's time
//   changed, against a plain walk of the folder that opens each document and reads its metadata
//   entry ("statusNewOverWalk", "statusTouchedOverWalk"; goal at most 3). Both must see every document.
// - One document changed: its upload, the teammate's `fetch` and `sync --download`, in the project of
//   10,000 documents over the same in a project of 100 ("oneChange<step>10000/100"; goal at most 1.5).
//
// Each size is one benchmark that runs its steps once (a project of 10,000 documents takes minutes to
// set up); the ratios are read from the last. The load of the machine at each size's start is given
// ("load"). Not run by the tests; run as
// `build/bench/bench_scale --benchmark_filter=BM_Scale`.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <fundix/Archive.h>
#include <fundix/ArchiveFilter.h>
#include <tesselmodel/BundleId.h>
#include <webservice/DataFolder.h>
#include <webservice/WebService.h>

#include "BuildFolder.h"
#include "ProgramRun.h"

extern char** environ;

namespace scale_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using benchsupport::mustRun;
using benchsupport::Run;
using benchsupport::runProgram;
using benchsupport::sourceFolder;

std::string name(int i) {
    char text[48];
    std::snprintf(text, sizeof text, "folder%03d/doc%05d.sketch", i / 25, i);
    return text;
}

fixtures::Document document(const std::string& text) {
    auto doc = fixtures::sampleDocument();
    doc.meta.app = tessel::BundleId::sketch().rawValue;
    doc.find("L1")->properties["text"] = text;
    return doc;
}

double loadNow() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// The lines of a program's output that name a document.
int documentLines(const std::string& out, const std::string& word) {
    std::istringstream lines(out);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find(".sketch") != std::string::npos && line.find(word) != std::string::npos) ++count;
    return count;
}

// The plain walk: every document of the folder opened as the archive it is, its metadata entry read
// whole. The number of documents read.
int walkReadingMetadata(const fs::path& folder) {
    int read = 0;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (it->path().filename().string().front() == '.') {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->path().extension() != ".sketch" || !it->is_regular_file()) continue;
        int error = 0;
        zip_t* archive = zip_open(it->path().c_str(), ZIP_RDONLY, &error);
        if (!archive) continue;
        if (zip_file_t* entry = zip_fopen(archive, "meta.json", 0)) {
            char buffer[8192];
            while (zip_fread(entry, buffer, sizeof buffer) > 0) {
            }
            zip_fclose(entry);
            ++read;
        }
        zip_close(archive);
    }
    return read;
}

// The floor of the first download: `git clone`, then every document folder of the clone packed into
// an archive beside it by a plain pool of as many workers as the program packs with. Its seconds.
double downloadFloor(const fs::path& origin, const fs::path& clone, int documents) {
    const auto start = Clock::now();
    mustRun({"git", "clone", "-q", origin.string(), clone.string()});
    std::vector<fs::path> folders;
    for (int i = 0; i < documents; ++i) folders.push_back(clone / name(i));
    const int workers = std::max(2, static_cast<int>(std::thread::hardware_concurrency()) / 2);
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < folders.size();) {
                try {
                    const auto archive = fs::path(folders[i].string() + ".zip");
                    fundix::zipItem(fundix::URL::fileURL(folders[i].string(), true), fundix::URL::fileURL(archive.string()),
                                    fundix::ArchiveFilter::sketchArchiveFiles(), fundix::ZipCompression::standard);
                } catch (const std::exception&) {
                    ++failed;
                }
            }
        });
    for (auto& worker : pool) worker.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (failed) throw std::runtime_error(std::to_string(failed.load()) + " documents of the floor were not packed");
    return seconds;
}

// Two designers with the program on one project of `count` documents: the web service's stand-in, a
// session bus and keyring of their own, settings and sign-in.
struct Team {
    struct Scratch {
        fs::path root;
        Scratch() {
            char pattern[] = "/tmp/tessel-scale-bench-XXXXXX";
            if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
            root = pattern;
        }
        ~Scratch() {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    } scratch;
    fs::path origin = scratch.root / "origin.git";
    fs::path ann = scratch.root / "ann-home";
    fs::path ben = scratch.root / "ben-home";
    fs::path annFolder = scratch.root / "Ann";
    fs::path benFolder = scratch.root / "Ben";
    std::unique_ptr<webservice::WebService> service;
    std::string bus;
    int busPid = -1;
    const int count;

    explicit Team(int documents) : count(documents) {
        benchsupport::setTestingBin();
        const auto keyring = mustRun({"bash", "-c", ". \"$0\" && start_private_keyring_session \"$1\" && echo $PRIVATE_BUS && echo $PRIVATE_BUS_PID",
                                      (sourceFolder() / "scripts/lib/keyring.sh").string(), (scratch.root / "keyring").string()});
        std::istringstream lines(keyring.out);
        std::string pid;
        std::getline(lines, bus);
        std::getline(lines, pid);
        busPid = std::stoi(pid);
        mustRun({"git", "init", "-q", "--bare", origin.string()});
        const auto user = webservice::addUser(scratch.root / "service", {"ann@example.com", "secret", "Ann Lee"});
        webservice::addProject(scratch.root / "service", {"p", "Project", origin.string(), {user}, "master"});
        service = std::make_unique<webservice::WebService>(webservice::ServiceOptions{scratch.root / "service"});
        fixtures::BundleSpec editor;
        editor.bundleId = tessel::BundleId::sketch().rawValue;
        fixtures::makeFakeApplicationBundle(scratch.root / "applications" / "Editor.app", editor);
        for (const auto& at : {ann, ben}) {
            for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                     {"serverURL", service->baseURL()},
                     {"caFile", service->caFile().string()},
                     {"diffToolPath", fixtures::fakeDifftool().string()},
                     {"sketchtoolLibPath", fixtures::graftwellLibrary().string()},
                     {"applicationFolders", (scratch.root / "applications").string()}})
                tessel(at, {"settings", key, value});
            tessel(at, {"login", "--user", "ann@example.com"}, "secret\n");
        }
        tessel(ann, {"add-project", "p", annFolder.string()});
        for (int i = 0; i < count; ++i) {
            fs::create_directories((annFolder / name(i)).parent_path());
            fixtures::writeDocument(document(name(i)), annFolder / name(i));
        }
    }
    ~Team() {
        service.reset();
        if (busPid > 0) ::kill(busPid, SIGTERM);
    }
    Run tessel(const fs::path& home, const std::vector<std::string>& arguments, const std::string& input = {}) const {
        std::vector<std::string> argv{benchsupport::inBuildFolder("tessel/tessel"), "--home", home.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return mustRun(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus}}, input);
    }
};

// What one size measured, by step.
struct Steps {
    std::map<std::string, Run> runs;
    double walkNew = 0, walkTouched = 0, floor = 0, load = 0;
};

std::map<int, Steps>& measured() {
    static std::map<int, Steps> all;
    return all;
}

// The teammate's folder holds every document as Ann uploaded it. The failure, if any.
std::string sameDocuments(const Team& team, const std::string& suffix) {
    for (int i = 0; i < team.count; ++i) {
        const auto path = team.benFolder / name(i);
        if (!fs::exists(path)) return "the teammate has no " + name(i);
        if (i % std::max(1, team.count / 50) != 0 && i != 0) continue;
        const auto* layer = fixtures::readDocument(path).find("L1");
        if (!layer || layer->properties.value("text", std::string()) != name(i) + suffix) return "the teammate's " + name(i) + " is not Ann's";
    }
    return {};
}

// Every step at `count` documents, once; the failure, if any.
std::string measure(int count) {
    Steps& steps = measured()[count];
    steps.load = loadNow();
    Team team(count);
    auto step = [&](const std::string& key, const fs::path& home, const std::vector<std::string>& arguments) {
        return steps.runs[key] = team.tessel(home, arguments);
    };
    const bool large = count > 100;
    if (large) {
        auto start = Clock::now();
        const int walked = walkReadingMetadata(team.annFolder);
        steps.walkNew = std::chrono::duration<double>(Clock::now() - start).count();
        const auto status = step("StatusNew", team.ann, {"status", "p"});
        if (walked != count || documentLines(status.out, "[added]") != count)
            return "the walk read " + std::to_string(walked) + " documents, the first status listed " +
                   std::to_string(documentLines(status.out, "[added]")) + " new ones of " + std::to_string(count);
    }
    if (const auto upload = step("Upload", team.ann, {"sync", "p", "--upload", "The documents"}); upload.out.find("Uploaded commit ") == std::string::npos)
        return "the first upload made no commit";
    if (large && documentLines(step("StatusUpToDate", team.ann, {"status", "p"}).out, "[ok]") != count)
        return "not every document is up to date after the upload";
    step("Download", team.ben, {"add-project", "p", team.benFolder.string()});
    if (auto failure = sameDocuments(team, ""); !failure.empty()) return failure;
    if (large) {
        steps.floor = downloadFloor(team.origin, team.scratch.root / "floor-clone", count);
        // Every document's time changes (a backup restored, a tool that rewrites times).
        const auto later = std::chrono::system_clock::now() + std::chrono::hours(1);
        const timespec times[2] = {{std::chrono::system_clock::to_time_t(later), 0}, {std::chrono::system_clock::to_time_t(later), 0}};
        for (int i = 0; i < count; ++i) ::utimensat(AT_FDCWD, (team.annFolder / name(i)).c_str(), times, 0);
        auto start = Clock::now();
        const int walked = walkReadingMetadata(team.annFolder);
        steps.walkTouched = std::chrono::duration<double>(Clock::now() - start).count();
        const auto status = step("StatusTouched", team.ann, {"status", "p"});
        if (walked != count || documentLines(status.out, "[ok]") != count) return "after the times changed, not every document read up to date";
    }
    // One document changed: its upload, the teammate's fetch and download.
    fixtures::writeDocument(document(name(0) + " changed"), team.annFolder / name(0));
    if (step("OneUpload", team.ann, {"sync", "p", "--upload", "One change"}).out.find("Uploaded commit ") == std::string::npos)
        return "the one change made no commit";
    step("OneFetch", team.ben, {"fetch", "p"});
    step("OneDownload", team.ben, {"sync", "p", "--download"});
    const auto* layer = fixtures::readDocument(team.benFolder / name(0)).find("L1");
    if (!layer || layer->properties.value("text", std::string()) != name(0) + " changed") return "the teammate did not get the one change";
    return {};
}

void reportSize(benchmark::State& state, int count) {
    const Steps& steps = measured()[count];
    state.counters["load"] = steps.load;
    for (const auto& [key, run] : steps.runs) {
        state.counters["s" + key] = run.seconds;
        state.counters["MB" + key] = run.megabytes;
    }
}

void BM_Scale100(benchmark::State& state) {
    for (auto _ : state)
        if (auto failure = measure(100); !failure.empty()) state.SkipWithError(failure.c_str());
    reportSize(state, 100);
}
BENCHMARK(BM_Scale100)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_Scale5000(benchmark::State& state) {
    for (auto _ : state)
        if (auto failure = measure(5000); !failure.empty()) state.SkipWithError(failure.c_str());
    reportSize(state, 5000);
}
BENCHMARK(BM_Scale5000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The ratios: growth from 5,000, the floors, and the one change against 100 documents.
void BM_Scale10000(benchmark::State& state) {
    for (auto _ : state)
        if (auto failure = measure(10000); !failure.empty()) state.SkipWithError(failure.c_str());
    reportSize(state, 10000);
    const Steps& large = measured()[10000];
    const auto& half = measured()[5000].runs;
    const auto& small = measured()[100].runs;
    for (const auto& [key, run] : large.runs) {
        if (auto at = half.find(key); at != half.end()) {
            state.counters["growth" + key] = run.seconds / at->second.seconds;
            state.counters["memoryGrowth" + key] = run.megabytes / at->second.megabytes;
        }
        if (auto at = small.find(key); at != small.end() && key.rfind("One", 0) == 0)
            state.counters["oneChange" + key.substr(3) + "10000/100"] = run.seconds / at->second.seconds;
    }
    if (large.floor > 0) state.counters["downloadOverFloor"] = large.runs.at("Download").seconds / large.floor;
    if (large.walkNew > 0) state.counters["statusNewOverWalk"] = large.runs.at("StatusNew").seconds / large.walkNew;
    if (large.walkTouched > 0) state.counters["statusTouchedOverWalk"] = large.runs.at("StatusTouched").seconds / large.walkTouched;
}
BENCHMARK(BM_Scale10000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace scale_bench
