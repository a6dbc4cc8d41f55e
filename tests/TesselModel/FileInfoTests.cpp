/*
 * Checks how FileInfo values compare, order and pass through JSON, and how FileInfoError maps to
 * its texts. The helper info fixes the bundle id and app version, so the values it builds differ
 * only in version, compatibility version and build. Reading goes through fundix, where an unusable
 * record ends in a DecodingError.
 */
#include <gtest/gtest.h>

#include <fundix/Coding.h>

#include "tesselmodel/FileInfo.h"

namespace file_info_tests {

using namespace tessel;
using fundix::Json;

namespace {
FileInfo info(std::int64_t version, std::optional<std::int64_t> compat = std::nullopt,
              std::optional<std::int64_t> build = std::nullopt) {
    return FileInfo{BundleId{"app"}, version, compat, "95", build};
}
}  // namespace

TEST(FileInfo, ComparableVersionAndOrdering) {
    // A compatibility version, once present, replaces the version here, and 0 counts as present:
    // 136 with 99 gives 99, 136 with 0 gives 0.
    EXPECT_EQ(info(136).comparableVersion(), 136);
    EXPECT_EQ(info(136, 99).comparableVersion(), 99);
    EXPECT_EQ(info(136, 0).comparableVersion(), 0);

    // Ordering goes by version, not by comparableVersion: these two compare as 200 and 1, yet 5
    // still orders before 7.
    auto five = info(5, 200, 1), seven = info(7, 1);
    EXPECT_LT(five, seven);
    EXPECT_GT(seven, five);
    EXPECT_LE(five, seven);

    // Only the build differs: unequal, and neither orders before the other.
    auto a = info(5), b = info(5, std::nullopt, 0);
    EXPECT_NE(a, b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(a <= b && a >= b);
}

TEST(FileInfo, Json) {
    EXPECT_EQ(fundix::toJson(info(136)), Json::parse(R"({"app":"app","version":136,"appVersion":"95"})"));
    auto full = info(136, 99, 42);
    EXPECT_EQ(fundix::fromJson<FileInfo>(fundix::toJson(full)), full);

    // A null optional reads as absent, and a key the record does not know is skipped.
    auto read = fundix::fromJson<FileInfo>(
        Json::parse(R"({"app":"app","version":1,"compatibilityVersion":null,"appVersion":"x","extra":1})"));
    EXPECT_FALSE(read.compatibilityVersion);
    EXPECT_FALSE(read.build);

    for (const char* bad : {R"({"app":"app","version":1})", R"({"app":"app","version":1.5,"appVersion":"x"})",
                            R"({"app":null,"version":1,"appVersion":"x"})",
                            R"({"app":"a","version":1,"appVersion":"x","build":"7"})"})
        EXPECT_THROW(fundix::fromJson<FileInfo>(Json::parse(bad)), fundix::DecodingError) << bad;
}

TEST(FileInfoError, RawTexts) {
    EXPECT_EQ(fundix::toJson(FileInfoError(FileInfoError::fileContentNotReadable)), Json("fileContentNotReadable"));
    EXPECT_EQ(fundix::fromJson<FileInfoError>(Json("oldSketchFormat")), FileInfoError(FileInfoError::oldSketchFormat));
    // The plain lookup returns nothing for an unknown text, while the decoder turns the same text
    // into an exception.
    EXPECT_FALSE(FileInfoError::fromRawValue("Broken"));
    EXPECT_THROW(fundix::fromJson<FileInfoError>(Json("Broken")), fundix::DecodingError);
}

}  // namespace file_info_tests
