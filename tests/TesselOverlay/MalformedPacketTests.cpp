// Hostile or broken packets from the host: dropped without a crash, and only JSON objects count
// as a sign of life.
#include <tesseloverlay/MachClient.h>
#include <tesseloverlay/RequestCommands.h>

#include <ipchost/StandInHost.h>

#include <random>

#include <gtest/gtest.h>

#include "IpcTestSupport.h"

namespace malformed_packet_tests {

using namespace tesseloverlay;
using namespace ipc_test_support;
using ipchost::StandInHost;
using namespace std::chrono_literals;

// Decodes every message it gets, as both clients do, and drops what does not decode.
struct DecodingDelegate : MachClientDelegate {
    // Every delivered message is counted here, while the second counter grows only when decoding
    // succeeds, so their difference is the number of objects that arrived but gave no request.
    std::size_t received = 0;
    std::size_t decoded = 0;
    bool handleMessage(const Json& message, std::optional<Error>&) override {
        ++received;
        if (makeFromDict<RequestCommands>(message)) ++decoded;
        return true;
    }
};

// Members are built in declaration order and destroyed in reverse: the log captures before the
// host and client exist, and the client reference is released before the host, log, clock and loop
// it was used with.
class MalformedPackets : public ::testing::Test {
protected:
    std::string name = uniquePortName("m");
    std::shared_ptr<PumpedMainLoop> loop = std::make_shared<PumpedMainLoop>();
    std::shared_ptr<ManualTimerSource> clock = std::make_shared<ManualTimerSource>();
    std::shared_ptr<DecodingDelegate> delegate = std::make_shared<DecodingDelegate>();
    CapturedLog log;
    StandInHost host{name};
    std::shared_ptr<TestClient> client;

    void SetUp() override {
        MachClient::Options o;
        o.delegate = delegate;
        o.portName = name;
        o.bundleId = "org.tessel.test";
        o.version = "1";
        o.mainLoop = loop;
        o.timerSource = clock;
        // The host's control answers are off before the client is made, so that a reply does not
        // disturb the heartbeat and delivery counts the tests compare.
        host.setAnswerControl(false);
        client = MachClient::make<TestClient>(o);
        // Waiting for the hello makes sure the host has a connection to this client before a test
        // sends raw packets.
        ASSERT_TRUE(host.waitForKind("hello"));
    }
};

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Builds from the inside out: a report leaf is wrapped in as many sub-menus as asked, then in the
// request. A depth of 1 gives one "simple" whose only sub-item is the report, so the leaf itself
// is not counted.
std::string deepMenu(std::size_t depth) {
    std::string s = R"({"report":{"urls":[]}})";
    for (std::size_t i = 0; i < depth; ++i) s = R"({"simple":{"title":"t","subItems":[)" + s + "]}}";
    return R"({"menuElements":{"elements":[)" + s + "]}}";
}

TEST_F(MalformedPackets, AreDroppedAndDoNotCountAsLife) {
    // Two entries are sized from the limits. The outer object plus maxMessageDepth arrays is one
    // level too deep, and the six bytes before and two after the x's put the last packet eight
    // bytes over maxPacketSize.
    const std::pair<const char*, std::string> dropped[] = {
        {"not JSON", "hello there"},
        {"truncated JSON", R"({"badge":{"url":"file:///a")"},
        {"an array", R"([{"badge":{"url":"file:///a"}}])"},
        {"a string", R"("ping")"},
        {"a number", "42"},
        {"invalid UTF-8", "{\"cmd\":\"\xC0\xAF\"}"},
        {"nested too deep", "{\"a\":" + nested(maxMessageDepth) + "}"},
        {"sub-menus nested far too deep", deepMenu(maxMenuNesting * 3)},
        {"over the packet limit", "{\"a\":\"" + std::string(maxPacketSize, 'x') + "\"}"},
    };
    for (const auto& [what, packet] : dropped) {
        SCOPED_TRACE(what);
        clock->advance(5.0);  // one silent tick
        // The count is read after the silent tick and must be above zero. A packet taken as a sign
        // of life would reset it, so an unchanged count is real evidence.
        int before = client->heartbeats();
        ASSERT_GT(before, 0);
        ASSERT_TRUE(host.sendRaw(packet));
        loop->drain();
        EXPECT_EQ(client->heartbeats(), before);
        EXPECT_EQ(delegate->received, 0u);
    }
    EXPECT_EQ(log.countContaining("Dropped a packet over"), 1u);
    // The connection survived all of it.
    ASSERT_TRUE(host.send(Json{{"requestOpenDocuments", Json::object()}}));
    ASSERT_TRUE(loop->runUntil([&] { return delegate->received == 1; }, 20s));
    // A well-formed object does reset the count to zero, which shows that the unchanged counts
    // above came from the packets and not from a counter that never resets.
    EXPECT_EQ(client->heartbeats(), 0);
    EXPECT_EQ(delegate->decoded, 1u);
}

TEST_F(MalformedPackets, ObjectsThatDoNotDecodeReachTheDelegateAndGiveNoRequest) {
    const std::string objects[] = {
        R"({"badge":{"url":12}})",
        R"({"badgeResponse":{"badges":[{"url":"file:///a","badge":"shiny"}]}})",
        R"({"userLogin":{"loggedIn":"yes"}})",
        R"({"menuElements":{"elements":{}}})",
        R"({})",
        deepMenu(maxMenuNesting + 1),
    };
    for (const auto& packet : objects) ASSERT_TRUE(host.sendRaw(packet)) << packet;
    ASSERT_TRUE(host.sendRaw(deepMenu(maxMenuNesting)));
    // Six undecodable objects and one good menu make seven deliveries. The good one goes last, so
    // reaching seven also shows that the earlier failures did not stop delivery.
    ASSERT_TRUE(loop->runUntil([&] { return delegate->received == std::size(objects) + 1; }, 20s));
    EXPECT_EQ(delegate->decoded, 1u);  // only the menu at the nesting limit
}

// Valid messages with bytes flipped, cut, doubled or dropped at random: whatever arrives must not
// crash the client, and the connection stays usable.
TEST_F(MalformedPackets, SeededMutationsOfValidMessages) {
    const std::string seeds[] = {
        R"({"badgeResponse":{"badges":[{"url":"file:///p/a.sketch","badge":"ok","branchName":"main","projectName":"P"}]}})",
        R"({"menuElements":{"elements":[{"simple":{"title":"A","subItems":[{"sync":{"title":"S","localId":"L"}},{"discardChanges":{"urls":["file:///a"],"confirmation":false}}]}}]}})",
        R"({"menuForKind":{"url":"file:///p/","selectedItems":["file:///p/a.sketch"],"menuKind":1}})",
        R"({"updateDocuments":{"documents":[{"url":"file:///p/a.sketch","modified":true}]}})",
        R"({"syncFolder":{"urls":["file:///p/","file:///q/"]},"cmd":"sync"})",
    };
    // The seed is fixed and the standard defines this generator's output, so a failing mutation
    // comes back on the next run. Adding or reordering calls to it changes all later mutations.
    std::mt19937 random(20261214);
    // Mostly JSON punctuation, digits and letters of literals, plus a control character, a UTF-8
    // lead byte with no continuation and a byte that UTF-8 never uses. The index below leaves out
    // the terminating null.
    const char alphabet[] = "{}[]\":,\\ntf0123456789.-e%/ \x01\xC3\xFF";
    std::size_t sent = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text = seeds[random() % std::size(seeds)];
        int edits = 1 + static_cast<int>(random() % 4);
        // The emptiness check has to run before each edit, because an erase or a cut at position 0
        // can leave no text and the modulo by its size would then divide by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            std::size_t at = random() % text.size();
            switch (random() % 4) {
            case 0: text[at] = alphabet[random() % (sizeof alphabet - 1)]; break;
            case 1: text.erase(at, 1 + random() % 8); break;
            case 2: text.insert(at, text.substr(at, 1 + random() % 16)); break;
            case 3: text.resize(at); break;
            }
        }
        if (text.empty()) continue;
        // Straight through the decoder, and through the port.
        try {
            Json j = parseJson(text);
            makeFromDict<RequestCommands>(j);
        } catch (const DecodingError&) {
        }
        // Every sixth round also goes over the socket, at most 500 of the 3000. Draining after
        // each send keeps packets from piling up.
        if (i % 6 == 0) {
            ASSERT_TRUE(host.sendRaw(text));
            ++sent;
            loop->drain();
        }
    }
    ASSERT_GT(sent, 0u);
    // Some mutations are still JSON objects and reach the delegate, so the final check counts from
    // this baseline instead of from zero.
    auto before = delegate->received;
    ASSERT_TRUE(host.send(Json{{"requestOpenDocuments", Json::object()}}));
    ASSERT_TRUE(loop->runUntil([&] { return delegate->received == before + 1; }, 20s));
    EXPECT_FALSE(client->dying());
}

}  // namespace malformed_packet_tests
