/*
 * Pins down how a SketchMergeError is written to JSON and read back, bridged to a platform error,
 * printed and compared. The tests build their errors through one helper that fixes the command,
 * message and URL, so an expected text varies with the arguments, file names and code alone.
 */
#include <tesselmodel/SketchMergeError.h>

#include <fundix/PlatformError.h>
#include <gtest/gtest.h>

namespace sketch_merge_error_tests {

using namespace tessel;
using fundix::Json;

namespace {
const fundix::URL reports = *fundix::URL::parse("file:///tmp/runs/42/");

// An absent argument list (`std::nullopt`) is kept apart from an empty one; the two compare
// unequal.
SketchMergeError make(std::optional<std::vector<std::string>> args, std::vector<std::string> names = {"a.sketch"}, std::int64_t code = 3) {
    return SketchMergeError("/opt/tool/difftool", std::move(args), code, "boom", reports, std::move(names));
}
}  // namespace

TEST(SketchMergeError, Json) {
    auto full = make(std::vector<std::string>{"diff", "--out", "x y"});
    EXPECT_EQ(fundix::toJson(full), Json::parse(R"({"command":"/opt/tool/difftool","args":["diff","--out","x y"],"code":3,
        "message":"boom","url":"file:///tmp/runs/42/","fileNames":["a.sketch"]})"));
    EXPECT_EQ(fundix::fromJson<SketchMergeError>(fundix::toJson(full)), full);

    // Absent arguments drop the key from the output, while on input a missing key and a null both
    // read as absent.
    auto bare = make(std::nullopt);
    auto coded = fundix::toJson(bare);
    EXPECT_FALSE(coded.contains("args"));
    EXPECT_EQ(fundix::fromJson<SketchMergeError>(coded), bare);
    coded["args"] = nullptr;
    EXPECT_EQ(fundix::fromJson<SketchMergeError>(coded), bare);

    // "args" is not in this list because it may be missing. Each round starts from a fresh
    // encoding, so exactly one key is gone.
    for (const char* key : {"command", "code", "message", "url", "fileNames"}) {
        auto missing = fundix::toJson(full);
        missing.erase(key);
        EXPECT_THROW(fundix::fromJson<SketchMergeError>(missing), fundix::DecodingError) << key;
    }
    auto wrongType = fundix::toJson(full);
    wrongType["code"] = "3";
    EXPECT_THROW(fundix::fromJson<SketchMergeError>(wrongType), fundix::DecodingError);
}

TEST(SketchMergeError, Bridged) {
    for (std::int64_t code : {0, -1, 134}) {
        // With no arguments and no file names, the user info carries neither key, and the URL sits
        // under "NSURL". The code passes through unchanged, be it 0 or negative.
        auto p = fundix::PlatformError::from(make(std::nullopt, {}, code));
        EXPECT_EQ(p.domain(), "SketchMergeError");
        EXPECT_EQ(p.code(), code);
        EXPECT_EQ(p.userInfo(), Json::parse(R"({"command":"/opt/tool/difftool","message":"boom","NSURL":"file:///tmp/runs/42/"})"));
    }
    EXPECT_EQ(fundix::PlatformError::from(make(std::vector<std::string>{"meta"})).userInfo()["args"], Json::parse(R"(["meta"])"));

    // Held as any error, it reads back as its platform error.
    auto back = fundix::fromJson<fundix::Error>(fundix::toJson(fundix::Error(make(std::nullopt))));
    ASSERT_TRUE(back.is<fundix::PlatformError>());
    EXPECT_EQ(back.domain(), "SketchMergeError");
    EXPECT_EQ(back.code(), 3);
}

TEST(SketchMergeError, Description) {
    // An argument with a space is quoted and one without stays bare, with a backslash and a line
    // break between them. File names are quoted and escaped.
    EXPECT_EQ(make(std::vector<std::string>{"diff --fast", "b.sketch"}, {"a\"b.sketch", "c\\d\n"}, -2).description(),
              "SketchMergeError:\n"
              " code: -2, command:\n"
              "/opt/tool/difftool \"diff --fast\" \\\n"
              "b.sketch\n"
              "message:\n"
              "boom\n"
              "url: file:///tmp/runs/42/\n"
              "filenames:\n"
              "[\"a\\\"b.sketch\", \"c\\\\d\\n\"]");
    // An absent and an empty list print alike: the space after the command stays.
    for (auto args : {std::optional<std::vector<std::string>>(), std::optional<std::vector<std::string>>(std::vector<std::string>{})}) {
        auto text = make(args, {}).description();
        EXPECT_NE(text.find("command:\n/opt/tool/difftool \nmessage:"), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 3), "\n[]");
    }
}

TEST(SketchMergeError, Equality) {
    EXPECT_NE(make(std::nullopt, {"a"}), make(std::nullopt, {"b"}));
    EXPECT_NE(make(std::nullopt), make(std::vector<std::string>{}));
}

}  // namespace sketch_merge_error_tests
