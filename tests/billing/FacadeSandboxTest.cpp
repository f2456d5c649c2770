// The shared façade cases against the sandbox store.
#include "billing/FacadeCases.h"
#include "billing/SandboxDriver.h"
#include "support/LogCapture.h"

namespace ORB::BillingTest {
namespace {

// The store's log lines go to a private host, not to the user's data folder.
class SandboxFacadeDriver : public SandboxDriver {
    Test::LogCapture log_{false};
};

INSTANTIATE_TEST_SUITE_P(Sandbox, BillingFacade,
                         ::testing::Values(DriverFactory{
                             "sandbox", [] { return std::make_unique<SandboxFacadeDriver>(); }}),
                         DriverFactoryName);

}  // namespace
}  // namespace ORB::BillingTest
