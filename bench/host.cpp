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

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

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
#include "Spawn.h"

extern char** environ;

namespace host_bench {

namespace fs = std::filesystem;
using namespace tessel;

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with the environment plus `extra`, `input` on standard input, and collects its output.
Run runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra = {}, const std::string& input = {}) {
    std::vector<std::string> envText;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!extra.contains(text.substr(0, text.find('=')))) envText.push_back(text);
    }
    for (const auto& [key, value] : extra) envText.push_back(key + "=" + value);
    std::vector<char*> envp, args;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = argv;
    for (auto& text : argText) args.push_back(text.data());
    args.push_back(nullptr);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) throw std::runtime_error("write");
    ::close(in[1]);
    Run run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    char buffer[65536];
    for (int open = 2; open > 0;) {
        ::poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

Run mustRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra = {}, const std::string& input = {}) {
    auto run = runProgram(argv, extra, input);
    if (run.status != 0) {
        std::string line;
        for (const auto& word : argv) line += word + " ";
        throw std::runtime_error(line + "failed: " + run.err + run.out);
    }
    return run;
}

std::string git(const fs::path& dir, const std::string& args) {
    std::istringstream words(args);
    std::vector<std::string> argv{"git", "-C", dir.string()};
    for (std::string word; words >> word;) argv.push_back(word);
    auto out = mustRun(argv).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

fs::path sourceFolder() {
    std::ifstream cache(benchsupport::buildFolder() / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);)
        if (line.rfind("CMAKE_HOME_DIRECTORY:INTERNAL=", 0) == 0) return line.substr(line.find('=') + 1);
    throw std::runtime_error("no source folder in the build's cache");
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
                                    .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "", .name = "Project",
                                    .folderURL = folderURL, .bookmark = fundix::FileBookmark(), .repo = "Project",
                                    .provider = VCSProvider::tessel});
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
        tessel.branches.emplace(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"), .name = "master",
                                                           .fileIds = ids, .head = fundix::SHA()}));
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
                                    .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "", .name = "Project",
                                    .folderURL = base, .bookmark = fundix::FileBookmark::make(base, {}), .repo = "Project",
                                    .provider = VCSProvider::tessel});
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
        tessel.branches.emplace(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"), .name = "master", .fileIds = ids, .head = head}));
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
        git(scratch.root, "clone -q --bare " + origin.string() + " " + twinOrigin.string());
        git(scratch.root, "clone -q " + twinOrigin.string() + " " + twin.string());
        for (const auto& repository : {twinOrigin, twin}) benchsupport::withoutAutomaticGc(repository.string());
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
        std::vector<std::string> argv{tesselProgram().string(), "--home", at.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return mustRun(argv, {{"DBUS_SESSION_BUS_ADDRESS", bus}}, input);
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

void upload(benchmark::State& state, UploadSetup& setup, const char* side) {
    for (auto _ : state) {
        state.PauseTiming();
        setup.change();
        state.ResumeTiming();
        auto run = setup.tessel({"sync", "p", "--upload", "Round " + std::to_string(setup.round)});
        state.PauseTiming();
        const auto commit = UploadSetup::uploadedCommit(run);
        if (commit.empty()) state.SkipWithError("no commit");
        else treeOf(side) = git(setup.origin, "rev-parse " + commit + "^{tree}");
        state.ResumeTiming();
    }
    state.counters["documents"] = setup.count;
}

void BM_HostUpload1000(benchmark::State& state) { upload(state, uploadSetup(), "tessel"); }
BENCHMARK(BM_HostUpload1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same upload of 100 documents: the cost per document at 1,000 is compared with this one's.
void BM_HostUpload100(benchmark::State& state) { upload(state, smallUploadSetup(), "tessel 100"); }
BENCHMARK(BM_HostUpload100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_HostUpload1000GitAnchor(benchmark::State& state) {
    auto& setup = uploadSetup();
    auto folders = std::make_shared<fundix::TemporaryDirectoryContext>(setup.scratch.root / "unpacked");
    fundix::ZipArchiver unpacker(folders);
    for (auto _ : state) {
        // The same archives, unpacked into the folders the repository keeps, as the host does.
        for (int i = 0; i < setup.count; ++i) {
            auto op = unpacker.unpack(fundix::URL::fileURL((setup.archives / name(i)).string()));
            op->run();
            op->waitUntilFinished(std::chrono::minutes(1));
            const fs::path target = setup.twin / name(i);
            fs::remove_all(target);
            fs::rename(op->getResult().path(), target);
        }
        git(setup.twin, "add -A");
        mustRun({"git", "-C", setup.twin.string(), "-c", "user.name=Ann", "-c", "user.email=ann@example.com", "commit", "-q", "-m", "change"});
        git(setup.twin, "push -q origin HEAD:master");
        state.PauseTiming();
        treeOf("git") = git(setup.twin, "rev-parse HEAD^{tree}");
        state.ResumeTiming();
    }
    if (treeOf("git") != treeOf("tessel")) state.SkipWithError("the two commits hold different trees");
}
BENCHMARK(BM_HostUpload1000GitAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The teammate fetches the upload of 1,000 changed documents and downloads them
// (`tessel fetch` and `tessel sync --download`), against `git pull` of the same kind of commit in a
// clone (BM_HostDownload1000GitAnchor). Each side takes one new commit that changes every document;
// afterwards the teammate's branch stands at it with nothing left to sync, and the clone's tree is the
// commit's.
void BM_HostDownload1000(benchmark::State& state) {
    auto& setup = uploadSetup();
    for (auto _ : state) {
        state.PauseTiming();
        const auto commit = setup.changeAndUpload();
        state.ResumeTiming();
        setup.tesselAt(setup.teammateHome, {"fetch", "p"});
        auto run = setup.tesselAt(setup.teammateHome, {"sync", "p", "--download"});
        state.PauseTiming();
        const auto stored = setup.tesselAt(setup.teammateHome, {"state"}).out;
        std::string failure;
        if (commit.empty() || stored.find(commit) == std::string::npos) failure = "the teammate's branch is not at the uploaded commit";
        else if (run.out.find("up to date") == std::string::npos) failure = "documents were left to download: " + run.out.substr(0, 2000);
        // Every document is the uploaded one.
        for (int i = 0; i < setup.count && failure.empty(); i += setup.count / 10) {
            auto got = fixtures::readDocument(setup.teammateFolder / name(i));
            const auto* layer = got.find("L1");
            if (!layer || layer->properties.value("text", std::string()) != name(i) + " round " + std::to_string(setup.round))
                failure = "the teammate's " + name(i) + " is not the uploaded one";
        }
        if (!failure.empty()) state.SkipWithError(failure.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HostDownload1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_HostDownload1000GitAnchor(benchmark::State& state) {
    auto& setup = uploadSetup();
    for (auto _ : state) {
        state.PauseTiming();
        git(setup.pullingClone, "pull -q --ff-only");
        const auto commit = setup.changeAndUpload();
        state.ResumeTiming();
        git(setup.pullingClone, "pull -q --ff-only");
        state.PauseTiming();
        if (commit.empty() || git(setup.pullingClone, "rev-parse HEAD") != commit) state.SkipWithError("the clone is not at the uploaded commit");
        if (!git(setup.pullingClone, "status --porcelain").empty()) state.SkipWithError("the clone's folder is not the commit's");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HostDownload1000GitAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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
