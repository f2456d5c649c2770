#pragma once
// The reset seam of the process-wide state, for test programs that run many tests in
// one process. Not installed: a game never resets the SDK.
namespace ORB::Internal {

// Puts the SDK back where a fresh process starts: requests in flight aborted (their
// callbacks run now), timers cancelled, every process-wide object (facade, discovery,
// auth engine, refresh manager, pay state, proxy registries, settings, dispatcher
// queue, start-up registrations) made afresh at its next use, the system clock, the
// default host, no store and the default debug switches back. Main thread; nothing may be
// running SDK work on other threads except timer ticks, which are cut off.
void ResetProcessState();

}  // namespace ORB::Internal
