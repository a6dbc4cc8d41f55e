#pragma once
// One run of git as a result operation whose value is git's standard output. It fixes for every git
// run of the service which program runs, the environment it sees (PATH and GIT_EXEC_PATH of the
// configured git resources, winning over the host's) and the folder it runs in.

#include <optional>
#include <string>
#include <vector>

#include <git2.h>

#include <cli/RunTaskOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/Proxy.h>

namespace ravelin {

// The working folder of a repository (the folder that holds ".git"); none for a bare repository.
std::optional<fundix::URL> workingFolder(git_repository* repo);

class GitBaseOperation : public cli::RunTaskOperationBase<cli::Bytes> {
public:
    // Runs git with `args` in the folder `repositoryURL`.
    GitBaseOperation(std::vector<std::string> args, fundix::URL repositoryURL);

    // What a kind of git run fixes when it is made.
    struct Setup {
        std::vector<std::string> args;
        // None fails the run with `failure` (a repository without working folder, for instance).
        std::optional<fundix::URL> folder;
        std::optional<fundix::Error> failure;
        // Configuration given to git through its environment, never on its command line.
        std::vector<tessel::GitConfigEntry> environmentConfig;
        // Texts that never reach a log line.
        std::vector<std::string> secrets;
        // Further variables of git's environment.
        cli::Environment environment;
        // Variables of the host's environment not passed to git: those whose names begin so.
        std::vector<std::string> withheldPrefixes;
    };

protected:
    explicit GitBaseOperation(Setup setup);

    // The failure the operation ends with for the failure of its run.
    virtual fundix::Error runFailure(fundix::Error error) { return error; }
    // Called when the child is about to start and when it has ended, before the outcome is reported.
    virtual void runStarting() {}
    virtual void runEnded() {}

    void execute() override;

private:
    struct Launch;
    static Launch launchFor(const std::vector<tessel::GitConfigEntry>& config);
    GitBaseOperation(Launch launch, Setup&& setup);

    // The error without the secret texts in git's standard error.
    fundix::Error redacted(const fundix::Error& error) const;

    std::optional<fundix::Error> setupFailure_;
    std::vector<std::string> secrets_;
};

}  // namespace ravelin
