#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <fundix/KeychainBackend.h>
#include <fundix/KeychainDelete.h>
#include <fundix/KeychainError.h>
#include <fundix/KeychainMemoryBackend.h>
#include <fundix/KeychainSecretService.h>
#include <marbrel/AppState.h>
#include <marbrel/ProxyAuthenticationOperation.h>
#include <marbrel/RoutingAction.h>
#include <store/RootStore.h>
#include <store/Store.h>
#include <tesselapi/URLSession.h>
#include <tesselmodel/Proxy.h>
#include <tesselmodel/ProxySystem.h>

#include "../support/LoopbackListen.h"
#include "../support/ProxySettings.h"

namespace proxy_authentication_tests {

using namespace std::chrono_literals;
using marbrel::AppState;
using marbrel::ProxyAuthenticationOperation;
using marbrel::RoutingAction;

fundix::URL url(const std::string& text) { return *fundix::URL::parse(text); }

// A proxy on 127.0.0.1 that refuses every request with 407, or answers every one without a challenge.
class ProxyDouble {
public:
    explicit ProxyDouble(bool challenges) {
        server_.set_pre_routing_handler([this, challenges](const httplib::Request&, httplib::Response& res) {
            ++seen_;
            if (challenges) {
                res.status = 407;
                res.set_header("Proxy-Authenticate", "Basic realm=\"double\"");
            } else {
                res.status = 200;
            }
            return httplib::Server::HandlerResponse::Handled;
        });
        port_ = nettest::bindLoopbackWithBacklog(server_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        nettest::waitUntilListening(server_);
    }
    ~ProxyDouble() {
        server_.stop();
        thread_.join();
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int seen() const { return seen_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> seen_{0};
};

using testsupport::ProxySettings;

// One request to the web service through the system's proxy, as the client makes them.
void requestThroughProxy() {
    tesselapi::SessionConfiguration configuration;
    configuration.useSystemProxy = true;
    configuration.requestTimeout = 20s;
    auto session = tesselapi::URLSession::make(configuration, {});
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    auto task = session->dataTask({url("https://service.test/ping")}, [&](auto, auto, auto) {
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
    });
    task->resume();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return done; }));
}

// The application store: the routing actions dispatched on it, in order.
struct Routing {
    std::mutex mutex;
    std::vector<std::string> names;
    std::shared_ptr<marbrel::ProxyAuthenticationDialogDelegate> dialog;

    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return names;
    }
};

class HostContext final : public marbrel::StoreContext, public marbrel::URLContext {
public:
    std::shared_ptr<Routing> routing = std::make_shared<Routing>();
    store::Store<AppState> app = store::Store<AppState>::make<RoutingAction>(
        AppState{}, [routing = routing](const RoutingAction& action, store::DispatchingMutatingStore<AppState, RoutingAction>) {
            std::lock_guard lock(routing->mutex);
            routing->names.push_back(store::caseName(action));
            if (auto* dialog = action.as<RoutingAction::proxyAuthDialog>()) routing->dialog = dialog->delegate;
        });
    store::Store<AppState> store() const override { return app; }
    fundix::URL baseURL() const override { return url("https://service.test/"); }
};

// Runs the operation until it has finished or asked for the dialog.
std::shared_ptr<ProxyAuthenticationOperation> runUntilAnswered(const std::shared_ptr<HostContext>& context, bool userInitiated) {
    auto op = std::make_shared<ProxyAuthenticationOperation>(context, userInitiated);
    op->enqueue();
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!op->isFinished() && context->routing->seen().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return op;
}

class ProxyAuthentication : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fundix::defaultKeychainBackend();
        fundix::setDefaultKeychainBackend(keychain);
        tessel::ProxyChallenges::forgetAll();
    }
    void TearDown() override {
        tessel::ProxyChallenges::forgetAll();
        fundix::setDefaultKeychainBackend(previous_);
    }

    std::shared_ptr<fundix::KeychainMemoryBackend> keychain = std::make_shared<fundix::KeychainMemoryBackend>();

private:
    std::shared_ptr<fundix::KeychainBackend> previous_;
};

TEST_F(ProxyAuthentication, TheUserIsAskedOnlyWhenTheProxyNeedsCredentialsAndNoneAreStoredOrTheUserAsked) {
    struct Case {
        const char* what;
        bool proxyFound;
        bool challenges;  // the proxy answered 407 to this process
        bool stored;
        bool userInitiated;
        bool asks;
    };
    const Case cases[] = {
        {"no proxy", false, false, false, true, false},
        {"a proxy that needs nothing", true, false, true, true, false},
        {"needs credentials, none stored", true, true, false, false, true},
        {"needs credentials, stored, not asked for", true, true, true, false, false},
        {"needs credentials, stored, asked for", true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tessel::ProxyChallenges::forgetAll();
        keychain = std::make_shared<fundix::KeychainMemoryBackend>();
        fundix::setDefaultKeychainBackend(keychain);
        ProxyDouble proxy(c.challenges);
        ProxySettings settings(c.proxyFound ? std::optional<std::string>(proxy.address()) : std::nullopt);
        auto proxyURL = url(proxy.address() + "/");
        if (c.stored) tessel::Proxy::updateCredentialsForProxy(proxyURL, "stored-user", "stored-password");
        if (c.proxyFound) requestThroughProxy();
        EXPECT_EQ(proxy.seen() > 0, c.proxyFound);
        EXPECT_EQ(tessel::ProxyChallenges::authenticationRequired(proxyURL), c.proxyFound && c.challenges);

        auto context = std::make_shared<HostContext>();
        auto op = runUntilAnswered(context, c.userInitiated);
        if (!c.asks) {
            // The dismissal is dispatched as the operation finishes, a moment before it is marked finished.
            ASSERT_TRUE(op->waitUntilFinished(30s));
            EXPECT_TRUE(op->succeeded());
            EXPECT_EQ(context->routing->seen(), std::vector<std::string>{"dismissProxyAuth"});
            continue;
        }
        ASSERT_EQ(context->routing->seen(), std::vector<std::string>{"proxyAuthDialog"});
        EXPECT_FALSE(op->isFinished());
        EXPECT_EQ(context->routing->dialog.get(), static_cast<marbrel::ProxyAuthenticationDialogDelegate*>(op.get()));
        EXPECT_EQ(op->proxyDescription(), proxy.address() + "/");
        auto shown = op->credentials();
        EXPECT_EQ(shown.username, c.stored ? std::optional<std::string>("stored-user") : std::nullopt);
        EXPECT_EQ(shown.password, c.stored ? std::optional<std::string>("stored-password") : std::nullopt);

        context->routing->dialog->save("new-user", "new-password");
        EXPECT_TRUE(op->succeeded());
        EXPECT_EQ(context->routing->seen(), (std::vector<std::string>{"proxyAuthDialog", "dismissProxyAuth"}));
        auto kept = tessel::Proxy::credentialsForProxy(proxyURL);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->username, "new-user");
        EXPECT_EQ(kept->password, "new-password");
        // New credentials are tried before the user is asked again.
        EXPECT_FALSE(tessel::ProxyChallenges::authenticationRequired(proxyURL));
        context->routing->dialog.reset();
    }
}

TEST_F(ProxyAuthentication, AFailedKeychainWriteKeepsTheDialogOpenUntilASaveSucceeds) {
    ProxyDouble proxy(true);
    ProxySettings settings(proxy.address());
    requestThroughProxy();
    auto context = std::make_shared<HostContext>();
    auto op = runUntilAnswered(context, false);
    ASSERT_EQ(context->routing->seen(), std::vector<std::string>{"proxyAuthDialog"});

    keychain->refuseAdds(fundix::KeychainError::errSecNotAvailable);
    try {
        context->routing->dialog->save("user", "password");
        ADD_FAILURE() << "saved";
    } catch (const fundix::KeychainError& e) {
        EXPECT_EQ(e.status(), fundix::KeychainError::errSecNotAvailable);
    }
    EXPECT_FALSE(op->isFinished());
    EXPECT_EQ(context->routing->seen(), std::vector<std::string>{"proxyAuthDialog"});
    EXPECT_TRUE(op->proxy());

    keychain->refuseAdds(std::nullopt);
    context->routing->dialog->save("user", "password");
    EXPECT_TRUE(op->succeeded());
    EXPECT_EQ(context->routing->seen(), (std::vector<std::string>{"proxyAuthDialog", "dismissProxyAuth"}));
    context->routing->dialog.reset();
}

TEST_F(ProxyAuthentication, EveryWayToFinishClosesTheDialogExactlyOnce) {
    ProxyDouble proxy(true);
    ProxySettings settings(proxy.address());
    requestThroughProxy();

    auto context = std::make_shared<HostContext>();
    auto op = runUntilAnswered(context, false);
    ASSERT_EQ(context->routing->seen(), std::vector<std::string>{"proxyAuthDialog"});
    context->routing->dialog->cancel();
    EXPECT_TRUE(op->isFinished());
    EXPECT_FALSE(op->succeeded());
    context->routing->dialog->cancel();
    context->routing->dialog->save("late", "late");  // after the end: ignored, nothing stored
    EXPECT_EQ(context->routing->seen(), (std::vector<std::string>{"proxyAuthDialog", "dismissProxyAuth"}));
    EXPECT_EQ(tessel::Proxy::credentialsForProxy(url(proxy.address() + "/")), std::nullopt);
    context->routing->dialog.reset();

    // Rejected by its owner: a failure closes the dialog as a success does, once.
    auto other = std::make_shared<HostContext>();
    auto rejected = std::make_shared<ProxyAuthenticationOperation>(other, false);
    rejected->reject(fundix::GenericError("stop"));
    rejected->cancel();
    EXPECT_EQ(other->routing->seen(), std::vector<std::string>{"dismissProxyAuth"});

    // Saved while it knows no proxy (before it looked one up): success, and nothing is stored.
    auto third = std::make_shared<HostContext>();
    auto unrun = std::make_shared<ProxyAuthenticationOperation>(third, true);
    EXPECT_EQ(unrun->proxyDescription(), "");
    EXPECT_EQ(unrun->credentials().username, std::nullopt);
    unrun->save("u", "p");
    EXPECT_TRUE(unrun->succeeded());
    EXPECT_EQ(third->routing->seen(), std::vector<std::string>{"dismissProxyAuth"});
    EXPECT_TRUE(keychain->items().empty());
}

TEST(ProxyDescription, NamesTheProxyWithoutItsUserInformation) {
    struct Case {
        const char* address;
        const char* described;
    };
    for (const auto& c : {Case{"http://proxy.corp:3128/", "http://proxy.corp:3128/"},
                          Case{"http://alice:s3cret@proxy.corp:3128/", "http://proxy.corp:3128/"},
                          Case{"http://alice@proxy.corp/", "http://proxy.corp/"}}) {
        SCOPED_TRACE(c.address);
        auto described = ProxyAuthenticationOperation::describeProxy(url(c.address));
        EXPECT_EQ(described, c.described);
        EXPECT_EQ(described.find("s3cret"), std::string::npos);
    }
}

// The same exchange against the session's Secret Service, where one runs (scripts/test).
TEST(ProxyAuthenticationKeyring, CredentialsEnteredInTheDialogAreStoredInTheSecretService) {
    const char* enabled = std::getenv("TESSEL_SECRET_SERVICE");
    if (!enabled || std::string_view(enabled) != "1") GTEST_SKIP() << "needs a Secret Service: run through scripts/test";
    auto previous = fundix::defaultKeychainBackend();
    fundix::setDefaultKeychainBackend(fundix::makeSecretServiceKeychainBackend());
    tessel::ProxyChallenges::forgetAll();
    {
        ProxyDouble proxy(true);
        ProxySettings settings(proxy.address());
        auto proxyURL = url(proxy.address() + "/");
        requestThroughProxy();
        auto context = std::make_shared<HostContext>();
        auto op = runUntilAnswered(context, false);
        ASSERT_EQ(context->routing->seen(), std::vector<std::string>{"proxyAuthDialog"});
        context->routing->dialog->save("keyring-user", "keyring-password");
        EXPECT_TRUE(op->succeeded());
        auto kept = tessel::Proxy::credentialsForProxy(proxyURL);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->username, "keyring-user");
        EXPECT_EQ(kept->password, "keyring-password");
        context->routing->dialog.reset();
        if (auto query = tessel::Proxy::keychainQueryForProxy(proxyURL, std::nullopt, std::nullopt)) fundix::KeychainDelete(*query);
    }
    tessel::ProxyChallenges::forgetAll();
    fundix::setDefaultKeychainBackend(previous);
}

}  // namespace proxy_authentication_tests
