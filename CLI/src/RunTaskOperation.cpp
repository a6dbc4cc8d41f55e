#include "cli/RunTaskOperation.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <fundix/FileLogger.h>
#include <fundix/PlatformError.h>
#include <tesselmodel/SketchMergeError.h>

#include "ChildStart.h"
#include "Lossy.h"
#include "cli/ChildProcesses.h"
#include "cli/TerminatedSketchMergeError.h"

extern char** environ;

namespace cli {

namespace fs = std::filesystem;
using fundix::LogLevel;
using SteadyClock = std::chrono::steady_clock;

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The command, one space, then the arguments joined by spaces, unquoted.
std::string commandLine(const std::string& first, const std::vector<std::string>& rest) {
    std::string line = first + " ";
    for (std::size_t i = 0; i < rest.size(); ++i) line += (i ? " " : "") + rest[i];
    return line;
}

// The text form a dictionary of texts prints in: ["NAME": "value", ...], or [:] when empty.
std::string environmentText(const Environment& environment) {
    if (environment.empty()) return "[:]";
    std::string text = "[";
    bool first = true;
    for (const auto& [name, value] : environment) {
        if (!first) text += ", ";
        first = false;
        text += "\"" + name + "\": \"" + value + "\"";
    }
    return text + "]";
}

std::string descriptionText(const fundix::ResultOperationBase& operation) {
    return operation.descr.empty() ? operation.dd() : operation.descr;
}

fundix::PlatformError posixError(int code, const std::string& message) {
    return fundix::PlatformError("NSPOSIXErrorDomain", code,
                                 fundix::Json{{fundix::PlatformError::localizedDescriptionKey, message}});
}

// The child's environment: the given variables, then every inherited one they do not name.
std::vector<std::string> childEnvironment(const std::optional<Environment>& given, const std::vector<std::string>& withheld) {
    std::vector<std::string> entries;
    if (given)
        for (const auto& [name, value] : *given) entries.push_back(name + "=" + value);
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const auto name = text.substr(0, equals);
        if (given && given->count(std::string(name))) continue;
        if (std::any_of(withheld.begin(), withheld.end(), [&](const std::string& prefix) { return name.rfind(prefix, 0) == 0; })) continue;
        entries.emplace_back(text);
    }
    return entries;
}

// The threads that watch the children. A thread whose run has ended waits a while for the next one,
// so that a burst of short runs does not make and tear down a thread and its stack for each (the
// stack's release at a thread's end costs the whole process a flush of its address translations).
class SupervisorThreads {
public:
    // Never destroyed: a thread may still be waiting when the process ends.
    static SupervisorThreads& shared() {
        static auto* threads = new SupervisorThreads;
        return *threads;
    }

    void run(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        ++unfinished_;
        jobs_.push_back(std::move(job));
        // Each waiting thread takes one job; a job beyond them gets a thread of its own.
        if (jobs_.size() <= waiting_) {
            wake_.notify_one();
            return;
        }
        lock.unlock();
        std::thread([this] { serve(); }).detach();
    }

private:
    static constexpr auto idleLife = std::chrono::seconds(10);

    void serve() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++waiting_;
            bool hasJob = wake_.wait_for(lock, idleLife, [&] { return !jobs_.empty(); });
            --waiting_;
            if (!hasJob) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what the run holds is let go before the wait
            lock.lock();
            if (--unfinished_ == 0) finished_.notify_all();
        }
    }

public:
    bool waitUntilFinished(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return finished_.wait_for(lock, timeout, [&] { return unfinished_ == 0; });
    }

private:

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t waiting_ = 0;
    std::condition_variable finished_;
    std::size_t unfinished_ = 0;  // jobs queued or running
};

}  // namespace

// One child process and the thread that drains its pipes and waits for its end.
class ChildRun {
public:
    enum class State { running, ended, delivered };

    pid_t pid = -1;
    int pidfd = -1;
    int outFd = -1;
    int errFd = -1;
    int wakeFd = -1;

    ~ChildRun() {
        closeFd(pidfd);
        closeFd(outFd);
        closeFd(errFd);
        closeFd(wakeFd);
    }

    // Sends the termination request and arms the kill; true while the child's end is still to be
    // reported.
    bool requestTermination(std::chrono::milliseconds grace) {
        std::lock_guard lock(mutex_);
        if (state_ == State::delivered) return false;
        if (state_ == State::running && !killAt_) {
            sendLocked(SIGTERM);
            killAt_ = SteadyClock::now() + grace;
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
        }
        return true;
    }

    State state() const {
        std::lock_guard lock(mutex_);
        return state_;
    }
    void setState(State state) {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    std::optional<SteadyClock::time_point> killAt() const {
        std::lock_guard lock(mutex_);
        return killAt_;
    }
    void killNow() {
        std::lock_guard lock(mutex_);
        if (state_ == State::running) sendLocked(SIGKILL);
    }

private:
    // To the child's group, with what the child started; only while the child is not reaped, so its
    // group's id is not reused.
    void sendLocked(int signal) { ::kill(-pid, signal); }

    mutable std::mutex mutex_;
    State state_ = State::running;
    std::optional<SteadyClock::time_point> killAt_;
};

RunTaskCore::RunTaskCore(std::string cmd, std::vector<std::string> args, std::optional<Environment> env,
                         std::map<std::string, fundix::URL> reportFiles, std::vector<std::string> fileNames,
                         std::optional<fundix::URL> in, std::optional<fundix::URL> reportURL, int qos, bool canTimeout,
                         bool avoidLoggingOutput)
    : cmd(std::move(cmd)), args(std::move(args)), launchDirectory(std::move(in)), reportURL(std::move(reportURL)),
      environment(std::move(env)), reportFiles(std::move(reportFiles)), qos(qos),
      runMutex_(std::make_shared<std::mutex>()), canTimeout_(canTimeout), avoidLoggingOutput_(avoidLoggingOutput) {
    // Duplicates go; the order of the names is not kept.
    std::sort(fileNames.begin(), fileNames.end());
    fileNames.erase(std::unique(fileNames.begin(), fileNames.end()), fileNames.end());
    this->fileNames = std::move(fileNames);
}

RunTaskCore::~RunTaskCore() { releaseReportFolder(); }

void RunTaskCore::reportOnFailure(std::shared_ptr<fundix::DirectoryContext> owner, std::optional<fundix::URL> namedAfter) {
    reportFolderOwner = std::move(owner);
    reportsOnFailure = true;
    reportNamedAfter = std::move(namedAfter);
}

void RunTaskCore::prepareReport(fundix::ResultOperationBase& operation, bool launched) {
    if (reportURL || !reportsOnFailure || !reportFolderOwner) return;
    try {
        reportURL = reportFolderOwner->directory(reportNamedAfter);
    } catch (...) {
        // Without a folder the failure is reported without one.
        operation.log(LogLevel::inconsistency, [&] { return "no report folder: " + fundix::Error::current().description(); });
        return;
    }
    if (outputLogger) return;
    auto log = std::make_shared<fundix::FileLogger>("error.log", reportURL->path(), LogLevel::debug, false, true);
    log->holdLinesUntilFlush();
    log->log(LogLevel::info, "**** " + descriptionText(operation) + " started! ****");
    if (launched) log->log(LogLevel::info, "> " + commandLine(cmd, args));
    outputLogger = std::move(log);
}

void RunTaskCore::releaseReportFolder() {
    auto owner = std::exchange(reportFolderOwner, nullptr);
    if (!owner || !reportURL) return;
    // The log of the run is written into the folder: it ends with it.
    outputLogger.reset();
    owner->release(*reportURL);
}

std::optional<int> RunTaskCore::processIdentifier() const {
    std::lock_guard lock(*runMutex_);
    if (!run_) return std::nullopt;
    return run_->pid;
}

bool RunTaskCore::isRunning() const {
    std::shared_ptr<ChildRun> run;
    {
        std::lock_guard lock(*runMutex_);
        run = run_;
    }
    return run && run->state() == ChildRun::State::running;
}

void RunTaskCore::terminate() {
    std::shared_ptr<ChildRun> run;
    {
        std::lock_guard lock(*runMutex_);
        run = run_;
    }
    if (run) run->requestTermination(terminationGracePeriod);
}

bool RunTaskCore::cancelRun() {
    isManuallyTerminated.setValue(true);
    std::shared_ptr<ChildRun> run;
    {
        std::lock_guard lock(*runMutex_);
        cancelRequested_ = true;
        run = run_;
    }
    return run && run->requestTermination(terminationGracePeriod);
}

void RunTaskCore::copyReportFiles(const std::map<std::string, fundix::URL>& reportFiles, const fundix::URL& reportFolder) {
    for (const auto& [key, source] : reportFiles) {
        if (source.relativePath(reportFolder)) continue;
        std::error_code ec;
        auto status = fs::status(source.path(), ec);
        if (ec || !fs::exists(status)) continue;
        bool isFile = fs::is_regular_file(status);
        std::string extension = isFile && fs::path(key).extension().empty() ? ".sketch" : "";
        std::optional<fundix::URL> target;
        try {
            for (int counter = 0;; ++counter) {
                std::string name = key;
                if (counter > 0) name.append("_").append(std::to_string(counter));
                name += extension;
                auto candidate = fundix::URL::inFolder(reportFolder, name, !isFile);
                if (!fs::exists(fs::symlink_status(candidate.path(), ec))) {
                    target = candidate;
                    break;
                }
            }
        } catch (const fundix::PathEscapesFolderError&) {
            continue;
        }
        fs::path to = target->path();
        fs::create_directories(to.parent_path(), ec);
        if (isFile)
            fs::copy_file(source.path(), to, ec);
        else
            fs::copy(source.path(), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    }
}

void RunTaskCore::startRun(fundix::ResultOperationBase& operation, Deliver deliver) {
    if (operation.isCancelled()) return operation.reject(fundix::RunError::cancelled());

    if (!outputLogger && reportURL) {
        // The run's log is for its report: written into the folder only when the run fails.
        auto log = std::make_shared<fundix::FileLogger>("error.log", reportURL->path(), LogLevel::debug, false, true);
        log->holdLinesUntilFlush();
        outputLogger = std::move(log);
    }

    operation.log(LogLevel::info, [&] {
        return "launching <" + commandLine(cmd, args) + "> in <" + (launchDirectory ? launchDirectory->path() : "<?>") +
               ">, ENV: " + environmentText(environment.value_or(Environment{}));
    });

    // A relative command names a file in this process's folder, not in the child's.
    std::string executable = cmd;
    if (!executable.empty() && executable.front() != '/') executable = (fs::current_path() / executable).string();
    std::vector<std::string> argvText;
    argvText.push_back(cmd);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto envText = childEnvironment(environment, withheldPrefixes);
    std::vector<char*> envp;
    for (auto& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    auto child = std::make_shared<ChildRun>();
    std::array<int, 2> out{-1, -1}, err{-1, -1};
    // Every end of the pipes made so far is closed: the child took none of them.
    auto launchFailure = [&](int code, const std::string& what) -> fundix::Error {
        for (auto* pipe : {&out, &err})
            for (int& fd : *pipe) closeFd(fd);
        return posixError(code, "The process “" + cmd + "” couldn't be launched: " + what + " (" + std::strerror(code) + ")");
    };

    if (outputLogger) outputLogger->log(LogLevel::info, "**** " + descriptionText(operation) + " started! ****");

    std::optional<fundix::Error> failure;
    {
        std::lock_guard lock(*runMutex_);
        if (cancelRequested_ || operation.isCancelled()) {
            failure = fundix::RunError::cancelled();
        } else if (::pipe2(out.data(), O_CLOEXEC) != 0 || ::pipe2(err.data(), O_CLOEXEC) != 0) {
            failure = launchFailure(errno, "no pipe");
        } else if ((child->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
            failure = launchFailure(errno, "no event");
        } else {
            // Fewer wake-ups for large outputs; the system may refuse the size.
            ::fcntl(out[1], F_SETPIPE_SZ, 1 << 20);

            detail::ChildSetup setup;
            setup.executable = executable.c_str();
            setup.argv = argv.data();
            setup.envp = envp.data();
            std::string directory;
            if (launchDirectory && launchDirectory->isFileURL()) {
                directory = launchDirectory->path();
                setup.directory = directory.c_str();
            }
            setup.standardOutput = out[1];
            setup.standardError = err[1];
            // Background work yields to interactive work.
            setup.batch = qos != QualityOfService::defaultClass && qos <= QualityOfService::utility;
            int code = 0;
            pid_t pid = detail::startChild(setup, code);
            if (pid < 0) {
                failure = launchFailure(code, executable);
            } else {
                child->pid = pid;
                child->pidfd = pidfdOpen(pid);
                recordChildProcess(pid);
                std::swap(child->outFd, out[0]);
                std::swap(child->errFd, err[0]);
                closeFd(out[1]);
                closeFd(err[1]);
                run_ = child;
            }
        }
    }
    if (failure) {
        if (failure->is<fundix::RunError>()) return operation.reject(*failure);
        operation.log(LogLevel::inconsistency, [&] { return "couldn't launch Process: " + failure->description(); });
        prepareReport(operation, false);
        if (outputLogger) {
            outputLogger->log(LogLevel::error, [&] {
                return "**** " + descriptionText(operation) + " failed! ****\n" + failure->description();
            });
            outputLogger->flush();
        }
        return operation.reject(*failure);
    }

    if (outputLogger) outputLogger->log(LogLevel::info, "> " + commandLine(cmd, args));
    SupervisorThreads::shared().run([this, keep = operation.shared_from_this(), child, deliver = std::move(deliver)]() mutable {
        supervise(std::move(keep), std::move(child), std::move(deliver));
    });
}

bool waitForSupervisedRuns(std::chrono::milliseconds timeout) { return SupervisorThreads::shared().waitUntilFinished(timeout); }

void RunTaskCore::supervise(std::shared_ptr<fundix::ResultOperationBase> operation, std::shared_ptr<ChildRun> child,
                            Deliver deliver) {
    // Once the child has ended, a pipe still held open by a process it left behind is read only
    // while data keeps coming.
    constexpr auto orphanQuiet = std::chrono::milliseconds(500);
    constexpr std::size_t chunkSize = 256 * 1024;

    Bytes buffers[2];
    const char* names[2] = {"stdout", "stderr"};
    int* fds[2] = {&child->outFd, &child->errFd};
    // One read buffer per thread, kept for the thread's next run.
    thread_local std::unique_ptr<char[]> chunk(new char[chunkSize]);
    bool exited = false;
    auto lastData = SteadyClock::now();
    bool logChunks = !avoidLoggingOutput_;

    while (true) {
        bool pipesOpen = child->outFd >= 0 || child->errFd >= 0;
        if (!pipesOpen && (exited || child->pidfd < 0)) break;
        auto now = SteadyClock::now();
        if (exited && pipesOpen && now - lastData >= orphanQuiet) break;

        int timeout = -1;
        auto until = [&](SteadyClock::time_point at) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1;
            ms = std::max<long long>(ms, 0);
            timeout = timeout < 0 ? static_cast<int>(ms) : std::min(timeout, static_cast<int>(ms));
        };
        auto killAt = child->killAt();
        if (killAt && !exited) {
            if (now >= *killAt) {
                child->killNow();
                killAt.reset();
            } else {
                until(*killAt);
            }
        }
        if (exited) until(lastData + orphanQuiet);

        pollfd polls[4];
        int count = 0;
        int slot[4] = {-1, -1, -1, -1};
        for (int stream = 0; stream < 2; ++stream)
            if (*fds[stream] >= 0) {
                slot[count] = stream;
                polls[count++] = {*fds[stream], POLLIN, 0};
            }
        int pidSlot = -1, wakeSlot = -1;
        if (!exited && child->pidfd >= 0) {
            pidSlot = count;
            polls[count++] = {child->pidfd, POLLIN, 0};
        }
        if (!exited) {
            wakeSlot = count;
            polls[count++] = {child->wakeFd, POLLIN, 0};
        }
        int ready = ::poll(polls, count, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (!polls[i].revents) continue;
            if (i == pidSlot) {
                exited = true;
                lastData = SteadyClock::now();
            } else if (i == wakeSlot) {
                std::uint64_t value;
                [[maybe_unused]] auto got = ::read(child->wakeFd, &value, sizeof value);
            } else {
                int stream = slot[i];
                ssize_t n = ::read(*fds[stream], chunk.get(), chunkSize);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) {
                    closeFd(*fds[stream]);
                    continue;
                }
                lastData = SteadyClock::now();
                auto& buffer = buffers[stream];
                // Growing fourfold copies a large output less often, and untouched capacity costs
                // no memory until it is written.
                if (buffer.capacity() - buffer.size() < static_cast<std::size_t>(n))
                    buffer.reserve(std::max<std::size_t>(buffer.size() * 4, buffer.size() + static_cast<std::size_t>(n)));
                buffer.append(chunk.get(), static_cast<std::size_t>(n));
                if (logChunks && operation->logger && operation->logger->isEnabled(LogLevel::info)) {
                    operation->logger->write(LogLevel::info, operation->dd() + "\n[" + names[stream] + "]: " +
                                                                 lossyUTF8(std::string_view(chunk.get(), n)));
                }
            }
        }
    }
    closeFd(child->outFd);
    closeFd(child->errFd);

    // The child is reaped only after it is marked ended, so no signal can reach a reused process id.
    child->setState(ChildRun::State::ended);
    forgetChildProcess(child->pid);
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child->pid, &status, 0);
    } while (waited < 0 && errno == EINTR);

    // The places of the tool's runs are for their processes: the next run starts while this one's
    // output is read.
    operation->releaseLocks();

    TerminationReason reason = TerminationReason::exit;
    std::int64_t code = -1;
    if (waited == child->pid) {
        if (WIFSIGNALED(status)) {
            reason = TerminationReason::uncaughtSignal;
            code = WTERMSIG(status);
        } else if (WIFEXITED(status)) {
            code = WEXITSTATUS(status);
        }
    }
    finishRun(*operation, reason, code, std::move(buffers[0]), buffers[1], deliver);
    child->setState(ChildRun::State::delivered);
}

void RunTaskCore::finishRun(fundix::ResultOperationBase& operation, TerminationReason reason, std::int64_t code,
                            Bytes&& standardOutput, const Bytes& standardError, const Deliver& deliver) {
    if (reason == TerminationReason::exit && code == 0) {
        // The folder goes before the output is handed on: what follows from the result (up to the
        // program's end) never finds it still there.
        releaseReportFolder();
        return deliver(std::move(standardOutput));
    }

    auto message = lossyUTF8(standardError);
    prepareReport(operation, true);
    if (!reportURL) {
        std::string workDir = launchDirectory ? launchDirectory->absoluteString() : fs::current_path().string();
        return operation.reject(ShellError(cmd, args, std::move(workDir), reason, code, std::move(message)));
    }
    copyReportFiles(reportFiles, *reportURL);
    tessel::SketchMergeError failure(cmd, args, code, std::move(message), *reportURL, fileNames);
    if (outputLogger && !isManuallyTerminated.value())
        outputLogger->log(LogLevel::error, [&] {
            return "**** " + descriptionText(operation) + " failed! ****\n" + failure.description();
        });
    if (outputLogger) outputLogger->flush();
    if (isManuallyTerminated.value()) return operation.reject(TerminatedSketchMergeError(std::move(failure)));
    operation.reject(std::move(failure));
}


}  // namespace cli
