#include <limits>
#include <fundix/FileError.h>
#include <fundix/ModificationDate.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace file_values_tests {

using namespace fundix;

namespace {

TEST(ModificationDateTest, TextFormRoundTripsAndIsSigned) {
    struct Case {
        ModificationDate date;
        std::string text;
    };
    const Case cases[] = {
        {ModificationDate(1702496400, 123456789), "1702496400.123456789"},
        {ModificationDate(0, 0), "0.000000000"},
        {ModificationDate(-2, 750000000), "-1.250000000"},
        {ModificationDate(-1, 500000000), "-0.500000000"},
        {ModificationDate(Date::distantPast), "-62135769600.000000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.date.text(), c.text);
        EXPECT_EQ(ModificationDate::fromText(c.text), c.date) << c.text;
        EXPECT_EQ(decodeFromString<ModificationDate>(encodeToString(c.date)), c.date) << c.text;
    }
}

TEST(ModificationDateTest, ReadsShortFractionsAndRefusesOtherText) {
    EXPECT_EQ(ModificationDate::fromText("12.5"), ModificationDate(12, 500000000));
    EXPECT_EQ(ModificationDate::fromText("12"), ModificationDate(12, 0));
    for (const char* bad : {"", "-", "1.", ".5", "1.2345678901", "1e3", "abc", "1.5x", " 1"})
        EXPECT_EQ(ModificationDate::fromText(bad), std::nullopt) << bad;
    try {
        decodeFromString<ModificationDate>("\"yesterday\"");
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    }
}

TEST(ModificationDateTest, NormalisesNanosecondsAndConvertsDates) {
    EXPECT_EQ(ModificationDate(1, 1'500'000'000), ModificationDate(2, 500'000'000));
    EXPECT_EQ(ModificationDate(1, -1), ModificationDate(0, 999'999'999));
    ModificationDate fromDate(Date::fromUnixTime(1702496400.25));
    EXPECT_EQ(fromDate, ModificationDate(1702496400, 250000000));
    EXPECT_DOUBLE_EQ(fromDate.date().timeIntervalSince1970(), 1702496400.25);
    EXPECT_LT(ModificationDate(5, 1), ModificationDate(5, 2));
}

TEST(RoundedDateTest, TruncatesTowardZero) {
    struct Case {
        double seconds;
        std::int64_t rounded;
    };
    const Case cases[] = {{12.9, 12}, {-12.9, -12}, {0.4, 0}, {-0.4, 0}, {7.0, 7}};
    for (const auto& c : cases) EXPECT_EQ(RoundedDate(Date(c.seconds)).seconds, c.rounded) << c.seconds;
}

// A date that is not finite or needs more than 64 bits of seconds has no rounded form: the
// checked construction gives none (and never converts it with undefined behaviour), and such a date
// equals no rounded date.
TEST(RoundedDateTest, CheckedConstructionRefusesDatesWithoutARoundedForm) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        std::optional<std::int64_t> rounded;
    };
    const Case cases[] = {{5.7, 5},
                          {-12.9, -12},
                          {nan, std::nullopt},
                          {inf, std::nullopt},
                          {-inf, std::nullopt},
                          {9223372036854775808.0, std::nullopt},
                          {-9223372036854775808.0, INT64_MIN},
                          {-9.3e18, std::nullopt},
                          {9223372036854774784.0, 9223372036854774784}};
    for (const auto& c : cases) {
        auto r = RoundedDate::checked(Date(c.seconds));
        ASSERT_EQ(r.has_value(), c.rounded.has_value()) << c.seconds;
        if (r) {
            EXPECT_EQ(r->seconds, *c.rounded) << c.seconds;
        }
    }
    EXPECT_FALSE(RoundedDate::fromSeconds(0) == Date(nan));
    EXPECT_EQ(RoundedDate(Date(nan)).seconds, 0);
}

TEST(RoundedDateTest, EqualsDatesOfTheSameSecond) {
    RoundedDate r(Date(100.7));
    EXPECT_TRUE(r == Date(100.2));
    EXPECT_FALSE(r == Date(101.0));
    std::optional<RoundedDate> present = r, absent;
    EXPECT_TRUE(present == Date(100.0));
    EXPECT_FALSE(absent == Date(100.0));
}

TEST(RoundedDateTest, CodesAsWholeSecondsAndReadsPlainDates) {
    EXPECT_EQ(encodeToString(RoundedDate(Date(-31622400.5))), "-31622400");
    EXPECT_EQ(decodeFromString<RoundedDate>("-31622400"), RoundedDate::fromSeconds(-31622400));
    EXPECT_EQ(decodeFromString<RoundedDate>("12.9"), RoundedDate::fromSeconds(12));
    EXPECT_THROW(decodeFromString<RoundedDate>("\"12\""), DecodingError);
}

TEST(FileErrorTest, KindsCompareAndDescribeTheirPlace) {
    URL a = URL::fileURL("/tmp/a.sketch");
    EXPECT_EQ(FileError::fileNotFound(a), FileError::fileNotFound(a));
    EXPECT_FALSE(FileError::fileNotFound(a) == FileError::fileExists(a));
    EXPECT_EQ(FileError::fileNotFound(a).code(), 0);
    EXPECT_NE(FileError::fileNotFound(a).description().find("/tmp/a.sketch"), std::string::npos);
    Error erased = FileError::fileExists(a, "it was changed");
    ASSERT_TRUE(erased.is<FileError>());
    EXPECT_NE(erased.description().find("it was changed"), std::string::npos);
}

}  // namespace

}  // namespace file_values_tests
