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
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include <orb/core/V3SDKManager.h>
#include <orb/engine/Engine.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/AtomicFile.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>
#include <orb/platform/Json.h>

#include "gplay/GplayFixture.h"
#include "gplay/GplayStoreDriver.h"
#include "gplay/GrantBeforeConsume.h"
#include "platform/host/WriteHook.h"
#include "sdk/pay/OrderStore.h"
#include "sdk/pay/gplay/CompletedPaymentStore.h"
#include "sdk/pay/gplay/GplayText.h"
#include "sdk/pay/gplay/PayFileFormat.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"
#include "support/ChildProcess.h"
#include "support/Pump.h"
#include "support/SandboxPlayer.h"
#include "support/TestPurchase.h"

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

// ---- a kill at each step of a purchase, then a purchase in a new process ----------------
//
// The purchase runs in a child process (this program again, told by the environment which
// store and step); the services sandbox stays in the parent. Then a second child buys on
// the same folder, as a short-lived process does (a scripted console, a test runner): it
// waits for its own verdict and exits. Last this process starts the app once more and lets
// it finish. No purchase is lost, none is granted twice, none is consumed before the
// service accepted it, and no unpaid order is left to block the account.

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

inline std::string OrderListPath(const std::string& dir) {
    return dir + "/" + PayOrderStore::ORB_ORDER_LIST;
}

// The order list a write of this process is about to rename into place ("" when none).
inline std::string OrderListBeingWritten(const std::string& dir) {
    const std::string prefix =
        std::string(PayOrderStore::ORB_ORDER_LIST) + ".tmp-" + std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) return Slurp(entry.path().string());
    return "";
}

// A child that cannot get to its purchase says where it stopped.
[[noreturn]] inline void Die(int code, const char* what) {
    std::fprintf(stderr, "gplay child: %s\n", what);
    ::_exit(code);
}

// What both children do first, on the folder the parent gives them: the player signed in,
// the store opened from the folder (what it owns survives the processes, and nothing
// leaves it before the service granted it), pay initialised and the products listed. The
// driver lives until the process ends.
inline GplayStoreDriver& StartApp(const std::string& dir, std::string& accountId) {
    Platform::SetHost(std::make_shared<Platform::DesktopHost>(dir));
    if (!ORB::Test::SignInPlayer(Env("ORB_GPLAY_CHILD_DISCOVERY"), Env("ORB_GPLAY_CHILD_CLIENT_KEY"), "gplay",
                                 "1", accountId))
        Die(4, "sign-in failed");
    static std::unique_ptr<GplayStoreDriver> store = MakeStoreDriver(Env("ORB_GPLAY_CHILD_STORE"));
    if (!store) Die(8, "no such store");
    store->Configure(Slurp(dir + "/key.pem"), dir);
    std::shared_ptr<Platform::Billing::Backend> backend = store->NewBackend();
    store->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    store->AddProduct("kq.gem.300", "300 Gems", "$4.99", "USD");
    Platform::Billing::SetBackend(std::make_shared<GrantBeforeConsume>(
        backend, [](const std::string& token) { return store->OrderOfToken(token); },
        Env("ORB_GPLAY_CHILD_SERVICE")));
    SDKPayGplayProxy::BootstrapInit();

    bool ready = false;
    SDKPayV3::Init("kq:0.0.1", "gplay", "1",
                   [&](SDKPayV3ErrorCode code, const std::string&, const std::string&) {
                       if (code == SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR) ready = true;
                   });
    if (!ORB::Test::PumpUntil([&] { return ready; })) Die(5, "pay init failed");
    bool listed = false;
    SDKPayV3::GetProductList("gplay",
                             [&](SDKPayV3ErrorCode, const std::string&, const auto&) { listed = true; });
    if (!ORB::Test::PumpUntil([&] { return listed; })) Die(6, "no product list");
    return *store;
}

}  // namespace KillChild

TEST(GplayKillChild, RunsAPurchaseAndDiesAtItsStep) {
    using namespace std::chrono_literals;
    using KillChild::Slurp;
    const std::string step = KillChild::Env("ORB_GPLAY_KILL_STEP");
    if (step.empty()) GTEST_SKIP() << "run by the GplayKill cases only";
    const std::string dir = KillChild::Env("ORB_GPLAY_CHILD_DIR");
    std::string accountId;
    static GplayStoreDriver& store = KillChild::StartApp(dir, accountId);
    // A full disk: the order list cannot be written, and the process dies with the sheet open.
    const bool storeHalts = store.HaltAt(step == "unwritable" ? "launch" : step);

    // Every step of a file write: where are we?
    static std::string orderId;
    Platform::SetWriteHookForTesting(
        [step, dir, storeHalts](Platform::WriteStage stage, std::size_t, std::size_t) {
            if (step == "created" && stage == Platform::WriteStage::BeforeRename) {
                // The service made the order; the device is about to record it.
                const Json next = JsonUtil::Parse(KillChild::OrderListBeingWritten(dir));
                if (next.is_object() && !next.empty()) ::_exit(0);
            }
            if (stage != Platform::WriteStage::AfterRename) return;
            const Json orders = JsonUtil::Parse(Slurp(KillChild::OrderListPath(dir)));
            if (orderId.empty() && orders.is_object() && !orders.empty()) orderId = orders.begin().key();
            if (orderId.empty()) return;
            const bool ordered = orders.is_object() && orders.contains(orderId);
            const std::size_t stored = KillChild::PayRecords(dir);
            if (step == "order" && ordered) ::_exit(0);
            if (step == "report" && !storeHalts && stored == 0 && store.OwnsOnDisk(orderId)) ::_exit(0);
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
    if (step == "unwritable") {
        // Files may not grow past a few bytes; a write past that fails with EFBIG
        // instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 16;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) KillChild::Die(9, "cannot limit file sizes");
    }
    SDKPayV3::BuyItem(ORB::Test::PurchaseOf("kq.gem.60", "pt-1", accountId, "1", "1"), nullptr);
    // "consumed": the service accepted and the store no longer owns the purchase.
    ORB::Test::PumpUntil([&] { return accepted && store.OwnedCount() == 0; }, 20s);
    // The steps are seen on the writer thread: what it still holds gets its turn.
    Platform::FileWriter::Flush();
    if (step != "consumed" || !accepted) KillChild::Die(7, "the step was never reached");
    ::_exit(0);
}

// The next purchase on the folder the killed one left: one product, its own verdict, then
// the process ends as a short-lived one does.
TEST(GplayKillNext, BuysOnceAndExitsAtItsVerdict) {
    using namespace std::chrono_literals;
    const std::string product = KillChild::Env("ORB_GPLAY_NEXT_PRODUCT");
    if (product.empty()) GTEST_SKIP() << "run by the GplayKill cases only";
    std::string accountId;
    KillChild::StartApp(KillChild::Env("ORB_GPLAY_CHILD_DIR"), accountId);
    std::optional<BuyItemResult> report;
    std::vector<PayVerdict> verdicts;
    SDKPayV3::AddVerdictListener([&](const PayVerdict& v) { verdicts.push_back(v); });
    SDKPayV3::BuyItemWithResult(ORB::Test::PurchaseOf(product, "pt-2", accountId, "1", "1"),
                                [&](const BuyItemResult& r) { report = r; });
    if (!ORB::Test::PumpUntil([&] { return report.has_value(); }, 30s)) KillChild::Die(10, "no buy report");
    if (report->code != SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR) {
        std::fprintf(stderr, "gplay child: buy report %d \"%s\" %s\n", static_cast<int>(report->code),
                     report->message.c_str(), report->data.c_str());
        ::_exit(11);
    }
    const std::string own = report->order_id;
    const auto accepted = [&] {
        for (const PayVerdict& v : verdicts)
            if (v.order_id == own && v.code == "0") return true;
        return false;
    };
    if (!ORB::Test::PumpUntil(accepted, 30s)) KillChild::Die(12, "no verdict \"0\" for its own order");
    Engine::Quit();
    ::_exit(0);
}

class GplayKill : public GplayPurchase {
  protected:
    using Orders = std::vector<orb::services::OrderRecord>;

    // This program again as a child on the test's folder; its exit code, or -1 when it
    // did not end by itself within the limit (then it is killed).
    int RunChild(const std::string& filter, const ORB::Test::SelfExec::Environment& extra) {
        ORB::Test::SelfExec::Environment env = {
            {"ORB_GPLAY_CHILD_STORE", GetParam().name},
            {"ORB_GPLAY_CHILD_DIR", log.DataPath()},
            {"ORB_GPLAY_CHILD_DISCOVERY", sandbox->DiscoveryUrl("beta")},
            {"ORB_GPLAY_CHILD_SERVICE", sandbox->BaseUrl()},
            {"ORB_GPLAY_CHILD_CLIENT_KEY", sandbox->Config().games.at(0).client_keys.at("beta")}};
        env.insert(env.end(), extra.begin(), extra.end());
        const ORB::Test::SelfExec self({"--gtest_filter=" + filter}, env);
        const pid_t child = self.Spawn();
        if (child <= 0) return -1;
        // A safety net against a hung child, not a statement about speed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int status = 0;
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool OrderListHolds(const std::string& orderId) const {
        const Json orders = JsonUtil::Parse(KillChild::Slurp(KillChild::OrderListPath(log.DataPath())));
        return orders.is_object() && orders.contains(orderId);
    }

    // A purchase the store no longer owns was consumed: only after the service granted it.
    void ExpectConsumedOnlyIfGranted(const orb::services::OrderRecord& order) {
        if (!store->OwnsOnDisk(order.order_id)) {
            EXPECT_EQ(order.grant_count, 1) << order.order_id << " consumed before the service accepted it";
        }
    }

    // The child dies at step (paid: the store took the payment); a new short-lived process
    // buys on the same folder; then this process starts the app again and lets it finish.
    void KillAtThenBuyAgain(const std::string& step, bool paid) {
        using namespace std::chrono_literals;
        const std::string dir = log.DataPath();
        std::ofstream(dir + "/key.pem") << sandbox->StoreKey().PrivateKeyPem();
        if (step == "verifying") {
            orb::services::Fault slow;
            slow.path = payPath + "/order/honour/ext";
            slow.delay_ms = 1500;
            sandbox->AddFault(slow);
        }
        ASSERT_EQ(RunChild("GplayKillChild.*", {{"ORB_GPLAY_KILL_STEP", step}}), 0)
            << "the child did not reach step " << step;
        Orders orders = sandbox->OrdersOf(accountId);
        ASSERT_EQ(orders.size(), 1u);
        const std::string killed = orders[0].order_id;
        if (step == "created" || step == "unwritable") {
            // The service holds an order the device never recorded.
            EXPECT_EQ(orders[0].status, "pending");
            EXPECT_FALSE(OrderListHolds(killed));
        }

        // What the dead process left: a purchase not yet accepted is still the store's.
        // From "0" on the consume may have gone out before the process died (the step is
        // seen on the writer thread while the main thread goes on).
        Restart();
        if (paid && step != "consumed" && step != "verifying" && step != "after0") {
            EXPECT_EQ(store->OwnedCount(), 1u) << "consumed before the service accepted it";
            EXPECT_EQ(ServerOrder(killed)->grant_count, 0);
        }

        ASSERT_EQ(RunChild("GplayKillNext.*", {{"ORB_GPLAY_NEXT_PRODUCT", "kq.gem.300"}}), 0)
            << "the purchase after a kill at " << step << " failed";
        orders = sandbox->OrdersOf(accountId);
        ASSERT_EQ(orders.size(), 2u) << "one more order, the new purchase's";
        ASSERT_EQ(orders[0].order_id, killed);
        const std::string fresh = orders[1].order_id;
        EXPECT_EQ(orders[1].cp_product, "kq.gem.300");
        EXPECT_EQ(orders[1].status, "paid");
        EXPECT_EQ(orders[1].grant_count, 1);
        // The unpaid one went before the new order was made, or the service had refused it.
        if (paid) {
            ExpectConsumedOnlyIfGranted(orders[0]);
        } else {
            EXPECT_EQ(orders[0].status, "cancelled");
        }
        ExpectConsumedOnlyIfGranted(orders[1]);

        // The app starts once more and finishes what the short-lived process left.
        Restart();
        Ready();
        for (int i = 0; i < 4; ++i) Advance(15s);
        Settle();

        orders = sandbox->OrdersOf(accountId);
        ASSERT_EQ(orders.size(), 2u);
        EXPECT_EQ(orders[0].order_id, killed);
        EXPECT_EQ(orders[0].grant_count, paid ? 1 : 0);
        EXPECT_EQ(orders[0].status, paid ? "paid" : "cancelled");
        EXPECT_EQ(orders[1].order_id, fresh);
        EXPECT_EQ(orders[1].grant_count, 1);
        EXPECT_TRUE(StoreOwns(0));
        EXPECT_TRUE(PayFile().empty());
    }
};

// Before the store saw anything: the server order exists, nothing is paid.
TEST_P(GplayKill, AfterTheServiceCreatedTheOrder) {
    KillAtThenBuyAgain("created", false);
}
TEST_P(GplayKill, AtTheStoredOrder) {
    KillAtThenBuyAgain("order", false);
}
TEST_P(GplayKill, WithTheOrderListUnwritable) {
    KillAtThenBuyAgain("unwritable", false);
}
TEST_P(GplayKill, AtTheOpenSheet) {
    KillAtThenBuyAgain("launch", false);
}
// The store took the payment: the processes after it must finish it.
TEST_P(GplayKill, AfterTheStoreTookThePayment) {
    KillAtThenBuyAgain("report", true);
}
TEST_P(GplayKill, AfterTheRecordWasStored) {
    KillAtThenBuyAgain("stored", true);
}
TEST_P(GplayKill, WhileTheVerificationIsOnItsWay) {
    KillAtThenBuyAgain("verifying", true);
}
TEST_P(GplayKill, AfterTheServiceAccepted) {
    KillAtThenBuyAgain("after0", true);
}
TEST_P(GplayKill, AfterTheConsume) {
    KillAtThenBuyAgain("consumed", true);
}

}  // namespace ORB::GplayTest
