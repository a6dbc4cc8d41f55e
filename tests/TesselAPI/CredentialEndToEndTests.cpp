// From sign-in to git: the client signs in against the loopback service and copies a hosting
// provider's token into the keychain; real `git credential` (and a real clone over HTTPS) then asks
// the real credential helper (given by absolute path, naming this test's application) and gets
// exactly that token.
#include <gtest/gtest.h>

#include <fundix/KeychainRead.h>

#include "../git-credential-cofferkey/HelperSupport.h"
#include "../git-credential-cofferkey/RepositoryServer.h"
#include "SignInSupport.h"

namespace credential_end_to_end_tests {

using namespace signin_support;
using namespace tesselapi;
using apitest::runToEnd;
using tessel::VCSProvider;

// Gives the tests a git cut off from the developer's own settings, so that an answer can only have
// come from the helper and the keychain items the client wrote.
class CredentialEndToEnd : public KeychainTest {
protected:
    // git with nothing of the machine's configuration and the helper as its only credential helper.
    cofferkey_support::ProcessResult git(const cofferkey_support::HelperInstall& helper,
                                         const std::vector<std::string>& arguments, const std::string& input) {
        // Git collects credential.helper values from every source, and the entry without a value
        // clears those gathered so far. It must come first; after the helper's own entry it would
        // clear that one as well. The leading "git" is the program's argv[0].
        std::vector<std::string> args{"git", "-c", "credential.helper=", "-c", "credential.helper=" + helper.program().string()};
        // The caller's arguments go last because -c is an option of git itself and has to stand
        // before the subcommand.
        args.insert(args.end(), arguments.begin(), arguments.end());
        // Turning the terminal prompt off matters for the result as well as for isolation: when
        // the helper has no answer, git fails at once and does not wait for someone to type a
        // password.
        return cofferkey_support::runProcess("/usr/bin/git", args,
                                             {.input = input,
                                              .environment = {{"HOME", home_.path().string()},
                                                              {"XDG_CONFIG_HOME", (home_.path() / ".config").string()},
                                                              {"GIT_CONFIG_NOSYSTEM", "1"},
                                                              {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                                              {"GIT_TERMINAL_PROMPT", "0"},
                                                              {"GIT_ASKPASS", ""},
                                                              {"SSH_ASKPASS", std::nullopt},
                                                              {"GIT_DIR", std::nullopt},
                                                              {"GIT_SSL_CAINFO", std::nullopt},
                                                              {"GIT_SSL_CAPATH", std::nullopt},
                                                              {"GIT_SSL_NO_VERIFY", std::nullopt}}});
    }

    // A member of the fixture, so each test gets its own empty home folder.
    testsupport::TempFolder home_{"tesselapi-git-home"};
};

TEST_F(CredentialEndToEnd, TheProviderTokenTheClientStoresIsWhatGitGets) {
    struct Case {
        VCSProvider provider;
        std::string username;  // "<token>" stands for the provider's token
        std::string password;
    };
    // The providers differ in where the token goes. For github it is the username, beside a fixed
    // password; for the other two it is the password, beside a fixed username.
    const Case cases[] = {
        {VCSProvider::github, "<token>", "x-oauth-basic"},
        {VCSProvider::gitlab, "oauth2", "<token>"},
        {VCSProvider::bitbucket, "x-token-auth", "<token>"},
    };
    for (const Case& c : cases) {
        const std::string provider(tessel::rawValue(c.provider));
        SCOPED_TRACE(provider);
        // Built from the provider's name, so an answer taken from another row's item would not
        // match.
        const std::string token = provider + "-token-for-git";
        TokenService::Script script;
        script.userId = "user-" + host;
        script.identities = Json{{provider, {{"accessToken", token}}}};
        // Entered before the client stores anything, so the user is on the list even if an ASSERT
        // ends the test early.
        usersToClean.push_back(script.userId);
        TokenService service(script);
        cofferkey_support::HelperInstall helper("{\"MainApp\": \"" + appId + "\"}\n");
        // The name that addHost returns is used from here on for the keychain item, for git's
        // request and for the expected answer; the three have to agree.
        const std::string gitHost = helper.addHost("127.0.0.1:" + std::to_string(service.server().port()));

        // The password sign-in stores the service's token under this application; the provider's
        // token goes under the signed-in user for the host.
        auto api = client(service);
        auto signIn = runToEnd(api->authenticate("ada@example.com", "pw"));
        ASSERT_TRUE(signIn->succeeded()) << signIn->error()->description();
        // Must come before obtainToken, which stores the provider's token under the current user;
        // the keychain query below looks for exactly that account.
        api->setCurrentUserId(script.userId);
        auto obtained = runToEnd(api->obtainToken(c.provider, gitHost));
        ASSERT_TRUE(obtained->succeeded()) << obtained->error()->description();
        // Reads the keychain directly and not through the client, to show that one item exists in
        // the form another program would look up.
        auto items = fundix::KeychainRead(fundix::KeychainInternetPasswordQuery{.account = script.userId,
                                                                                 .protocol = fundix::KeychainProtocolType::https,
                                                                                 .server = gitHost,
                                                                                 .type = keychainType(c.provider)});
        ASSERT_EQ(items.size(), 1u);

        const auto filled = [&](const std::string& value) { return value == "<token>" ? token : value; };
        // Git's credential format is one key=value pair per line, ended by an empty line. The
        // output of fill lacks that last empty line, which is why it is added when the output is
        // passed on to reject.
        const std::string request = "protocol=https\nhost=" + gitHost + "\n\n";
        auto fill = git(helper, {"credential", "fill"}, request);
        ASSERT_EQ(fill.status, 0) << fill.err;
        EXPECT_EQ(fill.out, "protocol=https\nhost=" + gitHost + "\nusername=" + filled(c.username) +
                                "\npassword=" + filled(c.password) + "\n");

        auto reject = git(helper, {"credential", "reject"}, fill.out + "\n");
        EXPECT_EQ(reject.status, 0) << reject.err;
        EXPECT_FALSE(api->read(TokenType::providerToken(gitHost, keychainType(c.provider)), script.userId));
        // Reject has removed the item, so the same question now finds nothing. With prompting off
        // git exits with an error and prints no credential.
        auto unanswered = git(helper, {"credential", "fill"}, request);
        EXPECT_NE(unanswered.status, 0);
        EXPECT_EQ(unanswered.out, "");
    }
}

TEST_F(CredentialEndToEnd, ACloneOverHttpsUsesTheTokenTheClientObtained) {
    testsupport::TempFolder work("tesselapi-clone");
    const auto certificate = work / "server.pem";
    const auto key = work / "server.key";
    // The certificate signs itself and carries the numeric address as an alternative name, which
    // is where TLS clients look for an IP address. The -nodes option leaves the key without a
    // passphrase, so a server can load it unattended.
    auto openssl = cofferkey_support::runProcess(
        "/usr/bin/openssl", {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                             "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                             key.string(), "-out", certificate.string()});
    ASSERT_EQ(openssl.status, 0) << openssl.err;
    cofferkey_support::HelperInstall helper("{\"MainApp\": \"" + appId + "\"}\n");
    const auto bare = work / "repo.git";
    const auto source = work / "source";
    // The steps depend on their order. The author is given by -c because no global configuration
    // is read, HEAD:refs/heads/main makes the branch name independent of git's default, and
    // symbolic-ref points the bare repository at that branch so a clone checks it out. The last
    // step writes the index files that git's plain-file HTTP transport reads, so it must follow
    // the push.
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"init", "-q", "--bare", bare.string()},
             {"init", "-q", source.string()},
             {"-C", source.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "--allow-empty",
              "-m", "first"},
             {"-C", source.string(), "push", "-q", bare.string(), "HEAD:refs/heads/main"},
             {"-C", bare.string(), "symbolic-ref", "HEAD", "refs/heads/main"},
             {"-C", bare.string(), "update-server-info"},
         }) {
        auto result = git(helper, step, {});
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // The repositories live on another host than the service.
    cofferkey_support::RepositoryServer repositories(certificate, key, bare, "oauth2", "gl-clone-token");
    ASSERT_TRUE(repositories.valid());
    const std::string gitHost = helper.addHost("127.0.0.1:" + std::to_string(repositories.port()));
    TokenService::Script script;
    script.userId = "user-" + host;
    script.identities = Json{{"gitlab", {{"accessToken", "gl-clone-token"}}}};
    usersToClean.push_back(script.userId);
    TokenService service(script);
    auto api = client(service);
    ASSERT_TRUE(runToEnd(api->authenticate("ada@example.com", "pw"))->succeeded());
    api->setCurrentUserId(script.userId);
    ASSERT_TRUE(runToEnd(api->obtainToken(VCSProvider::gitlab, gitHost))->succeeded());

    // The certificate is known to no system store, so it is named for this one command.
    auto cloned = git(helper, {"-c", "http.sslCAInfo=" + certificate.string(), "clone", "-q", "https://" + gitHost + "/repo.git",
                               (work / "clone").string()},
                      {});
    ASSERT_EQ(cloned.status, 0) << cloned.err;
    // A finished clone alone would not show that credentials were used; this count does.
    EXPECT_GT(repositories.authorized(), 0);
    EXPECT_EQ(git(helper, {"-C", (work / "clone").string(), "log", "--format=%s"}, {}).out, "first\n");
}

}  // namespace credential_end_to_end_tests
