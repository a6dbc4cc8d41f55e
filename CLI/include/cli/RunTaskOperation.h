#pragma once
// One run of an external program as a result operation: the child's command line, folder and
// environment, the collection of its output, the report folder of a failed run, and stopping it.
//
// A subclass finishes `args` (and report files) in `execute()` before calling the base, and
// converts the complete standard output of a successful run in `processOutput`.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Atomic.h>
#include <fundix/DirectoryContext.h>
#include <fundix/Log.h>
#include <fundix/OperationObserver.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>

#include "cli/ShellError.h"

namespace cli {

// The raw bytes of a stream.
using Bytes = std::string;
using Environment = std::map<std::string, std::string>;

// Quality-of-service classes of a child: the platform's values.
namespace QualityOfService {
inline constexpr int userInteractive = 0x21;
inline constexpr int userInitiated = 0x19;
inline constexpr int utility = 0x11;
inline constexpr int background = 0x09;
inline constexpr int defaultClass = -1;
}  // namespace QualityOfService

class ChildRun;

// The part of a run that does not depend on its result type.
class RunTaskCore {
public:
    RunTaskCore(std::string cmd, std::vector<std::string> args, std::optional<Environment> env,
                std::map<std::string, fundix::URL> reportFiles, std::vector<std::string> fileNames,
                std::optional<fundix::URL> in, std::optional<fundix::URL> reportURL, int qos, bool canTimeout,
                bool avoidLoggingOutput);
    virtual ~RunTaskCore();
    RunTaskCore(const RunTaskCore&) = delete;
    RunTaskCore& operator=(const RunTaskCore&) = delete;

    std::string cmd;
    std::vector<std::string> args;
    // The working folder; used only when it is a file URL.
    std::optional<fundix::URL> launchDirectory;
    std::optional<fundix::URL> reportURL;
    // The context that gave the report folder, which the run gives back once its result is taken: at
    // once after a run that succeeded, when the operation ends after any other (none: the folder stays).
    std::shared_ptr<fundix::DirectoryContext> reportFolderOwner;
    // A run without `reportURL` whose report folder `reportFolderOwner` makes only when the run fails
    // (named after `reportNamedAfter`, as the context names a folder after an item): a run that
    // succeeds makes none. Set by `reportOnFailure`.
    bool reportsOnFailure = false;
    std::optional<fundix::URL> reportNamedAfter;
    // Added to the inherited environment; these win.
    std::optional<Environment> environment;
    // Inherited variables whose names begin with one of these are not passed on (`environment`'s are).
    std::vector<std::string> withheldPrefixes;
    std::shared_ptr<fundix::LoggerProtocol> outputLogger;
    // Copied into the report folder when the run fails: name of the copy -> source.
    std::map<std::string, fundix::URL> reportFiles;
    std::vector<std::string> fileNames;
    fundix::Atomic<bool> isManuallyTerminated{false};
    int qos;
    // How long a child may take to end after the termination request before it is killed.
    std::chrono::milliseconds terminationGracePeriod{2000};

    bool canTimeout() const { return canTimeout_; }
    bool avoidLoggingOutput() const { return avoidLoggingOutput_; }
    // The child's process id while it runs or after it ended; none before the launch.
    std::optional<int> processIdentifier() const;
    bool isRunning() const;

    // Asks a running child to end (SIGTERM, then SIGKILL after the grace period); otherwise nothing.
    void terminate();

    // The report folder from `owner`, made only if the run fails; `owner` takes it back.
    void reportOnFailure(std::shared_ptr<fundix::DirectoryContext> owner, std::optional<fundix::URL> namedAfter = std::nullopt);

    // The copy of the report files into `reportFolder` after a failure: the name of each copy is its
    // key, with ".sketch" for a regular file whose key has no extension, and "_1", "_2" ... before it
    // when the name is taken. Missing sources and sources already inside the folder are left out.
    static void copyReportFiles(const std::map<std::string, fundix::URL>& reportFiles, const fundix::URL& reportFolder);

protected:
    using Deliver = std::function<void(Bytes&& standardOutput)>;
    // Starts the child for `operation`; `deliver` receives the standard output of a run that exited 0.
    // The run holds `operation` and `deliver` until it has finished with this core: where `operation`
    // is not what owns this core, `deliver` must hold the owner.
    void startRun(fundix::ResultOperationBase& operation, Deliver deliver);
    // The stop of a running child on request: true when it was asked to end, so that its end
    // finishes the operation; false when the operation should be cancelled as usual.
    bool cancelRun();

    // Gives the report folder back to its owner, once.
    void releaseReportFolder();

private:
    // Drains both pipes to their end, waits for the child and reports its end; on its own thread.
    void supervise(std::shared_ptr<fundix::ResultOperationBase> operation, std::shared_ptr<ChildRun> child, Deliver deliver);
    void finishRun(fundix::ResultOperationBase& operation, TerminationReason reason, std::int64_t code,
                   Bytes&& standardOutput, const Bytes& standardError, const Deliver& deliver);
    // For a run that failed: makes the report folder that waited for a failure, and begins the run's
    // log in it with the lines a log kept from the start holds (`launched`: the command line too).
    void prepareReport(fundix::ResultOperationBase& operation, bool launched);

    std::shared_ptr<ChildRun> run_;
    std::shared_ptr<std::mutex> runMutex_;
    bool cancelRequested_ = false;
    bool canTimeout_;
    bool avoidLoggingOutput_;
};

template <class T>
class RunTaskOperationBase : public fundix::ResultOperation<T>, public RunTaskCore {
public:
    RunTaskOperationBase(std::string cmd, std::vector<std::string> args, std::optional<Environment> env = std::nullopt,
                         std::map<std::string, fundix::URL> reportFiles = {}, std::vector<std::string> fileNames = {},
                         std::optional<fundix::URL> in = std::nullopt, std::optional<fundix::URL> reportURL = std::nullopt,
                         std::shared_ptr<fundix::OperationObserver> watchdog = nullptr,
                         int qos = QualityOfService::defaultClass, bool canTimeout = false, bool avoidLoggingOutput = false)
        : fundix::ResultOperation<T>(nullptr, std::make_shared<fundix::OperationProgress>()),
          RunTaskCore(std::move(cmd), std::move(args), std::move(env), std::move(reportFiles), std::move(fileNames),
                      std::move(in), std::move(reportURL), qos, canTimeout, avoidLoggingOutput) {
        this->descr = this->cmd.substr(this->cmd.rfind('/') + 1);
        if (watchdog) this->addObserver(std::move(watchdog));
    }
    // Its body starts the process and returns.
    bool startsWhereGranted() const override { return true; }

    // The result of a run that exited 0, from its whole standard output, which the run hands over.
    // Only raw bytes convert by default, and keep the bytes without a copy; other result types fail
    // with `RunError::unconvertedOutput()`.
    virtual T processOutput(Bytes output) {
        if constexpr (std::is_same_v<T, Bytes>) {
            return output;
        } else {
            (void)output;
            throw fundix::RunError::unconvertedOutput();
        }
    }

    // During a run, only stops the child: the operation ends with the run's failure. Otherwise
    // cancels the operation as usual.
    void cancel() override {
        if (!cancelRun()) fundix::ResultOperation<T>::cancel();
    }

protected:
    void execute() override {
        startRun(*this, [this](Bytes&& output) {
            try {
                this->resolve(processOutput(std::move(output)));
            } catch (...) {
                this->reject(fundix::Error::current());
            }
        });
    }
};

}  // namespace cli
