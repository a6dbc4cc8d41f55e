#include "ravelin/GitNetworkOperation.h"

#include <cctype>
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
    setup.environment = GitNetworkOperation::isolatingEnvironment();
    setup.withheldPrefixes = GitNetworkOperation::withheldVariables();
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

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// What the last "fatal: unable to access '<url>': <detail>" line of git's standard error says went
// wrong, when it tells more than that the remote was not reached: a certificate nothing trusted, a
// refusal of access, a transfer that stalled.
std::optional<tessel::RepoError> accessFailure(std::string_view output, const std::optional<fundix::URL>& remote) {
    const auto text = lowered(output);
    const auto at = text.rfind("fatal: unable to access");
    if (at == std::string::npos) return std::nullopt;
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const auto contains = [&line](std::string_view part) { return line.find(part) != std::string::npos; };
    using Name = tessel::RepoError::Names;
    if (contains("certificate") || contains("ssl peer") || contains("issuer")) return tessel::RepoError(Name::invalidServerCertificate);
    if (contains("returned error: 403")) return tessel::RepoError(Name::insufficientRights);
    if (contains("operation too slow") || contains("timed out") || contains("timeout")) {
        if (!remote) return tessel::RepoError(Name::unableToAccess);
        return tessel::RepoError::connectionHung(remote->host(), remote->port().value_or(remote->scheme() == "http" ? 80 : 443));
    }
    return std::nullopt;
}

}  // namespace

GitNetworkOperation::GitNetworkOperation(std::vector<std::string> args, const Parameters& parameters)
    : GitBaseOperation(networkSetup(std::move(args), parameters)), remoteURL_(fundix::URL::parse(parameters.remote.url)) {
    if (parameters.proxy) proxyURL_ = parameters.proxy->url();
}

std::string GitNetworkOperation::hostOf(const fundix::URL& remote) {
    return remote.port() ? remote.host() + ":" + std::to_string(*remote.port()) : remote.host();
}

std::vector<std::string> GitNetworkOperation::networkArguments(const std::vector<std::string>& args,
                                                               const Parameters& parameters) {
    // What a fetch receives is kept as one pack, written aside and renamed whole: a few objects
    // would otherwise be written loose one by one, and a fetch killed among them leaves commits
    // without their trees. git's own maintenance after a fetch joins the packs again.
    std::vector<std::string> list{"--no-optional-locks", "-c", "http.version=HTTP/1.1", "-c", "fetch.unpackLimit=1"};
    struct Credential : WithGitCredential {};
    for (auto& arg : Credential().credentialArguments()) list.push_back(std::move(arg));
    auto config = [&list](std::string entry) {
        list.push_back("-c");
        list.push_back(std::move(entry));
    };
    // The helper finds a token by host: a path in its question would match no item.
    config("credential.useHttpPath=false");
    // Verification is said either way, so that no other configuration turns it off while a token is sent.
    config(parameters.disableSSL ? "http.sslVerify=false" : "http.sslVerify=true");
    if (parameters.caFile) config("http.sslCAInfo=" + *parameters.caFile);
    if (parameters.stallSeconds > 0) {
        config("http.lowSpeedLimit=1000");
        config("http.lowSpeedTime=" + std::to_string(parameters.stallSeconds));
    }
    list.insert(list.end(), args.begin(), args.end());
    return list;
}

cli::Environment GitNetworkOperation::isolatingEnvironment() {
    // An empty askpass is no program: git then neither runs core.askPass nor SSH_ASKPASS, and with
    // terminal prompts off it fails where it would have asked.
    return {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
}

const std::vector<std::string>& GitNetworkOperation::withheldVariables() {
    static const std::vector<std::string> names{"GIT_", "SSH_ASKPASS"};
    return names;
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
    // A refusal or a failure to reach the remote names the host it came from.
    auto named = [this](tessel::RepoError error) {
        if (remoteURL_ && !remoteURL_->host().empty() && tessel::RepoError::mayNameHost(error.name()) && !error.host())
            return tessel::RepoError::atHost(error.name(), hostOf(*remoteURL_));
        return error;
    };
    if (auto classified = GitProgressValue::classifyOutput(*shell->output)) {
        if (classified->name() == tessel::RepoError::Names::unableToAccess)
            if (auto said = accessFailure(*shell->output, remoteURL_)) return named(*said);
        return named(*classified);
    }
    if (shell->exitCode == 15 || shell->exitCode == 9)
        return tessel::RepoError::sidebandError(tessel::SidebandError::signal(static_cast<std::int32_t>(shell->exitCode)));
    return error;
}

void GitNetworkOperation::runStarting() { startTime_.setValue(steadySeconds()); }

void GitNetworkOperation::runEnded() { performDuration_.setValue(steadySeconds() - startTime_.value()); }

}  // namespace ravelin
