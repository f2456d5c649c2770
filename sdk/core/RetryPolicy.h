#pragma once
// When the SDK tries something again. Every schedule keeps its nominal mean but is
// spread by a random draw, so that a fleet of games that failed together does not
// come back together; and a service's Retry-After is a floor under the next attempt.
//
// The schedules are pure functions of the attempt and one draw in [0, 1), so the
// fleet simulation (bench/fleet) runs exactly the code the SDK runs. A draw of
// std::nullopt means "no jitter": the plain nominal interval.
#include <chrono>
#include <cstdint>
#include <optional>

namespace ORB::Core::Retry {

using Millis = std::chrono::milliseconds;
using Draw = std::optional<double>;

// A seeded stream of uniform draws in [0, 1) (splitmix64), or none at all.
class Jitter {
  public:
    static Jitter None() { return Jitter(false, 0); }
    static Jitter Seeded(std::uint64_t seed) { return Jitter(true, seed); }
    Draw Next();
    bool Enabled() const { return enabled_; }

  private:
    Jitter(bool enabled, std::uint64_t state) : enabled_(enabled), state_(state) {}
    bool enabled_;
    std::uint64_t state_;
};

// The process's (that is, this game's) draw. The source is seeded at first use from
// the setting "retry_jitter_seed" when it is a decimal number, otherwise from the
// system's random device. Any thread.
Draw NextDraw();
// Replaces the process's source (tests; the process reset installs Jitter::None());
// std::nullopt goes back to the seeding above, at the next draw.
void SetProcessJitter(std::optional<Jitter> jitter);

// ---- the shapes ------------------------------------------------------------------

// mean spread evenly by +-fraction: [mean * (1 - fraction), mean * (1 + fraction)).
Millis Around(Millis mean, double fraction, Draw u);
// A doubling schedule: step 0 is first, each step doubles, never past cap; the draw
// spreads a step over [half, one and a half) of it, so the mean stays the step.
Millis Doubling(Millis first, Millis cap, int step, Draw u);
// An interval that may come earlier but never later: (interval * (1 - fraction), interval].
Millis EarlierBy(Millis interval, double fraction, Draw u);

// The longest Retry-After honoured; a longer one is read as this (and then spread like
// any other, so no game waits more than a fifth past it).
constexpr Millis kRetryAfterCap = std::chrono::hours(1);
// The next attempt after a refusal that asked for retryAfter: never before it, spread
// over up to a fifth more (all the refused games were told the same number); and
// never before the schedule's own delay.
Millis AtLeastRetryAfter(Millis scheduled, std::optional<Millis> retryAfter, Draw u);

// ---- the SDK's schedules ---------------------------------------------------------

// Discovery: a failed attempt is repeated after 30 s (24-36 s).
constexpr Millis kDiscoveryRetry{30000};
Millis DiscoveryRetry(Draw u);

// Verification of a completed purchase, as the store proxy paces it: after the n-th
// failure (n from 1) 15 s, doubling, at most an hour.
constexpr Millis kVerificationFirst{15000};
constexpr Millis kVerificationCap = std::chrono::hours(1);
Millis VerificationBackoff(int failures, Draw u);

// The quick repeats of a verification whose request failed: 1, 2, 4, 8, 16 s.
constexpr int kVerificationRepeats = 5;
Millis VerificationRepeat(int done, Draw u);

// The store connection's reconnect after a loss: 1 s doubling to 60 s.
Millis BillingReconnect(int attempt, Draw u);

// The store proxy's heartbeat: every 15 s (12-18 s).
constexpr Millis kHeartbeat{15000};
Millis Heartbeat(Draw u);

// The token refresh: hourly, never later than the hour (a token must not outlive its
// refresh). The first interval after a start falls anywhere from 20 to 60 minutes,
// later ones in the hour's last fifth (48-60 min): games that selected their character
// together (after an outage, say) spread their refreshes over 40 minutes at once, so
// the first wave is no more than 1.5 times the steady rate.
constexpr Millis kTokenRefresh = std::chrono::hours(1);
Millis TokenRefresh(bool first, Draw u);
// A refresh that failed for a passing reason is tried again soon: after the n-th such
// failure in a row (n from 1) 30 s, doubling, at most 10 minutes. The tokens live two
// hours at the services and renewing them needs the account token still valid, so two
// failed hourly ticks in a row would lose the session.
constexpr Millis kTokenRefreshRetryFirst{30000};
constexpr Millis kTokenRefreshRetryCap = std::chrono::minutes(10);
Millis TokenRefreshRetry(int failures, Draw u);

}  // namespace ORB::Core::Retry
