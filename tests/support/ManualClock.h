#pragma once
// ManualTime: installs a ManualClock as the SDK clock for its lifetime and puts the
// system clock back afterwards. Advance() moves time and returns after every timer
// task that became due has run on the timer worker thread.
//
//   ORB::Test::ManualTime time;               // or derive a fixture from ManualClockTest
//   ORB::Platform::IntervalTimer t;
//   t.Start(std::chrono::seconds(30), [&] { ++ticks; });
//   time.Advance(std::chrono::seconds(30));   // ticks == 1 here
//   time.Now();                               // the manual time
#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "platform/timer/ManualClock.h"

namespace ORB::Test {

class ManualTime {
  public:
    // Starts at a fixed, whole-second time (2024-01-01T00:00:00Z) unless given one.
    // Install it before starting the timers under test: work scheduled earlier on the
    // system clock lies in the manual clock's future.
    ManualTime();
    explicit ManualTime(Platform::Clock::TimePoint start);
    ~ManualTime();
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;

    void Advance(std::chrono::milliseconds by) { clock_->Advance(by); }
    Platform::Clock::TimePoint Now() const { return clock_->Now(); }
    Platform::ManualClock& Clock() { return *clock_; }

  private:
    std::shared_ptr<Platform::ManualClock> clock_;
};

// A fixture whose tests run under a ManualClock: member `time`.
class ManualClockTest : public ::testing::Test {
  protected:
    ManualTime time;
};

}  // namespace ORB::Test
