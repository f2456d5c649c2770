/*
 * Declares the store driver that keeps the sandbox's options apart from the store built from them,
 * so the store can be replaced while its key, folder and catalogue carry over.
 */
#pragma once
// The proxy cases' driver for the sandbox store.
#include <memory>
#include <string>
#include <vector>

#include <orb/platform/SandboxStore.h>

#include "gplay/GplayStoreDriver.h"

namespace ORB::GplayTest {

class GplaySandboxDriver : public GplayStoreDriver {
  public:
    std::string Name() const override { return "sandbox"; }
    void Configure(const std::string& signingKeyPem, const std::string& folder) override;
    std::shared_ptr<Platform::Billing::Backend> NewBackend() override;
    std::shared_ptr<Platform::Billing::Backend> Reopen() override;
    void AddProduct(const std::string& productId, const std::string& title, const std::string& formattedPrice,
                    const std::string& currencyCode) override;
    // failCode counts only for Outcome::Fail; the other outcomes ignore it.
    void SetNextOutcome(Outcome outcome, int failCode = 6) override;
    void FailNextSetup(int responseCode, const std::string& debugMessage) override;
    void CompletePending() override;
    void DisconnectService() override;
    std::size_t OwnedCount() override;
    // Answers at once, without waiting on the store.
    bool Idle() override { return true; }
    bool HaltAt(const std::string& step) override;
    bool OwnsOnDisk(const std::string& orderId) override;
    std::string OrderOfToken(const std::string& purchaseToken) override;

  private:
    // Outlives each store: AddProduct() adds to its catalogue and NewBackend() empties it.
    Platform::Billing::SandboxStoreOptions options_;
    // Null until NewBackend() or Reopen(). Shared with the caller, so scripting reaches the
    // backend under test.
    std::shared_ptr<Platform::Billing::SandboxStore> store_;
};

}  // namespace ORB::GplayTest
