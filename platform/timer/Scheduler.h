#pragma once
// The one timer worker thread behind IntervalTimer and RunDelayed (private).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <orb/platform/Clock.h>

namespace ORB::Platform::Internal {

// The installed clock, shared (the worker keeps it alive while it reads it).
std::shared_ptr<Clock> CurrentClock();

// Runs fn once after delay, or every interval after the first delay when interval > 0.
// Returns the task's id (never 0).
std::uint64_t ScheduleTask(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                           std::function<void()> fn);
// Runs fn after delay, then again after each interval that next() gives (called on the
// worker, under the scheduler's lock: it must be quick and take no lock of the timers).
std::uint64_t ScheduleVaryingTask(std::chrono::milliseconds delay,
                                  std::function<std::chrono::milliseconds()> next, std::function<void()> fn);
// After this returns no run of the task starts; a run in progress on the worker
// finishes. Never waits, so it is safe from inside a tick and under any lock.
void CancelTask(std::uint64_t id);
bool IsTaskScheduled(std::uint64_t id);
// The clock was swapped: the worker re-reads it.
void WakeScheduler();

}  // namespace ORB::Platform::Internal
