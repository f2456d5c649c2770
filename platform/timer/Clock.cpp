/*
 * Holds the process's current time source behind one mutex and lets it be swapped while other
 * threads read it. Readers get a shared pointer or a reference from the registry; a swap parks the
 * old clock, installs the new one and then wakes the timer worker. Manual time has a mutex of its
 * own.
 */
#include <orb/platform/Clock.h>

#include <utility>
#include <vector>

#include "platform/ProcessWide.h"
#include "platform/timer/ManualClock.h"
#include "platform/timer/Scheduler.h"

namespace ORB::Platform {
namespace {

struct ClockRegistry {
    std::mutex mutex;
    std::shared_ptr<Clock> current = std::make_shared<SystemClock>();
    // GetClock() hands out references; a replaced clock stays alive for callers
    // still reading it.
    std::vector<std::shared_ptr<Clock>> retired;
};

ClockRegistry& Registry() {
    // Never destroyed: worker threads read the clock while the process exits.
    static Internal::ProcessWide<ClockRegistry> registry([] { return new ClockRegistry(); });
    return registry.Get();
}

}  // namespace

std::int64_t Clock::NowSeconds() const {
    // Truncates toward zero: 1,999 ms after the epoch gives 1.
    return std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch()).count();
}

std::int64_t Clock::NowMillis() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now().time_since_epoch()).count();
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::Now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void ManualClock::Rewind(std::chrono::milliseconds by) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ -= by;
}

namespace Internal {
std::shared_ptr<Clock> CurrentClock() {
    ClockRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.current;
}
}  // namespace Internal

Clock& GetClock() {
    return *Internal::CurrentClock();
}

void SetClock(std::shared_ptr<Clock> clock) {
    {
        ClockRegistry& r = Registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.retired.push_back(std::move(r.current));
        // A null clock puts a fresh system clock back.
        r.current = clock ? std::move(clock) : std::make_shared<SystemClock>();
    }
    // Outside the block on purpose: the worker takes the registry lock while holding the
    // scheduler's, so waking it under the registry lock could deadlock.
    Internal::WakeScheduler();
}

}  // namespace ORB::Platform
