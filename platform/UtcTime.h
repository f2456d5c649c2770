#pragma once
// UTC calendar text of a Unix time, worked out without time_t: time_t is 32 bits on
// armeabi-v7a, where gmtime() of a time after 2038-01-19T03:14:07Z wraps to 1901.
// Header-only, so the services sandbox (which never links the SDK) uses the same one.
#include <cstdint>
#include <cstdio>
#include <string>

namespace ORB::Platform {

struct UtcTime {
    std::int64_t year;
    int month;  // 1-12
    int day;    // 1-31
    int hour;
    int minute;
    int second;
};

// The proleptic Gregorian calendar, counted in 400-year eras of 146097 days from
// 0000-03-01 (so that a leap day is the last day of its year).
inline UtcTime ToUtc(std::int64_t unixSeconds) {
    std::int64_t days = unixSeconds / 86400;
    std::int64_t secondOfDay = unixSeconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    days += 719468;  // 1970-01-01 counted from 0000-03-01
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    UtcTime t{};
    t.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    t.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<int>(secondOfDay / 3600);
    t.minute = static_cast<int>(secondOfDay / 60 % 60);
    t.second = static_cast<int>(secondOfDay % 60);
    return t;
}

enum class UtcLayout {
    Compact,   // 20240101T000000Z (file names)
    Extended,  // 2024-01-01T00:00:00Z
    Date,      // 20240101
};

inline std::string UtcText(std::int64_t unixSeconds, UtcLayout layout) {
    const UtcTime t = ToUtc(unixSeconds);
    const long long year = t.year;
    char text[64];
    switch (layout) {
        case UtcLayout::Compact:
            std::snprintf(text, sizeof text, "%04lld%02d%02dT%02d%02d%02dZ", year, t.month, t.day, t.hour,
                          t.minute, t.second);
            break;
        case UtcLayout::Extended:
            std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", year, t.month, t.day, t.hour,
                          t.minute, t.second);
            break;
        case UtcLayout::Date:
            std::snprintf(text, sizeof text, "%04lld%02d%02d", year, t.month, t.day);
            break;
    }
    return text;
}

}  // namespace ORB::Platform
