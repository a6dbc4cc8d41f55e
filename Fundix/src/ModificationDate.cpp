/*
 * Represents file times as seconds plus nanoseconds since 1970, and rounded dates as whole seconds
 * from the reference date. The constructors bring nanoseconds into 0 to 999,999,999 even before
 * 1970, so the fraction counts forward from the second; the text form turns that into an ordinary
 * signed decimal and back. JSON stores file times as this text, which keeps the nanoseconds exact,
 * and rounded dates as integers.
 */
#include "FileStat.h"
#include "fundix/ModificationDate.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "fundix/DiskPath.h"
#include "fundix/FileError.h"
#include "fundix/URL.h"

namespace fundix {

namespace {
constexpr std::int64_t nanosPerSecond = 1'000'000'000;
}

ModificationDate::ModificationDate(std::int64_t s, std::int64_t ns) {
    s += ns / nanosPerSecond;
    ns %= nanosPerSecond;
    // Division truncates toward zero, so a negative remainder borrows a second: (0, -1) becomes -1
    // s and 999,999,999 ns.
    if (ns < 0) {
        ns += nanosPerSecond;
        s -= 1;
    }
    seconds = s;
    nanoseconds = static_cast<std::int32_t>(ns);
}

ModificationDate::ModificationDate(Date date) {
    double since1970 = date.timeIntervalSince1970();
    // Floor, not truncation, keeps the fraction non-negative: -1.25 gives -2 s and 750,000,000 ns.
    // If rounding yields a full 1,000,000,000 ns, the two-argument constructor carries it into the
    // seconds.
    double whole = std::floor(since1970);
    auto ns = static_cast<std::int64_t>(std::llround((since1970 - whole) * 1e9));
    *this = ModificationDate(static_cast<std::int64_t>(whole), ns);
}

ModificationDate ModificationDate::of(const URL& url) {
    const auto st = statFileURL(url).st;
    return ModificationDate(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

Date ModificationDate::date() const { return Date::fromUnixTime(timeIntervalSince1970()); }

double ModificationDate::timeIntervalSince1970() const {
    // Near 1.7e9 s adjacent doubles lie about 0.24 microseconds apart, so single nanoseconds do
    // not survive this conversion.
    return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

std::string ModificationDate::text() const {
    char fraction[16];
    if (seconds < 0 && nanoseconds > 0) {
        // Written as a signed decimal: (-2 s, +0.75 s) is "-1.250000000".
        std::snprintf(fraction, sizeof fraction, ".%09d", static_cast<int>(nanosPerSecond - nanoseconds));
        // The minus sign is written separately because the whole part can be 0: (-1 s, 500,000,000
        // ns) gives "-0.500000000".
        return "-" + std::to_string(-(seconds + 1)) + fraction;
    }
    std::snprintf(fraction, sizeof fraction, ".%09d", static_cast<int>(nanoseconds));
    return std::to_string(seconds) + fraction;
}

std::optional<ModificationDate> ModificationDate::fromText(std::string_view text) {
    std::size_t dot = text.find('.');
    // The sign is checked in this text later, since "-0" parses to plain 0: "-0.5" must become -1
    // s and 500,000,000 ns.
    std::string_view whole = text.substr(0, dot);
    if (whole.empty() || whole == "-") return std::nullopt;
    std::int64_t s = 0;
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), s);
    if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
    std::int64_t ns = 0;
    if (dot != std::string_view::npos) {
        std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.size() > 9) return std::nullopt;
        for (char c : fraction) {
            if (c < '0' || c > '9') return std::nullopt;
            ns = ns * 10 + (c - '0');
        }
        // Scales a short fraction to nanoseconds: "5" becomes 500,000,000.
        for (std::size_t i = fraction.size(); i < 9; ++i) ns *= 10;
    }
    // Negative times keep their fraction positive: "-1.25" is 1.25 s before 1970.
    if (whole.front() == '-' && ns != 0) return ModificationDate(s - 1, nanosPerSecond - ns);
    return ModificationDate(s, ns);
}

void encodeJson(Encoder& e, const ModificationDate& value) { e.encode(value.text()); }

ModificationDate decodeJson(const Decoder& d, Tag<ModificationDate>) {
    auto text = d.decode<std::string>();
    auto value = ModificationDate::fromText(text);
    if (!value) d.throwDataCorrupted("Invalid modification date");
    return *value;
}

// Returns nothing for dates whose seconds do not fit in 64 bits, where the constructor below
// clamps them or keeps 0 for NaN.
std::optional<RoundedDate> RoundedDate::checked(Date date) {
    double s = std::trunc(date.timeIntervalSinceReferenceDate);
    // [-2^63, 2^63): both bounds are exact doubles, and every double inside converts exactly.
    if (!std::isfinite(s) || s < -9223372036854775808.0 || s >= 9223372036854775808.0) return std::nullopt;
    return fromSeconds(static_cast<std::int64_t>(s));
}

RoundedDate::RoundedDate(Date date) {
    double s = std::trunc(date.timeIntervalSinceReferenceDate);
    if (std::isnan(s)) return;  // no rounded form: keeps 0 rather than converting undefined
    // Dates beyond what 64 bits of seconds hold are clamped rather than left undefined.
    if (s >= 9.2e18)
        seconds = INT64_MAX;
    else if (s <= -9.2e18)
        seconds = INT64_MIN;
    else
        seconds = static_cast<std::int64_t>(s);
}

void encodeJson(Encoder& e, const RoundedDate& value) { e.encode(value.seconds); }

RoundedDate decodeJson(const Decoder& d, Tag<RoundedDate>) {
    const Json& j = d.json();
    // Integers bypass double, which cannot represent every whole number above 2^53.
    if (j.is_number_integer()) return RoundedDate::fromSeconds(d.decode<std::int64_t>());
    return RoundedDate(Date(d.decode<double>()));
}

}  // namespace fundix
