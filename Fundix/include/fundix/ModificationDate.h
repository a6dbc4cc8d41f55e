#pragma once
// Time values of files. `ModificationDate` keeps a file's modification time to the nanosecond, so a
// time read twice from an unchanged file compares equal; `RoundedDate` keeps whole seconds.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fundix/Coding.h"
#include "fundix/Date.h"

namespace fundix {

class URL;

// Seconds and nanoseconds since 1970-01-01T00:00:00Z; nanoseconds always in [0, 1e9).
struct ModificationDate {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;

    constexpr ModificationDate() = default;
    ModificationDate(std::int64_t seconds, std::int64_t nanoseconds);
    // To the nearest nanosecond that a double holds.
    explicit ModificationDate(Date date);

    // The modification time of the item at a file URL (following symbolic links); throws `FileError`
    // when nothing is there and a POSIX `PlatformError` for other failures.
    static ModificationDate of(const URL& url);

    Date date() const;
    double timeIntervalSince1970() const;

    // "1702496400.123456789": seconds, a dot and nine digits of nanoseconds.
    std::string text() const;
    // Reads the text form; the fraction may have one to nine digits or be left out.
    static std::optional<ModificationDate> fromText(std::string_view text);

    friend constexpr bool operator==(const ModificationDate&, const ModificationDate&) = default;
    friend constexpr auto operator<=>(const ModificationDate&, const ModificationDate&) = default;
};

// JSON: the text form, as a string.
void encodeJson(Encoder& e, const ModificationDate& value);
ModificationDate decodeJson(const Decoder& d, Tag<ModificationDate>);

// Whole seconds since the reference date 2001-01-01T00:00:00Z.
struct RoundedDate {
    std::int64_t seconds = 0;

    constexpr RoundedDate() = default;
    // Truncates toward zero: 12.9 s gives 12, -12.9 s gives -12. A date beyond 64 bits of seconds is
    // clamped, one that is not finite gives 0; where such dates can arrive, use `checked`.
    explicit RoundedDate(Date date);
    // The rounded form of a date, none for a date that has none (not finite, or beyond 64 bits).
    static std::optional<RoundedDate> checked(Date date);
    static constexpr RoundedDate fromSeconds(std::int64_t seconds) {
        RoundedDate r;
        r.seconds = seconds;
        return r;
    }

    Date date() const { return Date(static_cast<double>(seconds)); }

    friend constexpr bool operator==(const RoundedDate&, const RoundedDate&) = default;
    friend constexpr auto operator<=>(const RoundedDate&, const RoundedDate&) = default;
    // A date equals a rounded date when it falls in the same whole second; a date without a rounded
    // form equals none.
    friend bool operator==(const RoundedDate& a, const Date& b) {
        auto r = checked(b);
        return r && a == *r;
    }
};

// JSON: the seconds as an integer; a fractional number (a plain date) is truncated on reading.
void encodeJson(Encoder& e, const RoundedDate& value);
RoundedDate decodeJson(const Decoder& d, Tag<RoundedDate>);

}  // namespace fundix

template <>
struct std::hash<fundix::ModificationDate> {
    std::size_t operator()(const fundix::ModificationDate& d) const {
        return std::hash<std::int64_t>{}(d.seconds) * 31 + std::hash<std::int32_t>{}(d.nanoseconds);
    }
};
template <>
struct std::hash<fundix::RoundedDate> {
    std::size_t operator()(const fundix::RoundedDate& d) const { return std::hash<std::int64_t>{}(d.seconds); }
};
