// The built helper run as git runs it: arguments, standard input, and what comes back on standard
// output, standard error and as exit status.
#include <cofferkey/CredentialHelper.h>
#include <fundix/KeychainError.h>
#include <fundix/KeychainRead.h>

#include <gtest/gtest.h>

#include "HelperSupport.h"

namespace helper_run_tests {

using namespace cofferkey_support;
using fundix::KeychainTypeAttr;

// One run of the helper and all that must be seen of it; `err` is compared whole, line feed
// included, so a changed message has to be changed here as well.
struct HelperCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string err;
    int status;
    // True where the helper must end without touching standard input; the whole input then has to
    // be left in the pipe.
    bool inputUnread = false;
};

// Runs that end before the keychain is asked: arguments, the input format and query building.
TEST(HelperRun, ArgumentsAndInput) {
    const std::string valid = "protocol=https\nhost=example.com\n\n";
    const HelperCase runs[] = {
        {"no argument", {}, valid, "Invalid args count, expected command: get/store/erase\n", 255, true},
        {"upper-case command", {"GET"}, valid, "Invalid command `GET`, expected: get/store/erase\n", 255, true},
        {"store with good input", {"store"}, valid, "", 0},
        {"extra arguments ignored", {"store", "get", "--verbose"}, valid, "", 0},
        {"store with a line without =", {"store"}, "protocol https\n\n", "Invalid property: `protocol https`\n", 255},
        {"blank-only line", {"get"}, "protocol=https\n \t\nhost=h\n\n", "Invalid property: ` \t`\n", 255},
        {"line starting with =", {"get"}, "=https\n\n", "Invalid key: ``\n", 255},
        {"blank key keeps its blanks", {"get"}, " \t=https\n\n", "Invalid key: ` \t`\n", 255},
        {"attributes of newer git ignored", {"store"},
         "capability[]=authtype\nprotocol=https\nhost=h\nwwwauth[]=Basic realm=\"x\"\npassword_expiry_utc=1700000000\n"
         "oauth_refresh_token=r\nHost=h\n\n",
         "", 0},
        {"blanks around keys and values", {"get"}, "  protocol \t=  gopher \t\n\n", "Unsupported protocol: \"gopher\"\n", 254},
        {"value holding =", {"get"}, "protocol=http=s\n\n", "Unsupported protocol: \"http=s\"\n", 254},
        {"repeated key keeps the later value", {"get"}, "protocol=https\nprotocol=ftp\n\n",
         "Unsupported protocol: \"ftp\"\n", 254},
        {"empty line ends the input", {"store"}, "protocol=https\n\nnot a property\n", "", 0},
        {"CR LF: the carriage return makes the value invalid", {"store"}, "protocol=https\r\nnot a property\r\n\r\n",
         "Invalid value of `protocol`: it holds a NUL character or a carriage return\n", 255},
        {"input without an empty line", {"store"}, "protocol=https\nhost=h\nunterminated", "", 0},
        {"invalid UTF-8 ends the input", {"store"}, "protocol=https\nhost=\xff\xfe\nnot a property\n", "", 0},
        {"port 0", {"get"}, "protocol=https\nhost=h\nport=0\n\n", "Invalid port: \"0\"\n", 254},
        {"port -1", {"erase"}, "protocol=https\nhost=h\nport=-1\n\n", "Invalid port: \"-1\"\n", 254},
        {"empty port", {"get"}, "protocol=https\nhost=h\nport=\n\n", "Invalid port: \"\"\n", 254},
        {"port with a letter", {"get"}, "protocol=https\nhost=h\nport=1a\n\n", "Invalid port: \"1a\"\n", 254},
        {"port past 64 bits", {"get"}, "host=h\nport=9223372036854775808\n\n",
         "Invalid port: \"9223372036854775808\"\n", 254},
        {"unsupported protocol", {"erase"}, "protocol=HTTPS\nhost=h\n\n", "Unsupported protocol: \"HTTPS\"\n", 254},
        {"unsupported protocol from url", {"get"}, "url=ssh://h/repo.git\n\n", "Unsupported protocol: \"ssh\"\n", 254},
        {"protocol line beats the url's scheme", {"get"}, "url=https://h/\nprotocol=ftp\n\n",
         "Unsupported protocol: \"ftp\"\n", 254},
        {"invalid url", {"get"}, "url=https://h/a b\nport=0\n\n", "Invalid URL: \"https://h/a b\"\n", 254},
        {"erase without a host removes nothing", {"erase"}, "protocol=https\n\n", "No host given: nothing erased\n", 0},
        {"erase with an empty host removes nothing", {"erase"}, "protocol=https\nhost=\npath=x\n\n",
         "No host given: nothing erased\n", 0},
    };
    // One install serves all runs, since none of them stores an item or alters the folder.
    HelperInstall helper;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        // `keepUnreadInput` empties the pipe after the helper has ended, which shows how much of
        // the input it took.
        auto result = helper.run(run.arguments, {.input = run.input, .keepUnreadInput = true});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, run.err);
        EXPECT_EQ(result.status, run.status);
        // Lines behind the closing empty line must be gone from the pipe too, although they are
        // not judged: the "empty line ends the input" case expects nothing left over.
        EXPECT_EQ(result.unreadInput, run.inputUnread ? run.input : "");
    }
}

// The input is a good one with a host, so the identifier is the only thing missing. The run ends
// before the keychain is needed, hence a plain TEST that also runs without a Secret Service.
TEST(HelperRun, GetWithoutTheApplicationIdentifier) {
    const struct {
        const char* name;
        std::optional<std::string> info;  // none: no Info.json at all
        std::string problem;
    } cases[] = {
        {"no file", std::nullopt, "cannot be read"},
        {"not JSON", "MainApp=io.x", "holds no JSON object"},
        {"no key", R"({"Main": "io.x"})", "has no application identifier under \"MainApp\""},
        {"not a string", R"({"MainApp": ["io.x"]})", "has no application identifier under \"MainApp\""},
        {"empty", R"({"MainApp": ""})", "has no application identifier under \"MainApp\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passing none to the constructor would write a valid Info.json, so the "no file" case
        // starts from an empty file and removes it afterwards.
        HelperInstall helper(c.info.value_or(""));
        if (!c.info) std::filesystem::remove(helper.folder() / "Info.json");
        auto result = helper.run({"get"}, {.input = "protocol=https\nhost=h\n\n"});
        EXPECT_EQ(result.out, "");
        // The message names the file by its full path, which differs in each install and is
        // therefore put together here.
        EXPECT_EQ(result.err, "Cannot find the application identifier: " + (helper.folder() / "Info.json").string() +
                                  " " + c.problem + "\n");
        EXPECT_EQ(result.status, 254);
    }
}

// Base of the tests that store and look up items; they are skipped where no Secret Service has
// been announced.
class HelperKeychainRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (!secretServiceAvailable()) GTEST_SKIP() << "needs a Secret Service: run through scripts/test";
    }
    // Builds the input git would send, closed by an empty line: host "h" and user "u" give
    // "protocol=https", "host=h", "username=u" and then the empty line. Without a user the
    // username line is left out altogether, which is not the same as an empty one.
    static std::string request(const std::string& host, std::optional<std::string> username = std::nullopt) {
        return "protocol=https\nhost=" + host + "\n" + (username ? "username=" + *username + "\n" : "") + "\n";
    }
};

// Tests look for the beginning "s3cr3t" in standard error to catch a leaked token, so test tokens
// that must stay out of messages keep that beginning.
const std::string secret = "s3cr3t-token";
// Holds the same token as `secret`; the case in which git already sent the token as user name
// depends on the two being equal.
const std::string tokenRecord = R"({"token":"s3cr3t-token","expirationDate":"2031-01-01T00:00:00Z"})";

// Each provider's password and user-name lines, and every way item data can be turned into a
// password or refused.
TEST_F(HelperKeychainRun, GetAnswersInTheProvidersForm) {
    // A username line is left out when git already sent a user name that will do. For github that
    // is the token itself, for gitlab "oauth2", for bitbucket even "someone", and for the
    // remaining types the item's account. With any other name the helper writes its own line,
    // which replaces the one git sent.
    const struct {
        const char* name;
        std::optional<KeychainTypeAttr> type;
        // Escapes inside the raw strings are JSON's, so the line feed, carriage return or NUL
        // appears only when the record is parsed, and the check has to look at the decoded token.
        // Refused data is reported by its size: the record with "accessToken" has 30 bytes, and
        // two invalid bytes before the 12 of the token make 14.
        std::string data;
        std::optional<std::string> gitUsername;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {"github", KeychainTypeAttr::github, tokenRecord, {}, "password=x-oauth-basic\nusername=s3cr3t-token\n", "", 0},
        {"github, git sent the token as user name", KeychainTypeAttr::github, tokenRecord, secret,
         "password=x-oauth-basic\n", "", 0},
        {"github enterprise, git sent another user", KeychainTypeAttr::githubenterprise, tokenRecord, "someone",
         "password=x-oauth-basic\nusername=s3cr3t-token\n", "", 0},
        {"bitbucket", KeychainTypeAttr::bitbucket, tokenRecord, {}, "password=s3cr3t-token\nusername=x-token-auth\n", "", 0},
        {"bitbucket, git sent a user", KeychainTypeAttr::bitbucket, tokenRecord, "someone", "password=s3cr3t-token\n", "", 0},
        {"gitlab", KeychainTypeAttr::gitlab, tokenRecord, {}, "password=s3cr3t-token\nusername=oauth2\n", "", 0},
        {"gitlab, git sent oauth2", KeychainTypeAttr::gitlab, tokenRecord, "oauth2", "password=s3cr3t-token\n", "", 0},
        {"gitlab on premises, git sent another user", KeychainTypeAttr::gitlabonprem, tokenRecord, "someone",
         "password=s3cr3t-token\nusername=oauth2\n", "", 0},
        {"tessel", KeychainTypeAttr::tessel, tokenRecord, {}, "password=s3cr3t-token\nusername=user-1\n", "", 0},
        {"bitbucket server, git sent the account", KeychainTypeAttr::bbserver, tokenRecord, "user-1",
         "password=s3cr3t-token\n", "", 0},
        {"azure", KeychainTypeAttr::azure, tokenRecord, {}, "password=s3cr3t-token\nusername=user-1\n", "", 0},
        {"unknown provider code", KeychainTypeAttr::fromCode("ABCD"), tokenRecord, {},
         "password=s3cr3t-token\nusername=user-1\n", "", 0},
        {"no type", std::nullopt, tokenRecord, {}, "password=s3cr3t-token\nusername=user-1\n", "", 0},
        {"plain text data", KeychainTypeAttr::gitlab, "s3cr3t-token", {}, "password=s3cr3t-token\nusername=oauth2\n", "", 0},
        {"JSON that is not an object is text", KeychainTypeAttr::gitlab, "[\"s3cr3t-token\"]", {},
         "password=[\"s3cr3t-token\"]\nusername=oauth2\n", "", 0},
        {"JSON without token", KeychainTypeAttr::gitlab, R"({"accessToken":"s3cr3t-token"})", {}, "",
         "Could not read token from json object:\n30 bytes\n", 255},
        {"JSON token not a string", KeychainTypeAttr::gitlab, R"({"token":12345})", {}, "",
         "Could not read token from json object:\n15 bytes\n", 255},
        {"non-UTF-8 data", KeychainTypeAttr::gitlab, "\xff\xfes3cr3t-token", {}, "",
         "Could not decode password from data `14 bytes`\n", 255},
        {"token with a line feed", KeychainTypeAttr::gitlab, R"({"token":"s3cr3t-token\nusername=admin"})", {}, "",
         "Could not use the item's password: it holds a line break or a NUL character\n", 255},
        {"token with a carriage return as user name", KeychainTypeAttr::github, R"({"token":"s3cr3t-token\r"})", {}, "",
         "Could not use the item's username: it holds a line break or a NUL character\n", 255},
        {"token with NUL", KeychainTypeAttr::bitbucket, R"({"token":"s3cr3t\u0000token"})", {}, "",
         "Could not use the item's password: it holds a line break or a NUL character\n", 255},
        {"plain text with a line feed", std::nullopt, "s3cr3t-token\nhost=evil", {}, "",
         "Could not use the item's password: it holds a line break or a NUL character\n", 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh install in each round brings its own host and application identifier, and its
        // destructor removes the items before the next case starts.
        HelperInstall helper;
        auto host = helper.host();
        helper.signIn("user-1");
        HelperInstall::storeProviderToken("user-1", host, c.type, c.data);
        auto result = helper.run({"get"}, {.input = request(host, c.gitUsername)});
        EXPECT_EQ(result.out, c.out);
        // The keychain layer writes progress lines to the same stream; they are dropped so that
        // just the helper's own messages are compared.
        EXPECT_EQ(messagesOf(result.err), c.err);
        // Checked on the unfiltered stream, progress lines included. The short beginning also
        // finds a token that was cut at its NUL.
        EXPECT_EQ(result.err.find("s3cr3t"), std::string::npos) << result.err;
        EXPECT_EQ(result.status, c.status);
    }
}

// Only the signed-in user's token answers; without a signed-in user there is no answer at all.
TEST_F(HelperKeychainRun, GetAnswersForTheSignedInUserOnly) {
    const struct {
        const char* name;
        // A bare std::nullopt leaves the outer optional empty, while std::optional<std::string>()
        // fills it with an empty inner one. That difference decides whether signIn is called at
        // all.
        std::optional<std::optional<std::string>> signedIn;  // none: no item; inner none: item without account
        std::string out;
    } cases[] = {
        {"signed-in user's token", std::optional<std::string>("user-1"), "password=s3cr3t-token\nusername=oauth2\n"},
        {"another user signed in", std::optional<std::string>("user-2"), ""},
        {"nobody signed in", std::nullopt, ""},
        {"signed-in item without account", std::optional<std::string>(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HelperInstall helper;
        auto host = helper.host();
        if (c.signedIn) helper.signIn(*c.signedIn);
        HelperInstall::storeProviderToken("user-1", host, KeychainTypeAttr::gitlab, tokenRecord);
        // A second user's token for the same host: the answer must come from a match on the
        // account, not from whichever item of the host is found first. In the "user-2" case two
        // items exist and neither may be used.
        HelperInstall::storeProviderToken("user-3", host, KeychainTypeAttr::gitlab, R"({"token":"other-token"})");
        auto result = helper.run({"get"}, {.input = request(host)});
        EXPECT_EQ(result.out, c.out);
        // Finding nothing is told on standard error but ends with status 0, so for git it is a
        // helper without an answer and not one that broke.
        EXPECT_EQ(messagesOf(result.err), c.out.empty() ? "error: errSecItemNotFound\n" : "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST_F(HelperKeychainRun, GetFindsTheItemOfTheWholeHostAndNothingElse) {
    HelperInstall helper;
    // The process number and counter go between the address and the port, so the name is unique to
    // this test although the port is fixed.
    auto hostWithPort = helper.addHost(uniqueName("127.0.0.1") + ":8443");
    helper.signIn("user-1");
    HelperInstall::storeProviderToken("user-1", hostWithPort, KeychainTypeAttr::github, tokenRecord);

    auto whole = helper.run({"get"}, {.input = request(hostWithPort)});
    EXPECT_EQ(whole.out, "password=x-oauth-basic\nusername=s3cr3t-token\n");
    EXPECT_EQ(whole.status, 0);
    // The port is part of the server name: the bare host, or the port on a line of its own, is another server.
    auto bare = helper.run({"get"}, {.input = "protocol=https\nhost=" + hostWithPort.substr(0, hostWithPort.rfind(':')) +
                                              "\nport=8443\n\n"});
    // Cutting at the last colon leaves the bare host. The stored item has the port inside its
    // server name and no port attribute, so neither half of this request matches it.
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(messagesOf(bare.err), "error: errSecItemNotFound\n");
    EXPECT_EQ(bare.status, 0);
    // A port with a plus sign is a port: it restricts the search instead of failing the run.
    auto signedPort = helper.run({"get"}, {.input = request(hostWithPort).insert(0, "port=+443\n")});
    // The port line is put in front of an otherwise matching request. In contrast to port 0, which
    // ends with status 254, "+443" passes the check, and the search then misses because the item
    // was stored without a port.
    EXPECT_EQ(signedPort.out, "");
    EXPECT_EQ(messagesOf(signedPort.err), "error: errSecItemNotFound\n");
    EXPECT_EQ(signedPort.status, 0);
    // Another protocol is another item.
    auto http = helper.run({"get"}, {.input = "protocol=http\nhost=" + hostWithPort + "\n\n"});
    // The item was stored with protocol https, so asking for http on the very same server name
    // must find nothing.
    EXPECT_EQ(http.out, "");
    EXPECT_EQ(http.status, 0);
}

// Nobody signs in here: erasing goes by the server and takes the items of both users, where "get"
// looks at the signed-in account.
TEST_F(HelperKeychainRun, EraseRemovesTheHostsItemsOnly) {
    HelperInstall helper;
    auto host = helper.host();
    // The second host gets the same users and data, so the server name alone tells its items from
    // those that are to go.
    auto otherHost = helper.host();
    for (const auto& user : {"user-1", "user-2"}) {
        HelperInstall::storeProviderToken(user, host, KeychainTypeAttr::github, tokenRecord);
        HelperInstall::storeProviderToken(user, otherHost, KeychainTypeAttr::github, tokenRecord);
    }
    // A failed read counts as 0; the check for 2 items before the erase shows that reading works,
    // which gives the later 0 its meaning.
    const auto itemsOf = [](const std::string& server) -> std::size_t {
        try {
            return fundix::KeychainRead(fundix::KeychainInternetPasswordQuery{.server = server}).size();
        } catch (...) {
            return 0;
        }
    };

    // Input without a server would match every internet password; nothing goes.
    for (std::string input : {"protocol=https\n\n", "\n", "url=https:///x\n\n"}) {
        auto result = helper.run({"erase"}, {.input = input});
        EXPECT_EQ(result.status, 0);
        // Compared without messagesOf on purpose: a progress line of the keychain layer would show
        // up here, and there must be none, since the run has to stop before any delete.
        EXPECT_EQ(result.err, "No host given: nothing erased\n");
    }
    EXPECT_EQ(itemsOf(host), 2u);

    // User name "u" and password "p" belong to no stored item, yet both items of the host must go:
    // what git sends besides the host does not narrow the removal.
    auto erased = helper.run({"erase"}, {.input = "protocol=https\nhost=" + host + "\nusername=u\npassword=p\n\n"});
    EXPECT_EQ(erased.out, "");
    EXPECT_EQ(messagesOf(erased.err), "");
    EXPECT_EQ(erased.status, 0);
    EXPECT_EQ(itemsOf(host), 0u);
    EXPECT_EQ(itemsOf(otherHost), 2u);

    // Erasing what is already gone is reported but still ends with status 0, so a repeated
    // "reject" does no harm.
    auto again = helper.run({"erase"}, {.input = "protocol=https\nhost=" + host + "\n\n"});
    EXPECT_EQ(messagesOf(again.err), "error: errSecItemNotFound\n");
    EXPECT_EQ(again.status, 0);
}

// git asks for the credential of one host: without one, or with a value git never writes, nothing is
// answered, whatever tokens the signed-in user holds.
TEST_F(HelperKeychainRun, GetAnswersOnlyForTheHostAsked) {
    using namespace std::string_literals;
    // All cases share one install and one stored token, because "get" changes neither.
    HelperInstall helper;
    auto host = helper.host();
    helper.signIn("user-1");
    HelperInstall::storeProviderToken("user-1", host, KeychainTypeAttr::gitlab, tokenRecord);
    // A missing host is an ordinary request without an answer and ends with 0, whereas a value
    // with a NUL or a carriage return is refused as malformed input with 255.
    const std::string noHost = "No host given: no answer\n";
    const std::string invalid = ": it holds a NUL character or a carriage return\n";
    const struct {
        const char* name;
        // The `s` suffix on the NUL case keeps the bytes behind the NUL. As a plain literal the
        // text would end there, and the case would just send the stored host.
        std::string input;
        std::string err;
        int status;
    } cases[] = {
        {"no host line", "protocol=https\n\n", noHost, 0},
        {"empty host", "protocol=https\nhost=\n\n", noHost, 0},
        {"blank host", "protocol=https\nhost= \t\n\n", noHost, 0},
        {"url without a host", "url=https:///\n\n", noHost, 0},
        {"only a user name", "username=user-1\n\n", noHost, 0},
        {"host with a NUL after the stored host", "protocol=https\nhost=" + host + "\0.evil.test\n\n"s,
         "Invalid value of `host`" + invalid, 255},
        {"CR LF line ends", "protocol=https\r\nhost=" + host + "\r\n\r\n", "Invalid value of `protocol`" + invalid, 255},
        {"the host itself", request(host), "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = helper.run({"get"}, {.input = c.input});
        // Only the last case expects no message, so it alone expects the credential; it proves
        // that the token was there to be given in the others.
        EXPECT_EQ(result.out, c.err.empty() ? "password=s3cr3t-token\nusername=oauth2\n" : "");
        EXPECT_EQ(messagesOf(result.err), c.err);
        EXPECT_EQ(result.err.find("s3cr3t"), std::string::npos) << result.err;
        EXPECT_EQ(result.status, c.status);
    }
}

// A token written the way the web-service client writes it is what "get" answers.
TEST_F(HelperKeychainRun, StoredTokenIsAnswered) {
    HelperInstall helper;
    auto host = helper.host();
    helper.signIn("user-1");
    std::vector<std::string> log;
    // storeToken returns the text it wrote. The checks below compare it with the expected record,
    // where no expiration date becomes null, and with what the keychain gives back, so writer and
    // helper are tied to the same format.
    auto data = cofferkey::storeToken(
        "gl-token", fundix::KeychainInternetPasswordQuery{.account = "user-1",
                                                          .protocol = fundix::KeychainProtocolType::https,
                                                          .server = host,
                                                          .type = KeychainTypeAttr::gitlab},
        fundix::KeychainAccessLevel::accessibleWhenUnlocked, std::nullopt,
        [&](const std::optional<fundix::Error>&, std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(data, R"({"token":"gl-token","expirationDate":null})");
    EXPECT_EQ(fundix::KeychainRead(fundix::KeychainInternetPasswordQuery{.server = host}).at(0).data, data);
    // An assertion that ends the test, because back() on an empty vector is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "KeychainWrite done");

    auto result = helper.run({"get"}, {.input = request(host)});
    EXPECT_EQ(result.out, "password=gl-token\nusername=oauth2\n");
    EXPECT_EQ(result.status, 0);
}

// The program stands alone: it takes in the keychain layer and needs no library of the project.
TEST(HelperProgram, LinksNoProjectLibrary) {
    auto program = builtHelper().string();
    auto ldd = runProcess("/usr/bin/ldd", {"ldd", program});
    ASSERT_EQ(ldd.status, 0) << ldd.err;
    // "not found" is no library but the text ldd prints for one it cannot resolve, so the loop
    // also catches a missing library of any name.
    for (const char* library : {"libFundix", "libStore", "libTesselModel", "libCLI", "libRavelin", "not found"}) {
        EXPECT_EQ(ldd.out.find(library), std::string::npos) << library << " in\n" << ldd.out;
    }
}

// git sees nothing on standard output when the helper is stopped while it waits for input; a
// terminal gets the signal's name.
TEST(HelperSignals, TermWhileWaitingForInput) {
    HelperInstall helper;
    // The input lacks its closing empty line and the pipe stays open, so the helper is still
    // waiting when the signal arrives.
    auto result = helper.run({"get"}, {.input = "protocol=https\n",
                                       .closeInput = false,
                                       .whileRunning = [](pid_t pid) {
                                           // Without this wait the signal could come before the
                                           // handler is installed and kill the process by default
                                           // action. If the wait fails, the assertion leaves just
                                           // the lambda: no signal is sent, runProcess closes the
                                           // input, the helper ends by itself and the checks below
                                           // report it.
                                           ASSERT_TRUE(waitForHandler(pid, SIGTERM));
                                           ::kill(pid, SIGTERM);
                                       }});
    // Signal 0 with status 15 means the helper caught SIGTERM and exited with its number. Had the
    // signal ended it directly, `signal` would be 15 and `status` -1.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 15);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST(HelperSignals, NamesTheSignalOnATerminal) {
    // O_NOCTTY keeps the new terminal from becoming the test's controlling one, and O_CLOEXEC
    // keeps this end out of the helper. The other end can be opened only after grantpt and
    // unlockpt.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    HelperInstall helper;
    // The helper gets the terminal as standard output in place of the pipe. The test closes its
    // own copy once the helper runs, so that the helper holds the last one; otherwise the read
    // loop below would wait forever.
    auto result = helper.run({"get"}, {.closeInput = false,
                                       .stdoutFd = terminal,
                                       .whileRunning = [&](pid_t pid) {
                                           ::close(terminal);
                                           ASSERT_TRUE(waitForHandler(pid, SIGINT));
                                           ::kill(pid, SIGINT);
                                       }});
    EXPECT_EQ(result.status, SIGINT);
    std::string shown;
    char buffer[256];
    // What the helper wrote stays readable after its end. Once that is used up, read fails because
    // no one holds the other end any more, and the loop stops on the negative result.
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0) shown.append(buffer, static_cast<std::size_t>(n));
    ::close(master);
    // Searched for rather than compared whole, since a terminal may alter line ends on the way
    // through.
    EXPECT_NE(shown.find("SIGINT"), std::string::npos) << shown;
}

}  // namespace helper_run_tests
