/*
 * Drives an API client against loopback HTTPS servers and checks which server certificates it
 * accepts, how it picks and remembers a client certificate, and how it answers a challenge. The
 * tests that use a server build a client with makeAPI, run a SimpleRequest and judge the finished
 * operation; the last test hands challenges straight to handle. ChooserScript takes the user's
 * place and records what it was asked, so its call count can be set against the server's request
 * count. Remembered identities are shared by the whole process, so the ClientCertificates fixture
 * empties that storage around each test.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <fundix/DispatchQueue.h>
#include <tesselapi/API.h>
#include <tesselapi/APIRequestError.h>

#include "APITestSupport.h"

namespace client_certificate_tests {

using namespace apitest;
using namespace tesselapi;

nettest::LoopbackServer::Handler ok() {
    return [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); };
}

TEST(ServerTrust, ACertificateOutsideTheTrustedStoreFailsUnlessInvalidOnesAreAllowed) {
    const auto& certs = Certificates::shared();
    nettest::LoopbackServer selfSigned(ok(), certs.selfSignedServer());
    nettest::LoopbackServer trusted(ok(), certs.trustedServer());
    struct Case {
        const char* name;
        // A reference, so both servers have to be declared before the table and stay alive until
        // the loop is done.
        const nettest::LoopbackServer& server;
        bool allowInvalidSSL;
        bool succeeds;
    };
    const Case cases[] = {
        {"self-signed refused", selfSigned, false, false},
        {"self-signed allowed", selfSigned, true, true},
        {"signed by the trusted authority", trusted, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto api = makeAPI(c.server.url("/"), [&](APISettings& s) {
            s.allowInvalidSSL = c.allowInvalidSSL;
            // The authority file is the same in each row. The two self-signed rows therefore
            // differ only in allowInvalidSSL, and the third shows that a chain ending at this
            // authority passes with the flag off.
            s.session.caBundle = certs.path("ca.crt");
        });
        auto op = runToEnd(api->runRequest(std::make_shared<SimpleRequest>(bare("/x"))));
        EXPECT_EQ(op->succeeded(), c.succeeds);
        if (!c.succeeds) {
            // A failed operation alone proves little, since a refused connection would fail too.
            // The error has to be a TransferError that reports a TLS failure, and the ASSERT keeps
            // the next line from using a null pointer.
            auto* transfer = errorAs<TransferError>(*op);
            ASSERT_TRUE(transfer) << op->error()->description();
            EXPECT_TRUE(transfer->isTLSFailure()) << transfer->description();
        }
    }
}

// Counts the chooser's calls and answers with a scripted choice, checking it runs on the main queue.
struct ChooserScript {
    // Atomic, as is offMain, because the case offMain exists to catch is a call arriving on some
    // thread other than the test's.
    std::atomic<int> calls{0};
    std::atomic<bool> offMain{false};
    // Must be set before the first request that can reach the chooser: calling an empty
    // std::function throws.
    std::function<std::optional<ClientIdentity>(const IdentityChoice&)> answer;
    // Subjects from the latest call only, in the order they were offered.
    std::vector<std::string> offered;
    IdentityChoice last;

    // The returned function keeps a pointer to this object, so the script must outlive the client.
    // The tests get that by declaring the script before the client.
    IdentityChooser chooser() {
        return [this](const IdentityChoice& choice) {
            ++calls;
            if (!fundix::MainExecutor::isMainThread()) offMain = true;
            offered.clear();
            for (const auto& identity : choice.identities) offered.push_back(identity.subject());
            last = choice;
            return answer(choice);
        };
    }
};

// Runs the operation while the test thread pumps the main queue, where the chooser runs.
template <class T>
void runPumping(const std::shared_ptr<fundix::ResultOperation<T>>& op) {
    op->run();
    // An ASSERT here returns from this helper only, not from the test that called it, so the
    // caller's own checks still run after a timeout.
    ASSERT_TRUE(fundix::MainExecutor::runUntil([&] { return op->isFinished(); }, 30s));
    ASSERT_TRUE(finishes(op));
}

class ClientCertificates : public ::testing::Test {
protected:
    // An identity left over from an earlier test could answer the server without the chooser and
    // upset the call counts.
    void SetUp() override { ClientCredentialStorage::removeAll(); }
    void TearDown() override { ClientCredentialStorage::removeAll(); }

    std::shared_ptr<API> client(const nettest::LoopbackServer& server, ChooserScript& script, IdentitySource source = {}) {
        const auto& certs = Certificates::shared();
        return makeAPI(server.url("/"), [&](APISettings& s) {
            s.session.caBundle = certs.path("ca.crt");
            // With no source argument the identities come from the shared certificate folder;
            // NoIdentityCancelsWithoutAsking passes an empty folder instead.
            s.identitySource = source ? source : folderIdentitySource(certs.identityFolder());
            s.identityChooser = script.chooser();
        });
    }
};

TEST_F(ClientCertificates, TheChosenIdentityIsRememberedPerProtectionSpace) {
    nettest::LoopbackServer server(ok(), Certificates::shared().demandingClientA());
    ChooserScript script;
    script.answer = [](const IdentityChoice& choice) { return choice.identities.front(); };
    auto api = client(server, script);

    // The first pass makes the chooser run and its answer is remembered; the second pass must
    // succeed on that answer alone.
    for (int i = 0; i < 2; ++i) {
        auto op = api->runRequest(std::make_shared<SimpleRequest>(bare("/x")));
        runPumping(op);
        EXPECT_TRUE(op->succeeded()) << op->error()->description();
    }
    // A second client of the same process and space is answered from the remembered identity.
    auto again = client(server, script);
    auto op = again->runRequest(std::make_shared<SimpleRequest>(bare("/x")));
    runPumping(op);
    EXPECT_TRUE(op->succeeded());
    // Three requests through two clients lead to one question, while the server's count below
    // shows that all three arrived.
    EXPECT_EQ(script.calls, 1);
    EXPECT_FALSE(script.offMain);
    EXPECT_EQ(script.last.message, "127.0.0.1 requires a client certificate.");
    EXPECT_EQ(script.last.informativeText, "Select a certificate to authenticate yourself, and then click Continue.");
    EXPECT_EQ(script.last.defaultButtonTitle, "Continue");
    EXPECT_EQ(script.last.alternateButtonTitle, "Cancel");
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(ClientCertificates, ACancelledChoiceFailsTheRequestAndIsAskedAgain) {
    nettest::LoopbackServer server(ok(), Certificates::shared().demandingClientA());
    ChooserScript script;
    script.answer = [](const IdentityChoice&) { return std::nullopt; };
    auto api = client(server, script);
    // A refusal is not remembered, in contrast to a chosen identity: two passes give two
    // questions. The server demands a certificate during the handshake, so its handler never
    // counts a request.
    for (int i = 0; i < 2; ++i) {
        auto op = api->runRequest(std::make_shared<SimpleRequest>(bare("/x")));
        runPumping(op);
        ASSERT_TRUE(op->error());
        EXPECT_TRUE(fundix::isCancellation(*op->error())) << op->error()->description();
    }
    EXPECT_EQ(script.calls, 2);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ClientCertificates, OnlySigningIdentitiesOfAListedIssuerAreOffered) {
    struct Case {
        const char* name;
        bool listIssuers;
        std::vector<std::string> offered;
    };
    const Case cases[] = {
        {"issuer A listed", true, {"CN=alice", "CN=carol"}},
        {"no issuers listed", false, {"CN=alice", "CN=bob", "CN=carol"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture clears the storage once per test, not once per row. Without this, the
        // identity chosen in the first row could answer the second, and script.offered would stay
        // empty.
        ClientCredentialStorage::removeAll();
        nettest::LoopbackServer server(ok(), Certificates::shared().demandingClientA(c.listIssuers));
        ChooserScript script;
        // Chooses by subject, not by position, so carol is used in both rows although her place in
        // the list changes from second to third. Both returns spell out the optional type because
        // a lambda's return type must be the same at each return.
        script.answer = [](const IdentityChoice& choice) {
            for (const auto& identity : choice.identities)
                if (identity.subject() == "CN=carol") return std::optional<ClientIdentity>(identity);
            return std::optional<ClientIdentity>();
        };
        auto api = client(server, script);
        auto op = api->runRequest(std::make_shared<SimpleRequest>(bare("/x")));
        runPumping(op);
        EXPECT_TRUE(op->succeeded()) << op->error()->description();  // carol comes from a PKCS#12 file
        EXPECT_EQ(script.offered, c.offered);
    }
}

TEST_F(ClientCertificates, NoIdentityCancelsWithoutAsking) {
    nettest::LoopbackServer server(ok(), Certificates::shared().demandingClientA());
    ChooserScript script;
    script.answer = [](const IdentityChoice& choice) { return choice.identities.front(); };
    // An empty folder yields no identities, so the request ends as a cancellation with the
    // chooser's count still at zero.
    testsupport::TempFolder empty("tesselapi-noids");
    auto api = client(server, script, folderIdentitySource(empty.path().string()));
    auto op = api->runRequest(std::make_shared<SimpleRequest>(bare("/x")));
    runPumping(op);
    ASSERT_TRUE(op->error());
    EXPECT_TRUE(fundix::isCancellation(*op->error()));
    EXPECT_EQ(script.calls, 0);
}

TEST(ChallengeHandling, OtherChallengesAreLeftToDefaultHandling) {
    struct Case {
        const char* name;
        ProtectionSpace::Method method;
        bool allowInvalidSSL;
        bool hasServerTrust;
        ChallengeDisposition expected;
        bool trusts;
    };
    const Case cases[] = {
        {"server trust, invalid allowed", ProtectionSpace::Method::serverTrust, true, true, ChallengeDisposition::useCredential, true},
        {"server trust without its chain", ProtectionSpace::Method::serverTrust, true, false,
         ChallengeDisposition::performDefaultHandling, false},
        {"server trust, evaluated as usual", ProtectionSpace::Method::serverTrust, false, true,
         ChallengeDisposition::performDefaultHandling, false},
        {"another method", ProtectionSpace::Method::other, true, false, ChallengeDisposition::performDefaultHandling, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No request is run here, so nothing needs to listen at this address; the client exists
        // only for its allowInvalidSSL setting.
        auto api = makeAPI("https://127.0.0.1:1/", [&](APISettings& s) { s.allowInvalidSSL = c.allowInvalidSSL; });
        AuthChallenge challenge;
        challenge.protectionSpace = {"https", "127.0.0.1", 1, c.method, {}, c.hasServerTrust};
        int calls = 0;
        api->handle(challenge, [&](ChallengeDisposition d, std::optional<URLCredential> credential) {
            ++calls;
            EXPECT_EQ(d, c.expected);
            // An absent credential counts as not trusting the server, so rows left to default
            // handling pass with or without a credential object.
            EXPECT_EQ(credential && credential->trustsServer, c.trusts);
        });
        // Checked as soon as handle returns: the answer must come exactly once and before the
        // return, since the callback refers to locals of this loop pass.
        EXPECT_EQ(calls, 1);
    }
}

}  // namespace client_certificate_tests
