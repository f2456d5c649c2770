#pragma once
/// @file
/// Wall-clock time for the whole SDK. Tests swap in a manual clock (a test tool,
/// platform/timer/ManualClock.h) and move it ahead by seconds or days; timers waiting
/// on the clock then fire without sleeping.
#include <chrono>
#include <cstdint>
#include <memory>

namespace ORB::Platform {

/// The SDK's clock; tests swap in a manual one.
class Clock {
  public:
    /// A point on the clock.
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    /// Now.
    virtual TimePoint Now() const = 0;

    /// Whole seconds / milliseconds since 1970-01-01 UTC.
    std::int64_t NowSeconds() const;
    /// Now in Unix milliseconds.
    std::int64_t NowMillis() const;
};

/// The system clock.
class SystemClock : public Clock {
  public:
    /// The system's now.
    TimePoint Now() const override { return std::chrono::system_clock::now(); }
};

/// The clock in use.
Clock& GetClock();
/// Installs a clock (nullptr restores the system clock). Timers re-read the clock.
void SetClock(std::shared_ptr<Clock> clock);

}  // namespace ORB::Platform
