// tessel: the command-line host of the system. Each command dispatches what the actions of the state
// core and the application layer already do, on one host over one home, and waits for the outcome.
#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include <cli/ChildProcesses.h>
#include <fundix/DispatchQueue.h>
#include <fundix/FileLogger.h>
#include <fundix/Log.h>
#include <fundix/MainBundle.h>
#include <fundix/OperationBodies.h>
#include <fundix/DirectoryContext.h>
#include <ravelin/RepoOperation.h>

#include "Program.h"
#include "ThroughWatch.h"

namespace tesselprogram {

namespace fs = std::filesystem;
using tesselhost::Host;
using tesselhost::HostError;

// so a failure seen once (in a test under load, on a user's machine) can be traced.
void reportFatalSignal(int signal) {
    static const char heading[] = "tessel: fatal signal, stack:\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, heading, sizeof heading - 1);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), STDERR_FILENO);
    cli::endChildProcesses();
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

void reportFatalSignals() {
    void* warm[1];
    ::backtrace(warm, 1);  // loads the unwinder now: the handler must not load a library
    static std::vector<char> stack(64 * 1024);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    ::sigaltstack(&alternate, nullptr);  // a stack overflow is reported too
    struct sigaction action {};
    action.sa_handler = reportFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

// The last resort: a failure that no handler took (thrown on a thread of a library, or out of a
// destructor) is told in words before the program ends as a crash would.
[[noreturn]] void reportUnhandledFailure() {
    std::string text = "an unknown failure";
    if (auto current = std::current_exception()) {
        try {
            text = fundix::Error::from(current).description();
        } catch (...) {
        }
    }
    std::cerr << "tessel: the program ended on a failure nothing handled: " << text << std::endl;
    std::abort();
}

// The signal (SIGINT, SIGTERM or SIGHUP) that asked the run to stop; 0 while none did. `watch` stops
// at its next turn; any other command at its next wait, after the document being written, and exits
// with 128 plus the signal's number. An upload under way is finished after a first interrupt, unless
// a second one comes while it is (`finishingUpload`): the run then stops its network work now. Any
// other second signal (a third while an upload was finished) ends the run at once, and the tools it
// started first.
std::atomic<int> stopSignal{0};
std::atomic<int> stopsAsked{0};
std::atomic<bool> finishingUpload{false};
extern "C" void onSignal(int signal) {
    const int asked = ++stopsAsked;
    if (asked == 1) {
        stopSignal = signal;
        return;
    }
    if (asked == 2 && finishingUpload) return;
    cli::endChildProcesses();
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Holds the home's lock for the run: one tessel per home.
class HomeLock {
public:
    explicit HomeLock(const fs::path& file) {
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) throw HostError("Cannot open the lock " + file.string() + ": " + std::strerror(errno));
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw HostError("Another tessel runs on this home (" + file.parent_path().string() + "); wait for it to end");
    }
    ~HomeLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

// Clears what a killed run left in the working folders; only under the home's lock, which keeps every
// other run, and so every user of the folders, away.
void clearWorkFolders(const tesselhost::HostFolders& folders) { fundix::TemporaryDirectoryContext(folders.workFolders()).clear(); }

// A run's working folders end with the run, whichever way it ends, while it still holds the home's
// lock: an operation still held as the program ends (a diff kept for a row, work a stop cut short)
// would otherwise leave its folder to the next run. What was left is logged: every operation should
// have given its folders back by then.
class WorkFoldersClearedAtEnd {
public:
    explicit WorkFoldersClearedAtEnd(fs::path workFolders) : workFolders_(std::move(workFolders)) {}
    ~WorkFoldersClearedAtEnd() {
        try {
            // A cancelled operation finishes before its body has returned, and the body may still
            // write into its folder (or call a library the exit is about to tear down).
            if (!fundix::waitUntilOperationBodiesReturned(std::chrono::seconds(30)))
                fundix::log(fundix::LogLevel::warning, "An operation was still running as the run ended");
            std::error_code ec;
            std::size_t left = 0;
            std::string named;
            for (fs::directory_iterator it(workFolders_, ec), end; !ec && it != end; it.increment(ec)) {
                ++left;
                named += " " + it->path().filename().string();
                std::error_code listing;
                for (fs::directory_iterator in(it->path(), listing), last; !listing && in != last; in.increment(listing))
                    named += " [" + in->path().filename().string() + "]";
            }
            if (left)
                fundix::log(fundix::LogLevel::info,
                            std::to_string(left) + " working folder(s) still held as the run ended, cleared:" + named);
            fundix::TemporaryDirectoryContext(workFolders_).clear();
        } catch (...) {
            // The next run clears them at its start.
        }
    }
    WorkFoldersClearedAtEnd(const WorkFoldersClearedAtEnd&) = delete;
    WorkFoldersClearedAtEnd& operator=(const WorkFoldersClearedAtEnd&) = delete;

private:
    fs::path workFolders_;
};

// The program's log, "tessel.log" in the state folder, moved aside at the settings' size limit so that
// weeks of `watch` keep it bounded. A settings file that does not read leaves the default limit.
std::shared_ptr<fundix::FileLogger> programLogger(const tesselhost::HostFolders& folders) {
    constexpr int keptLogs = 3;
    // Kept open, each line flushed: the program writes thousands of lines in a large upload.
    auto logger = std::make_shared<fundix::FileLogger>("tessel", folders.state, fundix::LogLevel::info, false, false);
    logger->flushEachLine();
    std::int64_t limit = tesselhost::HostSettings().logLimit;
    try {
        limit = readSettings(folders).logLimit;
    } catch (const std::exception&) {
    }
    logger->setRotation(static_cast<std::uintmax_t>(limit), keptLogs);
    return logger;
}

// Where our credential helper is: beside the program in a build, else where it is installed.
void findCredentialHelper() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    for (const auto& candidate : {self.parent_path().parent_path() / "git-credential-cofferkey" / "git-credential-cofferkey",
                                  self.parent_path().parent_path() / "libexec" / "tessel" / "git-credential-cofferkey"})
        if (fs::is_regular_file(candidate, ec)) return ravelin::GitCredentialHelper::setPath(candidate.string());
}

void Program::startHost(bool run) {
    tesselhost::HostOptions options;
    options.folders = folders;
    options.warn = [this](const std::string& text) { terminal->err() << "tessel: " << text << '\n'; };
    options.answer = [this](const tesselhost::Dialog& dialog) { return answer(dialog); };
    options.progress = [this](const tesselhost::WorkProgress& progress) { showProgress(progress); };
    options.interrupted = [this] { return stopSignal != 0 && !watching; };
    options.onlyReports = onlyReports;
    host = Host::make(std::move(options));
    if (!run) return;
    host->checkProjectFolders();
    host->start();
    host->settle();
    // An upload that a killed run pushed is taken up before the command reads any state (the host
    // tells each one it takes up, here or later).
    host->recoverInterruptedUploads();
}

namespace {

// 5000 as "5,000".
std::string counted(std::size_t n) {
    const auto digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace

// "Downloading 1,234 of 5,000 (Pages/Home.sketch)...", on the progress line of the command that waits.
void Program::showProgress(const tesselhost::WorkProgress& progress) {
    const auto* scope = tesselhost::CommandScope::current();
    Command* command = nullptr;
    {
        std::lock_guard lock(commandsMutex);
        if (auto found = commands.find(scope ? scope->origin : tesselhost::hostsOwn); found != commands.end()) command = found->second;
    }
    if (!command) return;
    command->console->progress(progress.what + " " + counted(progress.done) + " of " + counted(progress.total) +
                               (progress.document.empty() ? std::string() : " (" + progress.document + ")") + "...");
}

Command::Command(Program& program, Console& console, fs::path here, tesselhost::DialogOrigin origin, std::string name)
    : program(program), host(program.host), console(&console), here(std::move(here)), origin(origin), name(std::move(name)) {
    std::lock_guard lock(program.commandsMutex);
    program.commands[origin] = this;
}

Command::~Command() {
    std::lock_guard lock(program.commandsMutex);
    program.commands.erase(origin);
}

int Command::stopAsked() const { return clientStop ? clientStop() : stopSignal.load(); }

tessel::ProjectId Command::projectNamed(const std::string& named) {
    auto id = host->project(named);
    projects.insert(id);
    return id;
}

void Command::begin() {
    commitsBefore = host->commits().size();
    takenUpBefore = host->takenUpUploads().size();
}

// The dialogs the command left unanswered, told, and the status that says so.
int Command::unansweredStatus() {
    console->progress("");
    for (const auto& dialog : leftUnanswered) err() << "tessel: a dialog was left unanswered: " << describe(dialog) << '\n';
    return unanswered;
}

// Runs `work` (a command) and gives its exit status. A failure is told in words whatever was thrown
// (the host's and the libraries' errors, the standard library's, anything else), and a dialog that
// the failed command left unanswered says so by the status.
int Command::reporting(const std::function<int()>& work) {
    try {
        return work();
    } catch (...) {
        try {
            console->progress("");
            // A question the stop cut short (an e-mail never typed) is no usage error of the user's.
            if (const auto error = std::current_exception(); stopAsked() == 0) {
                try {
                    std::rethrow_exception(error);
                } catch (const Usage& usageError) {
                    err() << usageMessage(usageError.command.empty() ? Usage(usageError.what(), name) : usageError);
                    return usage;
                } catch (...) {
                }
            }
            if (const int signal = stopAsked(); signal != 0) {
                // Whatever the stop cut short (a wait, or a failure it caused) ends the command as stopped.
                stopTold = true;
                if (host && !forClient()) stopOwnWork(signal);
                err() << "tessel: stopped by " << (signal == SIGINT ? "an interrupt" : signal == SIGHUP ? "the end of its terminal" : "a termination")
                      << "; what was done is kept, and the command run again goes on from there\n";
                if (const auto unpushed = host && !forClient() ? host->unpushedCommit() : std::nullopt)
                    err() << "tessel: the upload was stopped before the Git host answered: its commit " << *unpushed
                          << " is kept on this machine, and the next run finds out whether it reached the remote (and uploads it again if not)\n";
                if (host && forClient()) {
                    // The watch goes on: the command's own downloads end after the document being
                    // written, and what it started is waited for.
                    host->cancelDownloads(std::vector<tessel::ProjectId>(projects.begin(), projects.end()));
                    host->settle(std::chrono::seconds(60));
                } else if (host) {
                    host->interrupt();
                }
                // An upload under way ends before the host stops: its commit, once made, is named (run
                // again, the command finds nothing left to upload).
                if (const auto made = host && uploading ? host->commits() : std::vector<std::string>();
                    made.size() > commitsBefore && made.back() != toldCommit)
                    out() << "Uploaded commit " << made.back() << '\n';
                return 128 + signal;
            }
            err() << "tessel: " << failureLine(fundix::Error::current()) << '\n';
            if (host) {
                leftUnanswered = host->unansweredDialogs(origin);
                if (!forClient()) host->stop();
            }
            return leftUnanswered.empty() ? failed : unansweredStatus();
        } catch (...) {
            err() << "tessel: the command failed, and so did telling why: " << fundix::Error::current().description() << '\n';
            return failed;
        }
    }
}

// The run's own stop: an upload under way after a first interrupt is finished (a second interrupt
// stops it now); then the network work ends for good, so that nothing starts git again, and a stop by
// `kill` (or the terminal's end) ends it at once.
void Command::stopOwnWork(int signal) {
    if (signal == SIGINT && host->uploadUnderWay()) {
        finishingUpload = true;
        console->progress("");
        err() << "tessel: finishing the upload under way; interrupt again to stop it now\n";
        host->finishUploads([] { return stopsAsked >= 2; });
        finishingUpload = false;
    }
    host->stopNetwork();
}

int Command::run(const std::string& command, Arguments args) {
    if (command != "settings") program.startHost(command != "state");
    const int result = perform(command, args);
    if (!host) return result;
    // A stop asked for while the last work of the command ended (the documents an automatic download
    // puts in place after a fetch, say) ends the run as stopped, what was written kept, even when no
    // wait was left to see it. `watch` ends by a stop.
    auto stopIfAsked = [&] {
        if (stopSignal != 0 && command != "watch") throw tesselhost::HostInterrupted();
    };
    host->settle();
    stopIfAsked();
    leftUnanswered = host->unansweredDialogs(origin);
    host->stop();
    stopIfAsked();
    return leftUnanswered.empty() ? result : unansweredStatus();
}

int main(int argc, char** argv) {
    reportFatalSignals();
    std::set_terminate(reportUnhandledFailure);
    // The tools run in process groups of their own: the terminal's interrupt, and its end, reach the
    // program alone, which decides what becomes of them.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    // However the program leaves, the tools it started do not outlive it.
    std::atexit([] { cli::endChildProcesses(); });
    std::vector<std::string> words(argv + 1, argv + argc);
    std::optional<fs::path> home;
    std::vector<std::string> answers;
    bool yes = false;
    std::size_t i = 0;
    // The program's own options, the command and its options are checked before anything runs: a
    // misspelt word costs no start of the host, and its nearest spelling is named.
    try {
        for (; i < words.size() && words[i].rfind("--", 0) == 0 && words[i] != "--"; ++i) {
            const auto& option = words[i];
            if (option == "--help") {
                std::cout << usagePage();
                return done;
            }
            if (option == "--version") {
                std::cout << "tessel " << TESSEL_VERSION << '\n';
                return done;
            }
            if (option == "--yes") {
                yes = true;
            } else if (option == "--home" || option == "--answer") {
                if (i + 1 == words.size()) throw Usage(option + " needs a value");
                (option == "--home" ? (void)(home = fs::absolute(words[i + 1])) : answers.push_back(words[i + 1]));
                ++i;
            } else {
                const auto suggestion = nearest(option, {"--home", "--answer", "--yes", "--help", "--version"});
                throw Usage("unknown option " + option + (suggestion ? "; did you mean " + *suggestion + "?" : ""));
            }
        }
        if (i < words.size() && words[i] == "--") ++i;
        if (i == words.size()) {
            std::cerr << "tessel: no command\n\n" << usagePage();
            return usage;
        }
        const auto* spec = findCommand(words[i]);
        if (!spec) throw unknownCommand(words[i]);
        const std::vector<std::string> arguments(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
        if (checkCommand(*spec, arguments)) {
            std::cout << commandHelp(*spec);
            return done;
        }
        if (spec->name == "help") {
            if (arguments.empty()) {
                std::cout << usagePage();
                return done;
            }
            const auto* asked = findCommand(arguments.front());
            if (!asked) throw unknownCommand(arguments.front(), "help");
            std::cout << commandHelp(*asked);
            return done;
        }
    } catch (const Usage& error) {
        std::cerr << usageMessage(error);
        return usage;
    }
    const std::string command = words[i];
    const std::vector<std::string> commandWords(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());

    // Declared before the program, so they end after it: its host and the operations it holds end
    // first, then the working folders are cleared, then the home is let go.
    std::optional<HomeLock> lock;
    std::optional<WorkFoldersClearedAtEnd> clearedAtEnd;
    Program program;
    program.terminal = std::make_unique<TerminalConsole>(std::move(answers), yes, [] { return stopSignal != 0; });
    Command own(program, *program.terminal, {}, tesselhost::hostsOwn, command);
    return own.reporting([&] {
        program.folders = home ? tesselhost::HostFolders::underHome(*home) : tesselhost::HostFolders::fromEnvironment();
        // Every part of the system that reads the XDG folders uses this home.
        program.folders.exportToEnvironment();
        program.folders.create();
        std::error_code noFolder;
        own.here = fs::current_path(noFolder);
        try {
            lock.emplace(program.folders.lockFile());
        } catch (const HostError& locked) {
            // A watch holds the home: the command runs in it, as its client.
            std::string port;
            WatchAnswer answer;
            try {
                port = readSettings(program.folders).portName(program.folders);
                if (!noFolder) answer = runThroughWatch(port, program.folders.state, own.here, commandWords, *program.terminal, [] { return stopSignal.load(); });
            } catch (const std::exception&) {
                // Settings that cannot be read name no port: the home's lock says why the command cannot run.
            }
            if (answer.status) return *answer.status;
            if (answer.refused.empty()) throw;
            throw HostError(locked.description() + ", and its watch on the port \"" + port + "\" did not take the command: " + answer.refused);
        }
        clearWorkFolders(program.folders);
        clearedAtEnd.emplace(program.folders.workFolders());
        fundix::setDefaultLogger(programLogger(program.folders));
        fundix::MainBundle::set(fundix::BundleIdentity{TESSEL_APPLICATION_ID, TESSEL_VERSION, "1"});
        fundix::MainExecutor::adoptCurrentThread();
        findCredentialHelper();
        program.onlyReports = tesselprogram::onlyReports(commandWords);
        return own.run(command, Arguments(command, std::vector<std::string>(commandWords.begin() + 1, commandWords.end())));
    });
}

}  // namespace tesselprogram

int main(int argc, char** argv) {
    const int status = tesselprogram::main(argc, argv);
    // The tools still running end, and their runs are handed over, before the program's end destroys
    // what handing them over reads.
    cli::endChildProcesses();
    cli::waitForSupervisedRuns(std::chrono::seconds(10));
    return status;
}