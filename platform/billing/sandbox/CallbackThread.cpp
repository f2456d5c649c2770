/*
 * Runs posted work in order on one dedicated thread, through a queue that the thread and its
 * CallbackThread own jointly. Destruction asks the loop to stop, but work already queued still
 * runs first.
 */
#include "platform/billing/sandbox/CallbackThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include <orb/platform/Log.h>

namespace ORB::Platform::Billing::Internal {

struct CallbackThread::Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool stopping = false;
    bool ended = false;
};

namespace {

void RunGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        // A listener that throws must not end the thread every later report needs.
        Log::Error(std::string("sandbox store: a billing listener threw: ") + e.what());
    } catch (...) {
        Log::Error("sandbox store: a billing listener threw");
    }
}

void Loop(const std::shared_ptr<CallbackThread::Queue>& queue) {
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        // The predicate is checked before sleeping, so work posted before the thread got here is
        // not missed.
        queue->wake.wait(lock, [&] { return queue->stopping || !queue->work.empty(); });
        if (queue->work.empty()) break;  // stopping, and everything posted has run
        std::function<void()> next = std::move(queue->work.front());
        queue->work.pop_front();
        lock.unlock();  // no listener runs under the queue's lock
        RunGuarded(next);
        next = nullptr;  // what the work held goes now, not under the lock
        lock.lock();
    }
    // Set under the same lock that saw the queue empty, so Post() cannot add work that nobody will
    // run.
    queue->ended = true;
}

}  // namespace

CallbackThread::CallbackThread() : queue_(std::make_shared<Queue>()) {
    // The lambda holds the queue rather than this, which lets a detached thread outlive the
    // object.
    thread_ = std::thread([queue = queue_] { Loop(queue); });
    id_ = thread_.get_id();
}

CallbackThread::~CallbackThread() {
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->stopping = true;
    }
    queue_->wake.notify_all();
    // A thread cannot join itself, so when work on this thread destroys the object, the loop is
    // left to drain alone.
    if (IsCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void CallbackThread::Post(std::function<void()> work) {
    if (!work) return;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        if (!queue_->ended) {
            queue_->work.push_back(std::move(work));
            queue_->wake.notify_one();
            return;
        }
    }
    // Once the loop has ended, work runs on the caller's thread, outside the lock.
    RunGuarded(work);
}

}  // namespace ORB::Platform::Billing::Internal
