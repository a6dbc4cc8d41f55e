#pragma once
// A point in time as seconds since the reference date 2001-01-01T00:00:00Z, in double precision.

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "fundix/Coding.h"

namespace fundix {

struct Date {
    // Seconds from the Unix epoch to the reference date.
    static constexpr double referenceDateUnixTime = 978307200.0;

    // The platform's values: 1 January of year 1 (Julian calendar; 0000-12-30 in proleptic
    // Gregorian, as `iso8601` writes it) and 4001-01-01T00:00:00Z.
    static const Date distantPast;
    static const Date distantFuture;
    // The fixed date that placeholder files carry as their creation date.
    static const Date ghostTime;      // 2000-01-01T00:00:00Z

    double timeIntervalSinceReferenceDate = 0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate) : timeIntervalSinceReferenceDate(secondsSinceReferenceDate) {}

    static Date now();
    static constexpr Date fromUnixTime(double secondsSince1970) { return Date(secondsSince1970 - referenceDateUnixTime); }
    static Date fromTimePoint(std::chrono::system_clock::time_point point);

    constexpr double timeIntervalSince1970() const { return timeIntervalSinceReferenceDate + referenceDateUnixTime; }
    // Clamped to the clock's range.
    std::chrono::system_clock::time_point timePoint() const;
    constexpr Date addingTimeInterval(double seconds) const { return Date(timeIntervalSinceReferenceDate + seconds); }
    constexpr double timeIntervalSince(Date other) const {
        return timeIntervalSinceReferenceDate - other.timeIntervalSinceReferenceDate;
    }

    friend constexpr bool operator==(const Date&, const Date&) = default;
    friend constexpr auto operator<=>(const Date&, const Date&) = default;
};

inline constexpr Date Date::distantPast{-63114076800.0};
inline constexpr Date Date::distantFuture{63113904000.0};
inline constexpr Date Date::ghostTime{-31622400.0};

// "2024-05-06T07:08:09Z", or with milliseconds "2024-05-06T07:08:09.123Z"; always in UTC.
std::string iso8601(Date date, bool fractionalSeconds = false);
// Reads "YYYY-MM-DDThh:mm:ss", optional fractional seconds (any number of digits), then "Z" or an
// offset "+hh:mm", "+hhmm" or "+hh" (or "-"). None for anything else or an impossible date.
std::optional<Date> dateFromISO8601(std::string_view text);

// Default JSON form: seconds since the reference date, as a number.
void encodeJson(Encoder& e, const Date& date);
Date decodeJson(const Decoder& d, Tag<Date>);

// ISO 8601 JSON form, for records whose format asks for it. Decoding bad text is dataCorrupted.
void encodeISO8601(Encoder& e, const Date& date, bool fractionalSeconds = false);
Date decodeISO8601(const Decoder& d);

}  // namespace fundix

template <>
struct std::hash<fundix::Date> {
    std::size_t operator()(const fundix::Date& date) const {
        return std::hash<double>{}(date.timeIntervalSinceReferenceDate);
    }
};
