// Many requests to one host share a few connections: those beyond the cap wait for a free one, and
// every one of them completes. The server tells connections apart by their client port.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "APITestSupport.h"
#include "LoopbackListen.h"

namespace connection_cap_tests {

using namespace tesselapi;
using namespace std::chrono_literals;
using fundix::Json;

// Answers {"data": {"i": <i>}}; counts the connections it accepted and the most requests it held at
// once; holds every request at `gate`, when given. The gate is set before the server's threads start:
// a request's arrival orders it after the test's steps only through the socket, which the thread
// checker cannot see.
class CountingServer {
public:
    explicit CountingServer(std::shared_ptr<apitest::Gate> heldAt = nullptr) : gate(std::move(heldAt)) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
        // Connections stay open for many requests, so each one the client opens shows.
        server_.set_keep_alive_max_count(100000);
        server_.set_keep_alive_timeout(30);
        server_.Get("/item", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                ports_.insert(req.remote_port);
                ++inFlight_;
                mostInFlight_ = std::max(mostInFlight_, inFlight_);
                changed_.notify_all();
            }
            if (gate) gate->wait();
            {
                std::lock_guard lock(mutex_);
                --inFlight_;
            }
            res.set_content(Json{{"data", {{"i", req.get_param_value("i")}}}}.dump(), "application/json");
        });
        port_ = nettest::bindLoopbackWithBacklog(server_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        nettest::waitUntilListening(server_);
    }
    ~CountingServer() {
        if (gate) gate->open();
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::size_t connections() const {
        std::lock_guard lock(mutex_);
        return ports_.size();
    }
    int mostInFlight() const {
        std::lock_guard lock(mutex_);
        return mostInFlight_;
    }
    bool waitForInFlight(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return inFlight_ == count; });
    }

    const std::shared_ptr<apitest::Gate> gate;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> ports_;
    int inFlight_ = 0;
    int mostInFlight_ = 0;
};

std::vector<fundix::ResultOperationPtr<JSONObject>> startRequests(API& api, int count) {
    std::vector<fundix::ResultOperationPtr<JSONObject>> ops;
    for (int i = 0; i < count; ++i) {
        ops.push_back(api.runRequest(std::make_shared<DictionaryRequest>(RequestArguments{
            .endpoint = "/item", .method = APIMethod::get, .parameters = Json{{"i", std::to_string(i)}},
            .payload = std::nullopt})));
        ops.back()->run();
    }
    return ops;
}

void expectAllAnswered(const std::vector<fundix::ResultOperationPtr<JSONObject>>& ops) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
        ASSERT_TRUE(apitest::finishes(ops[i])) << i;
        ASSERT_TRUE(ops[i]->succeeded()) << i << ": " << ops[i]->error()->description();
        EXPECT_EQ(*ops[i]->valuePtr(), (Json{{"i", std::to_string(i)}})) << i;
    }
}

TEST(ConnectionCap, RequestsBeyondTheCapWaitForAConnectionAndAllComplete) {
    CountingServer server(std::make_shared<apitest::Gate>());
    auto api = apitest::makeAPI(server.base(), [](APISettings& s) { s.session.maxConnectionsPerHost = 3; });
    auto ops = startRequests(*api, 40);
    // Three requests reach the server and are held there; the others wait in the client.
    ASSERT_TRUE(server.waitForInFlight(3));
    for (const auto& op : ops) EXPECT_FALSE(op->isFinished());
    server.gate->open();
    expectAllAnswered(ops);
    EXPECT_EQ(server.mostInFlight(), 3);
    EXPECT_LE(server.connections(), 3u);
}

TEST(ConnectionCap, FiveHundredRequestsToOneHostUseTheDefaultCap) {
    const long cap = SessionConfiguration{}.maxConnectionsPerHost;
    ASSERT_GT(cap, 0);
    CountingServer server;
    auto api = apitest::makeAPI(server.base());
    expectAllAnswered(startRequests(*api, 500));
    EXPECT_GE(server.connections(), 1u);
    EXPECT_LE(server.connections(), static_cast<std::size_t>(cap));
    EXPECT_LE(server.mostInFlight(), cap);
}

}  // namespace connection_cap_tests
