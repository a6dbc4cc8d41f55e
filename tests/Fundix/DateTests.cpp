/*
 * Checks that points in time and identifiers survive conversion to numbers, text and JSON and
 * back. A date is held as seconds from the start of 2001 in UTC, so the expected values are plain
 * offsets from that moment. Plain JSON coding uses that number, while ISO 8601 text goes through
 * separate functions, and the two forms are not interchangeable. The tests share no state; the
 * identifier checks lean on one small helper for upper case.
 */
#include <fundix/Date.h>
#include <fundix/UUID.h>

#include <gtest/gtest.h>

#include <set>

namespace date_tests {

using namespace fundix;

namespace {
std::string uppercasedASCIIForTest(std::string text) {
    // The cast to unsigned char matters: std::toupper has undefined behaviour for a negative value
    // other than EOF, which a plain char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
}  // namespace

TEST(Date, ReferenceDateConversions) {
    // From 1970 to 2001 is 31 years with 8 leap days, or 11323 days; times 86400 that gives
    // 978307200 seconds.
    EXPECT_EQ(Date().timeIntervalSince1970(), 978307200.0);
    EXPECT_EQ(Date::fromUnixTime(0).timeIntervalSinceReferenceDate, -978307200.0);
    Date d(12345.5);
    EXPECT_EQ(Date::fromTimePoint(d.timePoint()), d);
    // A 64-bit count of nanoseconds reaches about 292 years either side of 1970, so these far
    // dates must clamp to the clock's ends instead of overflowing.
    EXPECT_EQ(Date::distantFuture.timePoint(), std::chrono::system_clock::time_point::max());
    EXPECT_EQ(Date::distantPast.timePoint(), std::chrono::system_clock::time_point::min());
    EXPECT_LT(Date::distantPast, Date::ghostTime);
    EXPECT_LT(Date::ghostTime, Date::now());
    EXPECT_LT(Date::now(), Date::distantFuture);
    EXPECT_EQ(d.addingTimeInterval(0.5).timeIntervalSince(d), 0.5);
}

TEST(Date, ISO8601Formatting) {
    EXPECT_EQ(iso8601(Date()), "2001-01-01T00:00:00Z");
    EXPECT_EQ(iso8601(Date(0.25), true), "2001-01-01T00:00:00.250Z");
    // A time before the reference date rounds its whole seconds down: -0.25 is second -1 plus
    // 0.750, hence 23:59:59.750.
    EXPECT_EQ(iso8601(Date(-0.25), true), "2000-12-31T23:59:59.750Z");
    // Rounding to milliseconds turns 59.9996 into 60.000, which has to carry into the minute and
    // not print as second 60.
    EXPECT_EQ(iso8601(Date(59.9996), true), "2001-01-01T00:01:00.000Z");
    EXPECT_EQ(iso8601(Date::distantPast), "0000-12-30T00:00:00Z");  // proleptic Gregorian
    EXPECT_EQ(iso8601(Date::distantFuture), "4001-01-01T00:00:00Z");
    EXPECT_EQ(iso8601(Date::ghostTime), "2000-01-01T00:00:00Z");
}

TEST(Date, ISO8601Reading) {
    const double base = 0;  // 2001-01-01T00:00:00Z
    struct Case {
        const char* text;
        std::optional<double> sinceReference;
    };
    // An offset is subtracted to reach UTC, so 01:30 at +0130 is midnight and 22:00 at -02 crosses
    // into the next day. The leap day value is 8459 days plus 12 hours: 8459 * 86400 + 43200 =
    // 730900800.
    const Case cases[] = {
        {"2001-01-01T00:00:00Z", base},
        {"2001-01-01T00:00:00.5Z", base + 0.5},
        {"2001-01-01T00:00:00,125z", base + 0.125},
        {"2001-01-01T01:00:00+01:00", base},
        {"2001-01-01T01:30:00+0130", base},
        {"2000-12-31T22:00:00-02", base},
        {"2001-01-01t00:00:00.000000Z", base},
        {"2024-02-29T12:00:00Z", 730900800.0},
        {"2023-02-29T12:00:00Z", std::nullopt},
        {"2001-13-01T00:00:00Z", std::nullopt},
        {"2001-01-01T24:00:00Z", std::nullopt},
        {"2001-01-01T00:00:60Z", std::nullopt},
        {"2001-01-01T00:00:00", std::nullopt},
        {"2001-01-01 00:00:00Z", std::nullopt},
        {"2001-01-01T00:00:00.Z", std::nullopt},
        {"2001-01-01T00:00:00+1", std::nullopt},
        {"2001-01-01T00:00:00Z trailing", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto date = dateFromISO8601(c.text);
        if (c.sinceReference)
            EXPECT_EQ(date, Date(*c.sinceReference)) << c.text;
        else
            EXPECT_FALSE(date) << c.text;
    }
    Date now = Date::now();
    // Text with three decimals can be off by half a millisecond, so the tolerance sits just above
    // 0.0005.
    EXPECT_NEAR(dateFromISO8601(iso8601(now, true))->timeIntervalSinceReferenceDate, now.timeIntervalSinceReferenceDate, 0.0006);
}

TEST(Date, JsonForms) {
    Date d(123.25);
    EXPECT_EQ(toJson(d), Json(123.25));
    EXPECT_EQ(fromJson<Date>(Json(123.25)), d);
    EXPECT_EQ(fromJson<Date>(Json(7)), Date(7));
    EXPECT_THROW(fromJson<Date>(Json("2001-01-01T00:00:00Z")), DecodingError);

    Json j;
    Encoder e(j);
    encodeISO8601(e, Date(0.5), true);
    EXPECT_EQ(j, Json("2001-01-01T00:00:00.500Z"));
    EXPECT_EQ(decodeISO8601(Decoder(j)), Date(0.5));
    Json bad("yesterday");
    try {
        decodeISO8601(Decoder(bad));
        ADD_FAILURE() << "read a bad date";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    }
}

TEST(UUID, UpperCaseTextGenerationAndValidation) {
    std::set<std::string> seen;
    for (int k = 0; k < 50; ++k) {
        UUID id = UUID::make();
        ASSERT_EQ(id.uuidString.size(), 36u);
        // Text equal to its own upper-cased copy contains no lower-case letter.
        EXPECT_EQ(id.uuidString, uppercasedASCIIForTest(id.uuidString));
        EXPECT_EQ(UUID::parse(id.uuidString), id);
        seen.insert(id.uuidString);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_EQ(UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->uuidString, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // In turn: no hyphens, one digit short, a letter outside hexadecimal, an underscore in place
    // of a hyphen, and surrounding braces.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"})
        EXPECT_FALSE(UUID::isValid(bad)) << bad;
    EXPECT_EQ(toJson(*UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")), Json("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_THROW(fromJson<UUID>(Json("nope")), DecodingError);
}

}  // namespace date_tests
