// The Google Play proxy's purchase cases over the Java bridge: the fake billing library
// on the JDK's JVM (-Xcheck:jni), signing with the services sandbox's key. A case whose
// run made the JVM print a JNI warning fails.
#include <sstream>
#include <vector>

#include <orb/platform/AtomicFile.h>

#include "billing_jni/FakePlay.h"
#include "billing_jni/TestJvm.h"
#include "gplay/GplayCases.h"
#include "platform/billing/jni/JniBilling.h"

namespace ORB::GplayTest {
namespace {

namespace Jni = Platform::Billing::Jni;
namespace FakePlay = BillingJniTest::FakePlay;

class GplayJniDriver : public GplayStoreDriver {
  public:
    GplayJniDriver() {
        BillingJniTest::Jvm();
        BillingJniTest::TakeJvmOutput();
    }
    ~GplayJniDriver() override {
        FakePlay::AwaitIdle();
        BillingJniTest::DeleteActivity(activity_);
        EXPECT_EQ(BillingJniTest::WarningLines(BillingJniTest::TakeJvmOutput()), "");
    }

    std::string Name() const override { return "jni"; }
    void Configure(const std::string& signingKeyPem, const std::string& folder) override {
        key_ = signingKeyPem;
        stateFile_ = folder + "/fake_play_store.tsv";
    }
    std::shared_ptr<Platform::Billing::Backend> NewBackend() override {
        FakePlay::Reset();
        Jni::ResetBridgeForTesting();
        FakePlay::SetSigningKey(key_);
        FakePlay::UseStateFile(stateFile_);
        return Open();
    }
    std::shared_ptr<Platform::Billing::Backend> Reopen() override {
        FakePlay::AwaitIdle();
        FakePlay::UseStateFile(stateFile_);  // what the store owns, as the last process left it
        return Open();
    }
    void AddProduct(const std::string& productId, const std::string& title, const std::string& formattedPrice,
                    const std::string& currencyCode) override {
        FakePlay::AddProduct(productId, title, formattedPrice, currencyCode);
    }
    void SetNextOutcome(Outcome outcome, int failCode) override {
        // FakePlayStore's outcome numbers follow the driver's enumeration.
        FakePlay::SetNextOutcome(static_cast<int>(outcome), failCode);
    }
    void FailNextSetup(int responseCode, const std::string& debugMessage) override {
        FakePlay::FailNextSetup(responseCode, debugMessage);
    }
    void CompletePending() override { FakePlay::CompletePending(); }
    void DisconnectService() override { FakePlay::DisconnectService(); }
    std::size_t OwnedCount() override { return static_cast<std::size_t>(FakePlay::OwnedCount()); }
    bool Idle() override {
        FakePlay::AwaitIdle();
        return true;
    }
    bool HaltAt(const std::string& step) override {
        if (step != "launch" && step != "report") return false;
        FakePlay::HaltAt(step);
        return true;
    }
    bool OwnsOnDisk(const std::string& orderId) override {
        for (const std::vector<std::string>& p : OwnedOnDisk())
            if (p[3] == orderId) return true;
        return false;
    }
    std::string OrderOfToken(const std::string& purchaseToken) override {
        for (const std::vector<std::string>& p : OwnedOnDisk())
            if (p[1] == purchaseToken) return p[3];
        return "";
    }

  private:
    // A new activity of the app (a new process sees a new one) over the same store.
    std::shared_ptr<Platform::Billing::Backend> Open() {
        BillingJniTest::DeleteActivity(activity_);
        activity_ = BillingJniTest::NewActivity();
        std::string error;
        auto backend = Jni::MakeBackend(BillingJniTest::Jvm(), activity_, "", &error);
        EXPECT_NE(backend, nullptr) << error;
        return backend;
    }

    // FakePlayStore's file: a purchase a line of seven fields (product, token, account,
    // profile id = the order, ...); other lines are the store's own.
    std::vector<std::vector<std::string>> OwnedOnDisk() const {
        std::vector<std::vector<std::string>> purchases;
        std::istringstream lines(Platform::ReadWholeFile(stateFile_).value_or(""));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
            if (fields.size() == 7) purchases.push_back(std::move(fields));
        }
        return purchases;
    }

    std::string key_;
    std::string stateFile_;
    jobject activity_ = nullptr;
};

const GplayStoreFactory kJni{"jni", [] { return MakeStoreDriver("jni"); }};

INSTANTIATE_TEST_SUITE_P(Gplay, GplayPurchase, ::testing::Values(kJni), GplayStoreName);
INSTANTIATE_TEST_SUITE_P(Gplay, GplayKill, ::testing::Values(kJni), GplayStoreName);

}  // namespace

std::unique_ptr<GplayStoreDriver> MakeStoreDriver(const std::string& name) {
    if (name == "jni") return std::make_unique<GplayJniDriver>();
    return nullptr;
}

}  // namespace ORB::GplayTest
