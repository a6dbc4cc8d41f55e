// The helper's input reading, query building and password decoding, called directly.
#include <cofferkey/CredentialHelper.h>

#include <gtest/gtest.h>

namespace properties_and_query_tests {

using namespace cofferkey;
using fundix::KeychainInternetPasswordQuery;
using fundix::KeychainProtocolType;
using Key = KeychainPropertyKey;

// Hands the given chunks to `readProperties` one per read, then `std::nullopt` as the end of
// input. The lambda refers to this function's own `next` and `chunks`, which stay alive because
// the reading finishes before the return.
Properties readChunks(std::vector<std::string> chunks) {
    std::size_t next = 0;
    return readProperties([&]() -> std::optional<std::string> {
        if (next == chunks.size()) return std::nullopt;
        return chunks[next++];
    });
}

// Reads end anywhere, also inside a character; only bytes that can never be UTF-8 end the input.
TEST(ReadProperties, ChunkBoundariesAndInvalidBytes) {
    // Where a byte is invalid, the whole line holding it is dropped, so `host=a\xFF` leaves no
    // host and the later `port=1` is not read. The longest line is 5 bytes of `path=` plus 65531
    // of value, exactly 65536. Literals are broken before `b` and `c` because these are hex digits
    // and would be taken into the preceding `\x` escape.
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        Properties expected;
    } cases[] = {
        {"two-byte character split", {"host=caf\xC3", "\xA9.example\n", "\n"}, {{Key::host, "caf\xC3\xA9.example"}}},
        {"four-byte character split in three", {"path=\xF0\x9F", "\x98", "\x80/x\n\n"}, {{Key::path, "\xF0\x9F\x98\x80/x"}}},
        {"line break in its own read", {"protocol=https", "\n", "host=h\n", "\n"},
         {{Key::protocol, "https"}, {Key::host, "h"}}},
        {"invalid byte: earlier lines count", {"protocol=https\nhost=a\xFF\n", "port=1\n\n"}, {{Key::protocol, "https"}}},
        {"invalid byte in a later read", {"protocol=https\n", "host=\xC3\x28\n\n"}, {{Key::protocol, "https"}}},
        {"overlong form", {"protocol=https\nhost=\xC0\xAF\n\n"}, {{Key::protocol, "https"}}},
        {"surrogate", {"protocol=https\nhost=\xED\xA0\x80\n\n"}, {{Key::protocol, "https"}}},
        {"input ends inside a character", {"protocol=https\n", "host=\xC3"}, {{Key::protocol, "https"}}},
        {"only a line feed ends a line", {"path=a\xC2\x85" "b\xE2\x80\xA8" "c\x0B\x0C\n\n"},
         {{Key::path, "a\xC2\x85" "b\xE2\x80\xA8" "c\x0B\x0C"}}},
        {"longest line git may write", {"path=" + std::string(64 * 1024 - 5, 'p') + "\n\n"},
         {{Key::path, std::string(64 * 1024 - 5, 'p')}}},
        {"unknown keys between known ones", {"wwwauth[]=Basic\nhost=h\ncapability[]=authtype\n\n"}, {{Key::host, "h"}}},
        {"no input at all", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readChunks(c.chunks), c.expected);
    }
}

// Values git never writes are refused, naming the key and never the value (it may be a password).
TEST(ReadProperties, RefusesWhatGitNeverWrites) {
    using namespace std::string_literals;
    const std::string nulOrCR = "it holds a NUL character or a carriage return";
    const struct {
        const char* name;
        // A `std::string` rather than `const char*`, since inputs with a NUL need the `s` suffix
        // to keep what follows it; converted from a plain literal they would end at the NUL.
        std::string input;
        std::string description;
    } cases[] = {
        {"NUL inside the host", "protocol=https\nhost=github.example\0.evil.test\n\n"s, "Invalid value of `host`: " + nulOrCR},
        {"NUL inside a password", "host=h\npassword=s3cr\0et\n\n"s, "Invalid value of `password`: " + nulOrCR},
        {"NUL inside an attribute of newer git", "wwwauth[]=a\0b\n\n"s, "Invalid value of `wwwauth[]`: " + nulOrCR},
        {"CR LF line ends", "protocol=https\r\nhost=h\r\n\r\n", "Invalid value of `protocol`: " + nulOrCR},
        {"a line of a carriage return alone", "\r\nhost=h\n\n", "Invalid property: `\r`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readChunks({c.input});
            // Records the failure without leaving the loop, so the remaining cases still run. An
            // exception of another type is not caught here and ends the test.
            ADD_FAILURE() << "no error";
        } catch (const PropertyParseError& e) {
            EXPECT_EQ(e.description(), c.description);
        }
    }
}

// A line past any git writes is refused as soon as the bound is passed: each byte is looked at once
// and no more of the line is kept or read.
TEST(ReadProperties, ALineLongerThanGitWritesEndsTheReading) {
    const std::string block(4096, 'a');
    int reads = 0;
    try {
        readProperties([&]() -> std::optional<std::string> {
            ++reads;
            // Bounds the source at 2560 × 4096 bytes, so a reader that ignored the line limit
            // would still come to an end and fail the checks below instead of looping forever.
            if (reads > 2560) return std::nullopt;  // 10 MB
            return reads == 1 ? "password=" + block : block;
        });
        ADD_FAILURE() << "no error";
    } catch (const PropertyParseError& e) {
        EXPECT_EQ(e.kind(), PropertyParseError::Kind::lineTooLong);
        EXPECT_EQ(e.description(), "Invalid property: a line longer than 65536 bytes");
    }
    // After 15 reads the line has 9 + 61440 = 61449 bytes, still within 65536; the sixteenth
    // brings it to 65545. A higher count would mean reading went on after the limit was passed.
    EXPECT_EQ(reads, 16);  // 9 + 16 × 4096 bytes pass the bound
}

TEST(ReadProperties, StopsAtTheEmptyLineWithoutReadingOn) {
    int reads = 0;
    auto properties = readProperties([&]() -> std::optional<std::string> {
        ++reads;
        if (reads == 1) return "host=h\n\n";
        // A second read is recorded as a failure but still answers with the end of input, so a
        // faulty reader stops and the comparison below also runs.
        ADD_FAILURE() << "read past the empty line";
        return std::nullopt;
    });
    EXPECT_EQ(properties, (Properties{{Key::host, "h"}}));
}

TEST(BuildQuery, FieldsFromLinesAndURL) {
    const struct {
        const char* name;
        Properties properties;
        KeychainInternetPasswordQuery expected;
    } cases[] = {
        {"url with host, port and path", {{Key::url, "https://example.com:8443/team/repo.git"}},
         {.protocol = KeychainProtocolType::https, .server = "example.com", .path = "/team/repo.git"}},
        {"url path percent-decoded, trailing slash dropped", {{Key::url, "http://h/a%20b/"}},
         {.protocol = KeychainProtocolType::http, .server = "h", .path = "/a b"}},
        {"url with user and IPv6 host", {{Key::url, "https://u:p@[::1]:8443/x?q#f"}},
         {.protocol = KeychainProtocolType::https, .server = "::1", .path = "/x"}},
        {"url without scheme", {{Key::url, "example.com/x"}}, {.path = "example.com/x"}},
        {"host with a port is used whole", {{Key::protocol, "https"}, {Key::host, "127.0.0.1:8443"}},
         {.protocol = KeychainProtocolType::https, .server = "127.0.0.1:8443"}},
        {"port with a plus sign", {{Key::host, "h"}, {Key::port, "+443"}}, {.server = "h", .port = 443}},
        {"largest port", {{Key::port, "9223372036854775807"}}, {.port = 9223372036854775807}},
        {"lines beat the url",
         {{Key::url, "https://url-host/url-path"}, {Key::protocol, "imaps"}, {Key::host, "h"}, {Key::path, "p"}},
         {.protocol = KeychainProtocolType::imaps, .server = "h", .path = "p"}},
        {"empty host and path are not given", {{Key::host, ""}, {Key::path, ""}, {Key::url, "smtp://mail/"}},
         {.protocol = KeychainProtocolType::smtp, .server = "mail", .path = "/"}},
        {"username and password do not restrict", {{Key::username, "u"}, {Key::password, "p"}, {Key::host, "h"}},
         {.server = "h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildQuery(std::nullopt, c.properties), c.expected);
    }
    // The account comes from the first argument. The table passes none, and its case with a
    // `username` property expects no account either.
    EXPECT_EQ(buildQuery("user-1", {{Key::host, "h"}}).account, "user-1");
}

TEST(BuildQuery, FirstFailureWins) {
    const struct {
        const char* name;
        Properties properties;
        // The text tells which check failed first when several values are bad. With url `a b`,
        // protocol `x` and port `0` the url is reported; without the url, protocol `ftp` is
        // reported ahead of the port.
        std::string description;
    } cases[] = {
        {"empty url", {{Key::url, ""}}, "Invalid URL: \"\""},
        {"url with a space", {{Key::url, "https://h/a b"}}, "Invalid URL: \"https://h/a b\""},
        {"url with a bad escape", {{Key::url, "https://h/%zz"}}, "Invalid URL: \"https://h/%zz\""},
        {"url with a bad port", {{Key::url, "https://h:80a/"}}, "Invalid URL: \"https://h:80a/\""},
        {"bad url before bad protocol and port", {{Key::url, "a b"}, {Key::protocol, "x"}, {Key::port, "0"}},
         "Invalid URL: \"a b\""},
        {"bad protocol before bad port", {{Key::protocol, "ftp"}, {Key::port, "0"}}, "Unsupported protocol: \"ftp\""},
        {"scheme outside the six", {{Key::url, "git://h/r"}}, "Unsupported protocol: \"git\""},
        {"sign without digits", {{Key::port, "+"}}, "Invalid port: \"+\""},
        {"negative port", {{Key::port, "-443"}}, "Invalid port: \"-443\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            buildQuery(std::nullopt, c.properties);
            ADD_FAILURE() << "no error";
        } catch (const BuildQueryError& e) {
            EXPECT_EQ(e.description(), c.description);
        }
    }
}

// Refusals name the data's length, never the data.
TEST(DecodePassword, TokenTextOrRefusalWithoutTheData) {
    // Sets only the pair's data. The argument is taken by value, so the caller's string is
    // untouched and its size can still be compared after a refusal.
    const auto decode = [](std::string data) { return decodePassword(fundix::KeychainPair{.data = std::move(data)}); };
    EXPECT_EQ(decode(R"({"token":"t\u00e9","expirationDate":null})"), "t\xC3\xA9");
    EXPECT_EQ(decode(""), "");
    EXPECT_EQ(decode("42"), "42");
    // Nesting far past any token record is text, not parsed.
    std::string deep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_EQ(decode(deep), deep);
    // Here the record itself is shallow and the depth sits inside `token`: 100 nested arrays make
    // the whole text come back unchanged, whereas the single array in the loop below is refused.
    std::string deepToken = R"({"token":)" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_EQ(decode(deepToken), deepToken);

    // Two ways to be refused: a record whose token is not a string, and bytes that are not UTF-8.
    // Both contain the word `secret`, so one search of the description shows whether any of the
    // data leaked into it.
    for (std::string data : {std::string(R"({"token":["secret"]})"), std::string("\xFFsecret")}) {
        try {
            decode(data);
            ADD_FAILURE() << "no error";
        } catch (const PasswordDecodingError& e) {
            EXPECT_EQ(e.description().find("secret"), std::string::npos) << e.description();
            EXPECT_EQ(e.length(), data.size());
        }
    }
}

}  // namespace properties_and_query_tests
