#pragma once
// Fixture of the Google Play proxy's tests: a private data folder, a manual clock, the
// services sandbox on loopback with a signed-in player and a selected character, and a
// store (the sandbox store, or the tests' scripted one) signing with the sandbox's key.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Json.h>
#include <orb/platform/SandboxStore.h>
#include <orb/services/Sandbox.h>

#include "gplay/GplayStoreDriver.h"
#include "gplay/ScriptedBilling.h"
#include "sdk/pay/gplay/PayFileFormat.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

namespace ORB::GplayTest {

struct Report {
    SDKPayV3ErrorCode code;
    std::string message;
    std::string data;
};

// One "OnPayOrderVerified" event.
struct Verified {
    std::string orderId, productId, code, message;
};

class GplayTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // The store for this test; the sandbox store unless a test asks for the scripted one.
    std::shared_ptr<Platform::Billing::SandboxStore> UseSandboxStore();
    std::shared_ptr<ScriptedBilling> UseScriptedStore(const std::string& stateFile = "");
    // A driven store (GplayCases.h): signing with the sandbox's key, keeping its purchases
    // in this test's data folder, selling kq.gem.60 and kq.gem.300.
    GplayStoreDriver& UseStore(std::unique_ptr<GplayStoreDriver> driver);

    // The player's purchase request for a product of the sandbox's catalogue.
    BuyItemInfo Item(const std::string& cpProduct = "kq.gem.60", const std::string& payToken = "pt-1") const;

    std::vector<Report> InitPay();
    // Init, then the product list (so purchases can be launched).
    void Ready();
    std::vector<Report> Buy(const BuyItemInfo& info);
    // Pumps until nothing is in flight (HTTP, the dispatcher, the scripted store).
    void Settle();
    // The process ends and starts again on the same data folder: every process-wide
    // object of the pay path starts over; the store keeps what it owns.
    void Restart();
    void Advance(std::chrono::milliseconds by);
    // The verification events from now on (the returned reference lives with the test).
    std::vector<Verified>& WatchVerifications();
    std::vector<Verified> verifiedEvents;
    std::vector<Report> initReports;  // every report through the init callback

    std::vector<Gplay::PayRecord> PayFile() const;  // the completed-payment file as on disk
    std::uint64_t Count(const std::string& path) const { return sandbox->RequestCount(payPath + path); }
    void Fault(const std::string& path, int status, const std::string& body, int count = 1);
    std::optional<orb::services::OrderRecord> ServerOrder(const std::string& id) const {
        return sandbox->FindOrder(id);
    }

    ORB::Test::LogCapture log{false};
    ORB::Test::ManualTime time;
    std::unique_ptr<orb::services::Sandbox> sandbox;
    std::shared_ptr<Platform::Billing::SandboxStore> sandboxStore;
    std::shared_ptr<ScriptedBilling> scripted;
    std::unique_ptr<GplayStoreDriver> store;
    std::string accountId;
    std::string payPath;
    const std::string characterId = "1";
    const std::string serverId = "1";

  private:
    void SignIn();
};

}  // namespace ORB::GplayTest
