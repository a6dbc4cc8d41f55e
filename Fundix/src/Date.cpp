/*
 * Converts dates to and from clock time points, ISO 8601 text and JSON, with seconds held as a
 * double in between. Text is written in UTC, while the parser also accepts an offset and takes it
 * off. The parser moves one index through the text and gives no value unless the whole of it fits;
 * the JSON decoder turns that into a decoding error.
 */
#include "fundix/Date.h"

#include <cmath>
#include <cstdio>

namespace fundix {

using namespace std::chrono;

Date Date::now() { return fromTimePoint(system_clock::now()); }

Date Date::fromTimePoint(system_clock::time_point point) {
    return fromUnixTime(duration<double>(point.time_since_epoch()).count());
}

system_clock::time_point Date::timePoint() const {
    // The clock's range is a few centuries; dates beyond it (such as the distant ones) clamp.
    using Ticks = duration<double, system_clock::period>;
    double ticks = duration_cast<Ticks>(duration<double>(timeIntervalSince1970())).count();
    // As a double, the largest 64-bit count rounds up to 2^63, which no longer fits the integer.
    // The test must therefore include equality, or the cast below could overflow.
    if (ticks >= static_cast<double>(system_clock::duration::max().count())) return system_clock::time_point::max();
    if (ticks <= static_cast<double>(system_clock::duration::min().count())) return system_clock::time_point::min();
    return system_clock::time_point(system_clock::duration(static_cast<system_clock::rep>(ticks)));
}

std::string iso8601(Date date, bool fractionalSeconds) {
    double unix = date.timeIntervalSince1970();
    // Floor, not truncation, keeps the fraction from going negative before 1970: -0.25 splits into
    // -1 and 750 ms, written as 23:59:59.750 on 1969-12-31.
    double whole = std::floor(unix);
    long long millis = fractionalSeconds ? std::llround((unix - whole) * 1000.0) : 0;
    // Rounding can reach a full second: 1.9996 gives 1000 ms, which carries over to 2.000 instead
    // of printing four digits.
    if (millis == 1000) {
        whole += 1;
        millis = 0;
    }
    sys_seconds t{seconds(static_cast<long long>(whole))};
    // Rounds down as well, so the time of day below stays between 0 and 24 hours for dates before
    // 1970.
    sys_days day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    char buffer[48];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                          static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                          static_cast<int>(hms.seconds().count()));
    std::string out(buffer, static_cast<std::size_t>(n));
    if (fractionalSeconds) {
        std::snprintf(buffer, sizeof buffer, ".%03lld", millis);
        out += buffer;
    }
    out += 'Z';
    return out;
}

namespace {

// Reads exactly `count` digits at `i`.
bool digits(std::string_view text, std::size_t& i, std::size_t count, int& value) {
    // On failure `i` stays where it was. The callers ask for at most four digits, so `value`
    // cannot overflow.
    if (i + count > text.size()) return false;
    value = 0;
    for (std::size_t k = 0; k < count; ++k) {
        char c = text[i + k];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    i += count;
    return true;
}

// Moves on only when the character matches, so a caller may ignore the result to make a character
// optional.
bool literal(std::string_view text, std::size_t& i, char c) {
    if (i >= text.size() || text[i] != c) return false;
    ++i;
    return true;
}

}  // namespace

// The date, a "T", the time to the second and a zone are all required; only the fraction may be
// left out.
std::optional<Date> dateFromISO8601(std::string_view text) {
    std::size_t i = 0;
    int y, mo, d, h, mi, s;
    if (!digits(text, i, 4, y) || !literal(text, i, '-') || !digits(text, i, 2, mo) || !literal(text, i, '-') ||
        !digits(text, i, 2, d))
        return std::nullopt;
    if (i >= text.size() || (text[i] != 'T' && text[i] != 't')) return std::nullopt;
    ++i;
    if (!digits(text, i, 2, h) || !literal(text, i, ':') || !digits(text, i, 2, mi) || !literal(text, i, ':') ||
        !digits(text, i, 2, s))
        return std::nullopt;
    double fraction = 0;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        ++i;
        double scale = 0.1;
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Each digit counts a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01.
            fraction += (text[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        // A point or comma with no digit after it is refused.
        if (i == start) return std::nullopt;
    }
    int offset = 0;
    if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
        ++i;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        int sign = text[i] == '-' ? -1 : 1;
        ++i;
        int oh = 0, om = 0;
        if (!digits(text, i, 2, oh)) return std::nullopt;
        if (i < text.size()) {
            // The colon is optional, so "+0230", "+02:30" and "+02" are all read, but "+02:" fails
            // for want of minutes.
            literal(text, i, ':');
            if (!digits(text, i, 2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset = sign * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // Refuses days that the month lacks, such as 30 February, and a leap second written as 60.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    // Local time is ahead of UTC for a positive offset, so the offset is subtracted:
    // 02:30:00+02:30 takes off 9000 s and gives 00:00:00 UTC.
    double unix = static_cast<double>(sys_days(ymd).time_since_epoch() / seconds(1)) + h * 3600 + mi * 60 + s - offset;
    return Date::fromUnixTime(unix + fraction);
}

// Written as a bare number of seconds, not as text; the ISO 8601 form has its own pair of
// functions below.
void encodeJson(Encoder& e, const Date& date) { e.encode(date.timeIntervalSinceReferenceDate); }
Date decodeJson(const Decoder& d, Tag<Date>) { return Date(d.decode<double>()); }

void encodeISO8601(Encoder& e, const Date& date, bool fractionalSeconds) { e.encode(iso8601(date, fractionalSeconds)); }
Date decodeISO8601(const Decoder& d) {
    auto text = d.decode<std::string>();
    auto date = dateFromISO8601(text);
    if (!date) d.throwDataCorrupted("Expected a date in ISO 8601 format");
    return *date;
}

}  // namespace fundix
