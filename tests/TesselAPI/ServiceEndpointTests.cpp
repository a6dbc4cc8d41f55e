#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string_view>

#include <fundix/OperationCondition.h>
#include <tesselapi/API.h>
#include <tesselapi/APIRequestError.h>
#include <tesselapi/DiffLoadError.h>
#include <tesselmodel/APIResponseError.h>

#include "APITestSupport.h"
#include "fixtures/Png.h"

namespace service_endpoint_tests {

using namespace apitest;
using namespace tesselapi;
using fundix::Json;
using fundix::SHA;
using tessel::VCSProvider;
namespace fs = std::filesystem;

// Puts the token "T1" on every request that needs a user, so tests see where the token goes.
class FixedTokenCondition final : public fundix::ReplicatableCondition {
public:
    std::string name() const override { return "FixedTokenCondition"; }
    std::shared_ptr<fundix::OperationCondition> replicate() const override { return std::make_shared<FixedTokenCondition>(); }
    void evaluate(fundix::ResultOperationBase& operation,
                  std::function<void(fundix::OperationConditionResult)> completion) override {
        if (auto* withToken = dynamic_cast<WithToken*>(&operation)) withToken->setToken(tessel::Token("T1", std::nullopt));
        completion(fundix::OperationConditionResult::satisfied());
    }
};

// The service: answers by "METHOD target" from a script (200 "{}" for anything unscripted).
struct Service {
    struct Answer {
        int status = 200;
        std::string body = "{}";
    };
    std::mutex mutex;
    std::map<std::string, Answer> script;
    nettest::LoopbackServer server{[this](const httplib::Request& req, httplib::Response& res) {
        Answer answer;
        {
            std::lock_guard lock(mutex);
            if (auto found = script.find(req.method + " " + req.target); found != script.end()) answer = found->second;
        }
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    }};
    std::shared_ptr<API> api = makeAPI(server.url("/"), [](APISettings& s) {
        s.clientSecret = "s3cr3t-client";
        s.tokenCondition = [](API&, bool) { return std::make_shared<FixedTokenCondition>(); };
    });

    void answer(const std::string& request, int status, std::string body) {
        std::lock_guard lock(mutex);
        script[request] = {status, std::move(body)};
    }
    // "METHOD target" of every request, in arrival order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
};

template <class T>
std::shared_ptr<fundix::ResultOperation<T>> run(std::shared_ptr<fundix::ResultOperation<T>> op) {
    return runToEnd(std::move(op));
}

std::string runError(const fundix::ResultOperationBase& op) {
    auto* e = errorAs<fundix::RunError>(op);
    return e ? e->description() : "(no run error)";
}

const SHA A("1111111111111111111111111111111111111111");
const SHA B("2222222222222222222222222222222222222222");

// MARK: Requests as sent

struct SentCase {
    const char* name;
    std::function<fundix::OperationPtr(API&)> call;
    std::string line;  // method and target
    std::optional<Json> body;
};

TEST(ServiceEndpoints, EachCallSendsItsMethodPathQueryAndBody) {
    const std::vector<SentCase> cases = {
        {"create with an empty object", [](API& a) { return a.create(Json::object(), "D1"); },
         "POST /api/v2/discussions/D1/comments", Json::object()},
        {"update", [](API& a) { return a.updateMessage("C1", Json{{"text", "hi"}}, "D1"); },
         "PUT /api/v2/discussions/D1/comments/C1", Json{{"text", "hi"}}},
        {"delete has no body", [](API& a) { return a.deleteMessage("C1", "D1"); },
         "DELETE /api/v2/discussions/D1/comments/C1", std::nullopt},
        {"messages without limit", [](API& a) { return a.messages("D1"); },
         "GET /api/v2/discussions/D1/comments?sort=-createdAt", std::nullopt},
        {"messages with limit 0 and a text offset", [](API& a) { return a.messages("D1", Json("page2"), 0); },
         "GET /api/v2/discussions/D1/comments?sort=-createdAt&limit=0", std::nullopt},
        {"messages with an array offset", [](API& a) { return a.messages("D1", Json::array({1}), std::nullopt); },
         "GET /api/v2/discussions/D1/comments?sort=-createdAt", std::nullopt},
        {"an offset's sort replaces the default", [](API& a) { return a.messages("D1", Json{{"sort", "name"}, {"after", "c9"}}, 5); },
         "GET /api/v2/discussions/D1/comments?sort=name&limit=5&after=c9", std::nullopt},
        {"azure teams", [](API& a) { return a.teams(VCSProvider::azure); },
         "GET /api/v2/teams?provider=vsts&role=contributor", std::nullopt},
        {"on-premises GitLab teams", [](API& a) { return a.teams(VCSProvider::gitlabonprem); },
         "GET /api/v2/teams?provider=gitlabonprem&role=maintainer", std::nullopt},
        {"bitbucket teams", [](API& a) { return a.teams(VCSProvider::bitbucket); },
         "GET /api/v2/teams?provider=bitbucket&role=collaborator", std::nullopt},
        {"team projects", [](API& a) { return a.providerProjects("design", VCSProvider::github); },
         "GET /api/v2/teams/design/projects?provider=github", std::nullopt},
        {"delete diff: B before A", [](API& a) { return a.deleteDiff(A, B, "P1"); },
         "DELETE /api/v2/repositories/P1/diffs/" + B.rawValue + "/" + A.rawValue + "?include=all", std::nullopt},
        {"reload without the old revision", [](API& a) { return a.reloadDiff(B, std::nullopt, "P1"); },
         "PUT /api/v2/repositories/P1/diffs/" + B.rawValue, Json{{"regenerate", true}}},
        {"reload with the old revision", [](API& a) { return a.reloadDiff(B, A, "P1"); },
         "PUT /api/v2/repositories/P1/diffs/" + B.rawValue + "/" + A.rawValue, Json{{"regenerate", true}}},
        {"summary", [](API& a) { return a.uploadDiffSummary({Json{{"path", "a.sketch"}}}, A, B, "main", "P1", "Tessel-File: x"); },
         "POST /api/v2/repositories/P1/diffs",
         Json{{"a", A.rawValue}, {"b", B.rawValue}, {"branch", "main"}, {"messageTrailers", "Tessel-File: x"},
              {"changes", Json::array({Json{{"path", "a.sketch"}}})}}},
        // Identifiers stay one segment each: no other endpoint is reachable through them.
        {"a discussion id with a slash and a query", [](API& a) { return a.create(Json::object(), "D1/../x?y#z"); },
         "POST /api/v2/discussions/D1%2F..%2Fx%3Fy%23z/comments", Json::object()},
        {"a comment id of two dots", [](API& a) { return a.deleteMessage("..", "D1"); },
         "DELETE /api/v2/discussions/D1/comments/%2E%2E", std::nullopt},
        {"a team name with a slash", [](API& a) { return a.providerProjects("a/b", VCSProvider::gitlab); },
         "GET /api/v2/teams/a%2Fb/projects?provider=gitlab", std::nullopt},
        {"a project id of two dots", [](API& a) { return a.reloadDiff(B, std::nullopt, ".."); },
         "PUT /api/v2/repositories/%2E%2E/diffs/" + B.rawValue, Json{{"regenerate", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Service service;
        auto op = c.call(*service.api);
        op->enqueue();
        ASSERT_TRUE(finishes(op));
        EXPECT_TRUE(op->succeeded()) << (op->error() ? op->error()->description() : "");
        auto requests = service.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method + " " + requests[0].target, c.line);
        if (c.body)
            EXPECT_EQ(fundix::parseJson(requests[0].body), *c.body);
        else
            EXPECT_EQ(requests[0].body, "");
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer T1");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    }
}

TEST(ServiceEndpoints, MessagesReadOnePage) {
    Service service;
    service.answer("GET /api/v2/discussions/D1/comments?sort=-createdAt", 200,
                   R"({"data": {"values": [{"id": "c1"}], "next": {"after": "c1"}}})");
    auto page = run(service.api->messages("D1"));
    ASSERT_TRUE(page->succeeded());
    EXPECT_EQ(page->getResult(), (PageResponse{{Json{{"id", "c1"}}}, Json{{"after", "c1"}}}));
    EXPECT_EQ(service.server.requestCount(), 1u);
}

TEST(ServiceEndpoints, ListsJoinPagesInOrderAndFailWithAnyPage) {
    const std::string first = "GET /api/v2/teams/T/projects?provider=github";
    Service service;
    service.answer(first, 200, R"({"data": {"values": [{"n": 1}, {"n": 2}], "next": {"page": "2"}}})");
    service.answer(first + "&page=2", 200, R"({"data": {"values": [{"n": 3}], "next": {"page": "3"}}})");
    service.answer(first + "&page=3", 200, R"({"data": {"values": [{"n": 4}]}})");
    auto all = run(service.api->providerProjects("T", VCSProvider::github));
    ASSERT_TRUE(all->succeeded());
    EXPECT_EQ(Json(all->getResult()), Json::parse(R"([{"n": 1}, {"n": 2}, {"n": 3}, {"n": 4}])"));
    EXPECT_EQ(service.lines(), (std::vector<std::string>{first, first + "&page=2", first + "&page=3"}));

    service.answer(first + "&page=3", 500, R"({"status": 500, "message": "down"})");
    auto failed = run(service.api->providerProjects("T", VCSProvider::github));
    EXPECT_FALSE(failed->succeeded());
    EXPECT_NE(errorAs<tessel::APIResponseError>(*failed), nullptr);

    Service single;
    single.answer("GET /api/v2/teams?provider=tessel&role=maintainer", 200, R"({"data": {"values": [{"n": 1}]}})");
    ASSERT_TRUE(run(single.api->teams(VCSProvider::tessel))->succeeded());
    EXPECT_EQ(single.server.requestCount(), 1u);
}

// MARK: Diffs

TEST(ServiceEndpoints, LoadDiffChecksStatusThenErrorThenState) {
    enum Outcome { value, notReady, failed };
    const std::vector<std::pair<const char*, Outcome>> cases = {
        {R"({"status": "ready", "id": "d"})", value},
        {R"({"data": {"status": "ready"}})", value},
        {R"({"status": "ready", "error": null})", failed},
        {R"({"error": "boom"})", notReady},
        {R"({"status": 3})", notReady},
        {R"({"status": "Ready"})", notReady},
        {R"({"status": "done"})", notReady},
        {R"({"status": "new"})", notReady},
        {R"({"status": "queued"})", notReady},
        {R"({"status": "processing"})", notReady},
        {R"({"status": "error"})", failed},
        {R"({"status": "rejected"})", failed},
        {R"({"status": "diffEmpty"})", failed},
        {R"({"status": "diffNotGenerated"})", failed},
    };
    const std::string withOld = "GET /api/v2/repositories/P1/diffs/" + B.rawValue + "/" + A.rawValue + "?issues=true&mergeDiffDesigns=true";
    for (const auto& [body, outcome] : cases) {
        SCOPED_TRACE(body);
        Service service;
        service.answer(withOld, 200, body);
        auto op = run(service.api->loadDiff(B, A, "P1"));
        ASSERT_EQ(service.lines(), std::vector<std::string>{withOld});
        switch (outcome) {
            case value:
                ASSERT_TRUE(op->succeeded());
                EXPECT_EQ(op->getResult()["status"], "ready");
                break;
            case notReady: EXPECT_EQ(errorAs<DiffLoadError>(*op) ? errorAs<DiffLoadError>(*op)->kind() : DiffLoadError::Kind::failedToGenerate, DiffLoadError::Kind::notReady); break;
            case failed: EXPECT_EQ(errorAs<DiffLoadError>(*op) ? errorAs<DiffLoadError>(*op)->kind() : DiffLoadError::Kind::notReady, DiffLoadError::Kind::failedToGenerate); break;
        }
    }
    Service service;
    service.answer("GET /api/v2/repositories/P1/diffs/" + B.rawValue + "?issues=true&mergeDiffDesigns=true", 200, R"({"status": "ready"})");
    EXPECT_TRUE(run(service.api->loadDiff(B, std::nullopt, "P1"))->succeeded());
}

// Inflates one gzip stream a chunk at a time, handing each chunk to `sink`.
void gunzipInto(const std::string& compressed, const std::function<void(std::string_view)>& sink) {
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char buffer[1 << 16];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        sink(std::string_view(buffer, sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("not one gzip stream");
}

std::string gunzip(const std::string& compressed) {
    std::string out;
    gunzipInto(compressed, [&](std::string_view chunk) { out += chunk; });
    return out;
}

TEST(ServiceEndpoints, NiceDiffGoesAsOneGzipStream) {
    testsupport::TempFolder folder("nicediff");
    std::string large;
    for (int i = 0; large.size() < (3u << 20); ++i) large += "{\"layer\": " + std::to_string(i * 7919 % 100003) + "}\n";
    for (const std::string& content : {std::string(), large}) {
        SCOPED_TRACE(content.size());
        fs::path file = folder.path() / "diff.nicediff";
        std::ofstream(file, std::ios::binary) << content;
        Service service;
        auto op = run(service.api->uploadNiceDiff(fundix::URL::fileURL(file.string()), A, B, "Pages/Home.sketch", "P1"));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        auto requests = service.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method + " " + requests[0].target,
                  "POST /api/v2/repositories/P1/diffs/" + B.rawValue + "/" + A.rawValue + "/Pages%2FHome.sketch/diff");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/nicegz");
        EXPECT_EQ(gunzip(requests[0].body), content);
    }
}

// A diff past 4 GiB (a sparse file: zeros and a last line) goes in whole, not cut to its size modulo
// 2^32, and is never held uncompressed.
TEST(ServiceEndpoints, ANiceDiffPast4GiBGoesInWhole) {
    testsupport::TempFolder folder("nicediff");
    fs::path file = folder.path() / "huge.nicediff";
    const std::string lastLine = "{\"layer\": \"last\"}\n";
    const std::uint64_t size = (std::uint64_t{1} << 32) + (1u << 20);
    {
        std::ofstream out(file, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(size - lastLine.size()));
        out << lastLine;
    }
    ASSERT_EQ(fs::file_size(file), size);
    Service service;
    auto op = service.api->uploadNiceDiff(fundix::URL::fileURL(file.string()), A, B, "a.sketch", "P1");
    op->run();
    // Deflating 4 GiB takes its time on a busy machine: the wait is for the work, not a time limit.
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::minutes(10)));
    ASSERT_TRUE(op->succeeded()) << op->error()->description();
    auto requests = service.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::uint64_t inflated = 0, nonZero = 0;
    std::string tail;
    // Nearly all of it is zeros: a chunk is counted byte by byte only where it is not all zeros (the
    // test program is compiled without optimisation, where a count of 4 GiB takes half a minute).
    const std::string zeros(1 << 16, '\0');
    gunzipInto(requests[0].body, [&](std::string_view chunk) {
        inflated += chunk.size();
        if (chunk.size() > zeros.size() || std::memcmp(chunk.data(), zeros.data(), chunk.size()) != 0)
            nonZero += static_cast<std::uint64_t>(std::count_if(chunk.begin(), chunk.end(), [](char c) { return c != 0; }));
        if (chunk.size() >= lastLine.size()) tail.clear(), chunk.remove_prefix(chunk.size() - lastLine.size());
        tail += chunk;
        if (tail.size() > lastLine.size()) tail.erase(0, tail.size() - lastLine.size());
    });
    EXPECT_EQ(inflated, size);
    EXPECT_EQ(tail, lastLine);
    EXPECT_EQ(nonZero, static_cast<std::uint64_t>(std::count_if(lastLine.begin(), lastLine.end(), [](char c) { return c != 0; })));
}

TEST(ServiceEndpoints, AnUnreadableDiffFileSendsNothing) {
    testsupport::TempFolder folder("nicediff");
    fs::create_directory(folder.path() / "folder.nicediff");
    for (const char* name : {"missing.nicediff", "folder.nicediff"}) {
        SCOPED_TRACE(name);
        Service service;
        auto op = run(service.api->uploadNiceDiff(fundix::URL::fileURL((folder.path() / name).string()), A, B, "a.sketch", "P1"));
        EXPECT_FALSE(op->succeeded());
        EXPECT_EQ(service.server.requestCount(), 0u);
    }
}

struct PreviewFixture {
    testsupport::TempFolder folder{"previews"};
    std::string png = fixtures::solidPng(4, 3, 200, 10, 10);
    tessel::SummaryItem item;
    PreviewFixture() {
        item.id = "I1";
        item.itemType = tessel::SummaryInfo::ItemType::artboards;
        item.previews = std::vector<tessel::SummaryItem::Preview>{{"abc", 2, 30, 40, "one.png"}, {"abc", 1, 15, 20, "two 2.png"}};
        fs::create_directories(folder.path() / "abc");
        std::ofstream(folder.path() / "abc" / "one.png", std::ios::binary) << png;
        std::ofstream(folder.path() / "abc" / "two 2.png", std::ios::binary) << png;
    }
    fundix::URL container() const { return fundix::URL::fileURL(folder.path().string(), true); }
};

TEST(ServiceEndpoints, PreviewsUploadBeforeTheirSummary) {
    PreviewFixture fixture;
    Service service;
    auto op = run(service.api->uploadPreviews(fixture.item, fixture.container(), "Pages/Home.sketch", A, B, "P1"));
    ASSERT_TRUE(op->succeeded()) << op->error()->description();
    auto requests = service.server.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string base = "/api/v2/repositories/P1/diffs/" + B.rawValue + "/" + A.rawValue + "/Pages%2FHome.sketch/abc/";
    std::set<std::string> uploads;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_FALSE(requests[i].hasHeader("Content-Type"));
        EXPECT_EQ(requests[i].body, fixture.png);
        uploads.insert(requests[i].target);
    }
    EXPECT_EQ(uploads, (std::set<std::string>{base + "one.png", base + "two%202.png"}));
    EXPECT_EQ(requests[2].method + " " + requests[2].target,
              "PUT /api/v2/projects/P1/diffs/" + B.rawValue + "/" + A.rawValue + "/summary");
    EXPECT_EQ(fundix::parseJson(requests[2].body), Json::parse(R"({"path": "Pages/Home.sketch", "type": "artboards", "id": "I1",
        "previews": [{"rev": "abc", "scale": 2.0, "height": 30.0, "width": 40.0, "file": "one.png"},
                     {"rev": "abc", "scale": 1.0, "height": 15.0, "width": 20.0, "file": "two 2.png"}]})"));

    fixture.item.previews.reset();
    Service none;
    ASSERT_TRUE(run(none.api->uploadPreviews(fixture.item, fixture.container(), "a.sketch", A, B, "P1"))->succeeded());
    ASSERT_EQ(none.server.requestCount(), 1u);
    EXPECT_EQ(fundix::parseJson(none.server.requests()[0].body)["previews"], Json::array());
}

TEST(ServiceEndpoints, PreviewsFailBeforeAnyUploadOrWithoutSummary) {
    PreviewFixture fixture;
    {
        SCOPED_TRACE("a failed upload sends no summary");
        Service service;
        service.answer("POST /api/v2/repositories/P1/diffs/" + B.rawValue + "/" + A.rawValue + "/a.sketch/abc/one.png", 500, "{}");
        EXPECT_FALSE(run(service.api->uploadPreviews(fixture.item, fixture.container(), "a.sketch", A, B, "P1"))->succeeded());
        for (const auto& line : service.lines()) EXPECT_EQ(line.rfind("POST ", 0), 0u) << line;
    }
    // A revision of ".." would send a file from outside the folder; no type leaves the summary unsendable.
    auto outside = fixture.item;
    (*outside.previews)[1].rev = "..";
    auto untyped = fixture.item;
    untyped.itemType.reset();
    for (const auto& item : {outside, untyped}) {
        Service service;
        auto op = run(service.api->uploadPreviews(item, fixture.container(), "a.sketch", A, B, "P1"));
        EXPECT_FALSE(op->succeeded());
        EXPECT_EQ(service.server.requestCount(), 0u);
    }
}

// MARK: Error reports

TEST(ServiceEndpoints, ReportArchiveGoesToTheAnsweredAddressWithoutToken) {
    testsupport::TempFolder folder("reports");
    nettest::LoopbackServer storage([](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    for (const std::string& content : {std::string("PK\x03\x04 zip bytes"), std::string()}) {
        SCOPED_TRACE(content.size());
        fs::path file = folder.path() / "logs.zip";
        std::ofstream(file, std::ios::binary) << content;
        Service service;
        service.answer("POST /api/v2/errors/url", 200, Json{{"url", storage.url("/bucket/r1?sig=x")}}.dump());
        auto op = run(service.api->uploadReportArchive(fundix::URL::fileURL(file.string())));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        auto asked = service.server.requests();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(fundix::parseJson(asked[0].body), (Json{{"filename", "logs.zip"}, {"contentType", "application/zip"}}));
        EXPECT_EQ(asked[0].header("Authorization"), "Bearer T1");
        auto sent = storage.requests().back();
        EXPECT_EQ(sent.method + " " + sent.target, "PUT /bucket/r1?sig=x");
        EXPECT_EQ(sent.body, content);
        EXPECT_EQ(sent.header("Content-Type"), "application/zip");
        EXPECT_FALSE(sent.hasHeader("Authorization"));
    }
}

TEST(ServiceEndpoints, ReportArchiveFailures) {
    testsupport::TempFolder folder("reports");
    fs::path file = folder.path() / "logs.zip";
    std::ofstream(file) << "zip";
    fs::path written = folder.path() / "written.zip";
    {
        Service service;
        auto op = run(service.api->uploadReportArchive(fundix::URL::fileURL((folder.path() / "missing.zip").string())));
        EXPECT_EQ(runError(*op), "Cannot read report from file system");
        EXPECT_EQ(service.server.requestCount(), 0u);
    }
    for (const Json& address : {Json(7), Json(nullptr)}) {
        Service service;
        service.answer("POST /api/v2/errors/url", 200, Json{{"url", address}}.dump());
        EXPECT_EQ(runError(*run(service.api->uploadReportArchive(fundix::URL::fileURL(file.string())))), "Invalid response received");
    }
    {
        // Any scheme but http(s) is refused: libcurl would write a "file:" address to the disk.
        Service service;
        service.answer("POST /api/v2/errors/url", 200, Json{{"url", "file://" + written.string()}}.dump());
        auto op = run(service.api->uploadReportArchive(fundix::URL::fileURL(file.string())));
        auto* e = errorAs<APIRequestError>(*op);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind(), APIRequestError::Kind::invalidUrl);
        EXPECT_FALSE(fs::exists(written));
    }
}

// MARK: Service configuration

TEST(ServiceEndpoints, ConfigIsAskedWithTheClientsSecretWhichNoLogShows) {
    const std::string full = R"({"oauth": {"local": {"isEnabled": true, "provider": "local"}},
        "providers": {"github": {"isEnabled": true, "name": "GitHub", "value": "gh"}}, "tessel": {"macless": true}})";
    struct Case {
        std::string body;
        bool decodes;
    };
    for (const auto& c : std::vector<Case>{{full, true}, {R"({"data": )" + full + "}", true}, {"{}", false}, {"[1]", false}}) {
        SCOPED_TRACE(c.body);
        Service service;
        service.answer("POST /api/config/public", 200, c.body);
        auto op = run(service.api->config());
        if (c.decodes) {
            ASSERT_TRUE(op->succeeded());
            EXPECT_EQ(op->getResult().providers.configFor(VCSProvider::github)->value, "gh");
            EXPECT_EQ(op->getResult().tessel->macless, true);
        } else {
            EXPECT_EQ(runError(*op), "Could not parse config");
        }
        auto requests = service.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(fundix::parseJson(requests[0].body), (Json{{"clientId", "kelvane-tessel-app"}, {"clientSecret", "s3cr3t-client"}}));
        EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    }
    LogCapture log;
    Service failing;
    failing.answer("POST /api/config/public", 500, R"({"message": "down"})");
    EXPECT_FALSE(run(failing.api->config())->succeeded());
    EXPECT_NE(log->all().find("<redacted>"), std::string::npos) << log->all();
    EXPECT_EQ(log->all().find("s3cr3t-client"), std::string::npos) << log->all();
}

TEST(ServiceEndpoints, EnabledProvidersReadTheLooseAnswer) {
    using P = VCSProvider;
    struct Case {
        const char* name;
        const char* answer;
        std::set<P> login;
        std::set<P> storage;
    };
    const std::vector<Case> cases = {
        {"empty", "{}", {P::tessel}, {P::tessel}},
        {"local adds nothing", R"({"oauth": {"github": {"isEnabled": true}, "local": {"isEnabled": true}}})", {P::tessel, P::github}, {P::tessel}},
        {"vsts is azure, azure is nothing", R"({"oauth": {"vsts": {"isEnabled": true}, "azure": {"isEnabled": true}}})", {P::tessel, P::azure}, {P::tessel}},
        {"a null member voids the section",
         R"({"oauth": {"github": {"isEnabled": true}, "gitlab": null}, "providers": {"github": {"isEnabled": true}}})", {P::tessel}, {P::tessel}},
        {"storage needs sign-in too",
         R"({"oauth": {"github": {"isEnabled": true}}, "providers": {"github": {"isEnabled": true}, "gitlab": {"isEnabled": true}}})",
         {P::tessel, P::github}, {P::tessel, P::github}},
        {"storage needs providers", R"({"oauth": {"github": {"isEnabled": true}, "gitlab": {"isEnabled": true}}})",
         {P::tessel, P::github, P::gitlab}, {P::tessel}},
        {"only the Boolean true counts",
         R"({"oauth": {"github": {"isEnabled": "true"}, "gitlab": {"isEnabled": 1}, "bitbucket": {"isEnabled": false}, "bbserver": {}}})",
         {P::tessel}, {P::tessel}},
        {"an array answer", "[]", {P::tessel}, {P::tessel}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json answer = DictionaryRequest({
            .endpoint = std::nullopt, .parameters = std::nullopt, .payload = std::nullopt}).parse(c.answer);
        EXPECT_EQ(API::loginProviders(answer), c.login);
        EXPECT_EQ(API::storageProviders(answer), c.storage);
    }
    // Through the service, the "data" member is what is read.
    Service service;
    service.answer("POST /api/config/public", 200,
                   R"({"data": {"oauth": {"github": {"isEnabled": true}}, "providers": {"github": {"isEnabled": true}}}})");
    auto login = run(service.api->enabledLoginProviders());
    auto storage = run(service.api->enabledStorageProviders());
    ASSERT_TRUE(login->succeeded() && storage->succeeded());
    EXPECT_EQ(login->getResult(), (std::set<P>{P::tessel, P::github}));
    EXPECT_EQ(storage->getResult(), (std::set<P>{P::tessel, P::github}));
}

}  // namespace service_endpoint_tests
