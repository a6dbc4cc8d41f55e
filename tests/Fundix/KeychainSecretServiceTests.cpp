// Runs against the session's real Secret Service; scripts/test provides one with a throw-away keyring.
#include <fundix/KeychainDelete.h>
#include <fundix/KeychainError.h>
#include <fundix/KeychainRead.h>
#include <fundix/KeychainSecretService.h>
#include <fundix/KeychainWrite.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace keychain_secret_service_tests {

using namespace fundix;
using ::testing::ElementsAre;
using ::testing::Field;

namespace {

class SecretServiceKeychain : public ::testing::Test {
protected:
    void SetUp() override {
        const char* enabled = std::getenv("TESSEL_SECRET_SERVICE");
        if (!enabled || std::string_view(enabled) != "1") {
            GTEST_SKIP() << "needs a Secret Service: run through scripts/test or set TESSEL_SECRET_SERVICE=1";
        }
        previous_ = defaultKeychainBackend();
        setDefaultKeychainBackend(makeSecretServiceKeychainBackend());
        static std::atomic<int> counter{0};
        host_ = "host-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tessel.test";
    }
    void TearDown() override {
        if (!previous_) return;
        for (KeychainQuery q : {KeychainQuery(KeychainInternetPasswordQuery{.server = host_}),
                                KeychainQuery(KeychainGenericPasswordQuery{.service = host_})}) {
            try {
                KeychainDelete(q, {.allAccounts = true});
            } catch (...) {
            }
        }
        setDefaultKeychainBackend(previous_);
    }

    KeychainInternetPasswordQuery query(std::optional<std::string> account = "alice") const {
        return {.account = std::move(account),
                .protocol = KeychainProtocolType::https,
                .server = host_,
                .type = KeychainTypeAttr::github,
                .label = "GitHub token"};
    }

    std::shared_ptr<KeychainBackend> previous_;
    std::string host_;
};

Error errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (...) {
        return Error::current();
    }
    ADD_FAILURE() << "the operation did not fail";
    return GenericError("no error");
}

TEST_F(SecretServiceKeychain, AddReadBackReplaceAndDelete) {
    auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    EXPECT_EQ(KeychainWrite(query(), "first-token"), "first-token");

    auto pairs = KeychainRead(KeychainInternetPasswordQuery{.server = host_});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].account, "alice");
    EXPECT_EQ(pairs[0].data, "first-token");
    EXPECT_EQ(pairs[0].type, KeychainTypeAttr::github);
    EXPECT_EQ(pairs[0].label, "GitHub token");
    EXPECT_GE(pairs[0].modified, before - std::chrono::seconds(5));

    KeychainWrite(query(), "second-token");
    EXPECT_THAT(KeychainRead(query()), ElementsAre(Field(&KeychainPair::data, "second-token")));

    KeychainDelete(query());
    EXPECT_TRUE(isKeychainItemNotFound(errorOf([&] { KeychainRead(query()); })));
    EXPECT_TRUE(isKeychainItemNotFound(errorOf([&] { KeychainDelete(query()); })));
}

TEST_F(SecretServiceKeychain, QueriesMatchOnlyTheirAttributes) {
    KeychainWrite(query("alice"), "a");
    KeychainWrite(query("bob"), "b");
    KeychainWrite(KeychainGenericPasswordQuery{.account = "alice", .service = host_}, "generic");

    EXPECT_EQ(KeychainRead(KeychainInternetPasswordQuery{.server = host_}).size(), 2u);
    EXPECT_THAT(KeychainRead(query("bob")), ElementsAre(Field(&KeychainPair::data, "b")));
    EXPECT_THAT(KeychainRead(KeychainGenericPasswordQuery{.service = host_}),
                ElementsAre(Field(&KeychainPair::data, "generic")));
    EXPECT_TRUE(isKeychainItemNotFound(
        errorOf([&] { KeychainRead(KeychainInternetPasswordQuery{.server = host_, .type = KeychainTypeAttr::gitlab}); })));

    // Replacing for all accounts leaves one item for the server.
    KeychainWrite(query("carol"), "c", {.allAccounts = true});
    EXPECT_THAT(KeychainRead(KeychainInternetPasswordQuery{.server = host_}),
                ElementsAre(Field(&KeychainPair::account, "carol")));
}

TEST_F(SecretServiceKeychain, BinaryDataRoundTrips) {
    std::string data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
    data += std::string("\0\0\xFF", 3);
    KeychainWrite(query(), data);
    EXPECT_EQ(KeychainRead(query()).at(0).data, data);
}

TEST_F(SecretServiceKeychain, NamedCollections) {
    KeychainWrite(query(), "in-login", {.keychain = "login"});
    EXPECT_THAT(KeychainRead(query(), {.keychain = "/org/freedesktop/secrets/collection/login"}),
                ElementsAre(Field(&KeychainPair::data, "in-login")));
    EXPECT_TRUE(isKeychainItemNotFound(errorOf([&] { KeychainRead(query(), {.keychain = "session"}); })));

    std::vector<std::string> lines;
    auto error = errorOf([&] {
        KeychainRead(query(), {.keychain = "no-such-collection", .log = [&](std::string_view l) { lines.emplace_back(l); }});
    });
    EXPECT_EQ(error, Error(KeychainOperationError::osStatus(errSecNoSuchKeychain)));
    EXPECT_EQ(lines.back(), "Open keychain at `no-such-collection` failed");
    EXPECT_EQ(errorOf([&] { KeychainWrite(query(), "x", {.keychain = "/org/freedesktop/secrets/collection/nope"}); }),
              Error(KeychainOperationError::osStatus(errSecNoSuchKeychain)));
}

TEST_F(SecretServiceKeychain, OtherProgramsFindTheItemsByTheirAttributes) {
    if (std::system("command -v gdbus >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdbus is not installed";
    KeychainWrite(query(), "shared");
    auto command = "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
                   "--method org.freedesktop.Secret.Service.SearchItems \"{'xdg:schema': 'org.tessel.Keychain', "
                   "'server': '" + host_ + "', 'type': '1212637023', 'protocol': 'htps'}\"";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (auto n = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
        ::pclose(pipe);
    }
    EXPECT_THAT(output, ::testing::HasSubstr("/org/freedesktop/secrets/collection/login/")) << output;
}

}  // namespace

}  // namespace keychain_secret_service_tests
