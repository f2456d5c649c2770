#pragma once
// How the shared façade case table drives one billing backend: each backend's test
// program supplies a driver that scripts its store, and runs the same cases.
#include <memory>
#include <string>

#include <orb/platform/Billing.h>

namespace ORB::BillingTest {

class BackendDriver {
  public:
    enum class Outcome {
        Approve,             // the purchase completes
        Cancel,              // the user closes the sheet: USER_CANCELED
        Fail,                // the store answers `failCode`
        PendingThenApprove,  // PENDING now, PURCHASED after CompletePending()
        Disconnect,          // the flow answers SERVICE_DISCONNECTED; every client loses its connection
    };

    virtual ~BackendDriver() = default;
    virtual std::string Name() const = 0;
    // A fresh store for one case: empty catalogue, nothing owned, setup succeeds.
    virtual std::shared_ptr<Platform::Billing::Backend> NewBackend() = 0;
    virtual void AddProduct(const std::string& productId, const std::string& title,
                            const std::string& formattedPrice, const std::string& currencyCode) = 0;
    virtual void SetNextOutcome(Outcome outcome, int failCode = 6) = 0;
    // The next StartConnection() reports this code (OK again afterwards).
    virtual void FailNextSetup(int responseCode, const std::string& debugMessage) = 0;
    // Makes the pending purchase purchased and reports it to the purchases listener.
    virtual void CompletePending() = 0;
    // Drops a ready connection: the state listener hears OnBillingServiceDisconnected.
    virtual void DisconnectService() = 0;
};

}  // namespace ORB::BillingTest
