// End to end on the sandbox store against the services sandbox: the proxy's whole
// purchase path, from the store's prices to the consumed purchase.
#include <gtest/gtest.h>

#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Json.h>

#include "gplay/GplayFixture.h"
#include "sdk/pay/gplay/GplayText.h"
#include "sdk/pay/gplay/PayFileStore.h"
#include "support/Pump.h"

namespace ORB::GplayTest {
namespace {

using Code = SDKPayV3ErrorCode;
using Billing::SandboxOutcome;

std::string OrderOf(const Gplay::PayRecord& r) {
    return Gplay::Get(r, "order_id");
}

TEST_F(GplayTest, InitAndProductListCarryTheStorePrices) {
    UseSandboxStore();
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

TEST_F(GplayTest, ApprovedPurchaseIsStoredVerifiedConsumedAndForgotten) {
    auto store = UseSandboxStore();
    std::vector<Verified>& verified = WatchVerifications();
    Ready();
    std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_EQ(reports[0].message, "success");

    ASSERT_EQ(Count("/order/honour/ext"), 1u);
    EXPECT_TRUE(PayFile().empty());  // verified "0", consumed, record removed
    EXPECT_TRUE(store->OwnedPurchases().empty());
    // The game heard of the verification; the order is paid and granted once.
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0].code, "0");
    EXPECT_EQ(verified[0].productId, "kq.gem.60");
    std::optional<orb::services::OrderRecord> order = ServerOrder(verified[0].orderId);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->status, "paid");
    EXPECT_EQ(order->grant_count, 1);
    // Paid: the local order record is gone, so the next purchase cancels nothing.
    EXPECT_EQ(Buy(Item("kq.gem.300")).at(0).code, Code::IAS_ERROR_NO_ERROR);
    EXPECT_EQ(Count("/cancel/clientorder"), 0u);
}

TEST_F(GplayTest, CancelledPurchaseCancelsItsServerOrder) {
    auto store = UseSandboxStore();
    Ready();
    store->PushOutcome(SandboxOutcome::Cancel());
    std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_PAYMENT_IS_CANCEL);
    EXPECT_EQ(Count("/cancel/clientorder"), 1u);
    EXPECT_EQ(Count("/order/honour/ext"), 0u);
    EXPECT_TRUE(PayFile().empty());
}

TEST_F(GplayTest, PendingPurchaseIsVerifiedOnceWhenTheStoreApprovesIt) {
    auto store = UseSandboxStore();
    Ready();
    store->PushOutcome(SandboxOutcome::Pending());
    std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_PAYMENT_IS_PAYING);
    // Stored, neither verified nor consumed, also across heartbeats.
    ASSERT_EQ(PayFile().size(), 1u);
    EXPECT_EQ(Gplay::Get(PayFile()[0], "purchase_state"), "2");
    Advance(std::chrono::seconds(15));
    EXPECT_EQ(Count("/order/honour/ext"), 0u);
    EXPECT_EQ(store->OwnedPurchases().size(), 1u);

    store->CompletePending();
    // The store reports from its own thread, which Settle() cannot see: wait for the
    // purchase to be consumed, then for everything else to come to rest.
    EXPECT_TRUE(ORB::Test::PumpUntil([&] { return store->OwnedPurchases().empty(); }));
    Settle();
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
    EXPECT_TRUE(PayFile().empty());
    EXPECT_TRUE(store->OwnedPurchases().empty());
    Advance(std::chrono::seconds(15));
    EXPECT_EQ(Count("/order/honour/ext"), 1u);
}

TEST_F(GplayTest, FailedVerificationIsSentAgainByTheHeartbeatAfterARestart) {
    auto store = UseSandboxStore();
    Ready();
    // The verification and its quick repeats all fail.
    Fault("/order/honour/ext", 500, "{}", 100);
    std::vector<Report> reports = Buy(Item());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Code::IAS_ERROR_NO_ERROR);
    for (int i = 0; i < 6; ++i) Advance(std::chrono::seconds(20));
    ASSERT_EQ(PayFile().size(), 1u);
    const std::string orderId = OrderOf(PayFile()[0]);
    EXPECT_EQ(store->OwnedPurchases().size(), 1u);  // never consumed without "0"
    sandbox->ClearFaults();

    Restart();
    sandbox->ResetRequestCounts();
    Ready();
    // The owned query at start-up respects the stored pace; the heartbeat sends it once due.
    for (int i = 0; i < 240 && !PayFile().empty(); ++i) Advance(std::chrono::seconds(15));
    EXPECT_TRUE(PayFile().empty());
    EXPECT_TRUE(sandboxStore->OwnedPurchases().empty());
    std::optional<orb::services::OrderRecord> order = ServerOrder(orderId);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->status, "paid");
    EXPECT_EQ(order->grant_count, 1);
}

}  // namespace
}  // namespace ORB::GplayTest
