#include "fundix/KeychainPair.h"

#include <cstdio>
#include <ostream>

namespace fundix {

std::string keychainDateText(KeychainDate date) {
    using namespace std::chrono;
    auto day = floor<days>(date);
    year_month_day ymd(day);
    hh_mm_ss<seconds> time(date - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02u%02d%02d%02dZ", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::optional<KeychainDate> parseKeychainDate(std::string_view text) {
    using namespace std::chrono;
    while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        if (at + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    auto y = digits(0, 4), mo = digits(4, 2), d = digits(6, 2), h = digits(8, 2), mi = digits(10, 2), s = digits(12, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
    if (!ymd.ok()) return std::nullopt;
    auto zone = text.substr(14);
    seconds offset{0};
    if (zone != "Z") {
        auto zh = digits(15, 2), zm = digits(17, 2);
        if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || !zh || !zm || *zh > 23 || *zm > 59) return std::nullopt;
        offset = hours{*zh} + minutes{*zm};
        if (zone[0] == '-') offset = -offset;
    }
    return KeychainDate(sys_days(ymd) + hours{*h} + minutes{*mi} + seconds{*s} - offset);
}

std::ostream& operator<<(std::ostream& out, const KeychainPair& pair) {
    out << "KeychainPair(account: " << (pair.account ? "\"" + *pair.account + "\"" : "none")
        << ", data: " << pair.data.size() << " bytes, type: ";
    if (pair.type) {
        out << pair.type->rawValue();
    } else {
        out << "none";
    }
    out << ", modified: " << pair.modified.time_since_epoch().count()
        << ", label: " << (pair.label ? "\"" + *pair.label + "\"" : "none") << ")";
    return out;
}

}  // namespace fundix
