// The main-thread dispatcher. Posting takes a short lock; the drain swaps the queue
// out under that lock and runs the actions without it, so a posting thread never
// waits for game code and an action that posts again cannot keep Update() going.
#include <orb/core/ThreadManager.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include <orb/platform/FileWriter.h>

#include "platform/ProcessWide.h"
#include "sdk/core/ThreadManagerInternal.h"

namespace ORB {

namespace Internal {
// Set with every post (and while a failed batch has actions left), cleared when the
// posts are taken. Namespace scope and constant-initialised: the idle frame reads only
// this, without a guard.
std::atomic<bool> gMainThreadWork{false};
}  // namespace Internal

namespace {

struct MainQueue {
    std::mutex lock;
    std::vector<ThreadManager::Action> posted;  // guarded by lock

    // The main thread's own: the batch being run, and where it stands. A throwing
    // action leaves the rest of its batch here for the next Update().
    std::vector<ThreadManager::Action> batch;
    std::size_t next = 0;
};

void Drop(MainQueue& q);

MainQueue& Queue() {
    // Never destroyed: foreign threads may still post while the process exits. A reset
    // drops what waits, so what the actions captured is released.
    static Platform::Internal::ProcessWide<MainQueue> queue([] { return new MainQueue(); }, &Drop);
    return queue.Get();
}

// Moves what was posted behind whatever is left of the current batch.
void TakePosted(MainQueue& q) {
    std::lock_guard<std::mutex> guard(q.lock);
    Internal::gMainThreadWork.store(false, std::memory_order_relaxed);
    if (q.next == q.batch.size()) {
        q.batch.clear();
        q.next = 0;
        q.batch.swap(q.posted);  // both keep their capacity: no allocation per frame
    } else {
        for (auto& action : q.posted) q.batch.push_back(std::move(action));
        q.posted.clear();
    }
}

}  // namespace

void ThreadManager::RunInMainThread(Action fun) {
    MainQueue& q = Queue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.posted.push_back(std::move(fun));
    Internal::gMainThreadWork.store(true, std::memory_order_release);
}

void ThreadManager::Update() {
    MainQueue& q = Queue();
    if (Internal::gMainThreadWork.load(std::memory_order_acquire)) TakePosted(q);
    while (q.next < q.batch.size()) {
        // Taken off before it runs: an action that throws is consumed, the ones
        // behind it stay for the next Update().
        Action action = std::move(q.batch[q.next++]);
        if (!action) continue;
        try {
            action();
        } catch (...) {
            if (q.next < q.batch.size()) Internal::gMainThreadWork.store(true, std::memory_order_release);
            throw;
        }
    }
    if (!q.batch.empty()) {
        q.batch.clear();
        q.next = 0;
    }
}

bool ThreadManager::HasWork() {
    return Internal::gMainThreadWork.load(std::memory_order_acquire);
}

namespace Internal {

void PostFileWritesToMainThread() {
    Platform::FileWriter::SetCompletionPoster(
        [](std::function<void()> task) { ThreadManager::RunInMainThread(std::move(task)); });
}

void ResetThreadManager() {
    Drop(Queue());
}

}  // namespace Internal

namespace {

void Drop(MainQueue& q) {
    std::vector<ThreadManager::Action> dropped;
    {
        std::lock_guard<std::mutex> guard(q.lock);
        dropped.swap(q.posted);
        Internal::gMainThreadWork.store(false, std::memory_order_relaxed);
    }
    q.batch.clear();
    q.next = 0;
    // Whatever the dropped actions captured is released outside the lock.
}

}  // namespace
}  // namespace ORB
