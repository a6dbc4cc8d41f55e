/*
 * Runs the API client against small loopback servers and checks what reaches the server as well as
 * what the caller gets back. Each server handler plays a scripted answer, and the tests wait for
 * an operation to end before they count its requests. Token handling goes through a condition of
 * the tests' own that writes a token onto the operation and records whether a refresh was forced,
 * so a repeat after a refusal can be told from a first attempt. Deep links and identity texts are
 * tested without a server.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <fundix/DispatchQueue.h>
#include <fundix/MainBundle.h>
#include <fundix/OperationCondition.h>
#include <tesselapi/API.h>
#include <tesselapi/APIRequestError.h>
#include <tesselmodel/APIResponseError.h>

#include "APITestSupport.h"

namespace api_client_tests {

using namespace apitest;
using namespace tesselapi;
using fundix::Json;
using tessel::Token;

// Stands in for the token validation condition: puts "fresh" on the operation when told to refresh,
// "stored" otherwise, and counts its evaluations.
class StandInTokenCondition final : public fundix::ReplicatableCondition, public ForceRefreshing {
public:
    // Shared by a condition and its replicas, so evaluations are counted together whichever copy
    // ran; the mutex allows them to come from different threads.
    struct Record {
        std::mutex mutex;
        std::vector<bool> forced;
    };
    StandInTokenCondition(std::shared_ptr<Record> record, bool force) : record_(std::move(record)), force_(force) {}
    std::string name() const override { return "StandInTokenCondition"; }
    void setForceRefresh(bool force) override { force_ = force; }
    // A replica shares the record but starts without the force flag, so a forced refresh holds
    // only for the condition it was set on.
    std::shared_ptr<fundix::OperationCondition> replicate() const override {
        return std::make_shared<StandInTokenCondition>(record_, false);
    }
    void evaluate(fundix::ResultOperationBase& operation,
                  std::function<void(fundix::OperationConditionResult)> completion) override {
        {
            // The lock ends with this block, before completion is called, so whatever completion
            // sets off can evaluate a condition with the same record without blocking on it.
            std::lock_guard lock(record_->mutex);
            record_->forced.push_back(force_);
        }
        // An operation that cannot take a token is still recorded and satisfied.
        if (auto* withToken = dynamic_cast<WithToken*>(&operation)) withToken->setToken(Token(force_ ? "fresh" : "stored", std::nullopt));
        completion(fundix::OperationConditionResult::satisfied());
    }

private:
    std::shared_ptr<Record> record_;
    std::atomic<bool> force_;
};

struct RunnerFixture {
    std::shared_ptr<StandInTokenCondition::Record> record = std::make_shared<StandInTokenCondition::Record>();
    std::shared_ptr<API> client(const nettest::LoopbackServer& server) {
        // The settings hold their own copy of the shared pointer, so the record stays alive for as
        // long as they can make conditions, even without the fixture.
        return makeAPI(server.url("/"), [record = record](APISettings& s) {
            s.tokenCondition = [record](API&, bool force) { return std::make_shared<StandInTokenCondition>(record, force); };
        });
    }
};

TEST(APIClient, TheTokenConditionRunsOnlyForRequestsThatNeedAUser) {
    nettest::LoopbackServer server([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    RunnerFixture f;
    auto api = f.client(server);
    runToEnd(api->runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = "/public", .method = APIMethod::get, .parameters = std::nullopt, .payload = std::nullopt,
        .userRequired = false})));
    runToEnd(api->runRequest(std::make_shared<SimpleRequest>(bare("/private"))));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].hasHeader("Authorization"));
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer stored");
    // Two requests but one entry: the public one never evaluated the condition.
    EXPECT_EQ(f.record->forced, std::vector<bool>{false});
}

TEST(APIClient, ARefusedTokenIsRepeatedOnceWithAForcedRefresh) {
    struct Case {
        const char* name;
        std::string acceptedToken;  // the server refuses every other with 401
        std::optional<unsigned> retryCount;
        std::size_t requests;
        bool succeeds;
        std::vector<bool> forced;
    };
    const Case cases[] = {
        {"refresh helps", "Bearer fresh", std::nullopt, 2, true, {false, true}},
        {"refused twice", "never", std::nullopt, 2, false, {false, true}},
        {"a retry count does not lengthen the 401 allowance", "never", 3u, 2, false, {false, true}},
    };
    // In the first row the request goes out with the stored token, gets 401 and is repeated with
    // the fresh one, which gives two requests and the forced values false, true. In the other rows
    // the fresh token is refused as well, and the count of 3 adds nothing to that single repeat.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nettest::LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
            // The whole header value is compared, so "never" matches nothing the client sends.
            if (req.get_header_value("Authorization") == c.acceptedToken) return res.set_content("{}", "application/json");
            res.status = 401;
            res.set_content(R"({"status": 401, "message": "Unauthorized"})", "application/json");
        });
        RunnerFixture f;
        auto api = f.client(server);
        auto op = runToEnd(api->runRequest(std::make_shared<SimpleRequest>(bare("/me")), std::nullopt, c.retryCount));
        EXPECT_EQ(op->succeeded(), c.succeeds);
        EXPECT_EQ(server.requestCount(), c.requests);
        EXPECT_EQ(f.record->forced, c.forced);
        if (!c.succeeds) {
            EXPECT_TRUE(tessel::matches(*op->error(), tessel::APIResponseError::unauthorized()));
        }
    }
}

TEST(APIClient, OtherFailuresRepeatOnlyAsTheRetryCountAllows) {
    struct Case {
        const char* name;
        std::string body;
        // Counts attempts beyond the first: 2 allows 3 requests, and no value allows 1.
        std::optional<unsigned> retryCount;
        std::size_t requests;
    };
    const Case cases[] = {
        {"500 without a count", R"({"status": 500, "message": "boom"})", std::nullopt, 1},
        {"500 with two further attempts", R"({"status": 500, "message": "boom"})", 2u, 3},
        {"401 with a code is no refused token", R"({"status": 401, "code": "x", "message": "no"})", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nettest::LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
            // The HTTP status is the same for each row; the rows differ in the status and code
            // given in the JSON body.
            res.status = 500;
            res.set_content(c.body, "application/json");
        });
        auto api = makeAPI(server.url("/"));
        auto op = runToEnd(api->runRequest(std::make_shared<SimpleRequest>(bare("/x")), std::nullopt, c.retryCount));
        EXPECT_FALSE(op->succeeded());
        EXPECT_EQ(server.requestCount(), c.requests);
    }
}

TEST(APIClient, AllPagesAreWalkedInOrder) {
    // Each script maps the "start" asked for to the answer.
    struct Case {
        const char* name;
        // The key "" stands for the first page, as httplib returns an empty string for a parameter
        // that was not sent.
        std::map<std::string, std::pair<int, std::string>> pages;
        Json expected;  // null: fails
        // The rows with a repeated offset stop before asking for it again: start 2, 3 and then 2
        // fails after three requests, so earlier offsets have to be remembered and not just the
        // last.
        std::size_t requests;
    };
    const Case cases[] = {
        {"one page", {{"", {200, R"({"data": {"values": [{"id": 1}]}})"}}}, Json::array({{{"id", 1}}}), 1},
        {"three pages",
         {{"", {200, R"({"data": {"values": [{"id": 1}], "next": {"start": "2"}}})"}},
          {"2", {200, R"({"data": {"values": [{"id": 2}, {"id": 3}], "next": {"start": "4"}}})"}},
          {"4", {200, R"({"data": {"values": [{"id": 4}]}})"}}},
         Json::array({{{"id", 1}}, {{"id", 2}}, {{"id", 3}}, {{"id", 4}}}),
         3},
        {"failing second page",
         {{"", {200, R"({"data": {"values": [{"id": 1}], "next": {"start": "2"}}})"}},
          {"2", {500, R"({"status": 500, "message": "boom"})"}}},
         nullptr,
         2},
        {"a page that hands out its own offset",
         {{"", {200, R"({"data": {"values": [{"id": 1}], "next": {"start": "2"}}})"}},
          {"2", {200, R"({"data": {"values": [{"id": 2}], "next": {"start": "2"}}})"}}},
         nullptr,
         2},
        {"pages that hand out an earlier offset (p2 -> p3 -> p2)",
         {{"", {200, R"({"data": {"values": [{"id": 1}], "next": {"start": "2"}}})"}},
          {"2", {200, R"({"data": {"values": [{"id": 2}], "next": {"start": "3"}}})"}},
          {"3", {200, R"({"data": {"values": [{"id": 3}], "next": {"start": "2"}}})"}}},
         nullptr,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nettest::LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
            auto found = c.pages.find(req.get_param_value("start"));
            // An offset outside the script gets 400, so a wrong start value turns up as a failed
            // operation.
            if (found == c.pages.end()) {
                res.status = 400;
                return res.set_content(R"({"status": 400, "message": "unknown page"})", "application/json");
            }
            res.status = found->second.first;
            res.set_content(found->second.second, "application/json");
        });
        auto api = makeAPI(server.url("/"));
        auto op = runToEnd(api->loadAllPages(std::make_shared<PageRequest>(PageRequestArguments{
            .endpoint = "/list", .method = APIMethod::get, .parameters = Json{{"limit", 2}}, .payload = std::nullopt})));
        EXPECT_EQ(server.requestCount(), c.requests);
        // The caller's own parameters have to go along with every page and not just the first.
        for (const auto& seen : server.requests()) EXPECT_NE(seen.target.find("limit=2"), std::string::npos);
        if (c.expected.is_null()) {
            EXPECT_FALSE(op->succeeded());
            continue;
        }
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        EXPECT_EQ(Json(op->getResult()), c.expected);
    }
}

TEST(APIClient, DeepLinksReachEveryHandlerOnTheMainQueueLater) {
    auto api = makeAPI("http://127.0.0.1:1/");
    std::vector<std::string> calls;
    bool offMain = false;
    auto handler = [&](const std::string& name) {
        // name is copied because the handler outlives the call that made it; calls and offMain are
        // locals of the test and are taken by reference.
        return [&, name](const fundix::URL& link) {
            if (!fundix::MainExecutor::isMainThread()) offMain = true;
            calls.push_back(name + " " + link.absoluteString());
        };
    };
    api->handleDeeplink(url("tessel://nobody"));
    fundix::MainExecutor::runUntilIdle();
    EXPECT_TRUE(calls.empty());

    api->setDeeplinkHandler("a", handler("a"));
    api->setDeeplinkHandler("b", handler("b"));
    api->handleDeeplink(url("tessel://auth?state=1"));
    EXPECT_TRUE(calls.empty());  // not before the call has returned
    fundix::MainExecutor::runUntilIdle();
    // Sorted because the order in which the handlers are called is not part of what is checked.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"a tessel://auth?state=1", "b tessel://auth?state=1"}));
    EXPECT_FALSE(offMain);

    // A client gone by the time the main queue runs does nothing.
    calls.clear();
    // The link is queued while the client still exists, and the queue runs only after the reset,
    // so the queued call must not rely on the client being there.
    api->handleDeeplink(url("tessel://late"));
    api.reset();
    fundix::MainExecutor::runUntilIdle();
    EXPECT_TRUE(calls.empty());
}

TEST(APIClient, IdentityTextsAndDefaults) {
    const std::pair<const char*, const char*> releases[] = {
        {"6.1.0-18-amd64", "Linux 6.1.0"}, {"5.15", "Linux 5.15.0"}, {"6.8.12+deb13", "Linux 6.8.12"},
        {"4", "Linux 4.0.0"}, {"", "Linux 0.0.0"}, {"6.1.0.7", "Linux 6.1.0"},
    };
    for (auto [release, expected] : releases) EXPECT_EQ(API::linuxDescription(release), expected) << release;

    fundix::MainBundle::set(fundix::BundleIdentity{"io.kelvane.tessel.test", "2.4.1", "612"});
    std::string agent = API::defaultUserAgent();
    // The identity is global, so it is cleared before the checks; the agent text was taken while
    // it was still set.
    fundix::MainBundle::set(std::nullopt);
    EXPECT_EQ(agent, "KelvaneTessel/2.4.1 (" + API::operatingSystemDescription() + "); 612");
    EXPECT_EQ(API::operatingSystemDescription().rfind("Linux ", 0), 0u);

    // Only the context is filled in, so the values checked below are the defaults.
    APISettings settings;
    settings.context = std::make_shared<FixedBaseURL>(url("https://service.example/"));
    auto api = API::make(settings);
    EXPECT_EQ(api->clientId(), "kelvane-tessel-app");
    EXPECT_EQ(api->clientSecret(), API::builtInClientSecret());
    EXPECT_EQ(api->userAgent().rfind("KelvaneTessel/", 0), 0u);
    EXPECT_FALSE(api->currentUserId());
    api->setCurrentUserId("u1");
    EXPECT_EQ(api->currentUserId(), "u1");
    settings.clientSecret = "host-secret";
    EXPECT_EQ(API::make(settings)->clientSecret(), "host-secret");
}

// Destroying the client releases its properties and does nothing else: a request under way keeps
// the session and ends with its answer.
TEST(APIClient, ARequestUnderWayOutlivesItsClient) {
    // Declared before the server so that they outlive its handler: entered reports that the
    // request has arrived, release holds the answer back.
    Gate release, entered;
    nettest::LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
        entered.open();
        release.wait();
        res.set_content("{\"answer\":1}", "application/json");
    });
    auto api = makeAPI(server.url("/"));
    auto op = api->runRequest(std::make_shared<DictionaryRequest>(bare("/slow")));
    op->run();
    // Without this wait the client could be gone before the request had reached the server, and
    // the test would not cover a request under way.
    ASSERT_TRUE(entered.wait());
    api.reset();
    release.open();
    ASSERT_TRUE(finishes(op));
    ASSERT_FALSE(op->error()) << op->error()->description();
    EXPECT_EQ(Json(op->getResult()), Json::parse(R"({"answer":1})"));
}

}  // namespace api_client_tests
