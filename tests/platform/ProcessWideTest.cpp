// The process reset: shutdown steps run newest object first while every object is in
// place, objects a step makes are shut down too, and then every object starts afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <orb/platform/Timers.h>

#include "platform/ProcessWide.h"
#include "sdk/engine/ProcessReset.h"
#include "support/ManualClock.h"

namespace {

using ORB::Platform::Internal::ProcessWide;
using ORB::Platform::Internal::ResetProcessWideObjects;

// What the probes' shutdown steps saw, in the order they ran.
std::vector<std::string>* gSteps = nullptr;

struct Probe {
    int serial;
};
int gMade = 0;

ProcessWide<Probe>& Older();
ProcessWide<Probe>& Newer();
ProcessWide<Probe>& MadeByAStep();

ProcessWide<Probe>& Older() {
    static ProcessWide<Probe> p([] { return new Probe{++gMade}; },
                                [](Probe&) {
                                    if (gSteps) gSteps->push_back("older");
                                });
    return p;
}

// Made after Older(): its step runs first, and still finds Older()'s object.
ProcessWide<Probe>& Newer() {
    static ProcessWide<Probe> p(
        [] { return new Probe{++gMade}; },
        [](Probe&) {
            if (!gSteps) return;
            gSteps->push_back(Older().Current() ? "newer, older in place" : "newer, older gone");
            // The first use since the last reset: this object
            // must be shut down as well.
            MadeByAStep().Get();
        });
    return p;
}

ProcessWide<Probe>& MadeByAStep() {
    static ProcessWide<Probe> p([] { return new Probe{++gMade}; },
                                [](Probe&) {
                                    if (gSteps) gSteps->push_back("made by a step");
                                });
    return p;
}

TEST(ProcessWideTest, ShutdownStepsRunNewestFirstThenEveryObjectStartsAfresh) {
    std::vector<std::string> steps;
    const int older = Older().Get().serial;
    const int newer = Newer().Get().serial;
    gSteps = &steps;
    ResetProcessWideObjects();
    gSteps = nullptr;
    EXPECT_EQ(steps, (std::vector<std::string>{"newer, older in place", "older", "made by a step"}));
    EXPECT_EQ(Older().Current(), nullptr);
    EXPECT_EQ(Newer().Current(), nullptr);
    EXPECT_EQ(MadeByAStep().Current(), nullptr);
    EXPECT_NE(Older().Get().serial, older);
    EXPECT_NE(Newer().Get().serial, newer);
}

// Timers of the scheduler a reset replaced keep their ids: stopping one must not stop
// a timer of the new scheduler.
TEST(ProcessWideTest, ATimerFromBeforeAResetCannotStopOneStartedAfterIt) {
    ORB::Platform::IntervalTimer old;
    old.Start(std::chrono::hours(1), [] {});
    ORB::Internal::ResetProcessState();
    ORB::Test::ManualTime time;
    std::atomic<int> ticks{0};
    ORB::Platform::IntervalTimer fresh;
    fresh.Start(std::chrono::seconds(1), [&ticks] { ++ticks; });
    old.Stop();
    time.Advance(std::chrono::seconds(1));
    EXPECT_EQ(ticks.load(), 1);
}

}  // namespace
