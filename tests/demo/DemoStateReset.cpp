// The console's own process-wide state starts afresh for every test, as the SDK's does
// (tests/support/reset): the drop-down index a program starts with is beta's, no pay
// token is known yet, and the store, the Google Play proxy and the pay logic are as a
// new process finds them (each test starts a console of its own, with a store of its own).
#include <gtest/gtest.h>

#include "console/Main.h"
#include "demo/DemoTestSupport.h"

namespace {

class DemoStateReset : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        ORB::Demo::Main::_envDropdownIndex = 1;
        DemoTest::FreshPayState();
    }
};

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DemoStateReset());
    return true;
}();

}  // namespace
