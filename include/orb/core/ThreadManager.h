#pragma once
/// @file
/// Moves work from foreign threads onto the main thread: actions posted from any
/// thread run in posting order at the next Update(), which the engine's frame calls.
/// Posting never waits for an action to finish; an action posted while Update() runs
/// (from any thread, the main one included) runs in the next Update().
#include <functional>

namespace ORB {

/// The main-thread dispatcher: work posted from any thread runs on the main thread, in
/// order, in the next Engine::Frame().
class ThreadManager {
  public:
    /// A unit of work.
    using Action = std::function<void()>;

    /// Any thread. An empty action is queued and dropped when reached.
    static void RunInMainThread(Action fun);
    /// The frame pump only. An action that throws ends this drain: the exception goes
    /// to the caller and the actions behind it run at the next Update().
    static void Update();
    /// True while something waits to run (one atomic load when nothing does).
    static bool HasWork();
};

}  // namespace ORB
