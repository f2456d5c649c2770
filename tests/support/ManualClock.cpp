/*
 * Installs a manual clock as the SDK clock; the destructor passes null instead of restoring
 * whichever clock was set before.
 */
#include "support/ManualClock.h"

namespace ORB::Test {

ManualTime::ManualTime() : ManualTime(Platform::Clock::TimePoint(std::chrono::seconds(1704067200))) {}

ManualTime::ManualTime(Platform::Clock::TimePoint start)
    : clock_(std::make_shared<Platform::ManualClock>(start)) {
    Platform::SetClock(clock_);
}

ManualTime::~ManualTime() {
    Platform::SetClock(nullptr);
}

}  // namespace ORB::Test
