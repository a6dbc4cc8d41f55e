/*
 * Runs real programs through RunTaskOperationBase and checks what comes back: the output of a
 * success, the kind of error of a failure, the log lines, and what is left of the child. Most
 * tests build a run with `raw`, start it by `runToEnd` or by `enqueue` and `finishes`, and only
 * then read `getResult` or `failureOf`. Without a report folder a child's failure arrives as a
 * ShellError; with one it becomes a SketchMergeError or, after a stop, a
 * TerminatedSketchMergeError. Tests that change this process's own input, signals or descriptor
 * limit do so inside EXPECT_EXIT, so that the change dies with that process.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

#include <cli/RunTaskOperation.h>
#include <cli/TerminatedSketchMergeError.h>
#include <fundix/PlatformError.h>

#include "CLITestSupport.h"

namespace run_task_operation_tests {

using namespace clitest;
using cli::Bytes;
using cli::RunTaskOperationBase;
using cli::ShellError;
using cli::TerminationReason;
using fundix::Error;
using fundix::URL;

namespace {

// Variables of this process's environment for a child to inherit (one of them given anew). Set from the
// program's start, before any run: changing the environment while other threads start runs is a race.
[[maybe_unused]] const bool inheritedSet =
    (::setenv("CLI_TEST_INHERITED", "inherited", 1), ::setenv("CLI_TEST_GIVEN", "from-parent", 1), true);

using RawRun = RunTaskOperationBase<Bytes>;

// Leaves the map of files, the list of file names and the report folder empty, so a child that
// fails gives a plain ShellError. Tests that need any of these call the constructor themselves.
std::shared_ptr<RawRun> raw(std::string cmd, std::vector<std::string> args, std::optional<cli::Environment> env = std::nullopt,
                            std::optional<URL> in = std::nullopt) {
    return std::make_shared<RawRun>(std::move(cmd), std::move(args), std::move(env), std::map<std::string, URL>{},
                                    std::vector<std::string>{}, std::move(in));
}

// GIT_CONFIG_NOSYSTEM and a HOME inside the repository keep the machine's git settings and the
// user's .gitconfig from changing the results. The output comes back raw, with git's closing
// newline still on it.
std::string git(const fs::path& repo, const std::vector<std::string>& args) {
    auto op = raw("/usr/bin/git", args, cli::Environment{{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", repo.string()}},
                  URL::fileURL(repo.string(), true));
    runToEnd(op);
    return op->getResult();
}

// Throws when the run succeeded, so a test that expects a failure stops here with a clear message
// instead of reading an empty optional.
Error failureOf(const fundix::OperationPtr& op) {
    auto error = op->error();
    if (!error) throw std::runtime_error("operation succeeded");
    return *error;
}

// Parses its output as a number, to show conversions and their failures.
class CountRun final : public RunTaskOperationBase<int> {
public:
    using RunTaskOperationBase<int>::RunTaskOperationBase;
    // What this throws becomes the run's error, and what it returns becomes its result.
    int processOutput(Bytes output) override {
        // Checked before the conversion, because std::stoi would answer empty text with
        // std::invalid_argument instead of this error.
        if (output.empty()) throw fundix::RunError::corruptedOutput();
        // std::stoi stops at the first character that is no digit, so echo's "42\n" gives 42
        // without trimming the newline.
        return std::stoi(output);
    }
};

}  // namespace

TEST(RunTaskOperation, GitSuccessAndFailureCarryOutputAndStandardError) {
    TempDir dir;
    auto version = raw("/usr/bin/git", {"--version"});
    runToEnd(version);
    // rfind from position 0 can match only at the very start, which makes this a test of the
    // prefix whatever version number follows.
    EXPECT_EQ(version->getResult().rfind("git version ", 0), 0u);

    // `rev-parse HEAD` in an empty temporary folder has no repository to read, and git answers
    // that with exit code 128 and a message on standard error.
    auto outside = raw("/usr/bin/git", {"rev-parse", "HEAD"}, cli::Environment{{"GIT_CEILING_DIRECTORIES", dir.path().string()}},
                       dir.url());
    runToEnd(outside);
    auto error = failureOf(outside);
    auto* shell = error.as<ShellError>();
    ASSERT_TRUE(shell) << error.description();
    EXPECT_EQ(shell->exitCode, 128);
    EXPECT_EQ(shell->terminationReason, TerminationReason::exit);
    EXPECT_EQ(shell->command, "/usr/bin/git");
    EXPECT_EQ(shell->args, (std::vector<std::string>{"rev-parse", "HEAD"}));
    EXPECT_EQ(shell->workDir, dir.url().absoluteString());
    // The output a ShellError carries is the child's standard error, which is where git writes its
    // complaint.
    ASSERT_TRUE(shell->output);
    EXPECT_NE(shell->output->find("not a git repository"), std::string::npos);
}

TEST(RunTaskOperation, LargeBlobComesBackByteForByte) {
    TempDir dir;
    git(dir.path(), {"init", "-q"});
    // 20,971,527 bytes, far more than a pipe holds and no multiple of a round buffer size, so the
    // run has to read many times and end on a partly filled read.
    std::string blob(20 * 1024 * 1024 + 7, '\0');
    // The fixed seed gives the same bytes on every run. They include zeros and sequences that are
    // no UTF-8, so any treatment of the output as text would show up in the comparison.
    std::mt19937 random(7);
    for (auto& c : blob) c = static_cast<char>(random());
    writeFile(dir / "blob.bin", blob);
    auto sha = git(dir.path(), {"hash-object", "-w", "blob.bin"});
    // Drops the newline that git prints after the hash; left on, it would be part of the object
    // name passed to cat-file.
    sha.pop_back();
    EXPECT_EQ(git(dir.path(), {"cat-file", "-p", sha}), blob);
}

TEST(RunTaskOperation, BothLargeStreamsAreDrainedToTheirEnd) {
    // Megabytes on both pipes at once: a reader of only one of them would stall the child.
    constexpr int size = 3 * 1024 * 1024;
    // The child writes 3,145,728 bytes to each stream and then fails with code 5, its last words
    // on standard error.
    auto op = raw(difftool(), {"diff", "-ff", "/nonexistent/a", "/nonexistent/b", "--output=std"},
                  cli::Environment{{"FAKE_DIFFTOOL_STDERR_BYTES", std::to_string(size)},
                                   {"FAKE_DIFFTOOL_LEAD_STDOUT_BYTES", std::to_string(size)},
                                   {"FAKE_DIFFTOOL_FAIL_CODE", "5"},
                                   {"FAKE_DIFFTOOL_FAIL_STDERR", "the end"}});
    runToEnd(op);
    auto* shell = failureOf(op).as<ShellError>();
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->exitCode, 5);
    ASSERT_TRUE(shell->output);
    // Only standard error is counted: 3,145,728 filler bytes, 6 for "<end>\n" and 7 for "the end"
    // make 3,145,741. Output of the other stream mixed in, or a tail cut off at the child's exit,
    // would change the sum.
    EXPECT_EQ(shell->output->size(), size + std::string("<end>\n").size() + std::string("the end").size())
        << shell->output->substr(shell->output->size() - 40);
    EXPECT_EQ(shell->output->substr(size, 6), "<end>\n");
}

TEST(RunTaskOperation, StandardErrorOfASuccessIsOnlyLogged) {
    auto logger = std::make_shared<RecordingLogger>();
    // Both streams get text but the exit code is 0, so the result must be standard output alone,
    // while "warn" appears nowhere but in the log.
    auto op = raw("/bin/sh", {"-c", "echo out; echo warn >&2"});
    op->logger = logger;
    runToEnd(op);
    EXPECT_EQ(op->getResult(), "out\n");
    EXPECT_TRUE(logger->contains(op->dd() + "\n[stderr]: warn\n"));
    EXPECT_TRUE(logger->contains(op->dd() + "\n[stdout]: out\n"));

    // Spelled out in full to reach the last two flags, which `raw` leaves at their defaults. Given
    // as false and true, they keep the [stdout] entry out of the log.
    auto quiet = std::make_shared<RawRun>("/bin/sh", std::vector<std::string>{"-c", "echo out"}, std::nullopt,
                                          std::map<std::string, URL>{}, std::vector<std::string>{}, std::nullopt,
                                          std::nullopt, nullptr, cli::QualityOfService::defaultClass, false, true);
    auto quietLog = std::make_shared<RecordingLogger>();
    quiet->logger = quietLog;
    runToEnd(quiet);
    EXPECT_FALSE(quietLog->contains("[stdout]"));
}

TEST(RunTaskOperation, EnvironmentFolderAndInputOfTheChild) {
    TempDir dir;
    auto logger = std::make_shared<RecordingLogger>();
    // The given environment is laid over the inherited one: CLI_TEST_GIVEN replaces "from-parent",
    // while CLI_TEST_INHERITED still reaches the child untouched.
    auto op = raw("/bin/sh", {"-c", "printf '%s|%s|%s|' \"$CLI_TEST_GIVEN\" \"$CLI_TEST_INHERITED\" \"$(pwd)\"; cat"},
                  cli::Environment{{"CLI_TEST_GIVEN", "given value"}}, dir.url());
    op->logger = logger;
    runToEnd(op);
    // stdin is /dev/null, so cat ends at once.
    EXPECT_EQ(op->getResult(), "given value|inherited|" + dir.path().string() + "|");
    // The log names only the variables given to this run, not those the child inherits, and shows
    // the folder as a plain path.
    EXPECT_TRUE(logger->contains(op->dd() + " launching </bin/sh -c printf '%s|%s|%s|' \"$CLI_TEST_GIVEN\" "
                                 "\"$CLI_TEST_INHERITED\" \"$(pwd)\"; cat> in <" + dir.path().string() +
                                 ">, ENV: [\"CLI_TEST_GIVEN\": \"given value\"]"));

    // With nothing given, the log line keeps its shape: a space after the command even without
    // arguments, <<?>> for the folder and [:] for the environment.
    auto bare = raw("/bin/true", {});
    bare->logger = logger;
    runToEnd(bare);
    EXPECT_TRUE(logger->contains(bare->dd() + " launching </bin/true > in <<?>>, ENV: [:]"));
}

// The child's input is /dev/null, never the host's: the host program reads the user's answers and
// passwords there. A child that reads its input ends at once and takes none of what waits for the
// host; inheriting it, `cat` took the typed answer and then waited for more while the host's input
// stayed open, so the run never ended. In a child process of the test, whose input is a pipe.
TEST(RunTaskOperation, TheChildsInputIsNoneOfTheHosts) {
    // The threadsafe style starts the test program anew for the statement below instead of
    // continuing in a bare fork, which would have only the forking thread and could hang on locks
    // held by the others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int fds[2];
            if (::pipe(fds) != 0 || ::dup2(fds[0], STDIN_FILENO) < 0) std::_Exit(10);
            ::close(fds[0]);
            const std::string typed = "the user's answer\n";
            if (::write(fds[1], typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) std::_Exit(11);
            // The writing end stays open, as a terminal does.
            auto op = raw("/bin/cat", {});
            op->enqueue();
            if (!op->waitUntilFinished(std::chrono::seconds(10))) std::_Exit(2);
            if (op->getResult() != "") std::_Exit(3);
            char buffer[64];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            std::_Exit(n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == typed ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// A child starts clean whatever this process has changed: no standard signal blocked or ignored (an ignored
// one stays ignored across an exec), its input /dev/null, its output and errors the run's pipes even
// when this process has closed its own standard descriptors (the pipes then take their numbers), no
// descriptor of this process that lacks close-on-exec, and a process group of its own. Each case in
// a child process of the test.
TEST(RunTaskOperation, AChildStartsCleanWhateverThisProcessChanged) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        // The lambdas below capture nothing, so they convert to this plain function pointer. Each
        // is called in the child process of the test, before the run is made.
        void (*change)();
    };
    // A leak would be readable in the masks the child prints, where signal n is bit n - 1: ignored
    // SIGPIPE (13) and SIGTERM (15) would show as 00005000 instead of 00000000.
    const Case cases[] = {
        {"nothing changed", [] {}},
        {"signals ignored", [] {
             ::signal(SIGPIPE, SIG_IGN);
             ::signal(SIGTERM, SIG_IGN);
         }},
        {"a signal blocked", [] {
             // The mask set here is inherited by threads started later, and a blocked signal stays
             // blocked across an exec. SIGUSR1 (10) left blocked would make the child print
             // 00000200.
             sigset_t blocked;
             sigemptyset(&blocked);
             sigaddset(&blocked, SIGUSR1);
             ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
         }},
        {"standard output and errors closed", [] {
             ::close(STDOUT_FILENO);
             ::close(STDERR_FILENO);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const int kept = ::open("/dev/null", O_RDONLY);  // without close-on-exec
                c.change();
                const std::string fd = std::to_string(kept);
                // The standard signals: the library keeps its own two above them.
                auto op = raw("/bin/sh", {"-c", "printf '%08x|%08x|%s|' $((0x$(sed -n 's/^SigBlk:\\t//p' /proc/$$/status) & 0x7fffffff)) "
                                                "$((0x$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status) & 0x7fffffff)) \"$(readlink /proc/$$/fd/0)\"; "
                                                "[ -p /proc/$$/fd/1 ] && [ -p /proc/$$/fd/2 ] && printf 'pipes|'; "
                                                "[ -e /proc/$$/fd/" + fd + " ] || printf 'closed|'; "
                                                "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\" ] && printf 'own group'"});
                runToEnd(op);
                const std::string got = op->error() ? op->error()->description() : op->getResult();
                if (got == "00000000|00000000|/dev/null|pipes|closed|own group") std::_Exit(0);
                // The test's own errors may be closed: the answer goes where the test reads it.
                const int report = ::open("/dev/stderr", O_WRONLY);
                [[maybe_unused]] auto written = ::write(report >= 0 ? report : kept, got.data(), got.size());
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST(RunTaskOperation, AFolderThatIsNoFileURLIsReportedButNotUsed) {
    auto web = *URL::parse("https://example.com/repo");
    // An https address names no local folder, yet the child is still launched: exit code 3 can
    // come only from the script itself. The error keeps the address as it was given.
    auto op = raw("/bin/sh", {"-c", "pwd; exit 3"}, std::nullopt, web);
    runToEnd(op);
    auto* shell = failureOf(op).as<ShellError>();
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->workDir, "https://example.com/repo");
    EXPECT_EQ(shell->exitCode, 3);
}

TEST(RunTaskOperation, LaunchFailureIsLoggedAndRejected) {
    TempDir reports;
    auto logger = std::make_shared<RecordingLogger>();
    auto output = std::make_shared<RecordingLogger>();
    // The report folder makes no difference here: with no child ever started, the failure stays a
    // PlatformError and does not become a SketchMergeError.
    auto op = std::make_shared<RawRun>("/nonexistent/tool", std::vector<std::string>{"a"}, std::nullopt,
                                       std::map<std::string, URL>{}, std::vector<std::string>{}, std::nullopt, reports.url());
    op->descr = "tool run";
    op->logger = logger;
    op->outputLogger = output;
    runToEnd(op);
    auto error = failureOf(op);
    auto* platform = error.as<fundix::PlatformError>();
    ASSERT_TRUE(platform) << error.description();
    // The code is the system's errno for the launch, here that of a program that does not exist.
    EXPECT_EQ(platform->code(), ENOENT);
    EXPECT_TRUE(logger->contains(op->dd() + " couldn't launch Process: " + error.description()));
    auto lines = output->lines();
    // Exactly two entries, the start and the failure; a run that never had a child adds no output
    // between them.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "**** tool run started! ****");
    EXPECT_EQ(lines[1].text, "**** tool run failed! ****\n" + error.description());
    EXPECT_FALSE(op->processIdentifier());
}

namespace {

// This process's open descriptors, as /proc lists them (the listing's own counted alike each time).
int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// The count once it holds still for a while: a finished run's thread closes its last descriptors
// (the child's handle, its wake-up event) a moment after the run has reported its end.
int settledDescriptors() {
    int last = openDescriptors();
    // Counts equal readings in a row: 20 of them at 10 ms apart mean at least 200 ms without a
    // change, and any difference starts the count again at 0.
    for (int still = 0; still < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int now = openDescriptors();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

// Lowers the soft limit of descriptors and takes every free number below it but `free`, so that
// exactly `free` more descriptors can be made; the end of the object gives all back.
class DescriptorShortage {
public:
    explicit DescriptorShortage(int free) {
        ::getrlimit(RLIMIT_NOFILE, &original_);
        int highest = 0;
        // The highest number in use decides the new limit, since the limit bounds descriptor
        // numbers and not how many are open.
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) highest = std::max(highest, std::stoi(entry.path().filename()));
        rlimit lowered = original_;
        // With 9 as the highest number and 3 to leave free, the limit is 21, so numbers up to 20
        // can be used. The extra 8 ensures that more are taken below than are given back. Only the
        // soft limit moves, which an ordinary process may raise again afterwards.
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1 + free + 8);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // Opens until the limit refuses, which also fills any gaps between the numbers already in
        // use. Close-on-exec keeps these placeholders out of a child launched meanwhile.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
        // Everything is taken first and then exactly `free` are handed back, so the number left
        // does not depend on how many gaps there were.
        for (int i = 0; i < free && !held_.empty(); ++i) {
            ::close(held_.back());
            held_.pop_back();
        }
    }
    ~DescriptorShortage() {
        for (int fd : held_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &original_);
    }
    // A copy would close the same numbers a second time, perhaps after they have been given to
    // something else.
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

private:
    rlimit original_{};
    std::vector<int> held_;
};

}  // namespace

// A launch that runs out of descriptors part way (the second pipe, or the event that wakes the run's
// thread) is a failure, and every descriptor it made is closed again: repeated, it leaves no more
// open than before. Run in a child process, whose descriptor limit the test may lower.
TEST(RunTaskOperation, ALaunchShortOfDescriptorsFailsAndLeavesNoneOpen) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        int free;          // descriptors that can be made
        const char* says;  // what the failure says it lacked
    };
    // A pipe takes two descriptors. Of 3, the first pipe leaves 1, too few for the second; 4 are
    // enough for both pipes and leave none for the event.
    for (const Case& c : {Case{"the second pipe", 3, "no pipe"}, Case{"the event", 4, "no event"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // What a first run sets up once (its queue's thread, the log) is there before counting.
                runToEnd(raw("/bin/true", {}));
                const int before = settledDescriptors();
                int failed = 0;
                for (int i = 0; i < 20; ++i) {
                    auto run = raw("/bin/true", {});
                    {
                        // The inner block ends the shortage before the error is examined and
                        // before the descriptors are counted at the end, so the placeholders are
                        // not counted as left open.
                        DescriptorShortage shortage(c.free);
                        runToEnd(run);
                    }
                    auto error = run->error();
                    // The wording is checked as well as the type, so that running out at another
                    // step than the one this case is about does not count.
                    if (error && error->is<fundix::PlatformError>() && error->description().find(c.says) != std::string::npos) ++failed;
                }
                std::fprintf(stderr, "%d of 20 failed, %d descriptors more\n", failed, openDescriptors() - before);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "20 of 20 failed, 0 descriptors more");
    }
}

TEST(RunTaskOperation, ConversionOfTheOutput) {
    auto ok = std::make_shared<CountRun>("/bin/echo", std::vector<std::string>{"42"});
    runToEnd(ok);
    EXPECT_EQ(ok->getResult(), 42);

    // /bin/true exits with 0 but prints nothing, so the run fails through the conversion although
    // the child succeeded.
    auto empty = std::make_shared<CountRun>("/bin/true", std::vector<std::string>{});
    runToEnd(empty);
    EXPECT_EQ(failureOf(empty), Error(fundix::RunError::corruptedOutput()));

    // The base class is used directly for a type other than Bytes. Without a processOutput of its
    // own such a run fails even when its output, here "1", would make a valid number.
    auto unconverted = std::make_shared<RunTaskOperationBase<int>>("/bin/echo", std::vector<std::string>{"1"});
    runToEnd(unconverted);
    EXPECT_EQ(failureOf(unconverted), Error(fundix::RunError::unconvertedOutput()));
}

TEST(RunTaskOperation, OutputThatIsNoUTF8) {
    auto op = raw("/bin/sh", {"-c", "printf 'a\\377b'; printf 'c\\376d' >&2; exit 2"});
    runToEnd(op);
    auto* shell = failureOf(op).as<ShellError>();
    ASSERT_TRUE(shell);
    // The error's text has each invalid byte replaced by U+FFFD, which is EF BF BD in UTF-8. The
    // literal is split because "d" is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(shell->output, "c\xEF\xBF\xBD" "d");

    auto bytes = raw("/bin/sh", {"-c", "printf 'a\\377b'"});
    runToEnd(bytes);
    // A successful result is not repaired: the byte 0xFF comes back as the child wrote it.
    EXPECT_EQ(bytes->getResult(), "a\377b");
}

TEST(RunTaskOperation, CancelBeforeStartCreatesNoChild) {
    auto op = raw("/bin/echo", {"never"});
    // With no child yet there is nothing to signal, but the requests are remembered: the run later
    // ends as cancelled without launching anything.
    op->terminate();
    op->cancel();
    runToEnd(op);
    EXPECT_EQ(failureOf(op), Error(fundix::RunError::cancelled()));
    EXPECT_FALSE(op->processIdentifier());
    EXPECT_TRUE(op->isManuallyTerminated.value());
}

TEST(RunTaskOperation, CancelDuringTheRunStopsTheChild) {
    struct Case {
        const char* name;
        bool ignoreTerm;
        bool withReports;
        int signal;
    };
    for (const auto& c : {Case{"term, no reports", false, false, SIGTERM}, Case{"term, reports", false, true, SIGTERM},
                          Case{"kill after grace", true, false, SIGKILL}}) {
        SCOPED_TRACE(c.name);
        TempDir reports;
        // The child reports "alive" and then sleeps for two minutes, so an end within the test's
        // wait can only come from the cancel.
        cli::Environment env{{"FAKE_DIFFTOOL_STDERR", "alive"}, {"FAKE_DIFFTOOL_SLEEP_MS", "120000"}};
        if (c.ignoreTerm) env["FAKE_DIFFTOOL_IGNORE_SIGTERM"] = "1";
        std::optional<URL> reportURL;
        if (c.withReports) reportURL = reports.url();
        auto op = std::make_shared<RawRun>(difftool(), std::vector<std::string>{"meta", "x.sketch"}, env,
                                           std::map<std::string, URL>{}, std::vector<std::string>{"x.sketch"},
                                           std::nullopt, reportURL);
        // Time between SIGTERM and SIGKILL. Kept short because the child that ignores SIGTERM has
        // to sit through all of it.
        op->terminationGracePeriod = std::chrono::milliseconds(200);
        // Cancelling before the child is alive would test another path, the one that ends as
        // cancelled and has no process identifier.
        startAndWaitForLife(op, std::make_shared<RecordingLogger>());
        // Taken while the child runs, so that its disappearance can be checked after the end.
        auto pid = op->processIdentifier();
        ASSERT_TRUE(pid);
        EXPECT_TRUE(op->isRunning());
        op->cancel();
        ASSERT_TRUE(finishes(op));
        auto error = failureOf(op);
        if (c.withReports) {
            auto* stopped = error.as<cli::TerminatedSketchMergeError>();
            ASSERT_TRUE(stopped) << error.description();
            // For a child ended by a signal the exit code holds the signal's number, 15 for
            // SIGTERM and 9 for SIGKILL, here and in the ShellError below.
            EXPECT_EQ(stopped->error.exitCode(), c.signal);
            EXPECT_EQ(stopped->error.fileNames(), std::vector<std::string>{"x.sketch"});
        } else {
            auto* shell = error.as<ShellError>();
            ASSERT_TRUE(shell) << error.description();
            EXPECT_EQ(shell->terminationReason, TerminationReason::uncaughtSignal);
            EXPECT_EQ(shell->exitCode, c.signal);
        }
        EXPECT_TRUE(processGone(*pid));
        EXPECT_FALSE(op->isRunning());
    }
}

TEST(RunTaskOperation, AChildThatHandlesTheRequestAndExitsZeroSucceeds) {
    // The sleeps are short because a shell runs its trap only once the current foreground command
    // has ended; one long sleep could hold up the answer to SIGTERM.
    auto op = raw("/bin/sh", {"-c", "trap 'echo stopped; exit 0' TERM; echo alive >&2; while :; do sleep 0.05; done"});
    startAndWaitForLife(op, std::make_shared<RecordingLogger>());
    op->cancel();
    ASSERT_TRUE(finishes(op));
    // The child's own ending decides the outcome: exit code 0 after a cancel is a success, with
    // the output written while stopping.
    EXPECT_EQ(op->getResult(), "stopped\n");
}

TEST(RunTaskOperation, CancelRacingTheStartNeverLeavesAChild) {
    std::vector<std::shared_ptr<RawRun>> ops;
    for (int i = 0; i < 40; ++i) {
        auto op = raw("/bin/sleep", {"60"});
        ops.push_back(op);
        op->enqueue();
        // Every second run gives up the processor before its cancel, so that cancels fall on both
        // sides of the launch.
        if (i % 2) std::this_thread::yield();
        op->cancel();
    }
    for (auto& op : ops) {
        ASSERT_TRUE(finishes(op));
        // Whichever comes first, the run fails: cancelled before the launch, or its child stopped
        // by a signal. A process identifier exists only in the second case, and then that process
        // must be gone.
        EXPECT_TRUE(op->error());
        if (auto pid = op->processIdentifier()) {
            EXPECT_TRUE(processGone(*pid));
        }
    }
}

TEST(RunTaskOperation, ManyRunsAtOnce) {
    std::vector<std::shared_ptr<RawRun>> ops;
    for (int i = 0; i < 64; ++i) {
        // Each child writes its own number to both streams, so output that strayed between runs
        // shows. Number 6 exits with 0 and gives "6"; number 4 exits with 1 and gives the error
        // text "e4".
        auto op = raw("/bin/sh", {"-c", "printf %s \"$N\"; printf e%s \"$N\" >&2; exit $((N % 3))"},
                      cli::Environment{{"N", std::to_string(i)}});
        ops.push_back(op);
        op->enqueue();
    }
    // Waiting starts only after all 64 have been queued, so that they can overlap.
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(finishes(ops[i]));
        if (i % 3 == 0) {
            EXPECT_EQ(ops[i]->getResult(), std::to_string(i));
        } else {
            auto* shell = failureOf(ops[i]).as<ShellError>();
            ASSERT_TRUE(shell);
            EXPECT_EQ(shell->exitCode, i % 3);
            EXPECT_EQ(shell->output, "e" + std::to_string(i));
        }
    }
}

TEST(RunTaskOperation, AProcessLeftBehindDoesNotHoldTheRunOpen) {
    // The sleep left in the background inherits the pipes and holds them open for 30 seconds. A
    // run that waited for the end of the pipes would miss the 20 seconds allowed below; the output
    // written before the shell's exit must still arrive.
    auto op = raw("/bin/sh", {"-c", "sleep 30 & echo done"});
    op->enqueue();
    ASSERT_TRUE(finishes(op, std::chrono::seconds(20)));
    EXPECT_EQ(op->getResult(), "done\n");
}

TEST(RunTaskOperation, FailedRunWithReportFolder) {
    TempDir work, reports;
    writeFile(work / "base.sketch", "BASE");
    writeFile(work / "local.sketch", "LOCAL");
    writeFile(work / "summary.json", "{}");
    writeFile(work / "folder.sketch/document.json", "{}");
    // The report folder already has a base.sketch, so the copy of the new one must step aside to
    // another name.
    writeFile(reports / "base.sketch", "old");
    writeFile(reports / "already.sketch", "inside");
    auto op = std::make_shared<RawRun>(
        difftool(), std::vector<std::string>{"meta", "base.sketch"},
        cli::Environment{{"FAKE_DIFFTOOL_FAIL_CODE", "7"}, {"FAKE_DIFFTOOL_FAIL_STDERR", "broken input"}},
        std::map<std::string, URL>{{"base", work.url("base.sketch")},
                                   {"document", work.url("local.sketch")},
                                   {"local.summary.json", work.url("summary.json")},
                                   {"folder", work.url("folder.sketch", true)},
                                   {"missing", work.url("missing.sketch")},
                                   {"already", reports.url("already.sketch")}},
        std::vector<std::string>{"base.sketch", "local.sketch", "base.sketch"}, work.url(), reports.url());
    op->descr = "meta run";
    runToEnd(op);

    auto error = failureOf(op);
    auto* failure = error.as<tessel::SketchMergeError>();
    ASSERT_TRUE(failure) << error.description();
    // The list of names given to the run had base.sketch twice; the error has it once, in the
    // order of first appearance.
    EXPECT_EQ(*failure, tessel::SketchMergeError(difftool(), std::vector<std::string>{"meta", "base.sketch"}, 7,
                                                 "broken input", reports.url(),
                                                 std::vector<std::string>{"base.sketch", "local.sketch"}));
    EXPECT_EQ(readFile(reports / "base.sketch"), "old");
    // A taken name gets a number before its extension, and the file already there keeps its
    // content.
    EXPECT_EQ(readFile(reports / "base_1.sketch"), "BASE");
    // Copies are named after their key, with the source's extension added: key "document" for
    // local.sketch gives document.sketch. A key that already ends in that extension, like
    // local.summary.json, is not given it twice.
    EXPECT_EQ(readFile(reports / "document.sketch"), "LOCAL");
    EXPECT_EQ(readFile(reports / "local.summary.json"), "{}");
    // A folder is copied with its contents, under its key alone.
    EXPECT_TRUE(fs::exists(reports / "folder" / "document.json"));
    // A source that does not exist is passed over without changing the error reported, and a file
    // already in the report folder is not copied beside itself.
    EXPECT_FALSE(fs::exists(reports / "missing.sketch"));
    EXPECT_FALSE(fs::exists(reports / "already_1.sketch"));

    // The report folder also receives a log of the run, with its start, its command line and its
    // failure.
    auto log = readFile(reports / "error.log");
    EXPECT_NE(log.find("**** meta run started! ****"), std::string::npos);
    EXPECT_NE(log.find("> " + difftool() + " meta base.sketch"), std::string::npos);
    EXPECT_NE(log.find("**** meta run failed! ****"), std::string::npos);

    // A second failure into the same folder takes the next free names.
    auto again = std::make_shared<RawRun>(difftool(), std::vector<std::string>{"meta"},
                                          cli::Environment{{"FAKE_DIFFTOOL_FAIL_CODE", "7"}},
                                          std::map<std::string, URL>{{"base", work.url("base.sketch")}},
                                          std::vector<std::string>{}, std::nullopt, reports.url());
    runToEnd(again);
    // base.sketch and base_1.sketch are both taken by now, so the count goes on to 2.
    EXPECT_EQ(readFile(reports / "base_2.sketch"), "BASE");
}

TEST(RunTaskOperation, WatchdogObservesTheRun) {
    // The observer cancels from outside after its timeout of 0.2, long before the 60 seconds of
    // sleep are over. The run then ends like any other cancelled one, with SIGTERM's number as the
    // exit code.
    auto op = std::make_shared<RawRun>("/bin/sleep", std::vector<std::string>{"60"}, std::nullopt,
                                       std::map<std::string, URL>{}, std::vector<std::string>{}, std::nullopt, std::nullopt,
                                       fundix::TimeoutObserver::make(0.2, [](auto&, fundix::ResultOperationBase& run) {
                                           run.cancel();
                                       }));
    op->enqueue();
    ASSERT_TRUE(finishes(op));
    auto* shell = failureOf(op).as<ShellError>();
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->exitCode, SIGTERM);
}

}  // namespace run_task_operation_tests
