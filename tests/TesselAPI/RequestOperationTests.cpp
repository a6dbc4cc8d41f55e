#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fundix/Coding.h>
#include <tesselapi/API.h>
#include <tesselapi/APIRequestError.h>
#include <tesselmodel/APIResponseError.h>

#include "APITestSupport.h"

namespace request_operation_tests {

using namespace apitest;
using namespace tesselapi;
using fundix::Json;
using tessel::Token;

nettest::LoopbackServer::Handler answering(int status, std::string body, std::string type = "application/json") {
    return [=](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        if (!body.empty()) res.set_content(body, type);
    };
}

// A fresh folder for the test's downloads, given to its client (never through TMPDIR: the process's
// environment is read by other threads while they run), so that downloads can be counted.
class DownloadFolder {
public:
    DownloadFolder() : folder_("tesselapi-tmp") {}
    std::vector<std::filesystem::path> files() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) out.push_back(entry.path());
        return out;
    }
    const std::filesystem::path& path() const { return folder_.path(); }
    // A client of `server` that writes its downloads here.
    std::shared_ptr<API> client(const nettest::LoopbackServer& server) const {
        return makeAPI(server.url("/"), [this](APISettings& s) { s.session.downloadFolder = folder_.path().string(); });
    }

private:
    testsupport::TempFolder folder_;
};

TEST(RequestOperation, QueryAndBodyGoWhereTheyBelong) {
    nettest::LoopbackServer server(answering(200, "{}"));
    struct Case {
        const char* name;
        std::string base;
        std::optional<std::string> endpoint;
        APIMethod method;
        std::optional<Json> parameters;
        std::optional<Json> payload;
        std::string target;
        std::string body;
    };
    const Case cases[] = {
        {"space as %20", "/", "/api/v2/user", APIMethod::get, Json{{"select", "id name"}}, std::nullopt,
         "/api/v2/user?select=id%20name", ""},
        {"plus kept", "/", "/api/v2/user", APIMethod::get, Json{{"select", "id+identities"}}, std::nullopt,
         "/api/v2/user?select=id+identities", ""},
        {"numbers and Booleans", "/", "/q", APIMethod::get, Json{{"n", 5}, {"b", true}}, std::nullopt, "/q?n=5&b=true", ""},
        {"ampersand escaped", "/", "/q", APIMethod::get, Json{{"v", "a&b=c"}}, std::nullopt, "/q?v=a%26b=c", ""},
        {"empty map empties the query", "/", "/q?x=1", APIMethod::get, Json::object(), std::nullopt, "/q?", ""},
        {"absent keeps the endpoint's query", "/", "/q?x=1", APIMethod::get, std::nullopt, std::nullopt, "/q?x=1", ""},
        {"POST parameters in the query, payload as body", "/", "/p", APIMethod::post, Json{{"id", "7"}}, Json{{"a", 1}},
         "/p?id=7", "{\"a\":1}"},
        {"DELETE carries its query too", "/", "/d", APIMethod::delete_, Json{{"id", "7"}}, std::nullopt, "/d?id=7", ""},
        {"no endpoint is the base itself", "/base/", std::nullopt, APIMethod::get, std::nullopt, std::nullopt, "/base/", ""},
        {"relative endpoint joins the base's folder", "/api/", "v2/x", APIMethod::get, std::nullopt, std::nullopt, "/api/v2/x",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto api = makeAPI(server.url(c.base));
        std::size_t before = server.requestCount();
        auto op = runToEnd(api->runRequest(std::make_shared<DictionaryRequest>(RequestArguments{
            .endpoint = c.endpoint, .method = c.method, .parameters = c.parameters, .payload = c.payload,
            .userRequired = false})));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        ASSERT_EQ(server.requestCount(), before + 1);
        auto seen = server.requests().back();
        EXPECT_EQ(seen.method, httpToken(c.method));
        EXPECT_EQ(seen.target, c.target);
        EXPECT_EQ(seen.body, c.body);
        EXPECT_FALSE(seen.hasHeader("Expect"));
    }
}

TEST(RequestOperation, TheTokenGoesOnlyToTheServiceItself) {
    nettest::LoopbackServer other(answering(200, "{}"));
    nettest::LoopbackServer service([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/moved") {
            res.set_redirect(other.url("/landed"));
            return;
        }
        res.set_content("{}", "application/json");
    });
    auto api = makeAPI(service.url("/"));
    const Token token("T0K", std::nullopt);
    struct Case {
        const char* name;
        std::string endpoint;
        std::optional<Token> token;
        bool serviceSeesToken;
        bool otherSeesRequest;
    };
    const Case cases[] = {
        {"same origin with a token", "/api/v2/user", token, true, false},
        {"same origin without a token", "/api/v2/user", std::nullopt, false, false},
        {"absolute URL of another server", other.url("/steal"), token, false, true},
        {"network-path reference", "//127.0.0.1:" + std::to_string(other.port()) + "/steal", token, false, true},
        {"redirect to another server", "/moved", token, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t serviceBefore = service.requestCount(), otherBefore = other.requestCount();
        auto op = runToEnd(api->runRequest(std::make_shared<DictionaryRequest>(bare(c.endpoint)), c.token));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        if (service.requestCount() > serviceBefore)
            EXPECT_EQ(service.requests().back().header("Authorization"), c.serviceSeesToken ? "Bearer T0K" : "");
        else
            EXPECT_FALSE(c.serviceSeesToken);
        ASSERT_EQ(other.requestCount() > otherBefore, c.otherSeesRequest);
        if (c.otherSeesRequest) {
            EXPECT_FALSE(other.requests().back().hasHeader("Authorization"));
        }
    }
}

TEST(RequestOperation, RefusesWhatWouldLeaveHTTPOrSplitAHeader) {
    nettest::LoopbackServer server(answering(200, "{}"));
    auto api = makeAPI(server.url("/"));
    struct Case {
        const char* name;
        std::shared_ptr<DictionaryRequest> request;
        std::optional<Token> token;
        APIRequestError expected;
    };
    const Case cases[] = {
        {"file URL", std::make_shared<DictionaryRequest>(bare("file:///etc/passwd")), std::nullopt, APIRequestError::invalidUrl()},
        {"ftp URL", std::make_shared<DictionaryRequest>(bare("ftp://127.0.0.1/x")), std::nullopt, APIRequestError::invalidUrl()},
        {"header value with CR LF",
         std::make_shared<DictionaryRequest>(RequestArguments{
             .endpoint = "/x", .method = APIMethod::get, .parameters = std::nullopt,
             .headers = Headers{{"X-Note", "a\r\nX-Evil: 1"}}, .payload = std::nullopt}),
         std::nullopt, APIRequestError::invalidHeader("X-Note")},
        {"header value with NUL",
         std::make_shared<DictionaryRequest>(RequestArguments{
             .endpoint = "/x", .method = APIMethod::get, .parameters = std::nullopt,
             .headers = Headers{{"X-Note", std::string("a\0b", 3)}}, .payload = std::nullopt}),
         std::nullopt, APIRequestError::invalidHeader("X-Note")},
        {"token with a line feed", std::make_shared<DictionaryRequest>(bare("/x")), Token("T\nX-Evil: 1", std::nullopt),
         APIRequestError::invalidHeader("Authorization")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = runToEnd(api->runRequest(c.request, c.token));
        ASSERT_TRUE(errorAs<APIRequestError>(*op));
        EXPECT_EQ(*errorAs<APIRequestError>(*op), c.expected);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(RequestOperation, HeadersUserAgentAndContentType) {
    nettest::LoopbackServer server(answering(200, "{}"));
    auto api = makeAPI(server.url("/"));
    runToEnd(api->runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = "/a", .method = APIMethod::get, .parameters = std::nullopt,
        .headers = Headers{{"User-Agent", "Host/2"}, {"X-Extra", "1"}}, .payload = std::nullopt})));
    runToEnd(api->runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = "/b", .method = APIMethod::post, .parameters = std::nullopt, .headers = Headers{},
        .payload = std::nullopt})));
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].headerCount("User-Agent"), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), "Host/2, TestAgent/1");
    EXPECT_EQ(seen[0].header("X-Extra"), "1");
    EXPECT_FALSE(seen[0].hasHeader("Content-Type"));  // the description's headers are all there is
    // A POST without headers gets no content type from the HTTP layer either.
    EXPECT_EQ(seen[1].header("User-Agent"), "TestAgent/1");
    EXPECT_FALSE(seen[1].hasHeader("Content-Type"));
    EXPECT_FALSE(seen[1].hasHeader("Expect"));
}

TEST(RequestOperation, OnlyStatus200Succeeds) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool succeeds;
        std::optional<std::int64_t> recordStatus;  // an APIResponseError; none: the decoder's error
    };
    const std::string serviceError = R"({"status": 500, "message": "M", "data": "D"})";
    const Case cases[] = {
        {"200 with JSON", 200, R"({"data": {"id": "a"}})", true, std::nullopt},
        {"201 empty", 201, "", false, std::nullopt},
        {"204", 204, "", false, std::nullopt},
        {"500 with the service's record", 500, serviceError, false, 500},
        {"404 with an HTML page", 404, "<html>no</html>", false, std::nullopt},
        {"400 whose record says another status", 400, R"({"status": 409, "message": "dup"})", false, 409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nettest::LoopbackServer server(answering(c.status, c.body));
        auto api = makeAPI(server.url("/"));
        auto op = runToEnd(api->runRequest(std::make_shared<DictionaryRequest>(bare("/api/v2/user"))));
        EXPECT_EQ(op->succeeded(), c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(op->getResult(), (Json{{"id", "a"}}));
            continue;
        }
        if (c.recordStatus) {
            auto* record = errorAs<tessel::APIResponseError>(*op);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->status(), *c.recordStatus);
            EXPECT_EQ(record->data(), c.body);  // the whole answer, not its "data" member
        } else {
            EXPECT_TRUE(errorAs<fundix::DecodingError>(*op));
        }
    }
}

TEST(RequestOperation, TheFailureLogLineShowsRequestAndAnswerButNoSecrets) {
    nettest::LoopbackServer server(answering(404, R"({"status": 404, "message": "gone"})"));
    auto api = makeAPI(server.url("/"));
    {
        LogCapture log;
        runToEnd(api->runRequest(std::make_shared<DictionaryRequest>(bare("/api/v2/user"))));
        EXPECT_NE(log->all().find("API Request: nil\nAPI Response (404): {\"status\": 404, \"message\": \"gone\"} for GET /api/v2/user"),
                  std::string::npos)
            << log->all();
    }
    {
        LogCapture log;
        auto request = std::make_shared<DictionaryRequest>(RequestArguments{
            .endpoint = "/api/v2/client/auth/one-time-xyz", .method = APIMethod::post, .parameters = std::nullopt,
            .payload = Json{{"password", "hunter2"}, {"refreshToken", "r-secret"}}});
        request->markBodySecret();
        request->markSecretPathSegment("one-time-xyz");
        auto op = std::make_shared<APIRequestOperation<DictionaryRequest>>(request, url(server.url("/")), api->session(), "UA");
        EXPECT_EQ(op->description().rfind("Request(/api/v2/client/auth/<redacted>) ", 0), 0u) << op->description();
        runToEnd<JSONObject>(op);
        std::string all = log->all();
        EXPECT_NE(all.find("API Request: <redacted>\n"), std::string::npos) << all;
        EXPECT_NE(all.find(" for POST /api/v2/client/auth/<redacted>"), std::string::npos) << all;
        for (const char* secret : {"hunter2", "r-secret", "one-time-xyz"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
}

// An error answer that echoes what the request carried (the bearer token, a refresh token of the
// body, a one-time path segment) keeps the log line, with those and every secret-bearing value
// redacted; the error's own texts lose them too, as they reach dialogs and later log lines.
TEST(RequestOperation, AnAnswerEchoingTheRequestsSecretsIsLoggedRedacted) {
    const std::string answer =
        R"({"status": 401, "message": "token bearer-secret-1 expired", "error_description": "refresh r-secret-2 unknown",)"
        R"( "refreshToken": "issued-secret-3", "echo": "/api/v2/client/auth/one-time-4", "data": "Bearer bearer-secret-1"})";
    nettest::LoopbackServer server(answering(401, answer));
    auto api = makeAPI(server.url("/"));
    LogCapture log;
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = "/api/v2/client/auth/one-time-4", .method = APIMethod::post, .parameters = std::nullopt,
        .payload = Json{{"refresh_token", "r-secret-2"}, {"name", "client"}}});
    request->markSecretPathSegment("one-time-4");
    auto op = std::make_shared<APIRequestOperation<DictionaryRequest>>(request, url(server.url("/")), api->session(), "UA",
                                                                       Token("bearer-secret-1", std::nullopt));
    runToEnd<JSONObject>(op);
    const std::string all = log->all();
    EXPECT_NE(all.find("API Request: {\"refresh_token\":\"<redacted>\",\"name\":\"client\"}\nAPI Response (401): {\"status\": 401, "
                       "\"message\": \"token <redacted> expired\""),
              std::string::npos)
        << all;
    for (const char* secret : {"bearer-secret-1", "r-secret-2", "issued-secret-3", "one-time-4"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;

    auto* record = errorAs<tessel::APIResponseError>(*op);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status(), 401);
    EXPECT_EQ(record->message(), "token <redacted> expired");
    EXPECT_EQ(record->descr(), "refresh <redacted> unknown");
    ASSERT_TRUE(record->data());
    EXPECT_EQ(record->data()->find("bearer-secret-1"), std::string::npos) << *record->data();
}

// A status 200 answer cut inside a token fails as corrupted data; neither the error nor any log line
// holds the part of the token that arrived.
TEST(RequestOperation, AnAnswerCutInsideATokenNeverLogsIt) {
    const std::string cuts[] = {
        R"({"accessToken": "tok-access-cut)",
        R"({"accessToken": "tok-access-whole", "expiredAt": "2030-01-01T00:00:00Z", "refreshToken": "tok-refresh-cut)",
        R"({"data": {"id": "42", "identities": {"github": {"accessToken": "tok-provider-cut)",
        R"({"token": "tok-web-cut)",
    };
    for (const auto& body : cuts) {
        SCOPED_TRACE(body);
        nettest::LoopbackServer server(answering(200, body));
        auto api = makeAPI(server.url("/"));
        LogCapture log;
        auto op = runToEnd(api->runRequest(std::make_shared<DictionaryRequest>(bare("/api/v2/user"))));
        auto* failure = errorAs<fundix::DecodingError>(*op);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), fundix::DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(failure->description().find("-cut"), std::string::npos) << failure->description();
        EXPECT_EQ(log->all().find("-cut"), std::string::npos) << log->all();
    }
}

TEST(RequestOperation, DownloadsLandInPrivateFilesThatFailuresRemove) {
    DownloadFolder tmp;
    const std::string content(300'000, 'd');
    nettest::LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/file") return res.set_content(content, "application/octet-stream");
        res.status = 404;
        res.set_content(R"({"status": 404, "message": "no such file"})", "application/json");
    });
    auto api = tmp.client(server);

    auto ok = runToEnd(api->runRequest(std::make_shared<DownloadRequest>(bare("/file"))));
    ASSERT_TRUE(ok->succeeded()) << ok->error()->description();
    fundix::URL file = ok->getResult();
    EXPECT_EQ(file.pathExtension(), "download");
    EXPECT_NE(file.lastPathComponent().find(".io.kelvane.tessel.tmp.download"), std::string::npos);
    EXPECT_EQ(std::filesystem::path(file.path()).parent_path(), tmp.path());
    struct stat info {};
    ASSERT_EQ(::stat(file.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(file.path(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    std::filesystem::remove(file.path());

    auto missing = runToEnd(api->runRequest(std::make_shared<DownloadRequest>(bare("/missing"))));
    auto* record = errorAs<tessel::APIResponseError>(*missing);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status(), 404);
    EXPECT_EQ(record->message(), "no such file");
    EXPECT_TRUE(tmp.files().empty());
}

TEST(RequestOperation, UploadsSendTheFileOrTheBytes) {
    testsupport::TempFolder folder("tesselapi-upload");
    std::string content(200'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    auto path = folder.write("doc.bin", content);
    nettest::LoopbackServer server(answering(200, ""));
    auto api = makeAPI(server.url("/"));

    auto upload = runToEnd(api->runRequest(std::make_shared<UploadFileRequest>("/up", fundix::URL::fileURL(path.string()))));
    ASSERT_TRUE(upload->succeeded()) << upload->error()->description();
    auto data = runToEnd(api->runRequest(std::make_shared<UploadDataRequest>("/img", "PNGDATA", "image/png")));
    ASSERT_TRUE(data->succeeded()) << data->error()->description();
    auto missing = runToEnd(api->runRequest(std::make_shared<UploadFileRequest>("/up", fundix::URL::fileURL("/nonexistent/x"))));
    EXPECT_FALSE(missing->succeeded());

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, content);
    EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
    EXPECT_FALSE(seen[0].hasHeader("Expect"));
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].body, "PNGDATA");
    EXPECT_EQ(seen[1].header("Content-Type"), "image/png");
}

TEST(RequestOperation, CancellationBeforeAndDuringTheTransfer) {
    DownloadFolder tmp;
    Gate release, entered;
    nettest::LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
        entered.open();
        release.wait();
        res.set_content("{}", "application/json");
    });
    auto api = tmp.client(server);

    auto before = api->runRequest(std::make_shared<DictionaryRequest>(bare("/x")));
    before->cancel();
    before->run();
    ASSERT_TRUE(finishes(before));
    EXPECT_TRUE(fundix::isCancellation(*before->error()));

    auto during = api->runRequest(std::make_shared<DownloadRequest>(bare("/x")));
    during->run();
    ASSERT_TRUE(entered.wait());
    during->cancel();
    ASSERT_TRUE(finishes(during));
    EXPECT_TRUE(fundix::isCancellation(*during->error()));
    release.open();
    EXPECT_EQ(server.requestCount(), 1u);
    // The cancelled download's file goes as soon as the transfer has ended.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!tmp.files().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(tmp.files().empty());
}

TEST(RequestOperation, TransferFailuresCarryLibcurlsCodeButNotThePath) {
    Gate release;
    nettest::LoopbackServer silent([&](const httplib::Request&, httplib::Response& res) {
        release.wait();
        res.set_content("{}", "application/json");
    });
    auto slow = makeAPI(silent.url("/"), [](APISettings& s) { s.session.requestTimeout = 1s; });
    auto timedOut = runToEnd(slow->runRequest(std::make_shared<DictionaryRequest>(bare("/wait"))));
    release.open();
    auto* timeout = errorAs<TransferError>(*timedOut);
    ASSERT_TRUE(timeout) << timedOut->error()->description();
    EXPECT_TRUE(timeout->isTimeout());

    auto refused = makeAPI("http://127.0.0.1:" + std::to_string(nettest::closedPort()) + "/");
    auto failed = runToEnd(refused->runRequest(std::make_shared<DictionaryRequest>(bare("/secret/path?q=hidden"))));
    auto* transfer = errorAs<TransferError>(*failed);
    ASSERT_TRUE(transfer) << failed->error()->description();
    EXPECT_EQ(transfer->curlCode(), 7);  // could not connect
    EXPECT_EQ(transfer->description().find("/secret"), std::string::npos);
    EXPECT_EQ(transfer->description().find("hidden"), std::string::npos);
}

TEST(RequestOperation, ProgressReachesTheWholeTransfer) {
    const std::string content(2'000'000, 'p');
    nettest::LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
        res.set_content(content, "application/octet-stream");
    });
    auto api = makeAPI(server.url("/"));
    auto op = api->runRequest(std::make_shared<SimpleRequest>(bare("/big")));
    std::mutex mutex;
    std::vector<double> fractions;
    op->progress()->observe([&](double f) {
        std::lock_guard lock(mutex);
        fractions.push_back(f);
    });
    runToEnd(op);
    ASSERT_TRUE(op->succeeded());
    std::lock_guard lock(mutex);
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
}

}  // namespace request_operation_tests
