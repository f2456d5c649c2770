#pragma once
// Wall-clock time for the whole SDK. Tests swap in a manual clock (a test tool,
// platform/timer/ManualClock.h) and move it ahead by seconds or days; timers waiting
// on the clock then fire without sleeping.
#include <chrono>
#include <cstdint>
#include <memory>

namespace ORB::Platform {

class Clock {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;

    // Whole seconds / milliseconds since 1970-01-01 UTC.
    std::int64_t NowSeconds() const;
    std::int64_t NowMillis() const;
};

class SystemClock : public Clock {
  public:
    TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

Clock& GetClock();
// Installs a clock (nullptr restores the system clock). Timers re-read the clock.
void SetClock(std::shared_ptr<Clock> clock);

}  // namespace ORB::Platform
