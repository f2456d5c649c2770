// One worker thread runs every timer task in due order. It sleeps on a condition
// variable until the next due time (system clock) or until a ManualClock moves.
#include "platform/timer/Scheduler.h"
#include "platform/timer/ManualClock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include <orb/platform/Log.h>
#include <orb/platform/Timers.h>

#include "platform/ProcessWide.h"

namespace ORB::Platform::Internal {
namespace {

using TimePoint = Clock::TimePoint;
using std::chrono::milliseconds;

struct Task {
    std::shared_ptr<std::function<void()>> fn;
    milliseconds interval{0};            // 0: runs once (unless next is set)
    std::function<milliseconds()> next;  // a varying interval, drawn for each run
    TimePoint due;
    std::uint64_t seq = 0;  // matches the heap entry that is current for this task
};

struct Entry {
    TimePoint due;
    std::uint64_t seq;
    std::uint64_t id;
    // Min-heap on (due, seq): equal due times run in scheduling order.
    bool operator>(const Entry& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

// Task ids stay unique across the schedulers a process reset makes, so a timer of an
// earlier one never cancels a task of the current one.
std::atomic<std::uint64_t> gLastTaskId{0};

class Scheduler {
  public:
    static Scheduler& Instance() { return Holder().Get(); }

    std::uint64_t Schedule(milliseconds delay, milliseconds interval, std::function<void()> fn,
                           std::function<milliseconds()> next = nullptr) {
        const TimePoint now = CurrentClock()->Now();
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t id = ++gLastTaskId;
        if (shutdown_) return id;  // the process is exiting: nothing runs any more
        Task task;
        task.fn = std::make_shared<std::function<void()>>(std::move(fn));
        task.interval = interval;
        task.next = std::move(next);
        task.due = now + std::max(delay, milliseconds(0));
        task.seq = ++nextSeq_;
        heap_.push({task.due, task.seq, id});
        tasks_.emplace(id, std::move(task));
        StartWorkerLocked();
        wake_.notify_all();
        return id;
    }

    void Cancel(std::uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.erase(id);
        // Cancelled tasks leave stale heap entries; drop them when they pile up.
        if (heap_.size() > 64 && heap_.size() > 4 * tasks_.size()) RebuildHeapLocked();
    }

    bool IsScheduled(std::uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.count(id) != 0;
    }

    void Wake() {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
    }

    // The earliest due time of a live task, if any.
    std::optional<TimePoint> EarliestDue() {
        std::lock_guard<std::mutex> lock(mutex_);
        DropStaleTopLocked();
        if (heap_.empty()) return std::nullopt;
        return heap_.top().due;
    }

    bool OnWorkerThread() {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_ && std::this_thread::get_id() == workerId_;
    }

    // Lets the worker run everything due at the clock's current time; returns after it has.
    void RunDuePass() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!started_ || shutdown_) return;
        const std::uint64_t mine = ++passRequested_;
        wake_.notify_all();
        passDone_.wait(lock, [&] { return passHandled_ >= mine || shutdown_; });
    }

  private:
    Scheduler() = default;

    // Never destroyed: the worker is stopped and joined instead (at exit, and by the
    // process reset, which also drops every task), so it never sees a destroyed object.
    static Internal::ProcessWide<Scheduler>& Holder() {
        static Internal::ProcessWide<Scheduler> instance([] { return new Scheduler(); },
                                                         [](Scheduler& s) { s.Stop(); });
        return instance;
    }

    void StartWorkerLocked() {
        if (started_) return;
        started_ = true;
        worker_ = std::thread([this] { Run(); });
        workerId_ = worker_.get_id();
        static const bool atExit = std::atexit([] {
                                       if (Scheduler* s = Holder().Current()) s->Stop();
                                   }) == 0;
        (void)atExit;
    }

    // Nothing runs any more (a run in progress finishes first); Schedule() does nothing.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shutdown_ = true;
            wake_.notify_all();
            passDone_.notify_all();
        }
        if (!worker_.joinable()) return;
        if (std::this_thread::get_id() == worker_.get_id())
            worker_.detach();  // exit() called from inside a tick
        else
            worker_.join();
    }

    void DropStaleTopLocked() {
        while (!heap_.empty()) {
            const Entry& top = heap_.top();
            auto it = tasks_.find(top.id);
            if (it != tasks_.end() && it->second.seq == top.seq) return;
            heap_.pop();
        }
    }

    void RebuildHeapLocked() {
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> fresh;
        for (const auto& [id, task] : tasks_) fresh.push({task.due, task.seq, id});
        heap_.swap(fresh);
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!shutdown_) {
            const std::uint64_t pass = passRequested_;
            // Read under the lock: a task scheduled on a newly installed clock must
            // never be compared with a reading of the clock it replaced. (Nothing
            // holds the clock's lock while taking this one, so the order is safe.)
            const std::shared_ptr<Clock> clock = CurrentClock();
            const TimePoint now = clock->Now();
            const bool manual = dynamic_cast<ManualClock*>(clock.get()) != nullptr;

            DropStaleTopLocked();
            if (!heap_.empty() && heap_.top().due <= now) {
                const Entry entry = heap_.top();
                heap_.pop();
                Task& task = tasks_.at(entry.id);
                std::shared_ptr<std::function<void()>> fn = task.fn;
                if (task.interval.count() > 0 || task.next) {
                    // The next run is one interval after this one was due. Under a
                    // ManualClock every period that passed runs; on the real clock
                    // periods missed while the process was suspended are skipped.
                    const milliseconds interval =
                        task.next ? std::max(task.next(), milliseconds(1)) : task.interval;
                    TimePoint next = task.due + interval;
                    if (!manual && next <= now) next = now + interval;
                    task.due = next;
                    task.seq = ++nextSeq_;
                    heap_.push({task.due, task.seq, entry.id});
                } else {
                    tasks_.erase(entry.id);
                }
                lock.unlock();
                RunTask(*fn);
                fn.reset();  // the task's captures die outside the lock, too
                lock.lock();
                continue;
            }

            // Nothing is due at this clock reading: a pass that asked before it is done.
            if (passHandled_ < pass) {
                passHandled_ = pass;
                passDone_.notify_all();
            }
            if (passRequested_ != pass) continue;  // a new pass came in meanwhile
            if (manual || heap_.empty()) {
                wake_.wait(lock);
            } else {
                // Re-read the clock at least every second, so a wall-clock change or a
                // clock swap is noticed.
                const auto wait =
                    std::min<std::chrono::nanoseconds>(heap_.top().due - now, std::chrono::seconds(1));
                wake_.wait_for(lock, wait);
            }
        }
        passDone_.notify_all();
    }

    static void RunTask(const std::function<void()>& fn) {
        try {
            if (fn) fn();
        } catch (const std::exception& e) {
            ORB::Log::Error(std::string("Timer task failed: ") + e.what());
        } catch (...) {
            ORB::Log::Error("Timer task failed with an unknown error");
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;      // the worker waits here
    std::condition_variable passDone_;  // ManualClock::Advance waits here
    std::unordered_map<std::uint64_t, Task> tasks_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
    std::uint64_t nextSeq_ = 0;
    std::uint64_t passRequested_ = 0;
    std::uint64_t passHandled_ = 0;
    bool started_ = false;
    bool shutdown_ = false;
    std::thread worker_;
    std::thread::id workerId_;
};

}  // namespace

std::uint64_t ScheduleTask(milliseconds delay, milliseconds interval, std::function<void()> fn) {
    return Scheduler::Instance().Schedule(delay, interval, std::move(fn));
}

std::uint64_t ScheduleVaryingTask(milliseconds delay, std::function<milliseconds()> next,
                                  std::function<void()> fn) {
    return Scheduler::Instance().Schedule(delay, milliseconds(0), std::move(fn), std::move(next));
}

void CancelTask(std::uint64_t id) {
    if (id != 0) Scheduler::Instance().Cancel(id);
}

bool IsTaskScheduled(std::uint64_t id) {
    return id != 0 && Scheduler::Instance().IsScheduled(id);
}

void WakeScheduler() {
    Scheduler::Instance().Wake();
}

}  // namespace ORB::Platform::Internal

namespace ORB::Platform {

namespace {
// One Advance() at a time steps the scheduler.
std::mutex& AdvanceMutex() {
    static Internal::ProcessWide<std::mutex> m([] { return new std::mutex(); });
    return m.Get();
}
}  // namespace

void ManualClock::Advance(std::chrono::milliseconds by) {
    auto& scheduler = Internal::Scheduler::Instance();
    TimePoint target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        target = now_ + std::max(by, std::chrono::milliseconds(0));
    }
    const auto setNow = [this](TimePoint t) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (t > now_) now_ = t;
    };
    const bool installed = Internal::CurrentClock().get() == this;
    // From inside a tick the worker cannot also wait for itself: the due tasks run
    // as soon as the current tick returns.
    if (!installed || scheduler.OnWorkerThread()) {
        setNow(target);
        return;
    }
    std::lock_guard<std::mutex> serial(AdvanceMutex());
    // Step from one due time to the next, so a task sees the time it was due at.
    for (;;) {
        const auto due = scheduler.EarliestDue();
        if (!due || *due > target) break;
        setNow(*due);
        scheduler.RunDuePass();
    }
    setNow(target);
    scheduler.RunDuePass();
}

// IntervalTimer and RunDelayed.

IntervalTimer::~IntervalTimer() {
    Stop();
}

void IntervalTimer::Start(std::chrono::milliseconds interval, std::function<void()> tick) {
    if (!tick) {
        Stop();
        return;
    }
    const auto period = std::max(interval, std::chrono::milliseconds(1));
    const std::uint64_t fresh = Internal::ScheduleTask(period, period, std::move(tick));
    Internal::CancelTask(id_.exchange(fresh));
}

void IntervalTimer::Start(std::function<std::chrono::milliseconds()> nextInterval,
                          std::function<void()> tick) {
    if (!tick || !nextInterval) {
        Stop();
        return;
    }
    const auto first = std::max(nextInterval(), std::chrono::milliseconds(1));
    const std::uint64_t fresh =
        Internal::ScheduleVaryingTask(first, std::move(nextInterval), std::move(tick));
    Internal::CancelTask(id_.exchange(fresh));
}

void IntervalTimer::Stop() {
    Internal::CancelTask(id_.exchange(0));
}

bool IntervalTimer::IsRunning() const {
    return Internal::IsTaskScheduled(id_.load());
}

void RunDelayed(std::chrono::milliseconds delay, std::function<void()> work) {
    if (!work) return;
    Internal::ScheduleTask(delay, std::chrono::milliseconds(0), std::move(work));
}

}  // namespace ORB::Platform
