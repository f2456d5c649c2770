#pragma once
/// @file
/// Repeating and delayed work on a worker thread, timed by the SDK clock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace ORB::Platform {

/// A repeating timer whose ticks arrive on the timer worker thread. Destroying or
/// stopping it guarantees no further tick starts (a tick already running finishes).
class IntervalTimer {
  public:
    IntervalTimer() = default;
    ~IntervalTimer();
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;

    /// (Re)starts: the first tick comes one interval from now. Under a ManualClock,
    /// Advance() runs one tick for every interval that passed; on the real clock,
    /// intervals missed while the process was suspended are skipped. A tick that
    /// throws is logged and the timer keeps running.
    void Start(std::chrono::milliseconds interval, std::function<void()> tick);
    /// The same with an interval drawn afresh for every period (the first one too):
    /// nextInterval is called on the timer worker and must be quick.
    void Start(std::function<std::chrono::milliseconds()> nextInterval, std::function<void()> tick);
    /// Any thread, also from inside a tick; never waits for a running tick.
    void Stop();
    /// True while the timer runs.
    bool IsRunning() const;

  private:
    std::atomic<std::uint64_t> id_{0};  ///< Start/Stop may come from the tick's own thread
};

/// Runs work once on the timer worker thread after the delay. The work must not block
/// for long: every timer shares the one worker.
void RunDelayed(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace ORB::Platform
