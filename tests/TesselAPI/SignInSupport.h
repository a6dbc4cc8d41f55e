#pragma once
// Sign-in against a scripted service: a loopback server that issues access and refresh tokens (a new
// pair on every refresh, the old refresh token refused from then on), answers the account and a
// resource that needs a valid access token, and counts requests per path. Token tests run on the
// session's real Secret Service under an application identifier of their own, with a settable date.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include <fundix/KeychainDelete.h>
#include <fundix/KeychainWrite.h>
#include <fundix/MainBundle.h>
#include <tesselapi/API.h>

#include "APITestSupport.h"
#include "TempFolder.h"

namespace signin_support {

using fundix::Json;
using tessel::Token;

// The date every client of these tests sees as now.
inline constexpr fundix::Date testNow{800000000.0};

struct ServiceScript {
    std::string userId = "42";
    Json accountId;                    // null: `userId` as text
    std::optional<int> refreshStatus;  // answered to every refresh instead of tokens
    std::optional<Json> tokenAnswer;   // answered to every token request instead of the usual
    bool rotates = true;               // a refresh makes the old refresh token invalid
    Json authsAnswer = Json{{"token", "web-1"}};
    Json identities = Json{{"github", {{"accessToken", "gh-secret"}}}};  // null: none in the account
    Json renewalAnswer = Json{{"accessToken", "renewed"}};                // answered to "/api/v2/user/tokens/..."
};

class TokenService {
public:
    using Script = ServiceScript;

    explicit TokenService(Script script = {})
        : script_(std::move(script)), server_([this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }) {}

    const nettest::LoopbackServer& server() const { return server_; }
    std::string base() const { return server_.url("/"); }
    std::size_t count(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server_.requests()) n += r.path == path ? 1 : 0;
        return n;
    }
    std::vector<nettest::SeenRequest> requests(const std::string& path) const {
        std::vector<nettest::SeenRequest> out;
        for (auto& r : server_.requests())
            if (r.path == path) out.push_back(r);
        return out;
    }
    // Makes a token valid for the resource (as if a sign-in elsewhere had issued it).
    void accept(const std::string& accessToken) {
        std::lock_guard lock(mutex_);
        validAccess_.insert(accessToken);
    }
    void setRefreshToken(const std::string& refreshToken) {
        std::lock_guard lock(mutex_);
        validRefresh_.insert(refreshToken);
    }
    // Refuses `accessToken` at the resource from now on.
    void revoke(const std::string& accessToken) {
        std::lock_guard lock(mutex_);
        validAccess_.erase(accessToken);
    }

private:
    static void reply(httplib::Response& res, int status, const Json& body) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }
    void answer(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        const std::string bearer = req.get_header_value("Authorization");
        const std::string access = bearer.rfind("Bearer ", 0) == 0 ? bearer.substr(7) : "";
        if (req.path == "/api/oauth/token" || req.path.rfind("/api/v2/client/auth/", 0) == 0 ||
            req.path.rfind("/api/v2/saml/auth/", 0) == 0) {
            if (script_.tokenAnswer) return reply(res, 200, *script_.tokenAnswer);
            Json body = Json::parse(req.body, nullptr, false);
            if (body.is_object() && body.value("grantType", "") == "refresh_token") {
                if (script_.refreshStatus) return reply(res, *script_.refreshStatus, {{"status", *script_.refreshStatus}, {"message", "refused"}});
                std::string presented = body.value("refresh_token", "");
                if (!validRefresh_.count(presented)) return reply(res, 403, {{"status", 403}, {"message", "invalid refresh token"}});
                if (script_.rotates) validRefresh_.erase(presented);
            }
            ++issued_;
            std::string a = "access-" + std::to_string(issued_), r = "refresh-" + std::to_string(issued_);
            validAccess_.insert(a);
            validRefresh_.insert(r);
            return reply(res, 200, {{"accessToken", a}, {"expiredAt", "2030-01-01T00:00:00Z"}, {"refreshToken", r}});
        }
        if (req.path == "/api/v2/user") {
            if (!validAccess_.count(access)) return reply(res, 401, {{"status", 401}, {"message", "Unauthorized"}});
            Json id = script_.accountId.is_null() ? Json(script_.userId) : script_.accountId;
            Json user = {{"id", id}, {"name", "Ada"}};
            if (!script_.identities.is_null()) user["identities"] = script_.identities;
            return reply(res, 200, {{"data", user}});
        }
        if (req.path == "/api/v2/auths") {
            if (!validAccess_.count(access)) return reply(res, 401, {{"status", 401}, {"message", "Unauthorized"}});
            return reply(res, 200, script_.authsAnswer);
        }
        if (req.path.rfind("/api/v2/user/tokens/", 0) == 0) {
            if (!validAccess_.count(access)) return reply(res, 401, {{"status", 401}, {"message", "Unauthorized"}});
            return reply(res, 200, script_.renewalAnswer);
        }
        if (req.path == "/api/v2/user/customers") return reply(res, 200, {{"data", Json::array({{{"id", "w1"}}})}});
        // Any other path is a resource that needs a valid access token ("/refused" takes none).
        if (!validAccess_.count(access) || req.path == "/refused") return reply(res, 401, {{"status", 401}, {"message", "Unauthorized"}});
        reply(res, 200, {{"data", {{"seen", access}}}});
    }

    Script script_;
    mutable std::mutex mutex_;
    std::set<std::string> validAccess_;
    std::set<std::string> validRefresh_;
    int issued_ = 0;
    nettest::LoopbackServer server_;
};

// An application identifier (naming its user-defaults file) and keychain items of one test's own;
// skips the test without a Secret Service.
class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* enabled = std::getenv("TESSEL_SECRET_SERVICE");
        if (!enabled || std::string_view(enabled) != "1")
            GTEST_SKIP() << "needs a Secret Service: run through scripts/test or set TESSEL_SECRET_SERVICE=1";
        static std::atomic<int> counter{0};
        const std::string unique = std::to_string(::getpid()) + "-" + std::to_string(counter++);
        appId = "io.kelvane.tessel.test-" + unique;
        host = "git-" + unique + ".tessel.test";
        previousBundle_ = fundix::MainBundle::identity();
        fundix::MainBundle::set(fundix::BundleIdentity{appId, "1.0", "1"});
        active_ = true;
    }
    void TearDown() override {
        if (!active_) return;
        for (fundix::KeychainQuery q : {fundix::KeychainQuery(fundix::KeychainGenericPasswordQuery{.service = appId}),
                                        fundix::KeychainQuery(fundix::KeychainGenericPasswordQuery{.service = appId + ".refresh"}),
                                        fundix::KeychainQuery(fundix::KeychainInternetPasswordQuery{.server = host}),
                                        fundix::KeychainQuery(fundix::KeychainInternetPasswordQuery{.server = host + ".other"})}) {
            try {
                fundix::KeychainDelete(q, {.allAccounts = true});
            } catch (...) {
            }
        }
        for (const auto& user : usersToClean) {
            try {
                fundix::KeychainDelete(fundix::KeychainInternetPasswordQuery{.account = user}, {});
            } catch (...) {
            }
        }
        fundix::MainBundle::set(previousBundle_);
    }

    // A client of `service` that sees `testNow` and asks `userUnauthorized` (when given).
    std::shared_ptr<tesselapi::API> client(const TokenService& service, tesselapi::UserUnauthorized userUnauthorized = {}) {
        return apitest::makeAPI(service.base(), [&](tesselapi::APISettings& s) {
            s.clientSecret = "client-secret-xyz";
            s.currentDate = [] { return testNow; };
            s.userUnauthorized = std::move(userUnauthorized);
            s.tokenCondition = nullptr;  // the client's own validation
        });
    }

    // The application's user defaults, as the clients of `client` and `apitest::makeAPI` keep them.
    fundix::UserDefaults defaults() const { return fundix::UserDefaults(appId, apitest::userDefaultsFolder()); }

    std::string appId;
    std::string host;
    std::vector<std::string> usersToClean;

private:
    bool active_ = false;
    std::optional<fundix::BundleIdentity> previousBundle_;
};

// Counts the host's sign-in requests and answers each by storing `newToken` (when given) for `userId`
// through `api`, then completing with `error`. The callback keeps what it reads alive: a request still
// running after a failed test has returned must not reach into the test's stack.
struct HostSignIn {
    struct State {
        std::weak_ptr<tesselapi::API> api;
        std::optional<std::string> newToken;
        std::string userId = "42";
        std::optional<fundix::Error> error;
    };
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<State> state = std::make_shared<State>();
    std::weak_ptr<tesselapi::API>& api = state->api;
    std::optional<std::string>& newToken = state->newToken;
    std::string& userId = state->userId;
    std::optional<fundix::Error>& error = state->error;

    tesselapi::UserUnauthorized callback() {
        return [calls = calls, state = state](std::function<void(std::optional<fundix::Error>)> completion) {
            ++*calls;
            if (state->newToken) {
                if (auto client = state->api.lock())
                    client->write(Token(*state->newToken, std::nullopt), tesselapi::TokenType::token(), state->userId);
            }
            completion(state->error);
        };
    }
};

// The last login in its coded form (none when there is none): the record has no equality of its own.
inline std::optional<Json> coded(const std::optional<tesselapi::LastLogin>& login) {
    if (!login) return std::nullopt;
    return fundix::toJson(*login);
}

}  // namespace signin_support
