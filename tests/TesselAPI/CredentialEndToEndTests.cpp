// From sign-in to git: the client signs in against the loopback service and copies a hosting
// provider's token into the keychain; real `git credential` then asks the real credential helper
// (given by absolute path, naming this test's application) and gets exactly that token.
#include <gtest/gtest.h>

#include <fundix/KeychainRead.h>

#include "../git-credential-cofferkey/HelperSupport.h"
#include "SignInSupport.h"

namespace credential_end_to_end_tests {

using namespace signin_support;
using namespace tesselapi;
using apitest::runToEnd;
using tessel::VCSProvider;

class CredentialEndToEnd : public KeychainTest {
protected:
    // git with nothing of the machine's configuration and the helper as its only credential helper.
    cofferkey_support::ProcessResult git(const cofferkey_support::HelperInstall& helper,
                                         const std::vector<std::string>& arguments, const std::string& input) {
        std::vector<std::string> args{"git", "-c", "credential.helper=", "-c", "credential.helper=" + helper.program().string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return cofferkey_support::runProcess("/usr/bin/git", args,
                                             {.input = input,
                                              .environment = {{"HOME", home_.path().string()},
                                                              {"XDG_CONFIG_HOME", (home_.path() / ".config").string()},
                                                              {"GIT_CONFIG_NOSYSTEM", "1"},
                                                              {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                                              {"GIT_TERMINAL_PROMPT", "0"},
                                                              {"GIT_ASKPASS", ""},
                                                              {"SSH_ASKPASS", std::nullopt},
                                                              {"GIT_DIR", std::nullopt}}});
    }

    testsupport::TempFolder home_{"tesselapi-git-home"};
};

TEST_F(CredentialEndToEnd, TheProviderTokenTheClientStoresIsWhatGitGets) {
    struct Case {
        VCSProvider provider;
        std::string username;  // "<token>" stands for the provider's token
        std::string password;
    };
    const Case cases[] = {
        {VCSProvider::github, "<token>", "x-oauth-basic"},
        {VCSProvider::gitlab, "oauth2", "<token>"},
        {VCSProvider::bitbucket, "x-token-auth", "<token>"},
    };
    for (const Case& c : cases) {
        const std::string provider(tessel::rawValue(c.provider));
        SCOPED_TRACE(provider);
        const std::string token = provider + "-token-for-git";
        TokenService::Script script;
        script.userId = "user-" + host;
        script.identities = Json{{provider, {{"accessToken", token}}}};
        usersToClean.push_back(script.userId);
        TokenService service(script);
        cofferkey_support::HelperInstall helper("{\"MainApp\": \"" + appId + "\"}\n");
        const std::string gitHost = helper.addHost("127.0.0.1:" + std::to_string(service.server().port()));

        // The password sign-in stores the service's token under this application; the provider's
        // token goes under the signed-in user for the host.
        auto api = client(service);
        auto signIn = runToEnd(api->authenticate("ada@example.com", "pw"));
        ASSERT_TRUE(signIn->succeeded()) << signIn->error()->description();
        api->setCurrentUserId(script.userId);
        auto obtained = runToEnd(api->obtainToken(c.provider, gitHost));
        ASSERT_TRUE(obtained->succeeded()) << obtained->error()->description();
        auto items = fundix::KeychainRead(fundix::KeychainInternetPasswordQuery{.account = script.userId,
                                                                                 .protocol = fundix::KeychainProtocolType::https,
                                                                                 .server = gitHost,
                                                                                 .type = keychainType(c.provider)});
        ASSERT_EQ(items.size(), 1u);

        const auto filled = [&](const std::string& value) { return value == "<token>" ? token : value; };
        const std::string request = "protocol=https\nhost=" + gitHost + "\n\n";
        auto fill = git(helper, {"credential", "fill"}, request);
        ASSERT_EQ(fill.status, 0) << fill.err;
        EXPECT_EQ(fill.out, "protocol=https\nhost=" + gitHost + "\nusername=" + filled(c.username) +
                                "\npassword=" + filled(c.password) + "\n");

        auto reject = git(helper, {"credential", "reject"}, fill.out + "\n");
        EXPECT_EQ(reject.status, 0) << reject.err;
        EXPECT_FALSE(api->read(TokenType::providerToken(gitHost, keychainType(c.provider)), script.userId));
        auto unanswered = git(helper, {"credential", "fill"}, request);
        EXPECT_NE(unanswered.status, 0);
        EXPECT_EQ(unanswered.out, "");
    }
}

}  // namespace credential_end_to_end_tests
