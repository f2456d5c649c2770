// The main-thread dispatcher: one queue, one re-entrant lock held for the whole drain.
#include <orb/core/ThreadManager.h>

#include <deque>
#include <mutex>
#include <utility>
#include "platform/ProcessWide.h"

namespace ORB {
namespace {

struct MainQueue {
    // Re-entrant, so an action run by Update() can post from the main thread.
    std::recursive_mutex lock;
    std::deque<ThreadManager::Action> actions;
};

MainQueue& Queue() {
    // Never destroyed: foreign threads may still post while the process exits.
    static Platform::Internal::ProcessWide<MainQueue> queue([] { return new MainQueue(); });
    return queue.Get();
}

}  // namespace

void ThreadManager::RunInMainThread(Action fun) {
    MainQueue& q = Queue();
    std::lock_guard<std::recursive_mutex> guard(q.lock);
    q.actions.push_back(std::move(fun));
}

void ThreadManager::Update() {
    MainQueue& q = Queue();
    std::lock_guard<std::recursive_mutex> guard(q.lock);
    while (!q.actions.empty()) {
        // Taken off before it runs: an action that throws is consumed, the ones
        // behind it stay for the next Update().
        Action action = std::move(q.actions.front());
        q.actions.pop_front();
        if (action) action();
    }
}

}  // namespace ORB
