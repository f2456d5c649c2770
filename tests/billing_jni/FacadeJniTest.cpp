// The shared façade cases against the Java bridge, with the fake billing library
// behind it on the JVM.
#include "billing/FacadeCases.h"
#include "billing_jni/FakePlay.h"
#include "support/LogCapture.h"

namespace ORB::BillingTest {
namespace {

class JniFacadeDriver : public BillingJniTest::JniBackendDriver {
    Test::LogCapture log_{false};
};

INSTANTIATE_TEST_SUITE_P(Jni, BillingFacade,
                         ::testing::Values(DriverFactory{"jni",
                                                         [] { return std::make_unique<JniFacadeDriver>(); }}),
                         DriverFactoryName);

}  // namespace
}  // namespace ORB::BillingTest
