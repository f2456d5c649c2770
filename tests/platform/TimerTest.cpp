// Interval timers and delayed work on the timer worker thread, driven by a
// ManualClock: hours pass in microseconds and nothing depends on real sleeps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <orb/platform/Clock.h>
#include <orb/platform/Timers.h>

#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using ORB::Platform::IntervalTimer;
using ORB::Platform::RunDelayed;

// Runs interval timers and delayed work against a clock that the tests move by hand. Start and
// RunDelayed schedule work, and an Advance made outside a tick returns after the worker thread has
// run everything that came due, in order of due time. The worker writes what the test thread
// reads, so counts are atomic and names go through a mutex. The last tests leave the fixture to
// cover the real clock and ManualClock itself.
class Timers : public ORB::Test::ManualClockTest {
  protected:
    // Ticks arrive on the worker thread; the test reads them after Advance() returned.
    std::atomic<int> ticks{0};
    std::mutex mutex;
    std::vector<std::string> order;
    void Note(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(what);
    }
    std::vector<std::string> Order() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
};

TEST_F(Timers, IntervalTicksOncePerIntervalThatPassed) {
    IntervalTimer timer;
    timer.Start(30s, [&] { ++ticks; });
    EXPECT_TRUE(timer.IsRunning());
    time.Advance(29s);
    EXPECT_EQ(ticks, 0);
    // 29 s + 1 s lands exactly on the due time, which already counts as due.
    time.Advance(1s);
    EXPECT_EQ(ticks, 1);
    time.Advance(30s);
    EXPECT_EQ(ticks, 2);
    time.Advance(1h);  // every 30 s period of that hour
    // One hour holds 3600 / 30 = 120 periods, and a single Advance runs each of them instead of
    // merging them into one tick.
    EXPECT_EQ(ticks, 2 + 120);
}

TEST_F(Timers, HourlyTimerTicksAfterAnHour) {
    IntervalTimer timer;
    // Taken from the test's clock, while the tick reads GetClock(); the difference is right only
    // if both are the same clock.
    const auto start = time.Now();
    std::atomic<std::int64_t> seenAt{0};
    timer.Start(1h, [&] {
        ++ticks;
        seenAt =
            std::chrono::duration_cast<std::chrono::seconds>(ORB::Platform::GetClock().Now() - start).count();
    });
    time.Advance(59min);
    EXPECT_EQ(ticks, 0);
    time.Advance(1min);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(seenAt, 3600);  // the tick reads the clock at its due time
    time.Advance(24h);
    EXPECT_EQ(ticks, 25);
}

TEST_F(Timers, TicksRunOnTheTimerWorkerThread) {
    IntervalTimer timer;
    // A plain variable is enough because Advance returns after the tick has written it.
    std::thread::id tickThread;
    timer.Start(15s, [&] { tickThread = std::this_thread::get_id(); });
    time.Advance(15s);
    // A default-constructed id stands for no thread, so this shows that the tick ran at all.
    EXPECT_NE(tickThread, std::thread::id());
    EXPECT_NE(tickThread, std::this_thread::get_id());
}

TEST_F(Timers, StopEndsTheTicksAndRestartBeginsANewInterval) {
    IntervalTimer timer;
    timer.Start(30s, [&] { ++ticks; });
    time.Advance(30s);
    ASSERT_EQ(ticks, 1);
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    time.Advance(1h);
    EXPECT_EQ(ticks, 1);
    timer.Stop();  // stopping twice is harmless

    timer.Start(30s, [&] { ++ticks; });
    time.Advance(20s);
    // The old schedule had 10 s left. Had it survived, it would tick during the next 20 s; the new
    // one is due 30 s from here and adds 100, giving 101.
    timer.Start(30s, [&] { ticks += 100; });  // restart: the old schedule and tick are gone
    time.Advance(20s);
    EXPECT_EQ(ticks, 1);
    time.Advance(10s);
    EXPECT_EQ(ticks, 101);
}

TEST_F(Timers, DestroyingARunningTimerStopsIt) {
    {
        IntervalTimer timer;
        timer.Start(10s, [&] { ++ticks; });
        time.Advance(10s);
    }
    // A timer still running would add 360 ticks in this hour.
    time.Advance(1h);
    EXPECT_EQ(ticks, 1);
}

TEST_F(Timers, RunDelayedRunsOnceInDueOrder) {
    RunDelayed(30s, [&] { Note("30s"); });
    RunDelayed(10s, [&] { Note("10s-first"); });
    RunDelayed(10s, [&] { Note("10s-second"); });
    RunDelayed(20s, [&] { Note("20s"); });
    time.Advance(9s);
    EXPECT_TRUE(Order().empty());
    time.Advance(1min);
    // Work with the same due time runs in the order it was scheduled, whatever was added around
    // it.
    EXPECT_EQ(Order(), (std::vector<std::string>{"10s-first", "10s-second", "20s", "30s"}));
    time.Advance(1h);
    EXPECT_EQ(Order().size(), 4u);
}

TEST_F(Timers, IntervalAndDelayedWorkInterleaveByDueTime) {
    IntervalTimer timer;
    timer.Start(30s, [&] { Note("tick"); });
    RunDelayed(45s, [&] { Note("delayed"); });
    time.Advance(1min);
    // Due at 30 s, 45 s and 60 s, the last one exactly at the end of the advance.
    EXPECT_EQ(Order(), (std::vector<std::string>{"tick", "delayed", "tick"}));
}

TEST_F(Timers, StopFromInsideItsOwnTick) {
    IntervalTimer timer;
    timer.Start(15s, [&] {
        // Stop is called on the worker in the middle of this timer's tick, so it cannot wait for
        // that tick to end.
        if (++ticks == 2) timer.Stop();
    });
    time.Advance(1h);
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(timer.IsRunning());
}

TEST_F(Timers, RestartFromInsideItsOwnTickAndStopFromAnotherTimer) {
    IntervalTimer fast;
    IntervalTimer stopper;
    fast.Start(10s, [&] {
        ++ticks;
        fast.Start(20s, [&] { ++ticks; });  // from now on every 20 s
    });
    stopper.Start(40s, [&] { fast.Stop(); });
    time.Advance(1h);
    // The next tick would have been due at 50 s.
    EXPECT_EQ(ticks, 2);  // at 10 s and 30 s; stopped at 40 s
    EXPECT_FALSE(fast.IsRunning());
    EXPECT_TRUE(stopper.IsRunning());
}

TEST_F(Timers, WorkScheduledFromATickThatIsAlreadyDueRunsInTheSameAdvance) {
    RunDelayed(10s, [&] {
        Note("outer");
        // The clock stands at 10 s here, so this is due at once, while "later" is due at 15 s and
        // has to wait for the second Advance.
        RunDelayed(0s, [&] { Note("inner"); });
        RunDelayed(5s, [&] { Note("later"); });
    });
    time.Advance(10s);
    EXPECT_EQ(Order(), (std::vector<std::string>{"outer", "inner"}));
    time.Advance(5s);
    EXPECT_EQ(Order().back(), "later");
}

TEST_F(Timers, AdvanceFromInsideATickDoesNotDeadlock) {
    IntervalTimer timer;
    timer.Start(10s, [&] {
        // This call runs on the worker, so it must not wait for the worker to finish the tick it
        // is in.
        if (++ticks == 1) time.Advance(10s);
    });
    time.Advance(10s);
    // The first tick moved the clock to 20 s, where the second is due. That one may or may not
    // have run yet, so only the lower bound is checked.
    EXPECT_GE(ticks, 1);
    time.Advance(1s);  // the time moved inside the tick has run its due tick by now
    // The clock is at 21 s and the third tick is due at 30 s, so the count is exact again.
    EXPECT_EQ(ticks, 2);
}

TEST_F(Timers, ATickThatThrowsIsLoggedAndTheTimerGoesOn) {
    ORB::Test::LogCapture log(false);
    IntervalTimer timer;
    timer.Start(10s, [&] {
        if (++ticks == 1) throw std::runtime_error("tick broke");
    });
    time.Advance(30s);
    // Due at 10 s, 20 s and 30 s; the first one counts before it throws.
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(log.AnyLineContains("tick broke", ORB::Platform::LogLevel::Error));
}

TEST_F(Timers, EmptyWorkIsIgnored) {
    ORB::Test::LogCapture log(false);
    IntervalTimer timer;
    // Starting without a callback leaves the timer stopped.
    timer.Start(10s, nullptr);
    EXPECT_FALSE(timer.IsRunning());
    // An empty task between two real ones: dropped, nothing logged, the others run.
    RunDelayed(1s, [&] { Note("before"); });
    RunDelayed(1s, nullptr);
    RunDelayed(2s, [&] { Note("after"); });
    time.Advance(1min);
    EXPECT_EQ(Order(), (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(Timers, StopFromAnotherThreadWhileTicksRun) {
    IntervalTimer timer;
    timer.Start(1s, [&] { ++ticks; });
    std::thread advancer([&] { time.Advance(10min); });
    timer.Stop();
    advancer.join();
    // Stop may fall before, during or after the ten minutes, so the count is unknown here. What
    // matters is that it no longer grows once Stop has returned and the advancing thread is
    // joined.
    const int after = ticks;
    time.Advance(10min);
    EXPECT_EQ(ticks, after);
}

// Without a ManualClock the worker sleeps until the next due time on the real clock.
// The waits below are safety limits only; nothing is asserted about how fast.
TEST(TimersOnTheSystemClock, DelayedWorkAndIntervalTicksArrive) {
    std::mutex m;
    std::condition_variable cv;
    bool delayedRan = false;
    int ticks = 0;
    RunDelayed(5ms, [&] {
        std::lock_guard<std::mutex> lock(m);
        delayedRan = true;
        cv.notify_all();
    });
    IntervalTimer timer;
    timer.Start(2ms, [&] {
        std::lock_guard<std::mutex> lock(m);
        ++ticks;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    // More ticks may arrive before this thread wakes, hence at least three and not exactly three.
    EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return delayedRan && ticks >= 3; }));
    // A tick may be waiting for `m`. Releasing it first lets that tick finish even if Stop waits
    // for it.
    lock.unlock();
    timer.Stop();
}

TEST(ManualClock, NowMovesOnlyWhenAdvanced) {
    // This clock is used directly and is not installed as the SDK's clock.
    ORB::Platform::ManualClock clock(ORB::Platform::Clock::TimePoint(std::chrono::seconds(1000)));
    EXPECT_EQ(clock.NowSeconds(), 1000);
    clock.Advance(1500ms);
    EXPECT_EQ(clock.NowMillis(), 1001500);
    // 1000 s + 1.5 s is 1001.5 s, and whole seconds round down.
    EXPECT_EQ(clock.NowSeconds(), 1001);
}

TEST(ManualClock, InstalledClockIsTheSdkClockUntilRemoved) {
    {
        // Installs its clock for this scope; leaving the block removes it again.
        ORB::Test::ManualTime time;
        EXPECT_EQ(ORB::Platform::GetClock().NowSeconds(), 1704067200);
        time.Advance(1h);
        EXPECT_EQ(ORB::Platform::GetClock().NowSeconds(), 1704067200 + 3600);
    }
    EXPECT_GT(ORB::Platform::GetClock().NowSeconds(), 1704067200 + 3600);  // the system clock again
}

}  // namespace
