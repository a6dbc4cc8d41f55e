// The web service's diffs: downloads from a scripted loopback server through the client's session,
// cached in memory and on disk, with the server's GETs counted.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <cli/DiffOperation.h>
#include <marbrel/DiffManager/DiffManager.h>
#include <marbrel/DiffManager/DownloadDiffOperation.h>

#include "../support/LoopbackServer.h"
#include "DiffComputationSupport.h"

namespace web_diff_tests {

using namespace diff_computation_support;
using marbrel::DownloadDiffOperation;
using marbrel::GetDiffError;

const fundix::SHA fromSha("aaaa111");
const fundix::SHA toSha("bbbb222");

// A processed diff file as the service keeps it: the one the stand-in tool writes for a real pair.
std::string processedDiff() {
    // Made without the fixture, whose switches would be reset when it ends.
    static const std::string body = [] {
        // Runs once, in the initializer of a static, so handler threads asking at the same time
        // wait for one result. Only the text outlives this block.
        testsupport::TempFolder folder{"webbody"};
        fs::create_directories(folder / "p");
        fixtures::writeDocument(baseDocument(), folder / "p" / "Base.sketch");
        fixtures::writeDocument(localEdit(), folder / "p" / "Edited.sketch");
        auto context = std::make_shared<TestContext>(folder / "host");
        auto ctx = std::static_pointer_cast<cli::OperationContext>(context);
        auto info = tessel::_DocumentDiff::Info::none();
        auto diff = run(fundix::ResultOperationPtr<tessel::DocumentDiff>(std::make_shared<cli::DiffOperation>(
            fundix::URL::fileURL((folder / "p" / "Base.sketch").string()), info,
            fundix::URL::fileURL((folder / "p" / "Edited.sketch").string()), info, context->directory(std::nullopt), false, ctx)));
        // An exception leaves the static uninitialized, so the next call would build the body
        // again.
        if (!diff.isSuccess()) throw std::runtime_error(diff.error()->description());
        return readFile((*diff.value())->localDiffUrl.path());
    }();
    return body;
}

// Answers every GET with the scripted status and body; a stall holds the answer until released.
struct Service {
    // Atomic because the test thread sets it while the server's handler reads it.
    std::atomic<int> status{200};
    std::atomic<bool> stall{false};
    std::atomic<bool> released{false};
    // Declared after the flags its handler reads, so it is destroyed before them. The handler
    // captures this object's address, so the object must stay where it was built.
    nettest::LoopbackServer server{[this](const httplib::Request&, httplib::Response& res) {
        while (stall && !released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.status = status;
        // Other statuses go out without a body, so a failure there comes from the status and not
        // from unreadable content.
        if (status == 200) res.set_content(processedDiff(), "application/json");
    }};
    // The destructor body runs before the members are destroyed, so a held answer is let go before
    // the server shuts down.
    ~Service() { released = true; }
    fundix::URL base() const { return *fundix::URL::parse(server.url("/base")); }
    std::size_t gets() const { return server.requestCount(); }
};

struct WebFixture : Fixture {
    Service service;
    tessel::SummaryInfo summary;
    fundix::ResultOperationPtr<tessel::DocumentDiff> webDiff(const std::shared_ptr<marbrel::DiffManager>& m,
                                                            const std::string& designId = "D") {
        // The two commits and the design end up in the request path, as in
        // "/base/aaaa111_bbbb222/D/diff.json"; the project "P" does not appear there.
        return m->webDiff(fromSha, toSha, designId, "P", summary, service.base());
    }
};

// Every file under the folder whose name ends with the text.
int filesEndingWith(const fs::path& folder, const std::string& end) {
    int n = 0;
    for (const auto& name : filesUnder(folder)) n += name.ends_with(end);
    return n;
}

}  // namespace web_diff_tests

TEST(WebDiff, DownloadedOnceThenFromMemoryAndAfterARestartFromDisk) {
    using namespace web_diff_tests;
    WebFixture f;
    auto m = f.manager();
    auto first = run(f.webDiff(m));
    ASSERT_TRUE(first.isSuccess()) << first.error()->description();
    EXPECT_EQ(f.service.gets(), 1u);
    EXPECT_EQ(f.service.server.requests()[0].target, "/base/aaaa111_bbbb222/D/diff.json");
    EXPECT_FALSE((*first.value())->localLayers.empty());

    // Same manager, same diff: the count staying at 1 shows that no second request was made.
    ASSERT_TRUE(run(f.webDiff(m)).isSuccess());
    EXPECT_EQ(f.service.gets(), 1u);
    // A second manager on the same fixture starts with nothing in memory, so an unchanged count
    // means the diff came from disk.
    auto restarted = run(f.webDiff(f.manager()));
    ASSERT_TRUE(restarted.isSuccess()) << restarted.error()->description();
    EXPECT_EQ(f.service.gets(), 1u);
}

TEST(WebDiff, IdentifiersAreOnePathSegmentEachAndEmptyOnesAreRefused) {
    using namespace web_diff_tests;
    struct Case {
        const char* designId;
        const char* target;  // none: refused without a request
    };
    // Unescaped, "a/b" would become two segments, ".." could be resolved to the parent folder, and
    // "?" or "#" would cut the path short. An empty identifier has no valid segment at all.
    const Case cases[] = {
        {"a/b", "/base/aaaa111_bbbb222/a%2Fb/diff.json"},
        {"..", "/base/aaaa111_bbbb222/%2E%2E/diff.json"},
        {"d?x#y", "/base/aaaa111_bbbb222/d%3Fx%23y/diff.json"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.designId);
        // A new service for each case starts the request count at 0 and makes the first logged
        // request this case's own.
        WebFixture f;
        auto result = run(f.webDiff(f.manager(), c.designId));
        if (!c.target) {
            ASSERT_FALSE(result.isSuccess());
            // The typed lookup gives null for another kind of error, so it is checked before the
            // kind is read.
            const auto* error = result.error()->as<GetDiffError>();
            ASSERT_NE(error, nullptr) << result.error()->description();
            EXPECT_EQ(error->kind(), GetDiffError::Kind::invalidUrl);
            EXPECT_EQ(f.service.gets(), 0u);
            continue;
        }
        ASSERT_TRUE(result.isSuccess()) << result.error()->description();
        ASSERT_EQ(f.service.gets(), 1u);
        EXPECT_EQ(f.service.server.requests()[0].target, c.target);
    }
}

TEST(WebDiff, AnyStatusBut200FailsAndCachesNothing) {
    using namespace web_diff_tests;
    // 204 is included because it is a success code in HTTP and still brings no diff.
    for (int status : {204, 404, 500}) {
        SCOPED_TRACE(status);
        WebFixture f;
        f.service.status = status;
        auto m = f.manager();
        auto result = run(f.webDiff(m));
        ASSERT_FALSE(result.isSuccess());
        const auto* error = result.error()->as<GetDiffError>();
        ASSERT_NE(error, nullptr) << result.error()->description();
        EXPECT_EQ(*error, GetDiffError::invalidStatusCode(status));
        // The same manager is asked again once the service recovers. Had the failure been cached,
        // this would fail or the count would stay at 1 instead of reaching 2.
        f.service.status = 200;
        ASSERT_TRUE(run(f.webDiff(m)).isSuccess());
        EXPECT_EQ(f.service.gets(), 2u);
    }
}

namespace web_diff_tests {

struct DownloadFixture {
    // Members are initialized in the order written: the folder comes first because both paths
    // derive from it, and the session's setup reads the temporary path.
    testsupport::TempFolder folder{"download"};
    fs::path tmp = folder / "tmp";
    fs::path work = folder / "work";
    std::shared_ptr<fundix::TemporaryDirectoryContext> folders = std::make_shared<fundix::TemporaryDirectoryContext>(work);
    // Its downloads are written to `tmp` until they are handed over.
    std::shared_ptr<tesselapi::URLSession> session = [this] {
        tesselapi::SessionConfiguration configuration;
        // Keeps requests to the loopback server from being sent through a proxy configured on the
        // machine.
        configuration.useSystemProxy = false;
        configuration.downloadFolder = tmp.string();
        return tesselapi::URLSession::make(configuration, {});
    }();
    DownloadFixture() { fs::create_directories(tmp); }
    // Files left behind: in the working folders and the session's temporary folder.
    std::vector<std::string> leftovers() const {
        auto files = filesUnder(work);
        for (const auto& f : filesUnder(tmp)) files.push_back(f);
        return files;
    }
};

}  // namespace web_diff_tests

TEST(DownloadDiffOperation, TheFileIsTheOperationsOwnInAWorkingFolder) {
    using namespace web_diff_tests;
    DownloadFixture f;
    nettest::LoopbackServer server([](const httplib::Request&, httplib::Response& res) { res.set_content("body", "text/plain"); });
    auto op = std::make_shared<DownloadDiffOperation>(*fundix::URL::parse(server.url("/x/diff.json")), f.session, f.folders);
    auto result = run(fundix::ResultOperationPtr<fundix::URL>(op));
    ASSERT_TRUE(result.isSuccess()) << result.error()->description();
    // Two levels up from the file is the working root, so the file lies in a subfolder of its own
    // and not directly in the root.
    EXPECT_EQ(fs::path(result.value()->path()).parent_path().parent_path(), f.work);
    EXPECT_EQ(readFile(result.value()->path()), "body");
    // Nothing remains in the session's folder once the file has been handed over.
    EXPECT_TRUE(filesUnder(f.tmp).empty());
}

TEST(DownloadDiffOperation, CancellingAbortsTheTransferAndLeavesNoFile) {
    using namespace web_diff_tests;
    DownloadFixture f;
    // Declared before the server because its handler refers to both, and so they outlive it.
    std::atomic<bool> started{false}, release{false};
    nettest::LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            // The first call sends the 11 bytes of an unfinished document; the next one blocks,
            // which leaves the transfer open halfway.
            if (offset == 0) {
                started = true;
                sink.write("{\"partial\":", 11);
                return true;
            }
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Returning false tells the server library to break off the response.
            return false;
        });
    });
    auto op = std::make_shared<DownloadDiffOperation>(*fundix::URL::parse(server.url("/x/diff.json")), f.session, f.folders);
    op->enqueue();
    // At most 3000 waits of 10 ms, about 30 s. Cancelling only after the handler has started makes
    // sure a running transfer is aborted, not a queued operation.
    for (int i = 0; i < 3000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(started);
    op->cancel();
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(30)));
    ASSERT_TRUE(op->error());
    // Cancelling has to surface as a cancellation, not as the network error of a broken transfer.
    EXPECT_TRUE(fundix::isCancellation(*op->error())) << op->error()->description();
    // Lets the handler leave its waiting loop, so the server can be shut down at the end of the
    // test.
    release = true;
    // The session removes its file when the aborted transfer completes on its thread.
    for (int i = 0; i < 3000 && !f.leftovers().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(DownloadDiffOperation, TheTimeoutIsForSilenceNotForTheWholeTransfer) {
    using namespace web_diff_tests;
    struct Case {
        const char* name;
        int chunks;
        bool stall;  // after the first chunk, nothing more until the transfer has ended
        bool succeeds;
    };
    // An idle limit of 1 s: 12 chunks 250 ms apart take 3 s and never go quiet; a silent server does.
    const Case cases[] = {{"slow but steady", 12, false, true}, {"stalled", 2, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFixture f;
        std::atomic<bool> ended{false};
        nettest::LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
            // Not a compressible type: the server's compression would hold the chunks back.
            res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
                // Chunks are 10 bytes each, so the offset tells how many have gone out: at offset
                // 30 three are sent.
                int sent = static_cast<int>(offset / 10);
                // For the steady case this is reached at offset 120, after 12 chunks, and closes
                // the response properly.
                if (sent >= c.chunks) {
                    sink.done();
                    return true;
                }
                // One chunk has gone out by now, so the client has seen data before the silence
                // begins.
                if (sent > 0 && c.stall) {
                    while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return false;
                }
                // A pause of a quarter of the idle limit: each chunk arrives in time although the
                // whole transfer outlasts the limit.
                if (sent > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
                sink.write("0123456789", 10);
                return true;
            });
        });
        auto op = std::make_shared<DownloadDiffOperation>(*fundix::URL::parse(server.url("/x/diff.json")), f.session,
                                                          f.folders, std::chrono::milliseconds(1000));
        auto result = run(fundix::ResultOperationPtr<fundix::URL>(op));
        // Set only after the operation has ended, so in the stalled case the silence cannot be
        // broken by the server first. It also frees the waiting handler before the server is
        // destroyed.
        ended = true;
        EXPECT_EQ(result.isSuccess(), c.succeeds) << (result.error() ? result.error()->description() : "");
        if (c.succeeds) {
            // 12 chunks of 10 bytes must give a file of 120 bytes, which rules out a success with
            // truncated content.
            EXPECT_EQ(readFile(result.value()->path()).size(), static_cast<std::size_t>(10 * c.chunks));
        } else {
            // A timeout has to clean up like a cancellation: neither the working folders nor the
            // session's folder keeps the partial file.
            EXPECT_TRUE(f.leftovers().empty());
        }
    }
}
