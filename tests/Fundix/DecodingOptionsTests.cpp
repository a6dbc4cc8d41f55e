#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fundix/Coding.h>
#include <fundix/DirectoryContext.h>
#include <fundix/FileError.h>
#include <fundix/MigrationError.h>
#include <fundix/URL.h>

#include "../support/TempFolder.h"

namespace decoding_options_tests {

using namespace fundix;

struct Settings {
    std::string name;                 // required
    std::optional<std::string> host;  // optional, read with decodeIfPresent
    std::optional<int> port;          // optional, read as an optional value
    std::optional<URL> server;        // optional, of a type that refuses ""
};

Settings decodeJson(const Decoder& d, Tag<Settings>) {
    Settings s;
    s.name = d.decode<std::string>("name");
    s.host = d.decodeIfPresent<std::string>("host");
    if (d.contains("port")) s.port = d.decode<std::optional<int>>("port");
    s.server = d.decodeIfPresent<URL>("server");
    return s;
}

// A record that refuses the stored form of an older model.
struct Versioned {
    int value = 0;
};
Versioned decodeJson(const Decoder& d, Tag<Versioned>) {
    if (d.decode<int>("version") < 2) throw MigrationError("Versioned", "version 1");
    return {d.decode<int>("value")};
}

TEST(DecodingOptions, EmptyStringReadsAsAbsentOnlyForOptionalValuesAndOnlyWhenAsked) {
    const std::string text = R"({"name":"","host":"","port":"","server":""})";
    // Without the option "" is a value: the optional text keeps it and the other two fail to decode.
    EXPECT_THROW(decodeFromString<Settings>(text), DecodingError);
    EXPECT_EQ(decodeFromString<Settings>(R"({"name":"","host":""})").host, std::optional<std::string>(""));

    auto s = decodeFromString<Settings>(text, {.emptyStringAsAbsent = true});
    EXPECT_EQ(s.name, "");  // a required text stays empty
    EXPECT_EQ(s.host, std::nullopt);
    EXPECT_EQ(s.port, std::nullopt);
    EXPECT_EQ(s.server, std::nullopt);

    // Other values are read as ever, and the option ends with the decoding.
    auto t = decodeFromString<Settings>(R"({"name":"a","host":"h","port":8,"server":"https://x.org/"})", {.emptyStringAsAbsent = true});
    EXPECT_EQ(t.host, std::optional<std::string>("h"));
    EXPECT_EQ(t.port, std::optional<int>(8));
    ASSERT_TRUE(t.server);
    EXPECT_FALSE(decodingOptions().emptyStringAsAbsent);
    EXPECT_THROW(decodeFromString<Settings>(R"({"name":"","port":""})"), DecodingError);
}

TEST(DecodingOptions, AWrongTypeStillFailsUnderTheOption) {
    try {
        decodeFromString<Settings>(R"({"name":"a","host":5})", {.emptyStringAsAbsent = true});
        FAIL() << "decoded";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
    }
}

TEST(DecodingOptions, MigrationErrorPassesThroughDecodingUnchanged) {
    EXPECT_EQ(decodeFromString<Versioned>(R"({"version":2,"value":7})").value, 7);
    try {
        decodeFromString<Versioned>(R"({"version":1})", {.emptyStringAsAbsent = true});
        FAIL() << "decoded";
    } catch (const MigrationError& e) {
        EXPECT_EQ(e.model(), "Versioned");
    }
    EXPECT_FALSE(decodingOptions().emptyStringAsAbsent);  // restored after a failure too
}

TEST(FixedDirectoryContext, GivesTheSameFolderEveryTimeMakingItWhenMissing) {
    testsupport::TempFolder temp;
    FixedDirectoryContext context(temp / "a/b");
    auto first = context.directory();
    EXPECT_TRUE(std::filesystem::is_directory(temp / "a/b"));
    std::ofstream(temp / "a/b/kept.json") << "{}";
    EXPECT_EQ(context.directory(URL::fileURL((temp / "other.sketch").string())), first);
    EXPECT_TRUE(std::filesystem::exists(temp / "a/b/kept.json"));

    std::filesystem::remove_all(temp / "a");
    EXPECT_EQ(context.directory(), first);
    EXPECT_TRUE(std::filesystem::is_directory(temp / "a/b"));

    // A file where the folder belongs cannot become the folder.
    temp.write("file", "x");
    FixedDirectoryContext blocked(temp / "file/sub");
    EXPECT_THROW(blocked.directory(), PlatformError);
}

}  // namespace decoding_options_tests
