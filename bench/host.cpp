// The whole host, as a user meets it.
//
// - Start-up plus `tessel state` on a home of 10,000 documents (BM_HostStartAndState10000), against a
//   process that only decodes and encodes the same state (BM_HostDecodeEncodeStateAnchor): the program
//   adds little to reading its state. Both print the state; the outputs are compared.
// - One document changed on disk in a project of 10,000 documents, from the write to its new state
//   (BM_HostOneChangeIn10000), against the same in a project of 100 (BM_HostOneChangeIn100Anchor): the
//   cost follows the change, not the project. The host watches the folder as the program's `watch` does.
// - The upload of 1,000 changed documents through `tessel sync --upload` (BM_HostUpload1000), against
//   `git add -A && git commit && git push` of the same change in a twin clone that unpacks the same
//   archives inside its timing (BM_HostUpload1000GitAnchor). Both commits must have the same tree.
//   The same upload of 100 documents (BM_HostUpload100): the cost per document follows the count.
// - A teammate's `tessel fetch` and `tessel sync --download` of such an upload (BM_HostDownload1000),
//   against `git pull` of it in a clone (BM_HostDownload1000GitAnchor). Both must end at the commit.
// - The floors of both (BM_HostUpload1000ToolFloor, BM_HostDownload1000ToolFloor): the git side as
//   above plus the very runs of the document tool that the program made (its run log records them),
//   run again on copies of the same inputs by a plain pool of five workers. A process start costs
//   milliseconds here, so git alone is no fair measure of a program that must run the tool for each
//   document. Each round is a pair: the program on a new change, then its floor on the same one, so
//   that the load of a shared machine falls on both alike. Both sides must have made the same runs of
//   each kind and the same commit (upload) or ended at it (download).
// - Every upload and download through the program must leave its working folders empty afterwards.
// - The badges of a 10,000-document folder opened in the file manager: one request per document,
//   answered by the host's service to its clients (BM_ClientsBadges10000), against a server of the
//   same library answering from a table made beforehand (BM_ClientsBadgesTableAnchor). Both must give
//   the same answers.
// - One document changed on disk in a project of 10,000 documents, from the write to the badge the
//   service pushes (BM_ClientsPushIn10000), against the same in a project of 100
//   (BM_ClientsPushIn100Anchor): the cost follows the change, not the project.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <fundix/ArchiverContext.h>
#include <fundix/Coding.h>
#include <fundix/DirectoryContext.h>
#include <fundix/LocalFilePtr.h>
#include <tesselhost/ClientService.h>
#include <tesselhost/DocumentStatus.h>
#include <tesselhost/Host.h>
#include <tesselhost/HostFolders.h>
#include <tesselhost/StateFile.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/BundleId.h>
#include <tesselmodel/File.h>
#include <tesselmodel/FileStateModel.h>
#include <tesselmodel/ResolvedFileRevision.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/User.h>
#include <tesseloverlay/MachBootstrapServer.h>
#include <tesseloverlay/MachPort.h>
#include <tesseloverlay/RequestCommands.h>
#include <webservice/DataFolder.h>
#include <webservice/WebService.h>

#include "BuildFolder.h"
#include "Hooks.h"
#include "ProgramRun.h"
#include "Spawn.h"

extern char** environ;

namespace host_bench {

namespace fs = std::filesystem;
using namespace tessel;

using benchsupport::mustRun;
using benchsupport::Run;
using benchsupport::runProgram;
using benchsupport::sourceFolder;

std::string git(const fs::path& dir, const std::string& args) {
    std::istringstream words(args);
    std::vector<std::string> argv{"git", "-C", dir.string()};
    for (std::string word; words >> word;) argv.push_back(word);
    auto out = mustRun(argv).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

fs::path tesselProgram() { return benchsupport::inBuildFolder("tessel/tessel"); }

struct Scratch {
    fs::path root;
    Scratch() {
        char pattern[] = "/tmp/tessel-host-bench-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        root = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// A document of the design editor whose first layer says `text`.
fixtures::Document document(const std::string& text) {
    auto doc = fixtures::sampleDocument();
    doc.meta.app = BundleId::sketch().rawValue;
    doc.find("L1")->properties["text"] = text;
    return doc;
}

std::string name(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "folder%02d/doc%05d.sketch", i % 50, i);
    return text;
}

// --- Start-up plus `state` ---------------------------------------------------------------------------

// The child that only reads the state file and writes it out, as `tessel state` prints it.
const benchsupport::ChildModeRegistration decodeEncodeChild([](int argc, char** argv) -> std::optional<int> {
    if (argc != 3 || std::string(argv[1]) != "--decode-encode-state") return std::nullopt;
    std::ifstream in(argv[2]);
    std::stringstream text;
    text << in.rdbuf();
    auto state = fundix::decodeFromString<marbrel::AppState>(text.str());
    std::cout << tesselhost::stateText(state, false, 2) << '\n';
    return 0;
});

struct StateHome {
    Scratch scratch;
    fs::path home = scratch.root / "home";
    fs::path file;
    StateHome() {
        auto folders = tesselhost::HostFolders::underHome(home);
        folders.create();
        file = folders.stateFile();
        marbrel::AppState state;
        auto& tessel = state.tesselState;
        const auto folderURL = fundix::URL::fileURL((scratch.root / "Project").string(), true);
        auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"),
                                    .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "",
                                    .name = "Project", .folderURL = folderURL, .bookmark = fundix::FileBookmark(),
                                    .webURL = std::nullopt, .relativeWebURL = std::nullopt, .htmlURL = std::nullopt,
                                    .privilege = std::nullopt, .repo = "Project", .provider = VCSProvider::tessel,
                                    .createdAt = std::nullopt, .updatedAt = std::nullopt, .user = std::nullopt,
                                    .owner = std::nullopt, .project = std::nullopt});
        std::set<FileId> ids;
        for (int i = 0; i < 10000; ++i) {
            FileId id("F" + std::to_string(i));
            const RepoFilePtr at{fundix::FilePath(name(i)), fundix::SHA("0123456789abcdef0123456789abcdef01234567"), std::nullopt, std::nullopt};
            tessel.files.emplace(id, makeFile({.id = id, .branchId = BranchId("B"), .head = at, .origin = at}));
            ids.insert(id);
        }
        project.mutate().branch = ActiveBranch::branch(BranchId("B"));
        project.mutate().branches.emplace("master", BranchId("B"));
        tessel.projects.emplace(ProjectId("P"), project);
        tessel.branches.emplace(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"),
                                                           .name = "master", .displayName = std::nullopt,
                                                           .discussionId = std::nullopt, .remoteId = std::nullopt,
                                                           .fileIds = ids, .head = fundix::SHA(),
                                                           .origin = std::nullopt}));
        tessel.users.emplace(UserId("U"), makeUser(UserId("U"), Account{}, std::nullopt, std::nullopt));
        tessel.user = UserId("U");
        tesselhost::writeStateFile(file, state);
    }
};

StateHome& stateHome() {
    static StateHome home;
    return home;
}

std::string& printedBy(const char* side) {
    static std::map<std::string, std::string> printed;
    return printed[side];
}

void BM_HostStartAndState10000(benchmark::State& state) {
    auto& home = stateHome();
    for (auto _ : state) {
        auto run = mustRun({tesselProgram().string(), "--home", home.home.string(), "state"});
        printedBy("tessel") = std::move(run.out);
    }
}
BENCHMARK(BM_HostStartAndState10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_HostDecodeEncodeStateAnchor(benchmark::State& state) {
    auto& home = stateHome();
    const auto self = fs::read_symlink("/proc/self/exe").string();
    for (auto _ : state) {
        auto run = mustRun({self, "--decode-encode-state", home.file.string()});
        printedBy("anchor") = std::move(run.out);
    }
    if (printedBy("tessel") != printedBy("anchor")) state.SkipWithError("the program and the anchor printed different states");
}
BENCHMARK(BM_HostDecodeEncodeStateAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// --- One change in a large project ---------------------------------------------------------------------

// A project of `count` documents, committed (as the repository keeps them: folders of entries) to a
// bare repository with stock git, the same documents in the project folder, recorded as up to date,
// on a started host that watches the folder.
struct WatchedProject {
    Scratch scratch;
    std::shared_ptr<tesselhost::Host> host;
    fs::path folder = scratch.root / "Project";
    explicit WatchedProject(int count) {
        benchsupport::setTestingBin();
        const fs::path origin = scratch.root / "origin.git";
        git(scratch.root, "init -q --bare " + origin.string());
        benchsupport::withoutAutomaticGc(origin.string());
        fs::create_directories(folder);
        // The commit comes from git's importer, fed each document's entries under the document's
        // path: the tree `git add` makes of the documents written out as folders, without writing
        // them out and reading them back (which took minutes for 10,000 documents).
        std::string commit = "commit refs/heads/master\ncommitter Seed <seed@example.com> 1700000000 +0000\ndata 4\nseed\n";
        for (int i = 0; i < count; ++i) {
            const auto entries = fixtures::documentEntries(document(name(i)));
            for (const auto& [entry, bytes] : entries)
                commit += "M 100644 inline " + name(i) + "/" + entry + "\ndata " + std::to_string(bytes.size()) + "\n" + bytes + "\n";
            fs::create_directories((folder / name(i)).parent_path());
            fixtures::writeArchive(folder / name(i), entries);
        }
        mustRun({"git", "--git-dir", origin.string(), "fast-import", "--quiet"}, {}, commit);
        const fundix::SHA head(git(origin, "rev-parse master"));

        marbrel::AppState state;
        auto& tessel = state.tesselState;
        const auto base = fundix::URL::fileURL(folder.string(), true);
        auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"),
                                    .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "",
                                    .name = "Project", .folderURL = base,
                                    .bookmark = fundix::FileBookmark::make(base, {}), .webURL = std::nullopt,
                                    .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                    .repo = "Project", .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                    .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                    .project = std::nullopt});
        std::set<FileId> ids;
        for (int i = 0; i < count; ++i) {
            FileId id("F" + std::to_string(i));
            const RepoFilePtr at{fundix::FilePath(name(i)), head, std::nullopt, std::nullopt};
            auto local = fundix::LocalFilePtr::make(fundix::URL::fileURL((folder / name(i)).string()), base, {});
            tessel.files.emplace(id, makeFile({.id = id, .branchId = BranchId("B"), .local = fundix::LocalFileRef::pointer(local), .head = at, .origin = at}));
            // As a download leaves it: the document on disk is known to be the revision it came from.
            tessel.fileStates.diffStateCache.set(FileDiffResult::success(FileDiffState::same), diffStateCacheKey(at, local), 1.0);
            ids.insert(id);
        }
        project.mutate().branch = ActiveBranch::branch(BranchId("B"));
        project.mutate().branches.emplace("master", BranchId("B"));
        tessel.projects.emplace(ProjectId("P"), project);
        tessel.branches.emplace(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"),
                                                           .name = "master", .displayName = std::nullopt,
                                                           .discussionId = std::nullopt, .remoteId = std::nullopt,
                                                           .fileIds = ids, .head = head, .origin = std::nullopt}));
        Account account;
        account.id = UserId("U");
        account.email = "ann@example.com";
        tessel.users.emplace(UserId("U"), makeUser(UserId("U"), account, std::nullopt, std::nullopt));
        tessel.user = UserId("U");

        tesselhost::HostOptions options;
        options.folders = tesselhost::HostFolders::underHome(scratch.root / "home");
        tesselhost::HostSettings settings;
        settings.diffToolPath = fixtures::fakeDifftool().string();
        settings.sketchtoolLibPath = fixtures::graftwellLibrary().string();
        options.settings = settings;
        options.state = std::move(state);
        const auto remote = *fundix::URL::parse("file://" + origin.string());
        options.repositoryURL = [remote](const GitProjectInfo&) { return std::optional<fundix::URL>(remote); };
        host = tesselhost::Host::make(std::move(options));
        // The repository has the documents' revision before the run starts working out their states.
        host->fetch(ProjectId("P"));
        host->start();
        if (!host->settle(std::chrono::minutes(30))) throw std::runtime_error("the project did not settle");
    }
    ~WatchedProject() { host->stop(); }

    std::optional<ReducedFileState> stateOf(const marbrel::AppState& state, const FileId& id) const {
        auto it = state.tesselState.fileStates.fileStates.find(id);
        if (it == state.tesselState.fileStates.fileStates.end()) return std::nullopt;
        auto value = it->second.value();
        if (!value) return std::nullopt;
        return value->reduced();
    }
};

void oneChange(benchmark::State& state, int count) {
    WatchedProject project(count);
    const FileId id("F" + std::to_string(count / 2));
    const fs::path path = project.folder / name(count / 2);
    const auto original = document(name(count / 2));
    if (project.stateOf(project.host->state(), id) != ReducedFileState::ok) state.SkipWithError("the document is not up to date at the start");
    int round = 0;
    for (auto _ : state) {
        // Changed, then back as it was: each round is one changed document.
        const bool change = round++ % 2 == 0;
        fixtures::writeDocument(change ? document("changed") : original, path);
        const auto wanted = change ? ReducedFileState::localChanged : ReducedFileState::ok;
        if (!project.host->waitUntil([&](const marbrel::AppState& s) { return project.stateOf(s, id) == wanted; }, std::chrono::minutes(2)))
            state.SkipWithError("the change did not reach the document's state");
    }
}

void BM_HostOneChangeIn10000(benchmark::State& state) { oneChange(state, 10000); }
BENCHMARK(BM_HostOneChangeIn10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
void BM_HostOneChangeIn100Anchor(benchmark::State& state) { oneChange(state, 100); }
BENCHMARK(BM_HostOneChangeIn100Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// --- The upload and the download of many changed documents --------------------------------------------

// A designer with the program on a project of `count` documents (uploaded, untimed), the web service's
// stand-in, a session bus and keyring of their own, and a twin clone that pushes to a copy of the
// repository as it stood before the change. With `teammate`, a second home of the same designer that
// downloads what the first uploads, and a clone of the repository that pulls it.
struct UploadSetup {
    Scratch scratch;
    fs::path origin = scratch.root / "origin.git";
    fs::path twinOrigin = scratch.root / "twin-origin.git";
    fs::path twin = scratch.root / "twin";
    fs::path home = scratch.root / "home";
    fs::path folder = scratch.root / "Project";
    fs::path archives = scratch.root / "archives";
    fs::path teammateHome = scratch.root / "teammate-home";
    fs::path teammateFolder = scratch.root / "TeammateProject";
    fs::path pullingClone = scratch.root / "pulling";
    // The floor's own twin (the git anchor's twin is a commit ahead once it has run).
    fs::path floorTwinOrigin = scratch.root / "floor-twin-origin.git";
    fs::path floorTwin = scratch.root / "floor-twin";
    // Every run of the document tool, the program's and the floors', as the tool's own run log has it.
    fs::path toolLog = scratch.root / "tool-runs.jsonl";
    std::unique_ptr<webservice::WebService> service;
    std::string bus;
    int busPid = -1;
    const int count;
    int round = 0;

    UploadSetup(int documents, bool teammate) : count(documents) {
        benchsupport::setTestingBin();
        const auto keyring = mustRun({"bash", "-c", ". \"$0\" && start_private_keyring_session \"$1\" && echo $PRIVATE_BUS && echo $PRIVATE_BUS_PID",
                                      (sourceFolder() / "scripts/lib/keyring.sh").string(), (scratch.root / "keyring").string()});
        std::istringstream lines(keyring.out);
        std::string pid;
        std::getline(lines, bus);
        std::getline(lines, pid);
        busPid = std::stoi(pid);
        git(scratch.root, "init -q --bare " + origin.string());
        benchsupport::withoutAutomaticGc(origin.string());
        const auto user = webservice::addUser(scratch.root / "service", {"ann@example.com", "secret", "Ann Lee"});
        webservice::addProject(scratch.root / "service", {"p", "Project", origin.string(), {user}, "master"});
        service = std::make_unique<webservice::WebService>(webservice::ServiceOptions{scratch.root / "service"});
        fixtures::BundleSpec editor;
        editor.bundleId = BundleId::sketch().rawValue;
        fixtures::makeFakeApplicationBundle(scratch.root / "applications" / "Editor.app", editor);
        std::vector<fs::path> homes{home};
        if (teammate) homes.push_back(teammateHome);
        for (const auto& at : homes) {
            for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                     {"serverURL", service->baseURL()},
                     {"caFile", service->caFile().string()},
                     {"diffToolPath", fixtures::fakeDifftool().string()},
                     {"sketchtoolLibPath", fixtures::graftwellLibrary().string()},
                     {"applicationFolders", (scratch.root / "applications").string()}})
                tesselAt(at, {"settings", key, value});
            tesselAt(at, {"login", "--user", "ann@example.com"}, "secret\n");
        }
        tessel({"add-project", "p", folder.string()});
        for (int i = 0; i < count; ++i) {
            fs::create_directories((folder / name(i)).parent_path());
            fixtures::writeDocument(document(name(i)), folder / name(i));
        }
        tessel({"sync", "p", "--upload", "The documents"});
        for (const auto& [bare, clone] : {std::pair{twinOrigin, twin}, std::pair{floorTwinOrigin, floorTwin}}) {
            git(scratch.root, "clone -q --bare " + origin.string() + " " + bare.string());
            git(scratch.root, "clone -q " + bare.string() + " " + clone.string());
            for (const auto& repository : {bare, clone}) benchsupport::withoutAutomaticGc(repository.string());
        }
        if (teammate) {
            // The teammate has every document, as the first upload left them.
            tesselAt(teammateHome, {"add-project", "p", teammateFolder.string()});
            tesselAt(teammateHome, {"sync", "p", "--download"});
            git(scratch.root, "clone -q " + origin.string() + " " + pullingClone.string());
            benchsupport::withoutAutomaticGc(pullingClone.string());
        }
    }
    ~UploadSetup() {
        service.reset();
        if (busPid > 0) ::kill(busPid, SIGTERM);
    }
    Run tesselAt(const fs::path& at, const std::vector<std::string>& arguments, const std::string& input = {}) const {
        // BENCH_HOST_WRAP names a program that runs each of the program's runs instead (a profiler's
        // wrapper, say), given the program and its arguments.
        std::vector<std::string> argv{tesselProgram().string(), "--home", at.string()};
        if (const char* wrap = std::getenv("BENCH_HOST_WRAP"); wrap && *wrap) argv.insert(argv.begin(), wrap);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return mustRun(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus}, {"FAKE_DIFFTOOL_RECORD", toolLog.string()}}, input);
    }
    Run tessel(const std::vector<std::string>& arguments, const std::string& input = {}) const { return tesselAt(home, arguments, input); }
    // Every document changed, in the project folder and as the archives the twin unpacks.
    void change() {
        ++round;
        for (int i = 0; i < count; ++i) {
            const auto doc = document(name(i) + " round " + std::to_string(round));
            fixtures::writeDocument(doc, folder / name(i));
            fs::create_directories((archives / name(i)).parent_path());
            fs::copy_file(folder / name(i), archives / name(i), fs::copy_options::overwrite_existing);
        }
    }
    // The commit the program's upload printed; empty when it printed none.
    static std::string uploadedCommit(const Run& run) {
        const auto at = run.out.find("Uploaded commit ");
        return at == std::string::npos ? std::string() : run.out.substr(at + 16, 40);
    }
    // Changes every document and uploads it (untimed work of the download benchmarks); the commit.
    std::string changeAndUpload() {
        change();
        return uploadedCommit(tessel({"sync", "p", "--upload", "Round " + std::to_string(round)}));
    }
};

// What a run of the program left in the working folders of the home `at`: empty when it gave every
// folder back, else how many entries are left and the first of them.
std::string workLeft(const fs::path& at) {
    const auto work = tesselhost::HostFolders::underHome(at).workFolders();
    int count = 0;
    std::string first;
    // Those given back wait beside the others for their removal, which the run's end waits for.
    for (const auto& folder : {work, fundix::TemporaryDirectoryContext(work).releasedFolder()}) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (count++ == 0) first = it->path().string();
    }
    if (count == 0) return {};
    return "the program left " + std::to_string(count) + " working folders behind (" + first + ")";
}

std::string& treeOf(const char* side) {
    static std::map<std::string, std::string> trees;
    return trees[side];
}

UploadSetup& uploadSetup() {
    static UploadSetup setup(1000, true);
    return setup;
}

UploadSetup& smallUploadSetup() {
    static UploadSetup setup(100, false);
    return setup;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The timed seconds of the uploads of 1,000 and of 100 documents, for the cost per document.
double& secondsOf(const std::string& side) {
    static std::map<std::string, double> seconds;
    return seconds[side];
}

// --- The runs of the document tool in a floor ---------------------------------------------------------

// The arguments of one run of the document tool (its path left out).
using ToolRun = std::vector<std::string>;

std::uintmax_t logEnd(const fs::path& log) {
    std::error_code ec;
    const auto size = fs::file_size(log, ec);
    return ec ? 0 : size;
}

// The runs the tool's log gained after byte `from`.
std::vector<ToolRun> toolRunsSince(const fs::path& log, std::uintmax_t from) {
    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<ToolRun> runs;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) runs.push_back(nlohmann::json::parse(line).at("argv").get<ToolRun>());
    return runs;
}

// A run's kind: its command, the quick diff ("diff -ff") told apart from the full one.
std::string kindOf(const ToolRun& run) {
    if (run.empty()) return "none";
    if (run[0] == "diff" && std::find(run.begin(), run.end(), "-ff") != run.end()) return "diff -ff";
    return run[0];
}

std::map<std::string, int> kindsOf(const std::vector<ToolRun>& runs) {
    std::map<std::string, int> kinds;
    for (const auto& run : runs) ++kinds[kindOf(run)];
    return kinds;
}

std::string kindsText(const std::map<std::string, int>& kinds) {
    std::string text;
    for (const auto& [kind, count] : kinds) text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    return text.empty() ? "no runs" : text;
}

// The program's runs of one timed command, to be run again with the same arguments: each input copied
// aside once (a repository version from the program's cache; a copy of a document that the program
// made and has removed since, from the document it copied, which is still as it was), each output given
// a folder of its own made beforehand.
struct ToolFloor {
    std::vector<ToolRun> runs;
    std::map<std::string, int> kinds;  // of the program's runs
};

ToolFloor replayable(const std::vector<ToolRun>& recorded, const fs::path& folder, const std::function<fs::path(const fs::path&)>& copiedFrom) {
    fs::remove_all(folder);
    ToolFloor floor;
    floor.kinds = kindsOf(recorded);
    const std::set<std::string> outputFlags{"-o", "-on", "-sf"};
    std::map<std::string, std::string> inputs;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        const auto& run = recorded[i];
        ToolRun again;
        for (std::size_t at = 0; at < run.size(); ++at) {
            const fs::path path = run[at];
            if (!path.is_absolute()) {
                again.push_back(run[at]);
            } else if (at > 0 && outputFlags.contains(run[at - 1])) {
                const fs::path out = folder / "out" / std::to_string(i);
                fs::create_directories(out);
                again.push_back((out / path.filename()).string());
            } else {
                auto [input, added] = inputs.try_emplace(run[at]);
                if (added) {
                    const fs::path copy = folder / "in" / std::to_string(inputs.size()) / path.filename();
                    fs::create_directories(copy.parent_path());
                    fs::copy(fs::exists(path) ? path : copiedFrom(path), copy, fs::copy_options::recursive);
                    input->second = copy.string();
                }
                again.push_back(input->second);
            }
        }
        floor.runs.push_back(std::move(again));
    }
    return floor;
}

// The runs of a floor: a plain pool of five workers, each starting its next run with posix_spawn (no
// shell) and waiting for it, as many at once as the program's limit for the tool. The environment is
// this process's with `extra` added (the tool's run log). The number of runs that did not exit 0.
int runFiveAtOnce(const std::string& tool, const std::vector<ToolRun>& runs, const std::vector<std::string>& extra) {
    std::vector<std::string> envText(extra);
    for (char** entry = environ; *entry; ++entry) envText.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::vector<std::string>> argvs;
    for (const auto& run : runs) {
        argvs.push_back({tool});
        argvs.back().insert(argvs.back().end(), run.begin(), run.end());
    }
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 5; ++worker)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < argvs.size();) {
                try {
                    if (benchsupport::runProcess(argvs[i], {}, nullptr, envp.data()).status != 0) ++failed;
                } catch (const std::exception&) {
                    ++failed;
                }
            }
        });
    for (auto& worker : workers) worker.join();
    return failed;
}

// Runs a floor's tool runs and checks them against the program's: each exited 0, and the tool's log
// holds as many runs of each kind as it held for the program. Empty when they did the same work.
std::string runFloorTools(UploadSetup& setup, const ToolFloor& floor) {
    const auto from = logEnd(setup.toolLog);
    const int failed = runFiveAtOnce(fixtures::fakeDifftool().string(), floor.runs, {"FAKE_DIFFTOOL_RECORD=" + setup.toolLog.string()});
    if (failed) return std::to_string(failed) + " runs of the floor failed";
    const auto done = kindsOf(toolRunsSince(setup.toolLog, from));
    if (done != floor.kinds) return "the floor ran " + kindsText(done) + ", the program " + kindsText(floor.kinds);
    return {};
}

// --- The upload and the download of 1,000 documents, against git and against their floors --------------

// `archive` unpacked as the host unpacks a document; the folder.
fs::path unpacked(fundix::ZipArchiver& unpacker, const fs::path& archive) {
    auto op = unpacker.unpack(fundix::URL::fileURL(archive.string()));
    op->run();
    op->waitUntilFinished(std::chrono::minutes(1));
    return op->getResult().path();
}

// The git twin's upload: the archives unpacked into the folders the repository keeps, one after the
// other, as the host does; then `git add -A`, `commit` and `push`.
void uploadInTwin(UploadSetup& setup, const fs::path& twin, fundix::ZipArchiver& unpacker) {
    for (int i = 0; i < setup.count; ++i) {
        const fs::path target = twin / name(i);
        const fs::path folder = unpacked(unpacker, setup.archives / name(i));
        fs::remove_all(target);
        fs::rename(folder, target);
    }
    git(twin, "add -A");
    mustRun({"git", "-C", twin.string(), "-c", "user.name=Ann", "-c", "user.email=ann@example.com", "commit", "-q", "-m", "change"});
    git(twin, "push -q origin HEAD:master");
}

// The index of the fixture's document named in a path ("doc00042" in ".../doc00042.sketch-Xy12ab/doc00042").
std::optional<int> documentIndex(const fs::path& path) {
    const auto stem = path.filename().string();
    if (stem.rfind("doc", 0) != 0 || stem.size() < 8) return std::nullopt;
    try {
        return std::stoi(stem.substr(3, 5));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void upload(benchmark::State& state, UploadSetup& setup, const char* side) {
    for (auto _ : state) {
        state.PauseTiming();
        setup.change();
        const auto start = Clock::now();
        state.ResumeTiming();
        auto run = setup.tessel({"sync", "p", "--upload", "Round " + std::to_string(setup.round)});
        state.PauseTiming();
        secondsOf(side) = secondsSince(start);
        const auto commit = UploadSetup::uploadedCommit(run);
        if (commit.empty()) state.SkipWithError("no commit");
        else if (const auto left = workLeft(setup.home); !left.empty()) state.SkipWithError(left.c_str());
        else treeOf(side) = git(setup.origin, "rev-parse " + commit + "^{tree}");
        state.ResumeTiming();
    }
    state.counters["documents"] = setup.count;
}

void BM_HostUpload1000(benchmark::State& state) { upload(state, uploadSetup(), "tessel"); }
BENCHMARK(BM_HostUpload1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same upload of 100 documents: the cost per document at 1,000 is compared with this one's
// ("perDocument1000/100", goal at most 1.2).
void BM_HostUpload100(benchmark::State& state) {
    upload(state, smallUploadSetup(), "tessel 100");
    if (secondsOf("tessel") > 0)
        state.counters["perDocument1000/100"] = (secondsOf("tessel") / uploadSetup().count) / (secondsOf("tessel 100") / smallUploadSetup().count);
}
BENCHMARK(BM_HostUpload100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_HostUpload1000GitAnchor(benchmark::State& state) {
    auto& setup = uploadSetup();
    auto folders = std::make_shared<fundix::TemporaryDirectoryContext>(setup.scratch.root / "unpacked");
    fundix::ZipArchiver unpacker(folders);
    for (auto _ : state) {
        uploadInTwin(setup, setup.twin, unpacker);
        state.PauseTiming();
        treeOf("git") = git(setup.twin, "rev-parse HEAD^{tree}");
        state.ResumeTiming();
    }
    if (treeOf("git") != treeOf("tessel")) state.SkipWithError("the two commits hold different trees");
}
BENCHMARK(BM_HostUpload1000GitAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The ratio of the program to a floor, from pairs run one right after the other (the program, then its
// floor on the same round), so that the load of a shared machine falls on both sides of a pair alike.
struct Pairs {
    double program = 0;
    double floor = 0;
    double floorTools = 0;
    int count = 0;
    void report(benchmark::State& state, const ToolFloor& last) const {
        state.SetLabel(kindsText(last.kinds) + " per round");
        state.counters["ratio"] = program / floor;
        state.counters["programSeconds"] = program / count;
        state.counters["toolSeconds"] = floorTools / count;
    }
};

// The upload's floor: the git twin's upload (in a twin of its own) plus the very runs of the document
// tool that the program made for the same upload just before, with the same arguments on copies of the
// same inputs, five at a time. Each round: every document changed, the program's upload (timed apart),
// then the floor (timed). Checked: the same runs of each kind, the same tree.
// "ratio" = the program's uploads ÷ their floors (goal at most 1.2).
void BM_HostUpload1000ToolFloor(benchmark::State& state) {
    auto& setup = uploadSetup();
    auto folders = std::make_shared<fundix::TemporaryDirectoryContext>(setup.scratch.root / "floor-unpacked");
    fundix::ZipArchiver unpacker(folders);
    Pairs pairs;
    ToolFloor floor;
    for (auto _ : state) {
        state.PauseTiming();
        setup.change();
        auto from = logEnd(setup.toolLog);
        auto start = Clock::now();
        const auto commit = UploadSetup::uploadedCommit(setup.tessel({"sync", "p", "--upload", "Round " + std::to_string(setup.round)}));
        pairs.program += secondsSince(start);
        if (commit.empty()) return state.SkipWithError("the program's upload made no commit");
        if (const auto left = workLeft(setup.home); !left.empty()) return state.SkipWithError(left.c_str());
        // The program's tool runs, to be run again. Its copies of the project's documents are gone;
        // the documents they copied are as they were. A copy named without the extension was unpacked
        // for reading; so is the floor's.
        floor = replayable(toolRunsSince(setup.toolLog, from), setup.scratch.root / "floor-upload", [&](const fs::path& gone) {
            const auto index = documentIndex(gone);
            if (!index) throw std::runtime_error("the program's tool read " + gone.string() + ", which is gone and names no document");
            const fs::path document = setup.folder / name(*index);
            return gone.has_extension() ? document : unpacked(unpacker, document);
        });
        start = Clock::now();
        state.ResumeTiming();
        auto failure = runFloorTools(setup, floor);
        pairs.floorTools += secondsSince(start);
        uploadInTwin(setup, setup.floorTwin, unpacker);
        state.PauseTiming();
        pairs.floor += secondsSince(start);
        ++pairs.count;
        if (failure.empty() && git(setup.floorTwin, "rev-parse HEAD^{tree}") != git(setup.origin, "rev-parse " + commit + "^{tree}"))
            failure = "the floor's commit and the program's hold different trees";
        if (!failure.empty()) return state.SkipWithError(failure.c_str());
        state.ResumeTiming();
    }
    pairs.report(state, floor);
}
BENCHMARK(BM_HostUpload1000ToolFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The teammate's `tessel fetch` and `tessel sync --download`: what the second printed.
Run downloadThroughProgram(UploadSetup& setup) {
    setup.tesselAt(setup.teammateHome, {"fetch", "p"});
    return setup.tesselAt(setup.teammateHome, {"sync", "p", "--download"});
}

// Afterwards the teammate's branch stands at the uploaded commit with nothing left to sync, every
// document is the uploaded one, and the working folders are empty. The failure, if any.
std::string downloadFailure(UploadSetup& setup, const std::string& commit, const Run& run) {
    if (auto left = workLeft(setup.teammateHome); !left.empty()) return left;
    const auto stored = setup.tesselAt(setup.teammateHome, {"state"}).out;
    if (commit.empty() || stored.find(commit) == std::string::npos) return "the teammate's branch is not at the uploaded commit";
    if (run.out.find("up to date") == std::string::npos) return "documents were left to download: " + run.out.substr(0, 2000);
    for (int i = 0; i < setup.count; i += setup.count / 10) {
        auto got = fixtures::readDocument(setup.teammateFolder / name(i));
        const auto* layer = got.find("L1");
        if (!layer || layer->properties.value("text", std::string()) != name(i) + " round " + std::to_string(setup.round))
            return "the teammate's " + name(i) + " is not the uploaded one";
    }
    return {};
}

// The teammate fetches the upload of 1,000 changed documents and downloads them, against `git pull`
// of the same kind of commit in a clone (BM_HostDownload1000GitAnchor). Each side takes one new commit
// that changes every document.
void BM_HostDownload1000(benchmark::State& state) {
    auto& setup = uploadSetup();
    for (auto _ : state) {
        state.PauseTiming();
        const auto commit = setup.changeAndUpload();
        state.ResumeTiming();
        const auto run = downloadThroughProgram(setup);
        state.PauseTiming();
        if (auto failure = downloadFailure(setup, commit, run); !failure.empty()) state.SkipWithError(failure.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HostDownload1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// `git pull` in the clone; the failure, if any: the clone must end at `commit` with its folder the commit's.
std::string pulled(UploadSetup& setup, const std::string& commit) {
    if (commit.empty() || git(setup.pullingClone, "rev-parse HEAD") != commit) return "the clone is not at the uploaded commit";
    if (!git(setup.pullingClone, "status --porcelain").empty()) return "the clone's folder is not the commit's";
    return {};
}

void BM_HostDownload1000GitAnchor(benchmark::State& state) {
    auto& setup = uploadSetup();
    for (auto _ : state) {
        state.PauseTiming();
        git(setup.pullingClone, "pull -q --ff-only");
        const auto commit = setup.changeAndUpload();
        state.ResumeTiming();
        git(setup.pullingClone, "pull -q --ff-only");
        state.PauseTiming();
        if (auto failure = pulled(setup, commit); !failure.empty()) state.SkipWithError(failure.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HostDownload1000GitAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The download's floor: `git pull` of the same commit in a clone plus the very runs of the document
// tool that the program made for its download just before, with the same arguments on copies of the
// same versions, five at a time. Each round: a new upload (untimed), the teammate's fetch and download
// through the program (timed apart), then the floor (timed). Checked: the same runs of each kind, the
// clone at the commit. "ratio" = the program's downloads ÷ their floors (goal at most 1.3).
void BM_HostDownload1000ToolFloor(benchmark::State& state) {
    auto& setup = uploadSetup();
    auto folders = std::make_shared<fundix::TemporaryDirectoryContext>(setup.scratch.root / "floor-download-unpacked");
    fundix::ZipArchiver unpacker(folders);
    Pairs pairs;
    ToolFloor floor;
    for (auto _ : state) {
        state.PauseTiming();
        git(setup.pullingClone, "pull -q --ff-only");
        const auto commit = setup.changeAndUpload();
        auto from = logEnd(setup.toolLog);
        auto start = Clock::now();
        const auto run = downloadThroughProgram(setup);
        pairs.program += secondsSince(start);
        auto failure = downloadFailure(setup, commit, run);
        if (!failure.empty()) return state.SkipWithError(failure.c_str());
        // The program's tool runs, to be run again. The versions they read from the teammate's cache are
        // still there; its working copies of a document are gone, and the floor reads the document as
        // downloaded instead (of the same size, made the same way). A copy named without the extension
        // was unpacked for reading; so is the floor's.
        floor = replayable(toolRunsSince(setup.toolLog, from), setup.scratch.root / "floor-download", [&](const fs::path& gone) {
            const auto index = documentIndex(gone);
            if (!index) throw std::runtime_error("the program's tool read " + gone.string() + ", which is gone and names no document");
            const fs::path document = setup.teammateFolder / name(*index);
            return gone.has_extension() ? document : unpacked(unpacker, document);
        });
        start = Clock::now();
        state.ResumeTiming();
        git(setup.pullingClone, "pull -q --ff-only");
        const auto tools = Clock::now();
        failure = runFloorTools(setup, floor);
        state.PauseTiming();
        pairs.floorTools += secondsSince(tools);
        pairs.floor += secondsSince(start);
        ++pairs.count;
        if (failure.empty()) failure = pulled(setup, commit);
        if (!failure.empty()) return state.SkipWithError(failure.c_str());
        state.ResumeTiming();
    }
    pairs.report(state, floor);
}
BENCHMARK(BM_HostDownload1000ToolFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// --- The service to the clients ---------------------------------------------------------------------

using tesseloverlay::BadgeItem;
using tesseloverlay::Json;
using tesseloverlay::RequestCommands;

std::string portName(const char* what) { return std::string("bench-") + what + "-" + std::to_string(::getpid()); }

// The file manager's side of the port: requests out, every badge item that comes back kept by URL.
class BadgeClient {
public:
    explicit BadgeClient(const std::string& port) {
        std::string why;
        port_ = tesseloverlay::MachPort::connect(port, &why);
        if (!port_) throw std::runtime_error("no port " + port + ": " + why);
        send(Json{{"cmd", "hello"}, {"bundleId", "org.tessel.bench"}, {"hostBundleId", tessel::BundleId::finder().rawValue}, {"clientId", 1}, {"version", "1"}});
    }
    void send(const Json& message) {
        int error = 0;
        if (port_->send(message.dump(), 10.0, &error) != tesseloverlay::MachPort::Status::sent) throw std::runtime_error("a request did not go out");
    }
    // Reads what has come, waiting up to `ms` for the first packet.
    void read(int ms) {
        pollfd ready{port_->fd(), POLLIN, 0};
        if (::poll(&ready, 1, ms) <= 0) return;
        std::string_view packet;
        int error = 0;
        while (port_->receive(packet, &error) == tesseloverlay::MachPort::Received::packet) {
            auto request = tesseloverlay::makeFromDict<RequestCommands>(Json::parse(packet));
            if (const auto* badges = request ? request->as<RequestCommands::badgeResponse>() : nullptr)
                for (const auto& item : badges->badges) {
                    ++answers;
                    last[item.url.absoluteString()] = item.badge;
                }
        }
    }
    // Asks for every URL, at most `window` requests outstanding, until each is answered.
    void askAll(const std::vector<tesseloverlay::URL>& urls, std::size_t window = 256) {
        answers = 0;
        std::size_t sent = 0;
        while (answers < urls.size()) {
            while (sent < urls.size() && sent - answers < window) send(tesseloverlay::toDict(RequestCommands(RequestCommands::badge{urls[sent++]})));
            read(10000);
        }
    }
    // Waits until the badge of `url` is `badge`.
    bool awaitBadge(const std::string& url, tesseloverlay::Badge badge) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto it = last.find(url); it != last.end() && it->second == badge) return true;
            read(1000);
        }
        return false;
    }
    std::size_t answers = 0;
    std::map<std::string, std::optional<tesseloverlay::Badge>> last;

private:
    std::shared_ptr<tesseloverlay::MachPort> port_;
};

std::vector<tesseloverlay::URL> documentURLs(const fs::path& folder, int count) {
    std::vector<tesseloverlay::URL> urls;
    for (int i = 0; i < count; ++i) urls.push_back(*tesseloverlay::URL::fileURL((folder / name(i)).string()));
    return urls;
}

// The answers each side gave, compared by the second.
std::map<std::string, std::optional<tesseloverlay::Badge>>& answersOf(const char* side) {
    static std::map<std::string, std::map<std::string, std::optional<tesseloverlay::Badge>>> all;
    return all[side];
}

// The documents of the badge benchmarks.
constexpr int badgeDocuments = 10000;

void BM_ClientsBadges10000(benchmark::State& state) {
    WatchedProject project(badgeDocuments);
    const auto port = portName("badges");
    auto service = tesselhost::ClientService::start(project.host, {port, {}});
    BadgeClient client(port);
    const auto urls = documentURLs(project.folder, badgeDocuments);
    for (auto _ : state) client.askAll(urls);
    answersOf("service") = client.last;
    if (client.last.size() != urls.size()) state.SkipWithError("not every document was answered");
    service->stop();
}
BENCHMARK(BM_ClientsBadges10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ClientsBadgesTableAnchor(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / portName("table");
    const auto urls = documentURLs(folder, badgeDocuments);
    std::unordered_map<std::string, BadgeItem> table;
    for (const auto& url : urls) table.emplace(url.absoluteString(), BadgeItem{url, tesseloverlay::Badge::ok, std::string("master"), std::string("Project")});
    const auto port = portName("table");
    std::weak_ptr<tesseloverlay::MachServer> weak;
    tesseloverlay::MachServer::Handlers handlers;
    handlers.message = [&](tesseloverlay::MachServer::ConnectionId id, const tesseloverlay::PeerCredentials&, const Json& message) {
        auto request = tesseloverlay::makeFromDict<RequestCommands>(message);
        const auto* badge = request ? request->as<RequestCommands::badge>() : nullptr;
        auto server = weak.lock();
        if (!badge || !server) return;
        auto found = table.find(badge->url.absoluteString());
        BadgeItem item = found != table.end() ? found->second : BadgeItem{badge->url, std::nullopt, std::nullopt, std::nullopt};
        for (const auto& text : tesseloverlay::splitBadgeResponseTexts({item})) server->sendPacket(id, text, 5.0);
    };
    std::string why;
    auto server = tesseloverlay::MachServer::start(port, std::move(handlers), &why);
    if (!server) return state.SkipWithError(why.c_str());
    weak = server;
    BadgeClient client(port);
    for (auto _ : state) client.askAll(urls);
    server->stop();
    // The same badges for the same documents (the service's answers are for its own folder).
    auto mine = client.last, theirs = answersOf("service");
    std::multiset<std::optional<tesseloverlay::Badge>> a, b;
    for (const auto& [url, badge] : mine) a.insert(badge);
    for (const auto& [url, badge] : theirs) b.insert(badge);
    if (a != b) state.SkipWithError("the two sides answered differently");
}
BENCHMARK(BM_ClientsBadgesTableAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void pushAfterChange(benchmark::State& state, int count) {
    WatchedProject project(count);
    const auto port = portName("push");
    auto service = tesselhost::ClientService::start(project.host, {port, {}});
    BadgeClient client(port);
    const fs::path path = project.folder / name(count / 2);
    const auto url = tesseloverlay::URL::fileURL(path.string())->absoluteString();
    const auto original = document(name(count / 2));
    client.askAll({*tesseloverlay::URL::fileURL(path.string())});
    if (!client.awaitBadge(url, tesseloverlay::Badge::ok)) {
        const auto seen = client.last.count(url) && client.last[url] ? std::string(tesseloverlay::rawValue(*client.last[url])) : std::string("none");
        std::cerr << "badge of " << url << ": " << seen << " (" << client.last.size() << " answered)\n";
        return state.SkipWithError("the document is not up to date at the start");
    }
    int round = 0;
    for (auto _ : state) {
        // Changed, then back as it was: each round is one changed document and one pushed badge.
        const bool change = round++ % 2 == 0;
        fixtures::writeDocument(change ? document("changed") : original, path);
        if (!client.awaitBadge(url, change ? tesseloverlay::Badge::modified : tesseloverlay::Badge::ok))
            state.SkipWithError("the change was not pushed");
    }
    service->stop();
}

void BM_ClientsPushIn10000(benchmark::State& state) { pushAfterChange(state, 10000); }
BENCHMARK(BM_ClientsPushIn10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
void BM_ClientsPushIn100Anchor(benchmark::State& state) { pushAfterChange(state, 100); }
BENCHMARK(BM_ClientsPushIn100Anchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace host_bench
