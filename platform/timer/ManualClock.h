#pragma once
// A clock for tests: time moves only when a test moves it. Not installed; tests and
// benchmarks include it through the internal headers they are given.
#include <chrono>
#include <mutex>

#include <orb/platform/Clock.h>

namespace ORB::Platform {

// Time moves only when a test moves it.
class ManualClock : public Clock {
  public:
    explicit ManualClock(TimePoint start = std::chrono::system_clock::now());
    TimePoint Now() const override;
    // Moves time ahead and returns after every timer task that became due has run
    // (on the timer worker thread), in due order.
    void Advance(std::chrono::milliseconds by);
    // Moves time back, as a user who sets the device's clock does; nothing runs, and
    // timers keep their due times (they come that much later).
    void Rewind(std::chrono::milliseconds by);

  private:
    mutable std::mutex mutex_;
    TimePoint now_;
};

}  // namespace ORB::Platform
