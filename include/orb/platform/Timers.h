#pragma once
// Repeating and delayed work on a worker thread, timed by the SDK clock.
#include <chrono>
#include <cstdint>
#include <functional>

namespace ORB::Platform {

// A repeating timer whose ticks arrive on the timer worker thread. Destroying or
// stopping it guarantees no further tick starts (a tick already running finishes).
class IntervalTimer {
public:
    IntervalTimer() = default;
    ~IntervalTimer();
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;

    // (Re)starts: the first tick comes one interval from now.
    void Start(std::chrono::milliseconds interval, std::function<void()> tick);
    void Stop();
    bool IsRunning() const;

private:
    std::uint64_t id_ = 0;
};

// Runs work once on the timer worker thread after the delay. The work must not block
// for long: every timer shares the one worker.
void RunDelayed(std::chrono::milliseconds delay, std::function<void()> work);

}  // namespace ORB::Platform
