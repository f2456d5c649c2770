#pragma once
// A BillingClient over one com.android.billingclient.api.BillingClient object.
#include <jni.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <orb/platform/Billing.h>

#include "platform/billing/jni/Bridge.h"
#include "platform/billing/jni/JniSupport.h"

namespace ORB::Platform::Billing::Jni {

class JniBillingClient : public BillingClient {
  public:
    JniBillingClient(const Bridge* bridge, SharedRef activity,
                     std::shared_ptr<PurchasesUpdatedListener> listener);
    // Ends the connection and forgets the client's connection receivers: a dropped
    // client hears no more purchase updates or disconnections (a setup under way still
    // gets its one report, from EndConnection()).
    ~JniBillingClient() override;

    void StartConnection(std::shared_ptr<BillingClientStateListener> listener) override;
    bool IsReady() const override;
    void EndConnection() override;
    void QueryProductDetailsAsync(const std::vector<std::string>& productIds,
                                  ProductDetailsResponseListener listener) override;
    BillingResult LaunchBillingFlow(const ProductDetails& product, const std::string& obfuscatedAccountId,
                                    const std::string& obfuscatedProfileId) override;
    void QueryPurchasesAsync(PurchasesResponseListener listener) override;
    void ConsumeAsync(const std::string& purchaseToken, ConsumeResponseListener listener) override;

  private:
    // A one-shot call: registers its receiver, lets issue() make the Java call, and
    // turns any failure before the library took the call into the receiver's report.
    template <typename Issue>
    void IssueAsync(jlong token, const char* what, Issue issue);
    BillingResult NotBuilt() const;

    const Bridge* bridge_;
    SharedRef activity_;
    SharedRef client_;        // null when the builder failed
    std::string buildError_;  // why
    jlong purchasesToken_ = 0;
    std::mutex mutex_;
    std::vector<jlong> stateTokens_;  // one per StartConnection()
    struct PendingSetup {
        std::shared_ptr<std::atomic<bool>> reported;
        std::function<void(const BillingResult&)> finish;  // reports unless reported
    };
    std::vector<PendingSetup> pendingSetups_;
};

}  // namespace ORB::Platform::Billing::Jni
