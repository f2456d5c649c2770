/*
 * Turns a response's Retry-After header into a wait in seconds. RetryAfterOf filters by status
 * code, fetches the header without regard to letter case, and hands the text to ParseRetryAfter.
 * Digits are read as a count of seconds, while other text goes through the date parser and has the
 * caller's current time subtracted. Unreadable input comes back as nullopt rather than as an
 * exception, and nothing here keeps state between calls.
 */
#include <orb/platform/HttpRequest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/http/RetryAfter.h"

namespace ORB::Platform {
namespace {

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 127 can be.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int MonthIndex(const char* name) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(name, kMonths[i]) == 0) return i;
    return -1;
}

// Days since 1970-01-01 of a proleptic Gregorian date (no time zone, no locale).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of its year. For 1970-01-01
    // that gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is
    // 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> ParseHttpDate(const std::string& text) {
    // Each size leaves room for the longest scan width plus the terminator; zero filling keeps mon
    // a valid string when no form matches.
    char wday[16] = {}, mon[4] = {}, zone[4] = {};
    int day = 0, year = 0, hh = 0, mm = 0, ss = 0, used = 0;
    const char* s = text.c_str();
    bool ok = false;
    // IMF-fixdate, then RFC 850, then asctime; %n checks the whole text was read.
    if (std::sscanf(s, "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d %3[A-Z]%n", wday, &day, mon, &year, &hh,
                    &mm, &ss, zone, &used) == 8 &&
        used == static_cast<int>(text.size())) {
        ok = std::strcmp(zone, "GMT") == 0;
    } else if (std::sscanf(s, "%9[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d %3[A-Z]%n", wday, &day, mon, &year,
                           &hh, &mm, &ss, zone, &used) == 8 &&
               used == static_cast<int>(text.size())) {
        // Two-digit years: the RFC's rule of reading them as the nearest century is
        // approximated by 1970-2069.
        year += year < 70 ? 2000 : 1900;
        ok = std::strcmp(zone, "GMT") == 0;
    } else if (std::sscanf(s, "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", wday, mon, &day, &hh, &mm, &ss,
                           &year, &used) == 7 &&
               used == static_cast<int>(text.size())) {
        // This form carries no zone, so its time is taken as UTC like the others.
        ok = true;
    }
    const int month = MonthIndex(mon);
    // A seconds value of 60 is let through for leap seconds and counts as the next minute's start.
    if (!ok || month < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || year < 1970)
        return std::nullopt;
    return DaysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) * 86400 +
           hh * 3600 + mm * 60 + ss;
}

}  // namespace

std::string HttpResponse::Header(const std::string& name) const {
    // With repeated headers the first match wins.
    for (const auto& [key, value] : Headers)
        if (SameName(key, name)) return value;
    return "";
}

namespace Http {

std::optional<std::chrono::seconds> ParseRetryAfter(const std::string& value, Clock::TimePoint now) {
    if (value.empty()) return std::nullopt;
    if (value.find_first_not_of("0123456789") == std::string::npos) {
        // Any longer number is far past every cap a caller applies.
        if (value.size() > 12) return std::chrono::seconds(std::numeric_limits<std::int32_t>::max());
        // At most 12 digits remain here, so stoll cannot overflow.
        return std::chrono::seconds(std::stoll(value));
    }
    const std::optional<std::int64_t> at = ParseHttpDate(value);
    if (!at) return std::nullopt;
    // Dropping the fraction can lengthen the wait by under a second, never shorten it.
    const std::int64_t nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return std::chrono::seconds(*at > nowSeconds ? *at - nowSeconds : 0);
}

std::optional<std::chrono::seconds> RetryAfterOf(const HttpResponse& response, Clock::TimePoint now) {
    if (response.StatusCode != 503 && response.StatusCode != 429) return std::nullopt;
    return ParseRetryAfter(response.Header("Retry-After"), now);
}

}  // namespace Http
}  // namespace ORB::Platform
