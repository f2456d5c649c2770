// Linked into every test program: each test starts on a process state as fresh as a
// new process's, so a program passes run directly, in any order, many times over.
#include <gtest/gtest.h>

#include "sdk/engine/ProcessReset.h"

namespace {

class ResetBetweenTests : public ::testing::EmptyTestEventListener {
    // Before the fixture is constructed, so its set-up sees the fresh state.
    void OnTestStart(const ::testing::TestInfo&) override { ORB::Internal::ResetProcessState(); }
};

// Test code only: registering from a static initialiser is what GoogleTest offers a
// linked-in file without a main() of its own.
const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBetweenTests());
    return true;
}();

}  // namespace
