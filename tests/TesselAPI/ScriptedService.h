#pragma once
// A scripted web service over HTTPS on 127.0.0.1 and a client that trusts it and sends the token
// "T1": what the endpoint tests and the tests of code that downloads from the service share.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fundix/OperationCondition.h>
#include <fundix/Text.h>
#include <tesselapi/API.h>

#include "APITestSupport.h"

namespace apitest {

// Puts the token "T1" on every request that needs a user, so tests see where the token goes.
class TokenT1Condition final : public fundix::ReplicatableCondition {
public:
    std::string name() const override { return "TokenT1Condition"; }
    std::shared_ptr<fundix::OperationCondition> replicate() const override { return std::make_shared<TokenT1Condition>(); }
    void evaluate(fundix::ResultOperationBase& operation,
                  std::function<void(fundix::OperationConditionResult)> completion) override {
        if (auto* withToken = dynamic_cast<tesselapi::WithToken*>(&operation)) withToken->setToken(tessel::Token("T1", std::nullopt));
        completion(fundix::OperationConditionResult::satisfied());
    }
};

// "METHOD path?query" with the path as sent (escapes included) and the query items decoded and
// sorted: the order of query items carries no meaning.
inline std::string normalized(const std::string& method, const std::string& target) {
    std::size_t mark = target.find('?');
    std::string line = method + " " + target.substr(0, mark);
    if (mark == std::string::npos || mark + 1 == target.size()) return line;
    std::vector<std::string> items;
    std::stringstream query(target.substr(mark + 1));
    for (std::string item; std::getline(query, item, '&');)
        items.push_back(fundix::removingPercentEncoding(item).value_or(item));
    std::sort(items.begin(), items.end());
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : "&") + item;
    return line + "?" + joined;
}
inline std::string normalized(const std::string& line) {
    std::size_t space = line.find(' ');
    return normalized(line.substr(0, space), line.substr(space + 1));
}

// The service over HTTPS: answers by normalized request line from a script (200 "{}" for anything
// unscripted). A line scripted with several answers gives them in turn, the last one from then on.
struct ScriptedService {
    struct Answer {
        int status = 200;
        std::string body = "{}";
        std::string type = "application/json";
        std::function<void()> before;  // runs in the server's thread before the answer goes out
    };
    std::mutex mutex;
    std::map<std::string, std::deque<Answer>> script;
    nettest::LoopbackServer server{[this](const httplib::Request& req, httplib::Response& res) {
                                       Answer answer;
                                       {
                                           std::lock_guard lock(mutex);
                                           auto found = script.find(normalized(req.method, req.target));
                                           if (found != script.end() && !found->second.empty()) {
                                               answer = found->second.front();
                                               if (found->second.size() > 1) found->second.pop_front();
                                           }
                                       }
                                       if (answer.before) answer.before();
                                       res.status = answer.status;
                                       res.set_content(answer.body, answer.type);
                                   },
                                   Certificates::shared().trustedServer()};
    std::shared_ptr<tesselapi::API> api = client(server, std::nullopt);

    ScriptedService() = default;
    // A client whose downloads are written to `downloads` until they are handed over.
    explicit ScriptedService(const std::filesystem::path& downloads) : api(client(server, downloads.string())) {}

    void answer(const std::string& line, int status, std::string body, std::function<void()> before = {}) {
        std::lock_guard lock(mutex);
        script[normalized(line)].push_back({status, std::move(body), "application/json", std::move(before)});
    }
    void answer(const std::string& line, Answer a) {
        std::lock_guard lock(mutex);
        script[normalized(line)].push_back(std::move(a));
    }
    static std::shared_ptr<tesselapi::API> client(const nettest::LoopbackServer& server, std::optional<std::string> downloads) {
        return makeAPI(server.url("/"), [&](tesselapi::APISettings& s) {
            s.session.caBundle = Certificates::shared().path("ca.crt");
            s.session.downloadFolder = std::move(downloads);
            s.tokenCondition = [](tesselapi::API&, bool) { return std::make_shared<TokenT1Condition>(); };
        });
    }
    // Normalized request lines, in arrival order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(normalized(r.method, r.target));
        return out;
    }
};

// A fresh folder for a test's downloads (given to its client, never through TMPDIR: the process's
// environment is read by other threads while they run), so that downloaded files can be seen and counted.
class DownloadFolder {
public:
    // The certificates are made first: made under this folder, they would go with it.
    DownloadFolder() : certificates_(Certificates::shared()), folder_("api-downloads") {}
    const std::filesystem::path& path() const { return folder_.path(); }
    std::size_t count() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder_.path()), std::filesystem::directory_iterator()));
    }

private:
    const Certificates& certificates_;
    testsupport::TempFolder folder_;
};

}  // namespace apitest
