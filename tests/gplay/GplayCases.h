#pragma once
// The Google Play proxy's purchase cases, run against every store: the sandbox store and
// the Java bridge over the fake billing library. Each case drives the store only through
// GplayStoreDriver and the game-facing pay API, against the services sandbox. Include
// this header in exactly one source file of a program, define MakeStoreDriver() there and
// instantiate the suites with that program's stores:
//
//   INSTANTIATE_TEST_SUITE_P(Gplay, GplayPurchase, ::testing::Values(GplayStoreFactory{"sandbox", ...}),
//                            GplayStoreName);
//   INSTANTIATE_TEST_SUITE_P(Gplay, GplayKill, ...);
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include <orb/core/V3SDKManager.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/AtomicFile.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>
#include <orb/platform/Json.h>

#include "gplay/GplayFixture.h"
#include "gplay/GplayStoreDriver.h"
#include "platform/host/WriteHook.h"
#include "sdk/pay/gplay/CompletedPaymentStore.h"
#include "sdk/pay/gplay/GplayText.h"
#include "sdk/pay/gplay/PayFileFormat.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"
#include "support/ChildProcess.h"
#include "support/Pump.h"
#include "support/SandboxPlayer.h"

namespace ORB::GplayTest {

inline std::string GplayStoreName(const ::testing::TestParamInfo<GplayStoreFactory>& info) {
    return info.param.name;
}

class GplayPurchase : public GplayTest, public ::testing::WithParamInterface<GplayStoreFactory> {
  protected:
    using Code = SDKPayV3ErrorCode;
    using Outcome = BillingTest::BackendDriver::Outcome;

    void SetUp() override {
        GplayTest::SetUp();
        if (HasFatalFailure()) return;
        UseStore(GetParam().make());
    }

    static std::string OrderOf(const Gplay::PayRecord& r) { return Gplay::Get(r, "order_id"); }

    // The store reports from its own thread, which Settle() may not see: waits for it.
    bool StoreOwns(std::size_t count) {
        return ORB::Test::PumpUntil([&] { return store->OwnedCount() == count; });
    }

    void ExpectPaidOnce(const std::string& orderId) {
        std::optional<orb::services::OrderRecord> order = ServerOrder(orderId);
        ASSERT_TRUE(order) << orderId;
        EXPECT_EQ(order->status, "paid");
        EXPECT_EQ(order->grant_count, 1);
    }
};

TEST_P(GplayPurchase, InitAndProductListCarryTheStorePrices) {
    std::vector<Report> init = InitPay();
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0].code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_EQ(init[0].message, "gplay init success!");

    std::vector<Json> list;
    std::string message;
    bool done = false;
    SDKPayV3::GetProductList("gplay",
                             [&](Code code, const std::string& m, const std::optional<std::vector<Json>>& l) {
                                 EXPECT_EQ(code, Code::IAS_ERROR_NO_ERROR) << m;
                                 message = m;
                                 if (l) list = *l;
                                 done = true;
                             });
    ORB::Test::PumpUntil([&] { return done; });
    Settle();
    ASSERT_TRUE(done);
    EXPECT_EQ(message, "Get Native product list success");
    std::map<std::string, std::string> prices;
    for (const Json& item : list)
        prices[item.at("cp_product").get<std::string>()] = item.at("formatted_price");
    EXPECT_EQ(prices["kq.gem.60"], "$0.99");
    EXPECT_EQ(prices["kq.gem.300"], "$4.99");
    EXPECT_TRUE(log.Contains("原生获取商品列表 kq.gem.60"));
}

TEST_P(GplayPurchase, ApprovedPurchaseIsStoredVerifiedConsumedAndForgotten) {
    std::vector<Verified>& verified = WatchVerifications();
    Ready();
    std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_EQ(reports[0].message, "success");
    EXPECT_TRUE(StoreOwns(0)) << "not consumed";
    Settle();

    ASSERT_EQ(Count("/order/honour/ext"), 1u);
    EXPECT_TRUE(PayFile().empty());  // verified "0", consumed, record removed
    // The game heard of the verification; the order is paid and granted once.
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0].code, "0");
    EXPECT_EQ(verified[0].productId, "kq.gem.60");
    ExpectPaidOnce(verified[0].orderId);
    // Later heartbeats send nothing more.
    Advance(std::chrono::seconds(15));
    Advance(std::chrono::seconds(15));
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    // Paid: the local order record is gone, so the next purchase cancels nothing.
    EXPECT_EQ(Buy(Item("kq.gem.300")).at(0).code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_EQ(Count("/cancel/clientorder"), 0u);
}

TEST_P(GplayPurchase, CancelledPurchaseCancelsItsServerOrder) {
    Ready();
    store->SetNextOutcome(Outcome::Cancel);
    std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_PAYMENT_IS_CANCEL);
    EXPECT_EQ(Count("/cancel/clientorder"), 1u);
    EXPECT_EQ(Count("/order/honour/ext"), 0u);
    EXPECT_TRUE(PayFile().empty());
    EXPECT_EQ(store->OwnedCount(), 0u);
}

TEST_P(GplayPurchase, PendingPurchaseIsVerifiedOnceWhenTheStoreApprovesIt) {
    Ready();
    store->SetNextOutcome(Outcome::PendingThenApprove);
    std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_PAYMENT_IS_PAYING);
    // Stored, neither verified nor consumed, also across heartbeats.
    ASSERT_EQ(PayFile().size(), 1u);
    EXPECT_EQ(Gplay::Get(PayFile()[0], "purchase_state"), "2");
    Advance(std::chrono::seconds(15));
    EXPECT_EQ(Count("/order/honour/ext"), 0u);
    EXPECT_EQ(store->OwnedCount(), 1u);

    store->CompletePending();
    EXPECT_TRUE(StoreOwns(0)) << "the approved purchase was not consumed";
    Settle();
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    EXPECT_TRUE(PayFile().empty());
    Advance(std::chrono::seconds(15));
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
}

TEST_P(GplayPurchase, OwnedPurchaseFoundAtInitIsStoredVerifiedAndConsumed) {
    // A purchase the store holds from an earlier run whose record did not survive (the
    // verification never got through, then the app's files were cleared).
    Ready();
    Fault("/order/honour/ext", 500, "{}", 100);
    ASSERT_EQ(Buy(Item()).at(0).code, Code::IAS_ERROR_NO_ERROR);
    ASSERT_EQ(PayFile().size(), 1u);
    const std::string orderId = OrderOf(PayFile()[0]);
    sandbox->ClearFaults();
    Restart();
    ASSERT_EQ(std::remove(Gplay::CompletedPaymentStore::Path().c_str()), 0);
    ASSERT_EQ(store->OwnedCount(), 1u);
    sandbox->ResetRequestCounts();

    Ready();  // the owned-purchases query of the init finds it
    EXPECT_TRUE(StoreOwns(0)) << "the owned purchase was not consumed";
    Settle();
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    EXPECT_TRUE(PayFile().empty());
    ExpectPaidOnce(orderId);
}

TEST_P(GplayPurchase, RefusedVerificationIsSentAgainAndNeverConsumed) {
    Ready();
    // The service refuses every verification for a while.
    Fault("/order/honour/ext", 500, "{}", 100);
    std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    const std::uint64_t first = Count("/order/honour/ext");
    for (int i = 0; i < 6; ++i) Advance(std::chrono::seconds(20));
    EXPECT_GT(Count("/order/honour/ext"), first) << "not sent again";
    ASSERT_EQ(PayFile().size(), 1u);
    const std::string orderId = OrderOf(PayFile()[0]);
    EXPECT_EQ(store->OwnedCount(), 1u);  // never consumed without "0"
    sandbox->ClearFaults();

    Restart();
    sandbox->ResetRequestCounts();
    Ready();
    // The new run sends it at once (the backoff starts again); the heartbeat repeats it.
    for (int i = 0; i < 240 && !PayFile().empty(); ++i) Advance(std::chrono::seconds(15));
    EXPECT_TRUE(PayFile().empty());
    EXPECT_TRUE(StoreOwns(0));
    ExpectPaidOnce(orderId);
}

TEST_P(GplayPurchase, SetupFailureIsReportedAndALaterInitConnects) {
    store->FailNextSetup(3, "Billing service unavailable on device.");
    std::vector<Report> failed = InitPay();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].code, Code::IAS_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(failed[0].message, "Billing service unavailable on device.");
    // Nothing can be bought on the failed connection.
    std::vector<Report> refused = Buy(Item());
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_EQ(store->OwnedCount(), 0u);

    std::vector<Report> again = InitPay();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0].code, Code::IAS_ERROR_NO_ERROR) << again[0].message;
    EXPECT_EQ(again[0].message, "gplay init success!");
    bool listed = false;
    SDKPayV3::GetProductList("gplay", [&](Code code, const std::string& m, const auto&) {
        EXPECT_EQ(code, Code::IAS_ERROR_NO_ERROR) << m;
        listed = true;
    });
    ASSERT_TRUE(ORB::Test::PumpUntil([&] { return listed; }));
    Settle();
    EXPECT_EQ(Buy(Item()).at(0).code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_TRUE(StoreOwns(0));
}

TEST_P(GplayPurchase, ConnectionLostDuringAPurchaseFailsItAndReconnects) {
    Ready();
    store->SetNextOutcome(Outcome::Disconnect);
    const std::size_t initBefore = initReports.size();
    std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_UNKNOWN_ERROR);
    EXPECT_EQ(Count("/cancel/clientorder"), 1u);
    EXPECT_EQ(store->OwnedCount(), 0u);
    // The game hears the lost connection through its init callback; the proxy connects
    // again by itself.
    ASSERT_TRUE(ORB::Test::PumpUntil([&] { return initReports.size() > initBefore; }));
    EXPECT_EQ(initReports[initBefore].message, "BillingServiceDisconnected!");
    for (int i = 0; i < 3 && initReports.back().code != Code::IAS_ERROR_NO_ERROR; ++i)
        Advance(std::chrono::seconds(2));
    EXPECT_EQ(initReports.back().message, "gplay init success!");

    EXPECT_EQ(Buy(Item("kq.gem.300")).at(0).code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_TRUE(StoreOwns(0));
}

// ---- a kill at each step of a purchase, then a restart ---------------------------------
//
// The purchase runs in a child process (this program again, told by the environment which
// store and step); the services sandbox stays in the parent. No purchase is lost, none is
// granted twice, none is consumed before the service accepted it.

namespace KillChild {

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline std::string Slurp(const std::string& path) {
    std::optional<std::string> text = Platform::ReadWholeFile(path);
    return text ? *text : "";
}

inline std::size_t PayRecords(const std::string& dir) {
    std::optional<std::string> bytes = Platform::ReadWholeFile(dir + "/ORB_GPLAY_PATH");
    if (!bytes) return 0;
    Gplay::PayFileParse parsed = Gplay::ParsePayFile(*bytes);
    return parsed.ok ? parsed.records.size() : 0;
}

}  // namespace KillChild

TEST(GplayKillChild, RunsAPurchaseAndDiesAtItsStep) {
    using namespace std::chrono_literals;
    using KillChild::Env;
    using KillChild::Slurp;
    const std::string step = Env("ORB_GPLAY_KILL_STEP");
    if (step.empty()) GTEST_SKIP() << "run by the GplayKill cases only";
    const std::string dir = Env("ORB_GPLAY_KILL_DIR");
    Platform::SetHost(std::make_shared<Platform::DesktopHost>(dir));
    std::string accountId;
    if (!ORB::Test::SignInPlayer(Env("ORB_GPLAY_KILL_DISCOVERY"), Env("ORB_GPLAY_KILL_CLIENT_KEY"), "gplay",
                                 "1", accountId))
        ::_exit(4);
    static std::unique_ptr<GplayStoreDriver> store = MakeStoreDriver(Env("ORB_GPLAY_KILL_STORE"));
    if (!store) ::_exit(8);
    store->Configure(Slurp(dir + "/key.pem"), dir);
    std::shared_ptr<Platform::Billing::Backend> backend = store->NewBackend();
    store->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    store->AddProduct("kq.gem.300", "300 Gems", "$4.99", "USD");
    Platform::Billing::SetBackend(backend);
    SDKPayGplayProxy::BootstrapInit();
    const bool storeHalts = store->HaltAt(step);

    // Every finished file write: where are we?
    static std::string orderId;
    Platform::SetWriteHookForTesting(
        [step, dir, storeHalts](Platform::WriteStage stage, std::size_t, std::size_t) {
            if (stage != Platform::WriteStage::AfterRename) return;
            const Json orders = JsonUtil::Parse(Slurp(dir + "/V5X_ORB_ORDER_LIST"));
            if (orderId.empty() && orders.is_object() && !orders.empty()) {
                orderId = orders.begin().key();
                std::ofstream(dir + "/kill_order_id") << orderId;
            }
            if (orderId.empty()) return;
            const bool ordered = orders.is_object() && orders.contains(orderId);
            const std::size_t stored = KillChild::PayRecords(dir);
            if (step == "order" && ordered) ::_exit(0);
            if (step == "report" && !storeHalts && stored == 0 && store->OwnsOnDisk(orderId)) ::_exit(0);
            if (step == "stored" && stored > 0) ::_exit(0);
            if (step == "after0" && stored > 0 && !ordered) ::_exit(0);
            if (step == "verifying" && stored > 0) {
                // The verification is on its way (the service holds it a while): die meanwhile.
                static std::atomic<bool> armed{false};
                if (!armed.exchange(true))
                    std::thread([] {
                        std::this_thread::sleep_for(400ms);
                        ::_exit(0);
                    }).detach();
            }
        });
    bool accepted = false;
    V3SDKManager::Manager().RegisterEvent(
        std::string(SDKPayV3::OnPayOrderVerified),
        [&](const std::optional<V3EventArgs>& args) {
            if (args && std::any_cast<std::string>((*args)[2]) == "0") accepted = true;
        },
        &accepted);

    bool ready = false;
    SDKPayV3::Init("kq:0.0.1", "gplay", "1",
                   [&](SDKPayV3ErrorCode code, const std::string&, const std::string&) {
                       if (code == SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR) ready = true;
                   });
    if (!ORB::Test::PumpUntil([&] { return ready; })) ::_exit(5);
    bool listed = false;
    SDKPayV3::GetProductList("gplay",
                             [&](SDKPayV3ErrorCode, const std::string&, const auto&) { listed = true; });
    if (!ORB::Test::PumpUntil([&] { return listed; })) ::_exit(6);
    BuyItemInfo info;
    info.ClientID = "kq:0.0.1";
    info.AccountID = accountId;
    info.ServerID = "1";
    info.Provider = "gplay";
    info.PayToken = "pt-1";
    info.ProductID = "kq.gem.60";
    info.Quantity = "1";
    info.CPProduct = "kq.gem.60";
    info.CharacterID = "1";
    SDKPayV3::BuyItem(info, nullptr);
    // "consumed": the service accepted and the store no longer owns the purchase.
    ORB::Test::PumpUntil([&] { return accepted && store->OwnedCount() == 0; }, 20s);
    // The steps are seen on the writer thread: what it still holds gets its turn.
    Platform::FileWriter::Flush();
    ::_exit(step == "consumed" && accepted ? 0 : 7);
}

class GplayKill : public GplayPurchase {
  protected:
    // The child dies at step; this process then starts the app again on the same folder.
    void KillAtAndRestart(const std::string& step, bool paid) {
        using namespace std::chrono_literals;
        const std::string dir = log.DataPath();
        std::ofstream(dir + "/key.pem") << sandbox->StoreKey().PrivateKeyPem();
        if (step == "verifying") {
            orb::services::Fault slow;
            slow.path = payPath + "/order/honour/ext";
            slow.delay_ms = 1500;
            sandbox->AddFault(slow);
        }
        const std::string discovery = sandbox->DiscoveryUrl("beta");
        const std::string clientKey = sandbox->Config().games.at(0).client_keys.at("beta");
        const ORB::Test::SelfExec self({"--gtest_filter=GplayKillChild.*"},
                                       {{"ORB_GPLAY_KILL_STEP", step},
                                        {"ORB_GPLAY_KILL_STORE", GetParam().name},
                                        {"ORB_GPLAY_KILL_DIR", dir},
                                        {"ORB_GPLAY_KILL_DISCOVERY", discovery},
                                        {"ORB_GPLAY_KILL_CLIENT_KEY", clientKey}});
        const pid_t child = self.Spawn();
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not reach step " << step;
        const std::string orderId = KillChild::Slurp(dir + "/kill_order_id");
        ASSERT_FALSE(orderId.empty());

        // What the dead process left: a purchase not yet accepted is still the store's.
        // From "0" on the consume may have gone out before the process died (the step is
        // seen on the writer thread while the main thread goes on).
        Restart();
        if (paid && step != "consumed" && step != "verifying" && step != "after0") {
            EXPECT_EQ(store->OwnedCount(), 1u) << "consumed before the service accepted it";
        }
        Ready();
        for (int i = 0; i < 4; ++i) Advance(15s);
        Settle();

        std::optional<orb::services::OrderRecord> order = ServerOrder(orderId);
        ASSERT_TRUE(order);
        EXPECT_EQ(order->grant_count, paid ? 1 : 0);
        EXPECT_EQ(order->status == "paid", paid);
        EXPECT_TRUE(StoreOwns(0));
        EXPECT_TRUE(PayFile().empty());
    }
};

// Before the store saw anything: the server order exists, nothing is paid.
TEST_P(GplayKill, AtTheStoredOrder) {
    KillAtAndRestart("order", false);
}
TEST_P(GplayKill, AtTheOpenSheet) {
    KillAtAndRestart("launch", false);
}
// The store took the payment: the restart must finish it.
TEST_P(GplayKill, AfterTheStoreTookThePayment) {
    KillAtAndRestart("report", true);
}
TEST_P(GplayKill, AfterTheRecordWasStored) {
    KillAtAndRestart("stored", true);
}
TEST_P(GplayKill, WhileTheVerificationIsOnItsWay) {
    KillAtAndRestart("verifying", true);
}
TEST_P(GplayKill, AfterTheServiceAccepted) {
    KillAtAndRestart("after0", true);
}
TEST_P(GplayKill, AfterTheConsume) {
    KillAtAndRestart("consumed", true);
}

}  // namespace ORB::GplayTest
