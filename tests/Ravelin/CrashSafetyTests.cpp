// What a killed run of the repository service leaves behind, and whether the next run copes with it
// without anyone repairing the repository by hand: lock files planted as a killed git or libgit2 leaves
// them, and real runs of a driver program killed with their git children at spread moments.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <ravelin/RepoRequestService.h>
#include <ravelin/RetryPolicies.h>
#include <ravelin/StaleLocks.h>
#include <tesselmodel/RepoError.h>

#include "CommitTestSupport.h"
#include "RavelinFixture.h"
#include "RepoTestSupport.h"

extern char** environ;

namespace crash_safety_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::git;
using testsupport::runGit;

void age(const fs::path& file, std::chrono::seconds by) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

void plant(const fs::path& file, std::chrono::seconds old = 3600s) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "0123456789012345678901234567890123456789\n";
    age(file, old);
}

// A shell that holds `file` open until destroyed, as a git run of the user's own would.
class Holder {
public:
    Holder(const fs::path& file, const fs::path& ready) {
        std::string command = "exec 3>>'" + file.string() + "'; touch '" + ready.string() + "'; read line";
        pipe_ = ::popen(("sh -c " + testsupport::shellQuote(command)).c_str(), "w");
        for (int i = 0; i < 6000 && pipe_ && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
    }
    ~Holder() {
        if (!pipe_) return;
        std::fputs("done\n", pipe_);
        ::pclose(pipe_);
    }
    bool holding(const fs::path& ready) const { return pipe_ && fs::exists(ready); }

private:
    FILE* pipe_ = nullptr;
};

// A project whose origin has master with a document folder, cloned into the manager's home as
// the project's repository.
struct Project : repotest::ManagerFixture {
    fs::path origin = folder / "origin.git";
    fs::path seed = folder / "seed";
    fs::path repo = home / "Design";
    std::string first;

    Project() {
        testsupport::makeBareRepo(origin);
        testsupport::cloneRepo(origin, seed);
        committest::writeSketch(seed / "Doc.sketch", "v0", 6);
        first = testsupport::commitFiles(seed, {{"notes.txt", "notes"}}, "First");
        git(seed, "push -q origin master");
        fs::create_directories(home);
        testsupport::cloneRepo(origin, repo);
    }
    std::shared_ptr<ravelin::RepoRequestService> service() {
        return manager->repo(repotest::projectInfo("p1", "remote-1", "Design"));
    }
    fundix::OperationResult<tessel::Commit> commitDocument(const std::string& version) {
        auto source = committest::writeSketch(folder / ("source-" + version) / "Doc.sketch", version, 6);
        return repotest::runToEnd(service()->put({committest::modified("Doc.sketch", source)}, "master", std::nullopt,
                                                 "Ann Lee", "ann@example.com", "Version " + version));
    }
    fs::path gitDir() const { return repo / ".git"; }
};

// Sets the age from which a reference lock counts as left behind, for one test.
struct MinimumAge {
    std::chrono::milliseconds previous = ravelin::staleLockMinimumAge();
    explicit MinimumAge(std::chrono::milliseconds age) { ravelin::setStaleLockMinimumAge(age); }
    ~MinimumAge() { ravelin::setStaleLockMinimumAge(previous); }
};

// ---- runs of the driver program, killed with their git children ----

fs::path driverPath() {
    const char* bin = std::getenv("TESSEL_TESTING_BIN");
    if (bin == nullptr) throw std::runtime_error("TESSEL_TESTING_BIN is not set");
    return fs::path(bin) / "ravelin-driver";
}

// The driver in a process group of its own (made before it runs, so a kill never misses it), its
// output in `log`.out and `log`.err.
pid_t spawnDriver(const std::vector<std::string>& args, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = log.string() + ".out", err = log.string() + ".err";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string program = driverPath().string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

// The text of a file under /proc, or nothing when it cannot be read (its process has gone).
std::string readProcFile(const fs::path& file) {
    std::string text;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The processes of the group still alive, as "pid state name" lines (zombies hold nothing open any more).
std::string groupAlive(pid_t group) {
    std::string alive;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between listing and reading; the read then fails with ESRCH, which the
        // stream library reports by throwing, so the file is read with plain calls.
        std::string stat = readProcFile(it->path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3) continue;
        if (pgrp == group && state != 'Z' && state != 'X')
            alive += name + " " + state + " " + stat.substr(0, close + 1).substr(stat.find('(')) + "\n";
    }
    return alive;
}

// Kills the driver's whole group and waits until none of it runs: a killed git may still hold a lock
// open while it ends, and the next run rightly leaves a lock that a live process holds. The wait is
// bounded only against a process that never ends (that fails the test), never cut at a fixed time
// after which the test would go on beside a git still ending. Gives whether the driver was still
// running when the signal went.
bool killGroup(pid_t pid) {
    int status = 0;
    bool running = ::waitpid(pid, &status, WNOHANG) == 0;
    ::kill(-pid, SIGKILL);
    if (running) ::waitpid(pid, &status, 0);
    const auto signalled = std::chrono::steady_clock::now();
    const std::string first = groupAlive(pid);
    std::string alive = first;
    while (!alive.empty() && std::chrono::steady_clock::now() < signalled + 300s) {
        std::this_thread::sleep_for(5ms);
        alive = groupAlive(pid);
    }
    EXPECT_EQ(alive, "") << "processes of the killed run still run after 300 s";
    // A slow end is told: it is what a shorter wait would have cut.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    if (!first.empty() && took > 1s) std::cout << "the killed run's processes ended " << took.count() << " ms after the signal; they were:\n" << first;
    return running;
}

struct DriverResult {
    int status = -1;
    std::string out, err;
    std::chrono::microseconds took{0};
};

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the driver's runs logged (their standard error) and printed, for a failure's message.
std::string driverLogs(const fs::path& folder, const std::vector<std::string>& runs) {
    std::string text;
    for (const auto& run : runs)
        text += "\n--- " + run + ", standard error\n" + slurp(folder / (run + ".err")) + "--- " + run + ", standard output\n" +
                slurp(folder / (run + ".out"));
    return text;
}

// One run to its end (boundedly: a run that hangs is killed and reported).
DriverResult runDriver(const std::vector<std::string>& args, const fs::path& log) {
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = spawnDriver(args, log);
    DriverResult result;
    int status = 0;
    const auto deadline = started + 300s;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    result.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    if (done == 0) {
        killGroup(pid);
        result.err = "hung: killed after 300 s\n";
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.out = slurp(log.string() + ".out");
    result.err += slurp(log.string() + ".err");
    return result;
}

// The seed of the kill moments: TESSEL_KILL_SEED repeats a run.
unsigned killSeed() {
    const char* given = std::getenv("TESSEL_KILL_SEED");
    unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : 20261214u;
    std::cout << "kill seed " << seed << " (TESSEL_KILL_SEED=" << seed << " repeats where in a run each kill comes)" << std::endl;
    return seed;
}

// The moments of `count` kills spread over a run: the i-th at random in the i-th of `count` equal
// slices of a little more than a whole run. A whole run is the last one measured, not one measured
// at the start: on a shared machine the load changes within a test, and a first run slowed by a burst
// of other work once put every later kill after the end of the faster runs that followed (a test that
// killed nothing failed), or every kill near the start of slower ones.
class KillMoments {
public:
    KillMoments(int count, unsigned seed) : count_(count), random_(seed) {}
    // A whole run took `took`.
    void measured(std::chrono::microseconds took) { span_ = took * 6 / 5; }
    std::chrono::microseconds operator()(int i) {
        return std::chrono::microseconds(static_cast<std::int64_t>(span_.count() * (i + within_(random_)) / count_));
    }

private:
    int count_;
    std::mt19937 random_;
    std::uniform_real_distribution<double> within_{0.0, 1.0};
    std::chrono::microseconds span_{0};
};

// One kill's line in the test's output: when it came and what it met.
void reportKill(int i, std::chrono::microseconds moment, bool running) {
    std::cout << "kill " << i << " after " << moment.count() << " us: " << (running ? "while running" : "after the end") << std::endl;
}

// What a killed run leaves: every object whole. The locks it held may still be there; recovering them
// is the next run's work (a kill inside a reference update leaves one, whatever the timing).
void expectWhole(const fs::path& repo) {
    auto fsck = runGit(repo, "fsck --full --no-progress");
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
    EXPECT_EQ(fsck.err.find("error"), std::string::npos) << fsck.err;
}

// What a run that ended leaves: the repository whole and no lock.
void expectSound(const fs::path& repo) {
    expectWhole(repo);
    EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));
    EXPECT_EQ(ravelin::refLockFiles(repo / ".git"), std::vector<fs::path>{});
}

// "path blob" lines of the document folder at a revision, from the repository and from the folder on
// disk (hashed as git would store it).
std::string documentAt(const fs::path& repo, const std::string& revision, const std::string& path) {
    return git(repo, "ls-tree -r --format='%(path) %(objectname)' " + revision + " -- " + path);
}
std::string documentOnDisk(const fs::path& repo, const fs::path& folder, const std::string& path) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::string arguments = "hash-object";
    for (const auto& file : files) arguments += " " + testsupport::shellQuote(file.string());
    std::istringstream hashes(git(repo, arguments));
    std::vector<std::string> lines;
    for (const auto& file : files) {
        std::string hash;
        std::getline(hashes, hash);
        lines.push_back(path + "/" + fs::relative(file, folder).string() + " " + hash);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

constexpr int killsPerOperation = 10;

}  // namespace crash_safety_tests

using namespace crash_safety_tests;

TEST(StaleLocks, OnlyOldReferenceLocksThatNobodyHoldsAreRemoved) {
    Project p;
    const fs::path g = p.gitDir();
    struct Case {
        const char* name;
        fs::path lock;
        std::chrono::seconds age;
        bool removed;
    };
    const std::vector<Case> cases{
        {"branch lock", g / "refs/heads/master.lock", 3600s, true},
        {"nested branch lock", g / "refs/heads/feature/x.lock", 3600s, true},
        {"remote-tracking lock", g / "refs/remotes/origin/master.lock", 3600s, true},
        {"HEAD lock", g / "HEAD.lock", 3600s, true},
        {"packed-refs lock", g / "packed-refs.lock", 3600s, true},
        {"config lock", g / "config.lock", 3600s, true},
        {"fresh branch lock", g / "refs/heads/fresh.lock", 0s, false},
        {"tag lock (not ours to touch)", g / "refs/tags/v1.lock", 3600s, false},
        {"index lock (only under the exclusion)", g / "index.lock", 3600s, false},
    };
    MinimumAge minimum(10min);  // however slow the machine, the fresh lock stays young
    for (const auto& c : cases) plant(c.lock, c.age);
    // A lock somebody holds open stays however old it is.
    const fs::path held = g / "refs/heads/held.lock";
    plant(held);
    Holder holder(held, p.folder / "ready");
    ASSERT_TRUE(holder.holding(p.folder / "ready"));

    repotest::LogCapture log;
    auto removed = ravelin::removeStaleRefLocks(g);
    for (const auto& c : cases) {
        EXPECT_EQ(!fs::exists(c.lock), c.removed) << c.name;
        EXPECT_EQ(std::count(removed.begin(), removed.end(), c.lock), c.removed ? 1 : 0) << c.name;
        EXPECT_EQ(log.logger().contains("Removed stale lock " + c.lock.string()), c.removed) << c.name;
    }
    EXPECT_TRUE(fs::exists(held));
}

TEST(StaleLocks, ABranchLockLeftBehindIsRecoveredByTheNextCommit) {
    Project p;
    const fs::path lock = p.gitDir() / "refs/heads/master.lock";
    plant(lock);
    repotest::LogCapture log;

    auto result = p.commitDocument("v1");
    ASSERT_TRUE(result.isSuccess()) << result.error()->description();
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(log.logger().contains("Removed stale lock " + lock.string()));
    EXPECT_EQ(git(p.repo, "rev-parse master"), result.value()->hash.rawValue);
    EXPECT_EQ(git(p.repo, "rev-parse master^"), p.first);
    EXPECT_EQ(runGit(p.repo, "fsck --full").status, 0);
}

TEST(StaleLocks, ABranchLockInUseFailsTheCommitAndStays) {
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool heldOpen;
    };
    // Long enough that no slow run of the retries lets the young lock come of age.
    MinimumAge minimum(10min);
    for (const Case& c : {Case{"younger than the minimum age", 0s, false}, Case{"held open", 3600s, true}}) {
        Project p;
        const fs::path lock = p.gitDir() / "refs/heads/master.lock";
        plant(lock, c.age);
        std::optional<Holder> holder;
        if (c.heldOpen) {
            holder.emplace(lock, p.folder / "ready");
            ASSERT_TRUE(holder->holding(p.folder / "ready")) << c.name;
        }
        auto result = p.commitDocument("v1");
        ASSERT_FALSE(result.isSuccess()) << c.name;
        EXPECT_TRUE(ravelin::isRepoError(tessel::RepoError::Names::repoLocked)(*result.error()))
            << c.name << ": " << result.error()->description();
        EXPECT_TRUE(fs::exists(lock)) << c.name;
        EXPECT_EQ(git(p.repo, "rev-parse master"), p.first) << c.name;
    }
}

TEST(StaleLocks, AnIndexLockLeftBehindIsRecoveredByTheNextRetrieval) {
    Project p;
    const fs::path lock = p.gitDir() / "index.lock";
    plant(lock);
    auto result = repotest::runToEnd(
        p.service()->getFile(fundix::FilePath("notes.txt"), tessel::CommitLink::sha(fundix::SHA(p.first))));
    ASSERT_TRUE(result.isSuccess()) << result.error()->description();
    EXPECT_FALSE(fs::exists(lock));
    std::ifstream in(result.value()->path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "notes");
}

TEST(StaleLocks, AConfigurationLockNeverMakesTheRepositoryAnotherProjects) {
    // A repository without the project's key (as after a re-creation) is adopted by writing the key.
    struct Case {
        const char* name;
        std::chrono::seconds age;
        bool recorded;
    };
    MinimumAge minimum(10min);
    for (const Case& c : {Case{"left behind", 3600s, true}, Case{"in use", 0s, false}}) {
        Project p;
        plant(p.gitDir() / "config.lock", c.age);
        auto repo = p.service()->makeGetRepo()();
        EXPECT_EQ(fs::path(git_repository_workdir(repo.get())), p.repo / "") << c.name;
        EXPECT_EQ(repotest::ManagerFixture::config(p.repo, "kelvanetessel.projectId"), c.recorded ? "remote-1" : "")
            << c.name;
        EXPECT_EQ(fs::exists(p.gitDir() / "config.lock"), !c.recorded) << c.name;
        EXPECT_TRUE(p.delegate->created().empty()) << c.name;
    }
}

TEST(KillSafety, ACommitKilledAnywhereLeavesTheBranchWholeAndTheNextCommitWorks) {
    Project p;
    const unsigned seed = killSeed();
    auto commitArgs = [&](const std::string& version) {
        auto source = committest::writeSketch(p.folder / ("source-" + version) / "Doc.sketch", version, 8);
        // The killing is ours: a lock it leaves is stale at once.
        return std::vector<std::string>{"commit", "home=" + p.home.string(), "repo=Design", "branch=master",
                                        "path=Doc.sketch", "source=" + source.string(), "message=Version " + version,
                                        "stale-lock-age-ms=0"};
    };
    auto sourceOf = [&](const std::string& version) { return p.folder / ("source-" + version) / "Doc.sketch"; };

    KillMoments moments(killsPerOperation, seed);
    auto calibration = runDriver(commitArgs("c0"), p.folder / "calibration");
    ASSERT_EQ(calibration.status, 0) << calibration.err;
    moments.measured(calibration.took);

    int killedWhileRunning = 0;
    for (int i = 0; i < killsPerOperation; ++i) {
        const std::string version = "k" + std::to_string(i);
        const auto moment = moments(i);
        SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(moment.count()) + " us, seed " + std::to_string(seed));
        const auto args = commitArgs(version);
        const std::string before = git(p.repo, "rev-parse master");
        pid_t pid = spawnDriver(args, p.folder / ("killed-" + version));
        std::this_thread::sleep_for(moment);
        const bool running = killGroup(pid);
        killedWhileRunning += running;
        reportKill(i, moment, running);
        auto logs = [&] { return driverLogs(p.folder.path(), {"killed-" + version, "next-" + version}); };

        // The branch is where it was, or at a whole new commit on top of it.
        {
            SCOPED_TRACE("after the kill" + logs());
            expectWhole(p.repo);
        }
        const std::string after = git(p.repo, "rev-parse master");
        if (after != before) {
            EXPECT_EQ(git(p.repo, "rev-parse master^"), before) << logs();
            EXPECT_EQ(documentAt(p.repo, after, "Doc.sketch"), documentOnDisk(p.repo, sourceOf(version), "Doc.sketch")) << logs();
        }

        // The next run needs nobody's help.
        auto next = runDriver(args, p.folder / ("next-" + version));
        ASSERT_EQ(next.status, 0) << logs();
        moments.measured(next.took);
        {
            SCOPED_TRACE("after the next run" + logs());
            expectSound(p.repo);
        }
        const std::string head = git(p.repo, "rev-parse master");
        EXPECT_EQ(head + "\n", next.out);
        EXPECT_EQ(git(p.repo, "rev-parse master^"), after) << logs();
        EXPECT_EQ(documentAt(p.repo, head, "Doc.sketch"), documentOnDisk(p.repo, sourceOf(version), "Doc.sketch")) << logs();
    }
    std::cout << killedWhileRunning << " of " << killsPerOperation << " runs killed while running" << std::endl;
    EXPECT_GT(killedWhileRunning, 0);
}

TEST(KillSafety, AFetchKilledAnywhereLeavesTheRemoteBranchWholeAndTheNextFetchWorks) {
    Project p;
    const unsigned seed = killSeed();
    const std::vector<std::string> args{"fetch", "home=" + p.home.string(), "repo=Design",
                                        "origin=file://" + p.origin.string(), "stale-lock-age-ms=0"};
    auto publish = [&](const std::string& version) {
        committest::writeSketch(p.seed / "Doc.sketch", version, 8);
        std::string sha = testsupport::commitFiles(p.seed, {{"notes.txt", version}}, "Version " + version);
        git(p.seed, "push -q origin master");
        return sha;
    };
    // The service names its remote itself: the clone's own remote goes, so one remote-tracking master is left.
    git(p.repo, "remote remove origin");
    auto tracking = [&] { return git(p.repo, "for-each-ref --format='%(objectname)' 'refs/remotes/*/master'"); };

    publish("c0");
    KillMoments moments(killsPerOperation, seed);
    auto calibration = runDriver(args, p.folder / "calibration");
    ASSERT_EQ(calibration.status, 0) << calibration.err;
    moments.measured(calibration.took);
    ASSERT_EQ(tracking(), git(p.origin, "rev-parse master"));

    int killedWhileRunning = 0;
    for (int i = 0; i < killsPerOperation; ++i) {
        const std::string version = "k" + std::to_string(i);
        const auto moment = moments(i);
        SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(moment.count()) + " us, seed " + std::to_string(seed));
        const std::string before = tracking();
        const std::string published = publish(version);
        pid_t pid = spawnDriver(args, p.folder / ("killed-" + version));
        std::this_thread::sleep_for(moment);
        const bool running = killGroup(pid);
        killedWhileRunning += running;
        reportKill(i, moment, running);
        auto logs = [&] { return driverLogs(p.folder.path(), {"killed-" + version, "next-" + version}); };

        {
            SCOPED_TRACE("after the kill" + logs());
            expectWhole(p.repo);
        }
        const std::string after = tracking();
        EXPECT_TRUE(after == before || after == published) << after << logs();
        if (after == published) {
            EXPECT_EQ(documentAt(p.repo, after, "."), documentAt(p.origin, published, ".")) << logs();
        }

        auto next = runDriver(args, p.folder / ("next-" + version));
        ASSERT_EQ(next.status, 0) << logs();
        // After a kill that came after the end, the next run has nothing new to fetch: a shorter span
        // only brings the kills earlier into the run.
        moments.measured(next.took);
        {
            SCOPED_TRACE("after the next run" + logs());
            expectSound(p.repo);
        }
        EXPECT_EQ(tracking(), published) << logs();
        EXPECT_EQ(documentAt(p.repo, published, "."), documentAt(p.origin, published, ".")) << logs();
    }
    std::cout << killedWhileRunning << " of " << killsPerOperation << " runs killed while running" << std::endl;
    EXPECT_GT(killedWhileRunning, 0);
}

TEST(KillSafety, ARetrievalKilledAnywhereLeavesTheDocumentWholeAndTheNextRetrievalWorks) {
    Project p;
    const unsigned seed = killSeed();
    committest::writeSketch(p.repo / "Doc.sketch", "v1", 8);
    const std::string second = testsupport::commitFiles(p.repo, {}, "Version v1");
    auto getArgs = [&](const std::string& revision) {
        return std::vector<std::string>{"get", "home=" + p.home.string(), "repo=Design", "path=Doc.sketch",
                                        "revision=" + revision};
    };
    auto onDisk = [&] { return documentOnDisk(p.repo, p.repo / "Doc.sketch", "Doc.sketch"); };

    KillMoments moments(killsPerOperation, seed);
    auto calibration = runDriver(getArgs(p.first), p.folder / "calibration");
    ASSERT_EQ(calibration.status, 0) << calibration.err;
    moments.measured(calibration.took);
    ASSERT_EQ(onDisk(), documentAt(p.repo, p.first, "Doc.sketch"));

    int killedWhileRunning = 0;
    for (int i = 0; i < killsPerOperation; ++i) {
        const auto moment = moments(i);
        SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(moment.count()) + " us, seed " + std::to_string(seed));
        const std::string target = i % 2 ? p.first : second;
        const std::string before = onDisk();
        pid_t pid = spawnDriver(getArgs(target), p.folder / ("killed-" + std::to_string(i)));
        std::this_thread::sleep_for(moment);
        const bool running = killGroup(pid);
        killedWhileRunning += running;
        reportKill(i, moment, running);
        auto logs = [&] { return driverLogs(p.folder.path(), {"killed-" + std::to_string(i), "next-" + std::to_string(i)}); };

        // The document is whole: as it was, or as at the revision asked for.
        EXPECT_EQ(runGit(p.repo, "fsck --full --no-progress").status, 0) << logs();
        const std::string after = onDisk();
        EXPECT_TRUE(after == before || after == documentAt(p.repo, target, "Doc.sketch")) << after << logs();

        auto next = runDriver(getArgs(target), p.folder / ("next-" + std::to_string(i)));
        ASSERT_EQ(next.status, 0) << logs();
        moments.measured(next.took);
        EXPECT_EQ(onDisk(), documentAt(p.repo, target, "Doc.sketch")) << logs();
        EXPECT_FALSE(fs::exists(p.gitDir() / "index.lock")) << logs();
        // Nothing a killed run wrote beside the document is left for the next one to find.
        for (const auto& entry : fs::directory_iterator(p.repo))
            EXPECT_EQ(entry.path().filename().string().rfind(".tessel-placing-", 0), std::string::npos) << entry.path();
    }
    std::cout << killedWhileRunning << " of " << killsPerOperation << " runs killed while running" << std::endl;
    EXPECT_GT(killedWhileRunning, 0);
}
