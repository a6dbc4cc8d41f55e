#include <ravelin/GitNetworkOperation.h>
#include <ravelin/RepoOperation.h>

#include <gtest/gtest.h>

#include <cli/ShellError.h>
#include <tesselmodel/RepoError.h>

#include "../support/TempFolder.h"
#include "LoopbackServer.h"
#include "NetSupport.h"

namespace git_network_operation_tests {

using namespace ravelin;
using testsupport::TempFolder;
using tessel::RepoError;

namespace {

std::string fileURL(const std::filesystem::path& p) { return "file://" + p.string(); }

// A clone of "origin.git" whose configured remote is origin; "other.git" is a second bare repository.
struct Repos {
    TempFolder folder{"ravelin-net"};
    std::filesystem::path origin = folder / "origin.git";
    std::filesystem::path other = folder / "other.git";
    std::filesystem::path work = folder / "work";
    std::string head;
    Repos() {
        testsupport::makeBareRepo(origin);
        testsupport::makeBareRepo(other);
        testsupport::cloneRepo(origin, work);
        head = testsupport::commitFiles(work, {{"a.txt", "one"}}, "First");
    }
    GitNetworkOperation::Parameters parameters(std::string url, std::optional<tessel::Proxy> proxy = std::nullopt) const {
        return {[](double) {}, nettest::openRepo(work), false, tessel::GitRemote{"origin", std::move(url)}, std::move(proxy)};
    }
};

std::shared_ptr<GitNetworkOperation> run(std::vector<std::string> args, const GitNetworkOperation::Parameters& p) {
    auto op = std::make_shared<GitNetworkOperation>(std::move(args), p);
    EXPECT_TRUE(nettest::runToEnd(op));
    return op;
}

tessel::Proxy proxyAt(const std::string& url, std::optional<tessel::Proxy::Credentials> credentials) {
    return tessel::Proxy(*fundix::URL::parse(url), std::move(credentials));
}

TEST(GitNetworkOperation, OptionsStandBeforeTheSubcommand) {
    Repos repos;
    auto p = repos.parameters("https://example.com/r.git");
    auto args = GitNetworkOperation::remoteArguments("ls-remote", {}, p.remote);
    std::vector<std::string> expected{"--no-optional-locks", "-c", "http.version=HTTP/1.1", "-c", "fetch.unpackLimit=1", "-c", "credential.helper=",
                                      "-c", "credential.helper=" + GitCredentialHelper::configValue(GitCredentialHelper::path()),
                                      "-c", "credential.useHttpPath=false", "-c", "http.sslVerify=true",
                                      "ls-remote", "--", "https://example.com/r.git"};
    EXPECT_EQ(GitNetworkOperation::networkArguments(args, p), expected);

    // Verification is said either way, so that no configuration elsewhere turns it off.
    p.disableSSL = true;
    expected[12] = "http.sslVerify=false";
    EXPECT_EQ(GitNetworkOperation::networkArguments(args, p), expected);

    p.disableSSL = false;
    p.caFile = "/etc/company.pem";
    p.stallSeconds = 30;
    expected[12] = "http.sslVerify=true";
    expected.insert(expected.begin() + 13, {"-c", "http.sslCAInfo=/etc/company.pem", "-c", "http.lowSpeedLimit=1000", "-c", "http.lowSpeedTime=30"});
    EXPECT_EQ(GitNetworkOperation::networkArguments(args, p), expected);
}

TEST(GitNetworkOperation, ProxyTravelsOnlyInTheEnvironment) {
    Repos repos;
    auto none = repos.parameters("https://example.com/r.git");
    auto withPassword = repos.parameters("https://example.com/r.git",
                                         proxyAt("http://proxy.example:3128", tessel::Proxy::Credentials{"user", "pa55word"}));
    EXPECT_EQ(GitNetworkOperation::environmentConfig(none), (std::vector<tessel::GitConfigEntry>{{"http.proxy", ""}}));
    auto config = GitNetworkOperation::environmentConfig(withPassword);
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0].key, "http.proxy");
    EXPECT_NE(config[0].value.find("user:pa55word@proxy.example"), std::string::npos) << config[0].value;
    for (const auto& arg : GitNetworkOperation::networkArguments({"fetch"}, withPassword)) {
        EXPECT_EQ(arg.find("pa55word"), std::string::npos) << arg;
        EXPECT_EQ(arg.find("http.proxy"), std::string::npos) << arg;
    }
}

TEST(GitNetworkOperation, UsesExactlyTheGivenURL) {
    // The repository's own configuration names origin.git for origin, also as push address; the run is
    // given other.git and must list and push there alone.
    Repos repos;
    testsupport::git(repos.work, "config remote.origin.pushurl " + testsupport::shellQuote(fileURL(repos.origin)));
    testsupport::git(repos.work, "push -q origin HEAD:refs/heads/master");
    auto p = repos.parameters(fileURL(repos.other));

    auto listing = run(GitNetworkOperation::remoteArguments("ls-remote", {}, p.remote), p);
    ASSERT_FALSE(listing->error()) << listing->error()->description();
    EXPECT_EQ(listing->getResult(), "");

    std::string second = testsupport::commitFiles(repos.work, {{"b.txt", "two"}}, "Second");
    auto push = run(GitNetworkOperation::remoteArguments("push", {"--progress"}, p.remote, {second + ":refs/heads/master"}), p);
    ASSERT_FALSE(push->error()) << push->error()->description();
    EXPECT_EQ(testsupport::git(repos.other, "rev-parse master"), second);
    EXPECT_EQ(testsupport::git(repos.origin, "rev-parse master"), repos.head);
    EXPECT_GT(push->performDuration(), 0.0);
    EXPECT_GT(push->startTime(), 0.0);
}

TEST(GitNetworkOperation, FailuresAreClassified) {
    Repos repos;
    testsupport::git(repos.work, "push -q origin HEAD:refs/heads/master");
    auto p = repos.parameters(fileURL(repos.origin));

    // A commit of another history cannot fast-forward master.
    testsupport::git(repos.work, "checkout -q --orphan other");
    std::string unrelated = testsupport::commitFiles(repos.work, {{"c.txt", "three"}}, "Unrelated");
    auto rejected = run(GitNetworkOperation::remoteArguments("push", {"--progress"}, p.remote, {unrelated + ":refs/heads/master"}), p);
    ASSERT_TRUE(rejected->error());
    auto* error = rejected->error()->as<RepoError>();
    ASSERT_TRUE(error) << rejected->error()->description();
    EXPECT_EQ(error->name(), RepoError::Names::referenceNotFastForwardable);

    auto missing = run(GitNetworkOperation::remoteArguments("ls-remote", {}, tessel::GitRemote{"origin", fileURL(repos.folder / "none.git")}), p);
    ASSERT_TRUE(missing->error());
    EXPECT_TRUE(missing->error()->is<RepoError>()) << missing->error()->description();
}

struct ExitCase {
    const char* name;
    std::string script;
    std::optional<RepoError> expected;  // none: the ShellError itself
};

TEST(GitNetworkOperation, ExitCodesAndSignals) {
    const std::vector<ExitCase> cases{
        {"silentFailure", "exit 128", std::nullopt},
        {"terminated", "kill -TERM $$", RepoError::sidebandError(tessel::SidebandError::signal(15))},
        {"killed", "kill -KILL $$", RepoError::sidebandError(tessel::SidebandError::signal(9))},
        {"decisiveLineWinsOverSignal", "echo \"fatal: unable to access 'x': refused\" >&2; kill -TERM $$",
         RepoError(RepoError::Names::unableToAccess)},
    };
    Repos repos;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder res("ravelin-net");
        nettest::GitResourcesScope scope(nettest::scriptedGit(res.path(), c.script));
        auto op = run({"fetch"}, repos.parameters(fileURL(repos.origin)));
        ASSERT_TRUE(op->error());
        if (c.expected) {
            auto* error = op->error()->as<RepoError>();
            ASSERT_TRUE(error) << op->error()->description();
            EXPECT_EQ(*error, *c.expected);
        } else {
            ASSERT_TRUE(op->error()->is<cli::ShellError>()) << op->error()->description();
            EXPECT_EQ(op->error()->as<cli::ShellError>()->exitCode, 128);
        }
    }
}

TEST(GitNetworkOperation, CancellingARunningGitEndsItWithTheSignal) {
    Repos repos;
    TempFolder res("ravelin-net");
    nettest::GitResourcesScope scope(nettest::scriptedGit(res.path(), "exec /bin/sleep 30"));
    auto op = std::make_shared<GitNetworkOperation>(std::vector<std::string>{"fetch"}, repos.parameters(fileURL(repos.origin)));
    EXPECT_EQ(op->performDuration(), 0.0);
    op->enqueue();
    for (int i = 0; i < 600 && !op->isRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    op->cancel();
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
    auto* error = op->error() ? op->error()->as<RepoError>() : nullptr;
    ASSERT_TRUE(error) << (op->error() ? op->error()->description() : "success");
    EXPECT_EQ(*error, RepoError::sidebandError(tessel::SidebandError::signal(15)));
}

TEST(GitNetworkOperation, BareRepositoryIsRefused) {
    Repos repos;
    auto p = repos.parameters(fileURL(repos.origin));
    p.repo = nettest::openRepo(repos.origin);
    auto op = run({"fetch"}, p);
    ASSERT_TRUE(op->error() && op->error()->is<RepoError>());
    EXPECT_EQ(op->error()->as<RepoError>()->name(), RepoError::Names::bareRepo);
}

// Answers every request with `status` (a challenge for 401).
nettest::LoopbackServer::Handler answering(int status) {
    return [status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        if (status == 401) res.set_header("WWW-Authenticate", "Basic realm=\"repo\"");
    };
}

struct HttpCase {
    const char* name;
    int status;
    std::string helper;  // body of the credential helper script
    RepoError::Names expected;
};

TEST(GitNetworkOperation, HttpRefusalsAndUnreachableRemotes) {
    const std::vector<HttpCase> cases{
        {"challengeWithoutCredentials", 401, "exit 0", RepoError::Names::invalidCredentials},
        {"credentialsRefused", 401, "test \"$1\" = get && printf 'username=u\\npassword=p\\n'", RepoError::Names::invalidCredentials},
        {"forbidden", 403, "exit 0", RepoError::Names::insufficientRights},
    };
    Repos repos;
    TempFolder helpers("ravelin-net");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto helper = helpers / c.name;
        std::ofstream(helper) << "#!/bin/sh\n" << c.helper << "\n";
        std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
        GitCredentialHelper::setPath(helper.string());
        nettest::LoopbackServer server(answering(c.status));
        auto p = repos.parameters(server.url("/team/repo.git"));
        auto op = run(GitNetworkOperation::remoteArguments("ls-remote", {}, p.remote), p);
        GitCredentialHelper::setPath("");
        ASSERT_TRUE(op->error());
        auto* error = op->error()->as<RepoError>();
        ASSERT_TRUE(error) << op->error()->description();
        EXPECT_EQ(error->name(), c.expected) << error->description();
        // The refusal names the host it came from.
        EXPECT_EQ(error->host(), ravelin::GitNetworkOperation::hostOf(*fundix::URL::parse(p.remote.url)));
    }

    const auto port = std::to_string(nettest::closedPort());
    auto p = repos.parameters("http://127.0.0.1:" + port + "/repo.git");
    auto closed = run(GitNetworkOperation::remoteArguments("ls-remote", {}, p.remote), p);
    ASSERT_TRUE(closed->error() && closed->error()->is<RepoError>()) << closed->error()->description();
    EXPECT_EQ(*closed->error()->as<RepoError>(), RepoError::atHost(RepoError::Names::unableToAccess, "127.0.0.1:" + port));
}

TEST(GitNetworkOperation, AProxyAnswering407IsRemembered) {
    struct Case {
        int status;
        bool remembered;
    };
    for (const Case c : {Case{407, true}, Case{403, false}}) {
        SCOPED_TRACE(c.status);
        tessel::ProxyChallenges::forgetAll();
        nettest::LoopbackServer proxy([status = c.status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            if (status == 407) res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
        });
        Repos repos;
        auto proxyURL = *fundix::URL::parse(proxy.url("/"));
        auto p = repos.parameters("http://192.0.2.1/team/repo.git", tessel::Proxy(proxyURL, std::nullopt));
        auto op = run(GitNetworkOperation::remoteArguments("ls-remote", {}, p.remote), p);
        ASSERT_TRUE(op->error());
        EXPECT_EQ(tessel::ProxyChallenges::authenticationRequired(proxyURL), c.remembered) << op->error()->description();
    }
    tessel::ProxyChallenges::forgetAll();
}

TEST(GitNetworkOperation, ProxyPasswordReachesTheProxyButNoLogOrError) {
    const std::string password = "pr0xy-s3cret";
    // The proxy asks for credentials first, then refuses the authenticated request.
    nettest::LoopbackServer proxy([](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Proxy-Authorization")) {
            res.status = 403;
            return;
        }
        res.status = 407;
        res.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
    });
    auto logger = std::make_shared<nettest::CapturingLogger>();
    nettest::DefaultLoggerScope loggerScope(logger);
    Repos repos;
    auto p = repos.parameters("http://192.0.2.1/team/repo.git",
                              proxyAt(proxy.url("/"), tessel::Proxy::Credentials{"proxyuser", password}));
    auto op = run(GitNetworkOperation::remoteArguments("ls-remote", {}, p.remote), p);

    ASSERT_TRUE(op->error());
    // "proxyuser:pr0xy-s3cret" in Basic form.
    EXPECT_NE(proxy.seen().find("Proxy-Authorization: Basic cHJveHl1c2VyOnByMHh5LXMzY3JldA=="), std::string::npos)
        << proxy.seen();
    EXPECT_NE(logger->all().find("launching"), std::string::npos);
    EXPECT_EQ(logger->all().find(password), std::string::npos) << logger->all();
    EXPECT_EQ(op->error()->description().find(password), std::string::npos) << op->error()->description();
    for (const auto& arg : op->args) EXPECT_EQ(arg.find(password), std::string::npos);
}

}  // namespace

}  // namespace git_network_operation_tests
