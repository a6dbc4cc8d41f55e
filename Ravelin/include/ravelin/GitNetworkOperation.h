#pragma once
// One git run that talks to a project's remote (listing its refs, fetching, pushing). A fixed block
// of options stands before the subcommand: HTTP/1.1, no optional locks, our credential helper as the
// only one, looked up by host, certificate checks on unless asked off, the authorities to trust, and
// a lowest speed below which a stalled transfer fails. git never asks anyone for credentials (no
// terminal, no askpass program) and reads neither the user's nor the system's git configuration, nor
// the git variables of the host's environment: what the run does is what these options say. The
// proxy reaches git through its environment, so that a proxy password is never on a command line or
// in a log line. The remote is addressed by its URL, so that exactly that URL is used whatever the
// repository's configuration says about the remote.
//
// A failed run ends with the `RepoError` that git's standard error stands for, when it holds a
// decisive line; the run's duration is kept for the callers' timing.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Atomic.h>
#include <tesselmodel/GitRemote.h>
#include <tesselmodel/Proxy.h>

#include "ravelin/Git.h"
#include "ravelin/GitBaseOperation.h"
#include "ravelin/RepoOperation.h"

namespace ravelin {

class GitNetworkOperation final : public GitBaseOperation, public WithGitCredential {
public:
    // What one fetch or push gives each of its git runs. Copies share the callback and the repository.
    struct Parameters {
        // The seconds the git runs of one successful fetch or push took.
        std::function<void(double)> timingCallback;
        SharedRepository repo;
        bool disableSSL = false;
        tessel::GitRemote remote;
        // None: git uses no proxy, whatever its configuration says.
        std::optional<tessel::Proxy> proxy;
        // A PEM file of the authorities git trusts for the remote's certificate; none: git's own.
        std::optional<std::string> caFile;
        // Seconds a transfer may stay below 1 KB/s before it fails; 0: no limit.
        std::int64_t stallSeconds = 0;
    };

    // `args`: the subcommand and its own arguments, the remote given by `remoteArguments`.
    GitNetworkOperation(std::vector<std::string> args, const Parameters& parameters);

    // The whole argument list of a run: the fixed options, then `args`.
    static std::vector<std::string> networkArguments(const std::vector<std::string>& args, const Parameters& parameters);
    // The remote's host as git names it in its credential questions and as its failures name it:
    // the host, and the port when the address gives one ("git.example.com", "127.0.0.1:8443").
    static std::string hostOf(const fundix::URL& remote);
    // The configuration given through the environment: the proxy, or none.
    static std::vector<tessel::GitConfigEntry> environmentConfig(const Parameters& parameters);
    // The variables that keep git from asking anyone and from reading configuration of its own.
    static cli::Environment isolatingEnvironment();
    // The host's variables git is not given: git's own (a user's GIT_SSL_NO_VERIFY, GIT_ASKPASS,
    // GIT_CONFIG_PARAMETERS ...) and the desktop's askpass program.
    static const std::vector<std::string>& withheldVariables();
    // `subcommand`, its `options`, "--", the remote's URL and `refspecs`: the URL can never be read as
    // an option.
    static std::vector<std::string> remoteArguments(const std::string& subcommand, const std::vector<std::string>& options,
                                                    const tessel::GitRemote& remote,
                                                    const std::vector<std::string>& refspecs = {});

    // Steady-clock seconds at the start of the run; 0 until it started.
    double startTime() const { return startTime_.value(); }
    // The seconds the run took; 0 until the process has ended.
    double performDuration() const { return performDuration_.value(); }

protected:
    fundix::Error runFailure(fundix::Error error) override;
    void runStarting() override;
    void runEnded() override;

private:
    std::optional<fundix::URL> proxyURL_;  // a 407 from it is reported to `tessel::ProxyChallenges`
    std::optional<fundix::URL> remoteURL_;  // named by a failure that says where
    fundix::RWAtomic<double> startTime_{0.0};
    fundix::RWAtomic<double> performDuration_{0.0};
};

}  // namespace ravelin
