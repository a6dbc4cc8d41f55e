#include "ravelin/GitNetworkOperation.h"

#include <chrono>

#include <cli/ShellError.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/GitProgressValue.h"

namespace ravelin {

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

GitBaseOperation::Setup networkSetup(std::vector<std::string> args, const GitNetworkOperation::Parameters& parameters) {
    GitBaseOperation::Setup setup;
    setup.args = GitNetworkOperation::networkArguments(args, parameters);
    setup.folder = workingFolder(parameters.repo.get());
    if (!setup.folder) setup.failure = tessel::RepoError(tessel::RepoError::Names::bareRepo);
    setup.environmentConfig = GitNetworkOperation::environmentConfig(parameters);
    if (parameters.proxy && parameters.proxy->credentials()) {
        // The whole address, and its "user:password@" part in case git or curl prints the address
        // without its scheme.
        auto value = parameters.proxy->gitConfig().value;
        setup.secrets.push_back(value);
        auto scheme = value.find("://");
        auto at = scheme == std::string::npos ? std::string::npos : value.find('@', scheme + 3);
        if (at != std::string::npos) setup.secrets.push_back(value.substr(scheme + 3, at + 1 - (scheme + 3)));
    }
    return setup;
}

}  // namespace

GitNetworkOperation::GitNetworkOperation(std::vector<std::string> args, const Parameters& parameters)
    : GitBaseOperation(networkSetup(std::move(args), parameters)) {
    if (parameters.proxy) proxyURL_ = parameters.proxy->url();
}

std::vector<std::string> GitNetworkOperation::networkArguments(const std::vector<std::string>& args,
                                                               const Parameters& parameters) {
    // What a fetch receives is kept as one pack, written aside and renamed whole: a few objects
    // would otherwise be written loose one by one, and a fetch killed among them leaves commits
    // without their trees. git's own maintenance after a fetch joins the packs again.
    std::vector<std::string> list{"--no-optional-locks", "-c", "http.version=HTTP/1.1", "-c", "fetch.unpackLimit=1"};
    struct Credential : WithGitCredential {};
    for (auto& arg : Credential().credentialArguments()) list.push_back(std::move(arg));
    if (parameters.disableSSL) {
        list.push_back("-c");
        list.push_back("http.sslVerify=false");
    }
    list.insert(list.end(), args.begin(), args.end());
    return list;
}

std::vector<tessel::GitConfigEntry> GitNetworkOperation::environmentConfig(const Parameters& parameters) {
    return {parameters.proxy ? parameters.proxy->gitConfig() : tessel::Proxy::emptyGitConfig()};
}

std::vector<std::string> GitNetworkOperation::remoteArguments(const std::string& subcommand,
                                                              const std::vector<std::string>& options,
                                                              const tessel::GitRemote& remote,
                                                              const std::vector<std::string>& refspecs) {
    std::vector<std::string> list{subcommand};
    list.insert(list.end(), options.begin(), options.end());
    list.push_back("--");
    list.push_back(remote.url);
    list.insert(list.end(), refspecs.begin(), refspecs.end());
    return list;
}

fundix::Error GitNetworkOperation::runFailure(fundix::Error error) {
    const auto* shell = error.as<cli::ShellError>();
    if (!shell || !shell->output) return error;
    if (proxyURL_ && tessel::saysProxyAuthenticationRequired(*shell->output))
        tessel::ProxyChallenges::noteAuthenticationRequired(*proxyURL_);
    if (auto classified = GitProgressValue::classifyOutput(*shell->output)) return *classified;
    if (shell->exitCode == 15 || shell->exitCode == 9)
        return tessel::RepoError::sidebandError(tessel::SidebandError::signal(static_cast<std::int32_t>(shell->exitCode)));
    return error;
}

void GitNetworkOperation::runStarting() { startTime_.setValue(steadySeconds()); }

void GitNetworkOperation::runEnded() { performDuration_.setValue(steadySeconds() - startTime_.value()); }

}  // namespace ravelin
