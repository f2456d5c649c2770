#pragma once
// Scripts the fake billing library (java/com/android/billingclient/api/FakePlayStore)
// from C++, and the BackendDriver that runs the shared façade cases on the Java bridge.
#include <jni.h>

#include <memory>
#include <string>

#include <orb/platform/Billing.h>

#include "billing/BackendDriver.h"

namespace ORB::BillingJniTest {

// Static calls on FakePlayStore. Any Java exception fails the calling test.
namespace FakePlay {
void Reset();
void AddProduct(const std::string& id, const std::string& title, const std::string& price,
                const std::string& currency);
void AddProductWithoutOffer(const std::string& id, const std::string& title);
void SetNextOutcome(int outcome, int failCode);
void FailNextSetup(int code, const std::string& message);
void HoldNextSetup();
void ThrowNext(const std::string& method, const std::string& message);
void AnswerNullListNext(const std::string& listenerCall);
void SetSynchronousCallbacks(bool synchronous);
void CompletePending();
void DisconnectService();
void AwaitIdle();
int LaunchCount();
int ConnectionCount();
std::string LastCallbackThread();
std::string LastLaunchThread();
// The ids the last purchase sheet was given, as the exact UTF-16 units Java holds.
std::u16string LastAccountIdUnits();
std::u16string LastProfileIdUnits();
std::string ConsumedTokens();  // joined with ","
int OwnedCount();
// Purchases are signed with this PKCS#8 PEM key from now on.
void SetSigningKey(const std::string& pem);
// Owned purchases are kept in this file (and read from it now), so they outlive the process.
void UseStateFile(const std::string& path);
// The process ends at a store step: "launch" or "report".
void HaltAt(const std::string& step);
}  // namespace FakePlay

// The fake activity's UI thread: busy for millis; drained.
void StallUiThread(long millis);
void AwaitUiThread();

// A fresh android.app.Activity (test double) as a global reference.
jobject NewActivity();
void DeleteActivity(jobject activity);
// Stores an int under key in the activity's preference file.
void PutIntegerPreference(jobject activity, const std::string& file, const std::string& key, int value);
std::string PreferenceFileNames(jobject activity);

class JniBackendDriver : public BillingTest::BackendDriver {
  public:
    JniBackendDriver();
    ~JniBackendDriver() override;
    std::string Name() const override { return "jni"; }
    std::shared_ptr<Platform::Billing::Backend> NewBackend() override;
    void AddProduct(const std::string& productId, const std::string& title, const std::string& formattedPrice,
                    const std::string& currencyCode) override;
    void SetNextOutcome(Outcome outcome, int failCode) override;
    void FailNextSetup(int responseCode, const std::string& debugMessage) override;
    void CompletePending() override;
    void DisconnectService() override;

  private:
    jobject activity_ = nullptr;
};

}  // namespace ORB::BillingJniTest
