// The retry schedules: each one's intervals for a fixed jitter seed and without jitter,
// and the floor a Retry-After puts under them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "sdk/core/RetryPolicy.h"

namespace ORB::CoreTest {
namespace {

using namespace ORB::Core::Retry;
using std::chrono::milliseconds;

// The length of each list sets how many intervals are checked, so the two may differ in length.
struct ScheduleCase {
    const char* name;
    // The n-th interval of the schedule (n from 0), drawing from u.
    std::function<Millis(int n, Draw u)> interval;
    std::vector<std::int64_t> seeded;  // milliseconds, Jitter::Seeded(7)
    std::vector<std::int64_t> plain;   // milliseconds, Jitter::None()
};

// The draws of seed 7 are 0.38983, 0.01679, 0.90076, 0.58293, 0.45244, 0.24943,
// 0.46795, 0.32808, 0.13426, 0.41314 (splitmix64, top 53 bits).
const std::vector<ScheduleCase> kSchedules = {
    {"Discovery",
     [](int, Draw u) { return DiscoveryRetry(u); },
     {28677, 24201, 34809, 30995},
     {30000, 30000, 30000, 30000}},
    {"VerificationBackoff",
     [](int n, Draw u) { return VerificationBackoff(n + 1, u); },
     {13347, 15503, 84045, 129951, 228586, 359727, 929234, 1589907, 2283329, 3287309},
     {15000, 30000, 60000, 120000, 240000, 480000, 960000, 1920000, 3600000, 3600000}},
    {"VerificationRepeat",
     [](int n, Draw u) { return VerificationRepeat(n, u); },
     {889, 1033, 5603, 8663, 15239},
     {1000, 2000, 4000, 8000, 16000}},
    {"BillingReconnect",
     [](int n, Draw u) { return BillingReconnect(n, u); },
     {889, 1033, 5603, 8663, 15239, 23981, 58077, 49684},
     {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}},
    {"Heartbeat",
     [](int, Draw u) { return Heartbeat(u); },
     {14338, 12100, 17404, 15497},
     {15000, 15000, 15000, 15000}},
    // The first interval after a start, then the later ones: never past the hour.
    {"TokenRefresh",
     [](int n, Draw u) { return TokenRefresh(n == 0, u); },
     {2664408, 3587912, 2951452, 3180290},
     {3600000, 3600000, 3600000, 3600000}},
};

// Most schedules scale a base by the draw: Discovery and Heartbeat by 0.8 + 0.4u, the backoffs by
// 0.5 + u after any cap. The first draw, 0.38983, turns 15000 into 13347 for VerificationBackoff.
// TokenRefresh only shortens the hour, by up to 40 minutes the first time and 12 later: 3600000 -
// 2400000 * 0.38983 = 2664408.
class Schedules : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedules, SeededAndPlainIntervals) {
    const ScheduleCase& c = GetParam();
    // Each case starts a new generator, so its first interval gets the first draw of the seed. The
    // loop takes one draw per interval, in order; an extra draw would shift all later values.
    Jitter seeded = Jitter::Seeded(7);
    Jitter none = Jitter::None();
    std::vector<std::int64_t> gotSeeded, gotPlain;
    for (std::size_t n = 0; n < c.seeded.size(); ++n)
        gotSeeded.push_back(c.interval(static_cast<int>(n), seeded.Next()).count());
    for (std::size_t n = 0; n < c.plain.size(); ++n)
        gotPlain.push_back(c.interval(static_cast<int>(n), none.Next()).count());
    EXPECT_EQ(gotSeeded, c.seeded);
    EXPECT_EQ(gotPlain, c.plain);
}

INSTANTIATE_TEST_SUITE_P(Retry, Schedules, ::testing::ValuesIn(kSchedules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RetrySpread, EveryDrawStaysInItsSchedulesBounds) {
    // Many games: the spread stays inside the stated ranges, and is a real spread.
    Jitter j = Jitter::Seeded(12345);
    // The minima start at 1 << 30 ms, about twelve days, far above any interval here, so the first
    // pass replaces them.
    std::int64_t lo = 1 << 30, hi = 0, refreshMax = 0, refreshMin = 1 << 30;
    for (int i = 0; i < 20000; ++i) {
        const std::int64_t d = DiscoveryRetry(j.Next()).count();
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        const std::int64_t r = TokenRefresh(false, j.Next()).count();
        refreshMin = std::min(refreshMin, r);
        refreshMax = std::max(refreshMax, r);
    }
    // Draws lie in [0, 1), so discovery runs from 24000 to just under 36000. The outer 100 ms at
    // each end are 1/120 of that range, and 20000 rounds should land there about 167 times, which
    // shows that the whole range is used.
    EXPECT_GE(lo, 24000);
    EXPECT_LT(lo, 24100);
    EXPECT_LT(hi, 36000);
    EXPECT_GT(hi, 35900);
    // The hour itself is allowed, since a draw of 0 takes nothing off.
    EXPECT_LE(refreshMax, 3600000);
    EXPECT_GE(refreshMin, 2880000);  // 48 minutes
}

struct FloorCase {
    const char* name;
    std::int64_t scheduled;
    // Empty means that no wait was asked for, which is distinct from an asked wait of zero, though
    // both leave the schedule as it is.
    std::optional<std::int64_t> asked;
    Draw u;
    std::int64_t expected;
};

class RetryAfterFloor : public ::testing::TestWithParam<FloorCase> {};

TEST_P(RetryAfterFloor, NeverBeforeTheAskedWait) {
    const FloorCase& c = GetParam();
    std::optional<Millis> asked;
    // Converted only when present, so that a missing wait does not turn into zero.
    if (c.asked) asked = Millis(*c.asked);
    EXPECT_EQ(AtLeastRetryAfter(Millis(c.scheduled), asked, c.u).count(), c.expected);
}

// A longer wait is capped at one hour and then multiplied by 1 + 0.2u, so the spread only ever
// adds: 45000 at 0.5 gives 49500, and 7200000 becomes 3600000 and then 3960000. The cap comes
// first, so the result may exceed an hour. When the schedule wins, the draw is not applied to it,
// as the 0.9 case shows.
INSTANTIATE_TEST_SUITE_P(Retry, RetryAfterFloor,
                         ::testing::Values(FloorCase{"NoneAsked", 30000, std::nullopt, 0.5, 30000},
                                           FloorCase{"ZeroAsked", 30000, 0, 0.5, 30000},
                                           FloorCase{"ShorterThanSchedule", 30000, 10000, 0.9, 30000},
                                           FloorCase{"LongerExactWithoutJitter", 30000, 45000, std::nullopt,
                                                     45000},
                                           FloorCase{"LongerSpreadLater", 30000, 45000, 0.5, 49500},
                                           FloorCase{"LongerLowestDraw", 30000, 45000, 0.0, 45000},
                                           FloorCase{"CappedAtAnHour", 30000, 7200000, std::nullopt, 3600000},
                                           FloorCase{"CappedThenSpread", 30000, 7200000, 0.5, 3960000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ORB::CoreTest
