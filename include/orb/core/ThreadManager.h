#pragma once
// Moves work from foreign threads onto the main thread: actions posted from any
// thread run in posting order at the next Update(), which the engine's frame calls.
#include <functional>

namespace ORB {

class ThreadManager {
public:
    using Action = std::function<void()>;

    // Any thread. An empty action is queued and dropped when reached.
    static void RunInMainThread(Action fun);
    // The frame pump only. An action that throws ends this drain: the exception goes
    // to the caller and the actions behind it run at the next Update().
    static void Update();
};

}  // namespace ORB
