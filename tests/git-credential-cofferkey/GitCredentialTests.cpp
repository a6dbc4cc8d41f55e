// Real git asking the helper: `git credential` and a clone from a loopback HTTPS server that wants
// the provider's user name and password.
#include <fundix/KeychainError.h>
#include <fundix/KeychainRead.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <string_view>

#include "HelperSupport.h"
#include "RepositoryServer.h"

namespace git_credential_tests {

using namespace cofferkey_support;
using fundix::KeychainTypeAttr;

// git with nothing of the machine's configuration: no system or user files, no prompts, no askpass,
// no certificate settings from the environment (they would beat the test's own CA), and this helper
// as its only credential helper.
class GitWithHelper : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp at once and keeps the test body from running, so no test of
    // this fixture touches the keychain without a Secret Service.
    void SetUp() override {
        if (!secretServiceAvailable()) GTEST_SKIP() << "needs a Secret Service: run through scripts/test";
        std::filesystem::create_directories(home_.path() / ".config");
    }

    // Runs git to its end and hands back its status and both streams. Without `input`, git finds
    // standard input at end of file instead of waiting on it.
    ProcessResult git(const std::vector<std::string>& arguments, const std::string& input = {},
                      const std::vector<std::string>& config = {}) {
        // The empty value clears the helpers git has gathered so far, and the next entry adds this
        // one. The order matters: the other way round, the empty entry would clear this helper
        // too.
        std::vector<std::string> args{"git", "-c", "credential.helper=", "-c",
                                      "credential.helper=" + helper_.program().string()};
        for (const auto& entry : config) {
            args.push_back("-c");
            args.push_back(entry);
        }
        // git takes `-c` only ahead of the subcommand, so the caller's arguments come last. They
        // may begin with further `-c` pairs, which then override the ones above.
        args.insert(args.end(), arguments.begin(), arguments.end());
        return runProcess("/usr/bin/git", args,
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

    // Counts the items of a server over all accounts the query finds. A read that throws counts as
    // 0, so a 0 means something only after the same test has seen the item, as with the 1 and then
    // 0 around "reject".
    static std::size_t itemsOf(const std::string& server) {
        try {
            return fundix::KeychainRead(fundix::KeychainInternetPasswordQuery{.server = server}).size();
        } catch (...) {
            return 0;
        }
    }

    testsupport::TempFolder home_{"cofferkey-home"};
    HelperInstall helper_;
};

TEST_F(GitWithHelper, FillApproveAndReject) {
    auto host = helper_.host();
    helper_.signIn("user-1");
    // The item's account has to be the signed-in user's, or the helper would not answer with it.
    HelperInstall::storeProviderToken("user-1", host, KeychainTypeAttr::github,
                                      R"({"token":"gh-token-1","expirationDate":null})");
    const std::string request = "protocol=https\nhost=" + host + "\n\n";

    auto fill = git({"credential", "fill"}, request);
    EXPECT_EQ(fill.status, 0) << fill.err;
    // git prints the description in its own order, user name first, although the helper writes the
    // password line first. For a github item the token is the user name and the password is a
    // fixed word.
    EXPECT_EQ(fill.out, "protocol=https\nhost=" + host + "\nusername=gh-token-1\npassword=x-oauth-basic\n");

    // "store" changes nothing.
    auto approve = git({"credential", "approve"}, fill.out + "\n");
    EXPECT_EQ(approve.status, 0) << approve.err;
    EXPECT_EQ(itemsOf(host), 1u);

    // "reject" makes git run the helper's "erase" with this description, so the protocol and host
    // in `fill.out` are what select the item to remove.
    auto reject = git({"credential", "reject"}, fill.out + "\n");
    EXPECT_EQ(reject.status, 0) << reject.err;
    EXPECT_EQ(itemsOf(host), 0u);

    // With the item gone the helper gives no credential. git then turns to a prompt, which
    // GIT_TERMINAL_PROMPT=0 forbids, and that is the failure expected here.
    auto unanswered = git({"credential", "fill"}, request);
    EXPECT_NE(unanswered.status, 0);
    EXPECT_EQ(unanswered.out, "");
    EXPECT_NE(unanswered.err.find("terminal prompts disabled"), std::string::npos) << unanswered.err;
}

// What git passes on of a description without a usable host (an empty or blank host, a url without
// one) reaches the helper, which answers nothing; git refuses the rest itself. No token comes back.
TEST_F(GitWithHelper, FillWithoutAHostGetsNoToken) {
    auto host = helper_.host();
    helper_.signIn("user-1");
    HelperInstall::storeProviderToken("user-1", host, KeychainTypeAttr::github,
                                      R"({"token":"gh-token-1","expirationDate":null})");
    for (const std::string request : {"protocol=https\nhost=\n\n", "protocol=https\nhost= \n\n", "url=https:///\n\n",
                                      "protocol=https\n\n", "protocol=https\nusername=someone\n\n"}) {
        SCOPED_TRACE(request);
        auto fill = git({"credential", "fill"}, request);
        EXPECT_NE(fill.status, 0);
        EXPECT_EQ(fill.out, "");
        EXPECT_EQ(fill.err.find("gh-token-1"), std::string::npos) << fill.err;
    }
    // The same item and sign-in do answer once the host is named, so the refusals above come from
    // the missing host and not from a missing token.
    auto asked = git({"credential", "fill"}, "protocol=https\nhost=" + host + "\n\n");
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(asked.out, "protocol=https\nhost=" + host + "\nusername=gh-token-1\npassword=x-oauth-basic\n");
}

TEST_F(GitWithHelper, CloneOverHttpsThroughTheHelperOnly) {
    testsupport::TempFolder work("cofferkey-clone");
    auto certificate = work / "server.pem";
    auto key = work / "server.key";
    // The clone's URL holds an address, so the certificate has to carry it as an IP
    // subjectAltName. `-nodes` leaves the key without a passphrase, as nobody could type one.
    auto openssl = runProcess("/usr/bin/openssl",
                              {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                               "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out", certificate.string()});
    ASSERT_EQ(openssl.status, 0) << openssl.err;

    auto bare = work / "repo.git";
    auto source = work / "source";
    // Pushing HEAD to refs/heads/main makes the branch name independent of git's default. The bare
    // repository's HEAD is then pointed at that branch so that a clone checks it out, and
    // update-server-info, run last, writes the ref list for clients that fetch plain files.
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"init", "-q", "--bare", bare.string()},
             {"init", "-q", source.string()},
             {"-C", source.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q",
              "--allow-empty", "-m", "first"},
             {"-C", source.string(), "push", "-q", bare.string(), "HEAD:refs/heads/main"},
             {"-C", bare.string(), "symbolic-ref", "HEAD", "refs/heads/main"},
             {"-C", bare.string(), "update-server-info"},
         }) {
        auto result = git(step);
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // This pair is what the helper answers for a gitlab item whose token is gl-token-7.
    RepositoryServer server(certificate, key, bare, "oauth2", "gl-token-7");
    ASSERT_TRUE(server.valid());
    // The port is known only once the server exists, and it is part of the name git sends as host,
    // so the item must be stored under address and port together.
    auto host = helper_.addHost("127.0.0.1:" + std::to_string(server.port()));
    const std::string url = "https://" + host + "/repo.git";
    const std::vector<std::string> trustTestCA{"http.sslCAInfo=" + certificate.string()};
    const auto clone = [&](const std::string& into, bool withHelper) {
        std::vector<std::string> args{"clone", "-q", url, (work / into).string()};
        // This second empty entry lands after the fixture's own helper entry and clears it, so git
        // runs with no helper at all.
        if (!withHelper) args.insert(args.begin(), {"-c", "credential.helper="});
        return git(args, {}, trustTestCA);
    };

    helper_.signIn("user-7");
    HelperInstall::storeProviderToken("user-7", host, KeychainTypeAttr::gitlab,
                                      R"({"token":"gl-token-7","expirationDate":null})");

    // Run first as a baseline: it shows that the server refuses a clone without credentials, so
    // the later success is owed to the helper.
    auto withoutHelper = clone("without-helper", false);
    EXPECT_NE(withoutHelper.status, 0);
    EXPECT_EQ(server.authorized(), 0);

    auto cloned = clone("clone", true);
    ASSERT_EQ(cloned.status, 0) << cloned.err;
    EXPECT_GT(server.authorized(), 0);
    EXPECT_EQ(git({"-C", (work / "clone").string(), "log", "--format=%s"}).out, "first\n");
    // After a login that worked git calls "store", which must neither add an item nor drop the one
    // there.
    EXPECT_EQ(itemsOf(host), 1u);

    fundix::KeychainDelete(fundix::KeychainInternetPasswordQuery{.server = host});
    auto refused = clone("refused", true);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("could not read Username for '" + url.substr(0, url.rfind('/')) + "'"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(work / "refused" / ".git"));
}

}  // namespace git_credential_tests
