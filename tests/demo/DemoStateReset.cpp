// The console's own process-wide state starts afresh for every test, as the SDK's does
// (tests/support/reset): the drop-down index a program starts with is beta's.
#include <gtest/gtest.h>

#include "console/Main.h"

namespace {

class DemoStateReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { ORB::Demo::Main::_envDropdownIndex = 1; }
};

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DemoStateReset());
    return true;
}();

}  // namespace
