#pragma once
// The dispatcher's internals for the engine's frame and the tests (not installed).
#include <atomic>

namespace ORB::Internal {

// The frame's "anything to do?" check, inline: one atomic load.
extern std::atomic<bool> gMainThreadWork;
inline bool MainThreadIdle() {
    return !gMainThreadWork.load(std::memory_order_acquire);
}

// File-write completions continue their steps on the main thread: installs the
// dispatcher as the device-file writer's completion poster.
void PostFileWritesToMainThread();

// Drops every waiting action, including the rest of a batch a throwing action ended.
void ResetThreadManager();

}  // namespace ORB::Internal
