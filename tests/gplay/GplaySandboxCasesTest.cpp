// The Google Play proxy's purchase cases on the sandbox store.
#include "gplay/GplayCases.h"
#include "gplay/GplaySandboxDriver.h"

namespace ORB::GplayTest {

std::unique_ptr<GplayStoreDriver> MakeStoreDriver(const std::string& name) {
    if (name == "sandbox") return std::make_unique<GplaySandboxDriver>();
    return nullptr;
}

namespace {

const GplayStoreFactory kSandbox{"sandbox", [] { return MakeStoreDriver("sandbox"); }};

INSTANTIATE_TEST_SUITE_P(Gplay, GplayPurchase, ::testing::Values(kSandbox), GplayStoreName);
INSTANTIATE_TEST_SUITE_P(Gplay, GplayKill, ::testing::Values(kSandbox), GplayStoreName);

}  // namespace
}  // namespace ORB::GplayTest
