/*
 * Works out how long to wait before something is repeated, from a nominal interval and one random
 * draw. Around, Doubling and EarlierBy hold the arithmetic, and the named schedules further down
 * supply their numbers. The draws come from one generator shared by the process behind a mutex; it
 * is seeded at the first NextDraw unless SetProcessJitter installed one before.
 */
#include "sdk/core/RetryPolicy.h"

#include <algorithm>
#include <mutex>
#include <random>

#include <orb/platform/Settings.h>

#include "platform/ProcessWide.h"
#include "platform/settings/SettingKeys.h"

namespace ORB::Core::Retry {
namespace {

// Cuts off fractions of a millisecond: 1001 ms times 0.5 gives 500 ms.
Millis Scaled(Millis base, double factor) {
    return Millis(static_cast<std::int64_t>(static_cast<double>(base.count()) * factor));
}

struct ProcessSource {
    std::mutex mutex;
    std::optional<Jitter> jitter;  // seeded at the first draw
};

ProcessSource& Source() {
    // Never destroyed: timer ticks may draw while the process exits.
    static Platform::Internal::ProcessWide<ProcessSource> source([] { return new ProcessSource(); });
    return source.Get();
}

Jitter SeededForThisProcess() {
    const std::string text = Settings::Instance().Get(SettingKeys::RetryJitterSeed);
    // Nineteen decimal digits always fit into 64 unsigned bits, so std::stoull cannot overflow
    // here. Any other text leads to the random device.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 19)
        return Jitter::Seeded(std::stoull(text));
    std::random_device device;
    const std::uint64_t seed = (std::uint64_t(device()) << 32) ^ device();
    return Jitter::Seeded(seed);
}

}  // namespace

Draw Jitter::Next() {
    if (!enabled_) return std::nullopt;
    // splitmix64: small, fast, and every seed (0 too) gives a good stream.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly, which keeps the result below 1.
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);  // 53 bits
}

Draw NextDraw() {
    ProcessSource& s = Source();
    // Held over seeding and drawing, so two threads neither seed twice nor advance the stream at
    // the same time.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.jitter) s.jitter = SeededForThisProcess();
    return s.jitter->Next();
}

void SetProcessJitter(std::optional<Jitter> jitter) {
    ProcessSource& s = Source();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.jitter = jitter;
}

Millis Around(Millis mean, double fraction, Draw u) {
    if (!u) return mean;
    return Scaled(mean, 1.0 - fraction + 2.0 * fraction * *u);
}

Millis Doubling(Millis first, Millis cap, int step, Draw u) {
    Millis nominal = cap;
    // Shifting past the cap's bits would overflow; any such step is the cap anyway.
    if (step < 40) nominal = std::min(cap, first * (std::int64_t(1) << std::max(step, 0)));
    if (!u) return nominal;
    // The draw comes after the cap: a step capped at 60 s can land anywhere from 30 s to just
    // under 90 s.
    return Scaled(nominal, 0.5 + *u);
}

Millis EarlierBy(Millis interval, double fraction, Draw u) {
    if (!u) return interval;
    return Scaled(interval, 1.0 - fraction * *u);
}

Millis AtLeastRetryAfter(Millis scheduled, std::optional<Millis> retryAfter, Draw u) {
    if (!retryAfter || *retryAfter <= Millis(0)) return scheduled;
    // Capped first, then spread: a request for 2 hours counts as 1 hour, and a draw of 0.5 makes
    // it 66 minutes.
    const Millis asked = std::min(*retryAfter, kRetryAfterCap);
    const Millis floor = u ? Scaled(asked, 1.0 + 0.2 * *u) : asked;
    return std::max(scheduled, floor);
}

Millis DiscoveryRetry(Draw u) {
    return Around(kDiscoveryRetry, 0.2, u);
}

Millis VerificationBackoff(int failures, Draw u) {
    // Failures count from 1 but steps from 0: the third failure is step 2, nominally 60 s.
    return Doubling(kVerificationFirst, kVerificationCap, failures - 1, u);
}

Millis VerificationRepeat(int done, Draw u) {
    return Doubling(Millis(1000), Millis(16000), done, u);
}

Millis BillingReconnect(int attempt, Draw u) {
    return Doubling(Millis(1000), Millis(60000), attempt, u);
}

Millis Heartbeat(Draw u) {
    return Around(kHeartbeat, 0.2, u);
}

Millis TokenRefresh(bool first, Draw u) {
    return EarlierBy(kTokenRefresh, first ? 2.0 / 3.0 : 0.2, u);
}

Millis TokenRefreshRetry(int failures, Draw u) {
    // A count below 1 is treated as the first failure.
    return Doubling(kTokenRefreshRetryFirst, kTokenRefreshRetryCap, std::max(failures, 1) - 1, u);
}

}  // namespace ORB::Core::Retry
