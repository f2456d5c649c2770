#pragma once
// The façade cases' driver for the sandbox store: every case gets a store of its own on a
// fresh folder.
#include <memory>
#include <string>

#include <orb/platform/SandboxStore.h>

#include "billing/BackendDriver.h"
#include "support/TempDir.h"

namespace ORB::BillingTest {

class SandboxDriver : public BackendDriver {
  public:
    std::string Name() const override { return "sandbox"; }
    std::shared_ptr<Platform::Billing::Backend> NewBackend() override;
    void AddProduct(const std::string& productId, const std::string& title, const std::string& formattedPrice,
                    const std::string& currencyCode) override;
    void SetNextOutcome(Outcome outcome, int failCode = 6) override;
    void FailNextSetup(int responseCode, const std::string& debugMessage) override;
    void CompletePending() override;
    void DisconnectService() override;

    Platform::Billing::SandboxStore& Store() { return *store_; }

  private:
    Test::TempDir dir_;
    std::shared_ptr<Platform::Billing::SandboxStore> store_;
};

}  // namespace ORB::BillingTest
