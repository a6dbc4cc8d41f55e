// Sign-in in the browser against a scripted service: a recording opener plays the browser (it visits
// the page it is given on the loopback server, which confirms the one-time token), deep links are
// handed in as the host would, and single sign-on attempts are timed on a manual clock.
#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>
#include <thread>

#include <fundix/Clock.h>
#include <fundix/PlatformError.h>
#include <fundix/DispatchQueue.h>
#include <tesselmodel/APIResponseError.h>

#include "SignInSupport.h"

namespace browser_sign_in_tests {

using namespace signin_support;
using namespace tesselapi;
using namespace std::chrono_literals;
using apitest::url;
using fundix::URL;
using tessel::VCSProvider;

// Records the pages it is asked to open and, unless told otherwise, visits them as the browser would.
class RecordingOpener final : public URLOpener {
public:
    // The page is recorded before a scripted failure is thrown or the page is visited, so count()
    // reaches 1 even when the browser cannot be started, and tests can wait on it in both cases.
    // The lock ends before the visit, which blocks on a request to the server, so the test's
    // thread can go on polling pages() meanwhile.
    void open(const URL& page) override {
        {
            std::lock_guard lock(mutex_);
            pages_.push_back(page);
        }
        if (failure) throw fundix::RunError::message(*failure);
        if (browses) visit(page);
    }
    // Plays the user confirming the sign-in: one blocking GET, with the answer ignored. It is
    // static so that a test that turned `browses` off can make the visit later, at a moment it
    // chooses.
    static void visit(const URL& page) {
        httplib::Client browser(page.scheme() + "://" + page.host() + ":" + std::to_string(page.port().value_or(80)));
        std::string target = page.percentEncodedPath();
        if (page.query()) target += "?" + *page.query();
        browser.Get(target);
    }
    // Hands out a copy made under the lock, so a caller may index it while another thread opens a
    // further page.
    std::vector<URL> pages() const {
        std::lock_guard lock(mutex_);
        return pages_;
    }
    std::size_t count() const { return pages().size(); }

    // Set to false, the page is recorded but not visited, so its token stays unconfirmed and
    // exchanges are answered 401 until a test calls visit().
    bool browses = true;
    // When set, open() throws a RunError with this text and visits nothing, whatever `browses`
    // says. Neither this nor `browses` is under the lock, so set both before the sign-in runs.
    std::optional<std::string> failure;

private:
    mutable std::mutex mutex_;
    std::vector<URL> pages_;
};

// The defaults describe a service on which every step succeeds; a test changes only the answer it
// is about.
struct BrowserScript {
    std::string clientToken = "ct-secret-1";
    std::optional<Json> clientTokenAnswer;  // instead of {"token": clientToken}
    std::optional<Json> lookup;             // none: single sign-on on this server's "/idp/sso?entity=tessel"
    // Any status other than 200 replaces the body with an error saying "no such domain", and
    // `lookup` is then not used.
    int lookupStatus = 200;
    // Answered to exchanges of a confirmed token from the n-th exchange on (counted from 1).
    std::optional<std::pair<int, int>> exchangeFailure;
};

// The service, the provider's and the identity provider's pages in one: visiting a page confirms its
// token; an exchange of an unconfirmed token is answered 401.
class BrowserService {
public:
    explicit BrowserService(BrowserScript script = {})
        : script_(std::move(script)), server_([this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }) {}

    std::string base() const { return server_.url("/"); }
    std::string origin() const { return server_.origin(); }
    // Matches by prefix, so the trailing slash matters: "/api/v2/client/auth" finds the request
    // for a client token and the exchanges too, while "/api/v2/client/auth/" finds exchanges only.
    std::vector<nettest::SeenRequest> requests(const std::string& prefix) const {
        std::vector<nettest::SeenRequest> out;
        for (auto& r : server_.requests())
            if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
        return out;
    }
    std::string seen() const { return server_.seen(); }
    // Counts every exchange that arrived, the refused ones included.
    std::size_t exchanges() const {
        std::lock_guard lock(mutex_);
        return exchanges_;
    }

private:
    static void reply(httplib::Response& res, int status, const Json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }
    // One lock is held for the whole answer, so requests are answered one at a time and the
    // counter and the confirmed tokens change together. The mutex is not recursive: calling
    // exchanges() from here would deadlock.
    void answer(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        const std::string& path = req.path;
        // These paths are compared whole. An exchange has the same path with "/" and the token
        // behind it, and so falls through to the prefix tests further down.
        if (path == "/api/v2/client/auth" || path == "/api/v2/saml/auth")
            return reply(res, 200, script_.clientTokenAnswer.value_or(Json{{"token", script_.clientToken}}));
        if (path == "/api/v2/saml/lookup") {
            // The default sign-on page points back at this server, and its query lets a test see
            // that the client keeps the query when it adds the token to the path.
            Json saml = {{"ssoUrl", origin() + "/idp/sso?entity=tessel"}};
            return reply(res, script_.lookupStatus,
                         script_.lookupStatus != 200 ? Json{{"status", script_.lookupStatus}, {"message", "no such domain"}}
                                                     : script_.lookup.value_or(Json{{"settings", {{"saml", saml}}}}));
        }
        for (const std::string page : {"/auth/github/t/", "/auth/vsts/t/", "/auth/bbserver/t/", "/idp/sso/"})
            if (path.rfind(page, 0) == 0) {
                // What follows the prefix is the token. The query is not part of the path, so a
                // visit to "/idp/sso/ct-secret-1?entity=tessel" confirms "ct-secret-1". The
                // exchange below cuts its token from the path in the same way, so tokens with
                // escaped characters still match.
                confirmed_.insert(path.substr(page.size()));
                return reply(res, 200, Json::object());
            }
        for (const std::string exchange : {"/api/v2/client/auth/", "/api/v2/saml/auth/"})
            if (path.rfind(exchange, 0) == 0) {
                // Counted before the token is looked at, so an attempt refused with 401 also moves
                // `n` on. With exchangeFailure {2, 403}, one early 401 uses up n = 1 and the next
                // exchange is the one that can get the 403.
                const int n = static_cast<int>(++exchanges_);
                // This test comes before the scripted failure: an unconfirmed token gets 401 even
                // when `n` has already reached the failing count.
                if (!confirmed_.count(path.substr(exchange.size())))
                    return reply(res, 401, {{"status", 401}, {"message", "Unauthorized"}});
                if (script_.exchangeFailure && n >= script_.exchangeFailure->first)
                    return reply(res, script_.exchangeFailure->second, {{"status", script_.exchangeFailure->second}, {"message", "refused"}});
                return reply(res, 200, {{"accessToken", "access-1"}, {"refreshToken", "refresh-1"}});
            }
        // The user is given only to a request that carries the access token from the exchange, so
        // a sign-in that ends with user "42" must have used that token.
        if (path == "/api/v2/user" && req.get_header_value("Authorization") == "Bearer access-1")
            return reply(res, 200, {{"data", {{"id", "42"}, {"name", "Ada"}}}});
        reply(res, 404, {{"status", 404}, {"message", "Not found"}});
    }

    BrowserScript script_;
    mutable std::mutex mutex_;
    std::set<std::string> confirmed_;
    std::size_t exchanges_ = 0;
    // Declared last on purpose: its handler uses the script, the mutex and the token set, so they
    // must exist before the server does and outlive it. Members are destroyed in reverse order,
    // which takes the server down first.
    nettest::LoopbackServer server_;
};

class BrowserSignIn : public KeychainTest {
protected:
    // The opener and the clock are read while the client is being made. A test that wants fresh
    // ones must replace the fixture's members before calling this, or the client keeps the old
    // ones while the test watches the new.
    std::shared_ptr<API> client(const BrowserService& service) {
        return apitest::makeAPI(service.base(), [&](APISettings& s) {
            s.clientSecret = "client-secret-xyz";
            s.urlOpener = opener;
            s.clock = clock;
        });
    }
    // Pumps the main queue until `done` holds (bounded).
    static bool pumpUntil(const std::function<bool()>& done) { return fundix::MainExecutor::runUntil([&] { return done(); }, 30s); }
    // Brings the ways an operation can end to one comparable text: "<no error>", "cancelled", the
    // text of a RunError, or the description of any other error.
    static std::string runErrorText(const fundix::ResultOperationBase& op) {
        auto e = op.error();
        if (!e) return "<no error>";
        auto* run = e->as<fundix::RunError>();
        if (run && run->isCancellation()) return "cancelled";
        return run ? run->text() : e->description();
    }

    // Shared with the client, so the test sees the pages as they are opened. Tests that loop over
    // cases put a new one here each time, so that count() starts from zero again.
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<fundix::ManualClock> clock = std::make_shared<fundix::ManualClock>();
};

// MARK: The desktop's opener

// A stand-in for the desktop's opener that writes what it was given (argument count, arguments, its
// standard input, the modes of the page it is handed and of its folder, and the page) to a file,
// which appears whole.
TEST(DesktopURLOpener, HandsOverAPrivatePageInsteadOfTheAddress) {
    testsupport::TempFolder folder("tesselapi-opener");
    const auto seen = folder / "seen";
    const auto pages = folder / "pages";
    std::filesystem::create_directories(pages);
    const auto program = folder.write(
        "opener", "#!/bin/sh\npage=\"${1#file://}\"\n"
                  "{ printf '%s\\n' \"$#\" \"$@\" \"stdin:$(cat)\"; stat -c %a \"$page\" \"$(dirname \"$page\")\"; cat \"$page\"; } > '" +
                      seen.string() + ".tmp' && mv '" + seen.string() + ".tmp' '" + seen.string() + "'\n");
    // The file has to be executable before the opener can start it.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // With keepFor at zero the page may go as soon as the program has ended, which lets the test
    // watch it disappear without a long wait.
    DesktopURLOpener opener({.program = program.string(), .folder = pages, .keepFor = 0ms});

    // Only web pages; nothing starts for anything else.
    for (const char* refused : {"file:///etc/passwd", "vscode://open?x=1", "javascript:alert(1)"}) {
        SCOPED_TRACE(refused);
        EXPECT_THROW(opener.open(url(refused)), fundix::RunError);
    }
    EXPECT_THROW(DesktopURLOpener({.program = (folder / "missing").string(), .folder = pages}).open(url("https://example.com/")),
                 fundix::PlatformError);
    // Checked after both kinds of failure: neither a refused address nor a program that cannot be
    // started may leave a page behind.
    EXPECT_TRUE(std::filesystem::is_empty(pages));

    // The one-time token is in the page, never on the command line (which every user can read), and
    // a shell would have split this address, run `id` and started a background job.
    const std::string page = "https://example.com/auth/t/one-time-secret?x=1;id&y=$(id)";
    opener.open(url(page));
    // One deadline serves both waits of this test, so together they last at most 30 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!std::filesystem::exists(seen) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::ifstream in(seen);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Five lines have a fixed place (argument count, argument, standard input, mode of the page,
    // mode of its folder) and the page itself fills at least one more.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "1");
    EXPECT_EQ(lines[1].rfind("file://" + pages.string() + "/tessel-open-", 0), 0u) << lines[1];
    EXPECT_EQ(lines[1].find("one-time-secret"), std::string::npos);
    EXPECT_EQ(lines[2], "stdin:");
    EXPECT_EQ(lines[3], "600");
    EXPECT_EQ(lines[4], "700");
    std::string html;
    // The lines are joined without their breaks, so the search below does not depend on how the
    // page is laid out.
    for (std::size_t i = 5; i < lines.size(); ++i) html += lines[i];
    std::string address = url(page).absoluteString();
    // Inside an HTML attribute an ampersand is written as "&amp;". The address holds exactly one,
    // between "id" and "y=", so replacing the first is enough.
    address.replace(address.find('&'), 1, "&amp;");
    EXPECT_NE(html.find("content=\"0;url=" + address + "\""), std::string::npos) << html;

    // The page goes once the opener has ended (here at once).
    while (!std::filesystem::is_empty(pages) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::is_empty(pages));
}

// MARK: Provider sign-in

TEST_F(BrowserSignIn, TheProvidersPageIsOpenedAndASuccessLinkSignsInWithTheClientToken) {
    struct Case {
        VCSProvider provider;
        std::string token;
        std::string page;  // path as sent to the browser
        std::string exchange;
    };
    // The token must travel as a single path segment. In "ct/../x?y" the slashes and the question
    // mark are escaped, or they would split the path and start a query. A token of just ".." has
    // its dots escaped as well, giving "%2E%2E", since a plain ".." segment means the folder above
    // and would be resolved away.
    const Case cases[] = {
        {VCSProvider::azure, "ct-secret-1", "/auth/vsts/t/ct-secret-1", "/api/v2/client/auth/ct-secret-1"},
        {VCSProvider::github, "ct/../x?y", "/auth/github/t/ct%2F..%2Fx%3Fy", "/api/v2/client/auth/ct%2F..%2Fx%3Fy"},
        {VCSProvider::bbserver, "..", "/auth/bbserver/t/%2E%2E", "/api/v2/client/auth/%2E%2E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        BrowserScript script;
        script.clientToken = c.token;
        BrowserService service(script);
        opener = std::make_shared<RecordingOpener>();
        auto api = client(service);
        // Starting from another kind of login makes the later change to the provider visible.
        api->setLastLogin(LastLogin::email());
        apitest::LogCapture log;

        auto op = api->authenticate(c.provider)->run();
        ASSERT_TRUE(pumpUntil([&] { return opener->count() == 1; }));
        EXPECT_EQ(opener->pages()[0].absoluteString(), service.origin() + c.page);
        auto tokenRequest = service.requests("/api/v2/client/auth");
        ASSERT_EQ(tokenRequest.size(), 1u);
        EXPECT_EQ(tokenRequest[0].target, "/api/v2/client/auth");
        EXPECT_EQ(Json::parse(tokenRequest[0].body), (Json{{"clientId", "kelvane-tessel-app"}, {"clientSecret", "client-secret-xyz"}}));
        EXPECT_EQ(api->deeplinkHandlers().size(), 1u);

        // Whatever else the link carries, the token exchanged is the one the page was opened for.
        api->handleDeeplink(url("kelvane-tessel://auth?state=success&token=forged&message=x"));
        // Waits for the stored login as well as the end of the operation, so the checks below do
        // not depend on which of the two comes first.
        ASSERT_TRUE(pumpUntil([&] { return op->isFinished() && coded(api->lastLogin()) == coded(LastLogin::provider(c.provider)); }))
            << (op->error() ? op->error()->description() : "") << service.seen();
        ASSERT_TRUE(op->succeeded());
        EXPECT_EQ(op->valuePtr()->value("id", ""), "42");
        auto exchanges = service.requests("/api/v2/client/auth/");
        ASSERT_EQ(exchanges.size(), 1u);
        EXPECT_EQ(exchanges[0].target, c.exchange);
        EXPECT_EQ(api->read(TokenType::token(), "42"), Token("access-1", std::nullopt));
        EXPECT_TRUE(api->deeplinkHandlers().empty());
        // The token ".." is too short to search for, as two dots can turn up in any log line.
        if (c.token.size() > 2) {
            EXPECT_EQ(log->all().find(c.token), std::string::npos) << log->all();
        }
    }
}

TEST_F(BrowserSignIn, OnlyALinkOfTheSignInFormWithOneKnownStateEndsTheWait) {
    struct Case {
        const char* name;
        std::vector<const char*> ignored;  // links that leave the sign-in waiting
        const char* decisive;
        std::string failure;
    };
    // The outcomes fix these rules: scheme and host match in either case, and the path may be
    // empty or "/", but a longer path, a port or a user name makes it another link. The state's
    // value is matched with its case, so "Success" is unknown, and two states in one link count as
    // none, even if one is "fail". In a message, "%0D%0A" is dropped with nothing in its place,
    // which turns "denied" and "by" into "deniedby".
    const Case cases[] = {
        {"fail without message", {}, "kelvane-tessel://auth?state=fail", "Cannot authorize vsts"},
        {"fail with a message", {}, "kelvane-tessel://auth/?message=Access%20denied%0D%0Aby%20admin&state=fail",
         "Access deniedby admin"},
        {"other forms, then fail",
         {"https://auth?state=fail", "kelvane-tessel://other?state=fail", "kelvane-tessel://auth/deeper?state=fail",
          "kelvane-tessel://auth:99?state=fail", "kelvane-tessel://someone@auth?state=fail", "other-app://auth?state=fail"},
         "KELVANE-TESSEL://Auth?state=fail&message=no",
         "no"},
        {"unknown or repeated states, then fail",
         {"kelvane-tessel://auth", "kelvane-tessel://auth?state=maybe", "kelvane-tessel://auth?state=",
          "kelvane-tessel://auth?state=Success", "kelvane-tessel://auth?state=success&state=fail"},
         "kelvane-tessel://auth?state=fail&message=later",
         "later"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserService service;
        opener = std::make_shared<RecordingOpener>();
        auto api = client(service);
        // A failed sign-in must leave this login as it is, which is compared at the end of each
        // case.
        api->setLastLogin(LastLogin::email());
        auto op = api->authenticate(VCSProvider::azure)->run();
        ASSERT_TRUE(pumpUntil([&] { return opener->count() == 1; }));
        for (const char* link : c.ignored) {
            api->handleDeeplink(url(link));
            // Runs whatever the link may have queued before looking, so that a link wrongly
            // accepted would show.
            fundix::MainExecutor::runUntilIdle();
            EXPECT_FALSE(op->isFinished()) << link;
            EXPECT_EQ(api->deeplinkHandlers().size(), 1u) << link;
        }
        // The decisive link ends the wait; the one after it reaches no handler of this sign-in.
        api->handleDeeplink(url(c.decisive));
        // Handed in before the main queue is pumped again, so the first link has to settle the
        // sign-in by itself; otherwise this one could still start an exchange.
        api->handleDeeplink(url("kelvane-tessel://auth?state=success"));
        ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
        fundix::MainExecutor::runUntilIdle();
        EXPECT_EQ(runErrorText(*op), c.failure);
        EXPECT_TRUE(api->deeplinkHandlers().empty());
        EXPECT_TRUE(service.requests("/api/v2/client/auth/").empty());
        EXPECT_EQ(coded(api->lastLogin()), coded(LastLogin::email()));
    }
}

TEST_F(BrowserSignIn, ACancelledOrUnopenableSignInTakesItsHandlerAway) {
    for (bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "cancelled while waiting" : "the browser cannot be started");
        BrowserService service;
        opener = std::make_shared<RecordingOpener>();
        if (!opens) opener->failure = "no browser here";
        auto api = client(service);
        auto op = api->authenticate(VCSProvider::github)->run();
        // Holds in both rounds, since the opener records the page before it throws.
        ASSERT_TRUE(pumpUntil([&] { return opener->count() == 1; }));
        if (opens) {
            EXPECT_EQ(api->deeplinkHandlers().size(), 1u);
            op->cancel();
        }
        ASSERT_TRUE(pumpUntil([&] { return op->isFinished() && api->deeplinkHandlers().empty(); }));
        EXPECT_EQ(runErrorText(*op), opens ? "cancelled" : "no browser here");
        // A link that comes afterwards does nothing.
        api->handleDeeplink(url("kelvane-tessel://auth?state=success"));
        fundix::MainExecutor::runUntilIdle();
        // In the cancelled round the page was visited and its token confirmed, so an exchange
        // would have been accepted; that none arrived shows the late link had no effect.
        EXPECT_TRUE(service.requests("/api/v2/client/auth/").empty());
        EXPECT_FALSE(api->lastLogin());
    }
}

// MARK: Single sign-on

TEST(SSODomainLookup, TheRecordIsReadFromTheAnswer) {
    struct Case {
        const char* name;
        // The answers are raw strings. The one holding "javascript:alert(1)" needs the extra
        // delimiter j, because its parenthesis followed by a quote would otherwise end the literal
        // early.
        const char* answer;
        const char* record;  // its JSON form; null: no record
    };
    // Only a web page as `ssoUrl` inside settings.saml yields a record; the rest is optional. The
    // log-out page needs isSloEnabled to be true, and the other base needs isSandboxEnabled to be
    // true and is read from the top level. canCreateProjects appears only when
    // isPersonalProjectEnabled is the boolean false. Text such as "true" or the number 1 does not
    // count as a flag, and an optional address that is not a web page is dropped without losing
    // the record.
    const Case cases[] = {
        {"only the page", R"({"settings": {"saml": {"ssoUrl": "https://idp.example.com/sso"}}})",
         R"({"ssoURL": "https://idp.example.com/sso"})"},
        {"everything",
         R"({"baseUrl": "https://sandbox.example.com/", "settings": {"saml": {"ssoUrl": "https://idp.example.com/sso",
             "isSandboxEnabled": true, "isSloEnabled": true, "sloUrl": "https://idp.example.com/slo",
             "isPersonalProjectEnabled": false}}})",
         R"({"baseURLOverride": "https://sandbox.example.com/", "ssoURL": "https://idp.example.com/sso",
             "sloURL": "https://idp.example.com/slo", "canCreateProjects": false})"},
        {"switched off: no log-out page, no other base",
         R"({"baseUrl": "https://sandbox.example.com/", "settings": {"saml": {"ssoUrl": "https://idp.example.com/sso",
             "isSloEnabled": false, "sloUrl": "https://idp.example.com/slo"}}})",
         R"({"ssoURL": "https://idp.example.com/sso"})"},
        {"the base inside saml is not read",
         R"({"settings": {"saml": {"ssoUrl": "https://idp.example.com/sso", "isSandboxEnabled": true,
             "baseUrl": "https://sandbox.example.com/"}}})",
         R"({"ssoURL": "https://idp.example.com/sso"})"},
        {"flags of the wrong kind count as missing",
         R"({"baseUrl": "https://sandbox.example.com/", "settings": {"saml": {"ssoUrl": "https://idp.example.com/sso",
             "isSandboxEnabled": "true", "isPersonalProjectEnabled": 1}}})",
         R"({"ssoURL": "https://idp.example.com/sso"})"},
        {"pages that are not web pages are left out",
         R"j({"baseUrl": "file:///etc/", "settings": {"saml": {"ssoUrl": "https://idp.example.com/sso",
             "isSandboxEnabled": true, "isSloEnabled": true, "sloUrl": "javascript:alert(1)"}}})j",
         R"({"ssoURL": "https://idp.example.com/sso"})"},
        {"a sign-on page that is a local file", R"({"settings": {"saml": {"ssoUrl": "file:///etc/passwd"}}})", nullptr},
        {"a sign-on page of another program", R"({"settings": {"saml": {"ssoUrl": "vscode://open"}}})", nullptr},
        {"no page", R"({"settings": {"saml": {"isSloEnabled": true}}})", nullptr},
        {"page not text", R"({"settings": {"saml": {"ssoUrl": 5}}})", nullptr},
        {"no saml", R"({"settings": {"ssoUrl": "https://idp.example.com/sso"}})", nullptr},
        {"saml at the top", R"({"saml": {"ssoUrl": "https://idp.example.com/sso"}})", nullptr},
        {"settings not an object", R"({"settings": "saml"})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = SSODomainResult::make(Json::parse(c.answer));
        ASSERT_EQ(record.has_value(), c.record != nullptr);
        if (!record) continue;
        EXPECT_EQ(fundix::toJson(*record), Json::parse(c.record));
        // The record must also survive being written and read back, with fields that were left out
        // staying out.
        EXPECT_EQ(fundix::toJson(fundix::fromJson<SSODomainResult>(Json::parse(c.record))), Json::parse(c.record));
    }
}

TEST_F(BrowserSignIn, SingleSignOnAsksEveryIntervalUntilTheUserHasConfirmed) {
    BrowserService service;
    opener->browses = false;
    auto api = client(service);
    api->setLastLogin(LastLogin::email());
    apitest::LogCapture log;

    // The leading space and the capitals show that the domain is sent, and later remembered, just
    // as it was typed.
    const std::string domain = " Example.COM";
    auto op = api->authenticateSSO(domain)->run();
    // Waiting for the pending timer matters: if the manual clock moved before the timer was set,
    // the interval would be counted from the later time and the attempt would not come due when
    // the test expects it.
    ASSERT_TRUE(pumpUntil([&] { return opener->count() == 1 && clock->pendingCount() == 1; }));
    auto lookup = service.requests("/api/v2/saml/lookup");
    ASSERT_EQ(lookup.size(), 1u);
    EXPECT_EQ(lookup[0].method, "POST");
    EXPECT_EQ(Json::parse(lookup[0].body), (Json{{"domain", domain}}));
    auto tokenRequest = service.requests("/api/v2/saml/auth");
    ASSERT_EQ(tokenRequest.size(), 1u);
    EXPECT_EQ(Json::parse(tokenRequest[0].body), (Json{{"clientId", "kelvane-tessel-app"}, {"clientSecret", "client-secret-xyz"}}));
    // The token goes in as a further path segment ahead of the query: "/idp/sso?entity=tessel"
    // becomes "/idp/sso/ct-secret-1?entity=tessel".
    EXPECT_EQ(opener->pages()[0].absoluteString(), service.origin() + "/idp/sso/ct-secret-1?entity=tessel");

    // Nothing before the interval has passed; then an attempt, refused until the page was visited.
    clock->advance(4900ms);
    EXPECT_EQ(service.exchanges(), 0u);
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        // The first round adds 100 ms to the 4900 ms already passed, which completes the first
        // 5000 ms; the second round passes a whole interval.
        clock->advance(attempt == 1 ? 100ms : 5000ms);
        // After a 401 the client must set a new timer, and the next advance may only come once it
        // is there.
        ASSERT_TRUE(pumpUntil([&] { return service.exchanges() == attempt && clock->pendingCount() == 1; }));
        EXPECT_FALSE(op->isFinished());
    }
    RecordingOpener::visit(opener->pages()[0]);
    clock->advance(5000ms);
    ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
    ASSERT_TRUE(op->succeeded()) << op->error()->description();
    // Two attempts refused before the visit and one accepted after it.
    EXPECT_EQ(service.exchanges(), 3u);
    EXPECT_EQ(service.requests("/api/v2/saml/auth/").back().target, "/api/v2/saml/auth/ct-secret-1");
    EXPECT_EQ(op->valuePtr()->user.value("id", ""), "42");
    // The record in the result keeps the page as the lookup gave it, without the token.
    EXPECT_EQ(op->valuePtr()->domain.ssoURL().absoluteString(), service.origin() + "/idp/sso?entity=tessel");
    EXPECT_EQ(coded(api->lastLogin()), coded(LastLogin::sso(domain)));
    EXPECT_EQ(api->read(TokenType::token(), "42"), Token("access-1", std::nullopt));
    EXPECT_EQ(clock->pendingCount(), 0u);
    EXPECT_EQ(log->all().find("ct-secret-1"), std::string::npos) << log->all();
}

TEST_F(BrowserSignIn, SingleSignOnEndsOnAnotherRefusalOrWhenCancelled) {
    for (bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "403");
        BrowserScript script;
        // The first exchange comes before the visit and gets 401; the second, with the token
        // confirmed, gets 403. Only the 401 means "ask again later".
        script.exchangeFailure = std::pair{2, 403};
        BrowserService service(script);
        opener = std::make_shared<RecordingOpener>();
        opener->browses = false;
        // A new clock for each round, so that pendingCount() sees no timer left from the round
        // before.
        clock = std::make_shared<fundix::ManualClock>();
        auto api = client(service);
        auto op = api->authenticateSSO("example.com")->run();
        ASSERT_TRUE(pumpUntil([&] { return clock->pendingCount() == 1; }));
        clock->advance(5s);  // 401: not confirmed yet
        ASSERT_TRUE(pumpUntil([&] { return service.exchanges() == 1 && clock->pendingCount() == 1; }));
        // Visited in both rounds, so in the cancelled one a further attempt would reach the
        // service with a confirmed token and be counted.
        RecordingOpener::visit(opener->pages()[0]);
        if (cancelled) {
            op->cancel();
            ASSERT_TRUE(pumpUntil([&] { return op->isFinished() && clock->pendingCount() == 0; }));
            // Passes the moment at which the next attempt would have been due; the count must stay
            // at the one made before the cancellation.
            clock->advance(5s);
            EXPECT_EQ(runErrorText(*op), "cancelled");
            EXPECT_EQ(service.exchanges(), 1u);
        } else {
            clock->advance(5s);
            ASSERT_TRUE(pumpUntil([&] { return op->isFinished(); }));
            auto* refusal = apitest::errorAs<tessel::APIResponseError>(*op);
            ASSERT_TRUE(refusal) << op->error()->description();
            EXPECT_EQ(refusal->status(), 403);
            EXPECT_EQ(clock->pendingCount(), 0u);
            EXPECT_EQ(service.exchanges(), 2u);
        }
        EXPECT_FALSE(api->lastLogin());
    }
}

TEST_F(BrowserSignIn, ALookupOrClientTokenThatCannotBeUsedOpensNothing) {
    struct Case {
        const char* name;
        BrowserScript script;
        std::string failure;
        // Tells how far the sign-in got: 0 means it stopped at the lookup, 1 that the lookup was
        // accepted and the answer to the token request was the problem.
        std::size_t tokenRequests;
    };
    // Builds a script from the defaults with one change, so that each row of the table can state
    // its own in place.
    const auto scripted = [](auto change) {
        BrowserScript s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"local file as sign-on page",
         scripted([](BrowserScript& s) { s.lookup = Json{{"settings", {{"saml", {{"ssoUrl", "file:///etc/passwd"}}}}}}; }),
         "Could not parse domain", 0},
        {"unknown domain", scripted([](BrowserScript& s) { s.lookupStatus = 404; }), "no such domain", 0},
        {"no client token", scripted([](BrowserScript& s) { s.clientTokenAnswer = Json{{"token", 7}}; }), "Could not parse token", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BrowserService service(c.script);
        opener = std::make_shared<RecordingOpener>();
        auto api = client(service);
        auto op = apitest::runToEnd(api->authenticateSSO("example.com"));
        ASSERT_TRUE(op->error());
        auto* answer = apitest::errorAs<tessel::APIResponseError>(*op);
        // The unknown domain fails with the service's own message, while the other two cases fail
        // with a RunError, so the text is taken from whichever error is there.
        EXPECT_EQ(answer ? answer->message() : runErrorText(*op), c.failure);
        EXPECT_EQ(service.requests("/api/v2/saml/auth").size(), c.tokenRequests);
        EXPECT_EQ(opener->count(), 0u);
        // Without a page to confirm there is nothing to ask for, so no timer may be left either.
        EXPECT_EQ(clock->pendingCount(), 0u);
    }
}

}  // namespace browser_sign_in_tests
