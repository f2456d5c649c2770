// UTC text of Unix times, on both sides of the edges a 32-bit time_t has (2038-01-19,
// 1901-12-13) and around leap days.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/UtcTime.h"

namespace {

using ORB::Platform::UtcLayout;
using ORB::Platform::UtcText;

// Passes Unix seconds to UtcText and compares the text with literals, first for single instants
// before and after 1970 and then for one instant in each of three layouts.
TEST(UtcTime, TextOfTimesAcrossTheEdgesOf32BitTime) {
    const struct {
        std::int64_t seconds;
        const char* extended;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951825600, "2000-02-29T12:00:00Z"},
        {2147483647, "2038-01-19T03:14:07Z"},
        {2147483648, "2038-01-19T03:14:08Z"},
        {-2147483648LL, "1901-12-13T20:45:52Z"},
        {4107542399, "2100-02-28T23:59:59Z"},
        {4107542400, "2100-03-01T00:00:00Z"},
        {4294967296, "2106-02-07T06:28:16Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {-11670912000, "1600-03-01T00:00:00Z"},
    };
    // 4107542399 and the second after it go from February 28 to March 1, as 2100 is no leap year,
    // while 2000 does have its February 29.
    for (const auto& c : cases) EXPECT_EQ(UtcText(c.seconds, UtcLayout::Extended), c.extended) << c.seconds;
}

// Compact drops the separators of Extended, and Date also leaves out the time.
TEST(UtcTime, Layouts) {
    EXPECT_EQ(UtcText(2214131696, UtcLayout::Compact), "20400229T123456Z");
    EXPECT_EQ(UtcText(2214131696, UtcLayout::Extended), "2040-02-29T12:34:56Z");
    EXPECT_EQ(UtcText(2214131696, UtcLayout::Date), "20400229");
}

}  // namespace
