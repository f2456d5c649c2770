// A fleet of a million games through a 10-minute outage of each service, on a virtual
// clock, each game running the SDK's own retry and refresh schedules
// (sdk/core/RetryPolicy.h) with its own seeded jitter, and the same fleet with the
// plain fixed schedules as the baseline.
//
// The fleet meets the outage together (the case fixed schedules keep in step: games
// started in the same second, or whose last success came in the same second):
//   discovery     every game's first discovery fails in the outage's first second; the
//                 game tries again on the discovery schedule (30 s).
//   sign-in       every game selected its character in the same second (after an
//                 earlier outage), so its hourly refresh timer started then; the
//                 account service is down from 55 to 65 minutes later.
//   verification  every game's purchase is verified first in the outage's first second;
//                 the quick repeats (1-16 s) run once, then the store proxy's 15 s
//                 heartbeat re-sends it at the verification backoff (15 s doubling).
// After the outage the service serves at most twice the steady rate per second and
// refuses the rest with 503 and "Retry-After: 30", which the games honour.
//
// "Steady" is the fleet spread evenly over the schedule's interval at the moment the
// service returns: discovery 30 s, the refresh 1 h, the verification 480 s (the
// backoff step a game has reached after 10 minutes). Figures printed per scenario:
// the busiest second after the return / steady; the
// time from the return until 99% of the games are served; the longest wait of a game
// after the return, also over the interval that game was waiting out when the service
// came back (1 or less: served at its first attempt); the requests sent during the
// outage (all of them wasted).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "sdk/core/RetryPolicy.h"
#include "support/BenchTable.h"

namespace {

using namespace ORB::Core::Retry;
using Ms = std::int64_t;  // virtual milliseconds

constexpr std::uint32_t kGames = 1000000;
constexpr Ms kSecond = 1000;
constexpr Ms kOutage = 600 * kSecond;
constexpr Ms kServiceRetryAfter = 30 * kSecond;

Ms Count(Millis m) {
    return m.count();
}

// The service: down during [down, up); afterwards at most `capacity` answers per second,
// the rest refused with a Retry-After.
class Service {
  public:
    Service(Ms down, Ms up, double steadyPerSecond, Ms horizon)
        : down_(down),
          up_(up),
          steady_(steadyPerSecond),
          capacity_(static_cast<std::uint32_t>(2 * steadyPerSecond)),
          offered_(static_cast<std::size_t>(horizon / kSecond) + 2, 0),
          served_(offered_.size(), 0),
          lastBefore_(kGames, -1),
          firstAfter_(kGames, -1) {}

    enum class Answer { Down, Refused, Served };

    Answer Request(std::uint32_t game, Ms t) {
        const std::size_t bin = static_cast<std::size_t>(t / kSecond);
        if (bin >= offered_.size()) return Answer::Down;  // past the horizon: not counted
        ++offered_[bin];
        if (t < up_)
            lastBefore_[game] = t;
        else if (firstAfter_[game] < 0)
            firstAfter_[game] = t;
        if (t >= down_ && t < up_) {
            ++wasted_;
            return Answer::Down;
        }
        if (t < up_) return Answer::Served;  // before the outage: normal service
        if (served_[bin] >= capacity_) return Answer::Refused;
        ++served_[bin];
        return Answer::Served;
    }

    // The busiest second after the return, over steady.
    double PeakOverSteady() const {
        const std::size_t from = static_cast<std::size_t>(up_ / kSecond);
        std::uint32_t peak = 0;
        for (std::size_t b = from; b < offered_.size(); ++b) peak = std::max(peak, offered_[b]);
        return peak / steady_;
    }
    // The interval a game was waiting out when the service came back: from its last
    // attempt in the outage to its first one after it.
    std::optional<Ms> IntervalAtReturn(std::uint32_t game) const {
        if (lastBefore_[game] < 0 || firstAfter_[game] < 0) return std::nullopt;
        return firstAfter_[game] - lastBefore_[game];
    }
    std::uint64_t Wasted() const { return wasted_; }
    Ms Up() const { return up_; }
    Ms Down() const { return down_; }

  private:
    Ms down_, up_;
    double steady_;
    std::uint32_t capacity_;
    std::vector<std::uint32_t> offered_;
    std::vector<std::uint32_t> served_;
    std::vector<Ms> lastBefore_, firstAfter_;
    std::uint64_t wasted_ = 0;
};

struct Event {
    Ms at;
    std::uint32_t game;
    std::uint8_t kind;
    bool operator>(const Event& o) const { return at != o.at ? at > o.at : game > o.game; }
};
using Queue = std::priority_queue<Event, std::vector<Event>, std::greater<Event>>;

struct Outcome {
    double peakOverSteady = 0;
    std::optional<double> secondsTo99;  // none: not within the horizon
    double longestWaitSeconds = 0;
    double longestWaitIntervals = 0;  // the wait after the return over the game's own interval
    std::uint64_t wasted = 0;
    std::uint32_t affected = 0;
};

// When each affected game (servedAt[i] for game games[i]) was served: the figures after
// the return.
Outcome Summarise(const Service& service, const std::vector<Ms>& servedAt,
                  const std::vector<std::uint32_t>& games, std::uint32_t affected) {
    Outcome o;
    o.peakOverSteady = service.PeakOverSteady();
    o.wasted = service.Wasted();
    o.affected = affected;
    std::vector<Ms> waits;
    waits.reserve(servedAt.size());
    std::uint32_t never = 0;
    for (std::size_t i = 0; i < servedAt.size(); ++i) {
        const Ms t = servedAt[i];
        if (t < 0) {
            ++never;
            continue;
        }
        const Ms wait = std::max<Ms>(0, t - service.Up());
        waits.push_back(wait);
        if (const std::optional<Ms> interval = service.IntervalAtReturn(games[i]); interval && *interval > 0)
            o.longestWaitIntervals = std::max(o.longestWaitIntervals, double(wait) / double(*interval));
    }
    std::sort(waits.begin(), waits.end());
    const std::size_t need = static_cast<std::size_t>(0.99 * affected + 0.5);
    if (need <= waits.size() && need > 0) o.secondsTo99 = waits[need - 1] / 1000.0;
    o.longestWaitSeconds = never ? -1 : (waits.empty() ? 0 : waits.back() / 1000.0);
    if (never) o.longestWaitIntervals = -1;
    return o;
}

std::vector<Jitter> Sources(bool jitter) {
    std::vector<Jitter> sources;
    sources.reserve(kGames);
    for (std::uint32_t g = 0; g < kGames; ++g)
        sources.push_back(jitter ? Jitter::Seeded(0x5EED0000ull + g) : Jitter::None());
    return sources;
}

// Where in its first second each game meets the outage: the same for both runs.
std::vector<Ms> FirstSecond() {
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<Ms> within(0, kSecond - 1);
    std::vector<Ms> at(kGames);
    for (Ms& t : at) t = within(rng);
    return at;
}

std::vector<std::uint32_t> EveryGame() {
    std::vector<std::uint32_t> all(kGames);
    for (std::uint32_t g = 0; g < kGames; ++g) all[g] = g;
    return all;
}

std::optional<Millis> Asked(Service::Answer a) {
    if (a == Service::Answer::Refused) return Millis(kServiceRetryAfter);
    return std::nullopt;
}

// ---- discovery ---------------------------------------------------------------------

Outcome Discovery(bool jitter) {
    const Ms horizon = kOutage + 4 * 3600 * kSecond;
    Service service(0, kOutage, kGames / 30.0, horizon);
    std::vector<Jitter> src = Sources(jitter);
    std::vector<Ms> servedAt(kGames, -1);
    Queue q;
    const std::vector<Ms> first = FirstSecond();
    for (std::uint32_t g = 0; g < kGames; ++g) q.push({first[g], g, 0});
    while (!q.empty()) {
        const Event e = q.top();
        q.pop();
        if (e.at >= horizon) break;
        const Service::Answer a = service.Request(e.game, e.at);
        if (a == Service::Answer::Served) {
            servedAt[e.game] = e.at;
            continue;
        }
        const Millis scheduled = DiscoveryRetry(src[e.game].Next());
        q.push({e.at + Count(AtLeastRetryAfter(scheduled, Asked(a), src[e.game].Next())), e.game, 0});
    }
    return Summarise(service, servedAt, EveryGame(), kGames);
}

// ---- sign-in: the account service behind the hourly refresh ----------------------

Outcome SignIn(bool jitter) {
    const Ms down = 55 * 60 * kSecond;
    const Ms up = down + kOutage;
    const Ms horizon = up + 4 * 3600 * kSecond;
    Service service(down, up, kGames / 3600.0, horizon);
    std::vector<Jitter> src = Sources(jitter);
    std::vector<Ms> failedAt(kGames, -1), servedAt(kGames, -1), notBefore(kGames, 0);
    std::uint32_t affected = 0;
    Queue q;
    const std::vector<Ms> selected = FirstSecond();
    for (std::uint32_t g = 0; g < kGames; ++g)
        q.push({selected[g] + Count(TokenRefresh(true, src[g].Next())), g, 0});
    while (!q.empty()) {
        const Event e = q.top();
        q.pop();
        if (e.at >= horizon) break;
        const std::uint32_t g = e.game;
        // The timer goes on whatever the refresh's answer; the next tick is drawn now.
        const Ms nextTick = e.at + Count(TokenRefresh(false, src[g].Next()));
        q.push({nextTick, g, 0});
        const Ms at = std::max(e.at, notBefore[g]);          // a refusal's wait defers this tick
        if (failedAt[g] >= 0 && servedAt[g] >= 0) continue;  // served again: no longer followed
        const Service::Answer a = service.Request(g, at);
        if (a == Service::Answer::Served) {
            if (failedAt[g] >= 0) servedAt[g] = at;
            continue;
        }
        if (failedAt[g] < 0) {
            failedAt[g] = at;
            ++affected;
        }
        if (a == Service::Answer::Refused)
            notBefore[g] =
                at + Count(AtLeastRetryAfter(Millis(0), Millis(kServiceRetryAfter), src[g].Next()));
    }
    std::vector<Ms> served;
    std::vector<std::uint32_t> games;
    for (std::uint32_t g = 0; g < kGames; ++g) {
        if (failedAt[g] < 0) continue;
        served.push_back(servedAt[g]);
        games.push_back(g);
    }
    return Summarise(service, served, games, affected);
}

// ---- verification: quick repeats once, then the heartbeat at the backoff's pace -------

Outcome Verification(bool jitter) {
    const Ms horizon = kOutage + 4 * 3600 * kSecond;
    Service service(0, kOutage, kGames / 480.0, horizon);
    std::vector<Jitter> src = Sources(jitter);
    std::vector<Ms> servedAt(kGames, -1), nextBeat(kGames, 0), verifyAfter(kGames, 0);
    std::vector<std::uint8_t> failures(kGames, 0), repeats(kGames, 0);
    enum Kind : std::uint8_t { kBeat = 0, kRepeat = 1 };
    Queue q;
    const std::vector<Ms> first = FirstSecond();
    // Each game's heartbeat runs from its pay initialisation, somewhere in the 15 s
    // before; the first send is the store's report of the purchase.
    std::mt19937_64 phase(7);
    std::uniform_int_distribution<Ms> beatPhase(0, 15 * kSecond - 1);
    auto fail = [&](std::uint32_t g, Ms at, Service::Answer a, bool fromProxy) {
        if (fromProxy) {
            failures[g] = static_cast<std::uint8_t>(std::min(failures[g] + 1, 60));
            const Millis backoff = VerificationBackoff(failures[g], src[g].Next());
            verifyAfter[g] = at + Count(AtLeastRetryAfter(backoff, Asked(a), src[g].Next()));
            // The heartbeat sends it at its first beat once the wait is over.
            while (nextBeat[g] < verifyAfter[g]) nextBeat[g] += Count(Heartbeat(src[g].Next()));
            q.push({nextBeat[g], g, kBeat});
        }
        if (repeats[g] < kVerificationRepeats) {
            const Millis r = VerificationRepeat(repeats[g]++, src[g].Next());
            q.push({at + Count(AtLeastRetryAfter(r, Asked(a), src[g].Next())), g, kRepeat});
        }
    };
    for (std::uint32_t g = 0; g < kGames; ++g) {
        nextBeat[g] = first[g] + beatPhase(phase);
        const Service::Answer a = service.Request(g, first[g]);
        fail(g, first[g], a, true);
    }
    while (!q.empty()) {
        const Event e = q.top();
        q.pop();
        if (e.at >= horizon) break;
        const std::uint32_t g = e.game;
        if (servedAt[g] >= 0) continue;
        if (e.kind == kBeat && e.at != nextBeat[g]) continue;  // superseded
        const Service::Answer a = service.Request(e.game, e.at);
        if (a == Service::Answer::Served) {
            servedAt[g] = e.at;
            continue;
        }
        if (e.kind == kBeat) {
            fail(g, e.at, a, true);
        } else if (repeats[g] < kVerificationRepeats) {
            const Millis r = VerificationRepeat(repeats[g]++, src[g].Next());
            q.push({e.at + Count(AtLeastRetryAfter(r, Asked(a), src[g].Next())), g, kRepeat});
        }
    }
    return Summarise(service, servedAt, EveryGame(), kGames);
}

std::string Seconds(const std::optional<double>& s) {
    if (!s) return "not within 4 h";
    return ORB::Bench::Fixed(*s, 1, "s");
}

void Report(const char* scenario, const char* interval, const Outcome& with, const Outcome& without) {
    using ORB::Bench::Fixed;
    using ORB::Bench::TableRow;
    const std::string name = std::string("fleet ") + scenario + ": ";
    TableRow(name + "peak req/s after return / steady", Fixed(with.peakOverSteady, 2, "x (jitter)"),
             Fixed(without.peakOverSteady, 2, "x (fixed schedule)"),
             with.peakOverSteady / without.peakOverSteady);
    const double w99 = with.secondsTo99.value_or(-1), f99 = without.secondsTo99.value_or(-1);
    TableRow(name + "99% served again after return", Seconds(with.secondsTo99) + " (jitter)",
             Seconds(without.secondsTo99) + " (fixed schedule)", f99 > 0 && w99 >= 0 ? w99 / f99 : 0.0);
    auto wait = [](const Outcome& o) {
        if (o.longestWaitIntervals < 0) return std::string("some not served in 4 h");
        return Fixed(o.longestWaitSeconds, 1, "s") + " = " + Fixed(o.longestWaitIntervals, 2, "intervals");
    };
    TableRow(name + "longest wait after return", wait(with) + " (jitter)",
             wait(without) + " (fixed schedule); goal <= 1 of its interval (" + interval + ")");
    TableRow(name + "requests wasted during the outage", std::to_string(with.wasted) + " (jitter)",
             std::to_string(without.wasted) + " (fixed schedule)",
             without.wasted ? static_cast<double>(with.wasted) / static_cast<double>(without.wasted) : 0.0);
    std::printf(
        "%-13s %8u games  peak/steady %7.2f | %7.2f   99%% after %10s | %-16s  longest %5.2f | %5.2f "
        "intervals  wasted %9llu | %9llu\n",
        scenario, with.affected, with.peakOverSteady, without.peakOverSteady,
        Seconds(with.secondsTo99).c_str(), Seconds(without.secondsTo99).c_str(), with.longestWaitIntervals,
        without.longestWaitIntervals, static_cast<unsigned long long>(with.wasted),
        static_cast<unsigned long long>(without.wasted));
}

}  // namespace

int main() {
    std::printf("%u games, 10-minute outage of each service; jitter | fixed schedule\n", kGames);
    Report("discovery", "30 s (36 s drawn)", Discovery(true), Discovery(false));
    Report("sign-in", "1 h", SignIn(true), SignIn(false));
    Report("verification", "480 s (720 s drawn)", Verification(true), Verification(false));
    return 0;
}
