/*
 * Gives every case a fresh driver, backend, purchase recorder and client, then takes the client
 * through connecting, querying, buying and consuming while the driver scripts the store's answers.
 * Queries and consumption answer through callbacks, which the fixture's helpers turn into plain
 * return values by waiting. Purchase outcomes arrive instead at one shared PurchasesRecorder,
 * whose running count reveals a missing or extra report. A case has to connect before it does
 * anything else, since an unconnected client answers SERVICE_DISCONNECTED.
 */
#pragma once
// The façade cases every billing backend must pass, driven only through BackendDriver and
// the façade. Include this header in exactly one source file of a backend's test program
// and instantiate the suite there with the backend's drivers:
//
//   INSTANTIATE_TEST_SUITE_P(Sandbox, BillingFacade,
//                            ::testing::Values(ORB::BillingTest::DriverFactory{"sandbox", MakeDriver}),
//                            ORB::BillingTest::DriverFactoryName);
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orb/platform/Billing.h>

#include "billing/BackendDriver.h"
#include "billing/Recorders.h"

namespace ORB::BillingTest {

// Carries a function and not a finished driver because each case needs its own, and because
// googletest copies parameters, which a unique_ptr would not allow.
struct DriverFactory {
    // Ends up in the test's name, so it must be unique among the drivers and use only letters,
    // digits and underscores.
    std::string name;
    std::function<std::unique_ptr<BackendDriver>()> make;
};

// Test listings show the driver's name, not the object's bytes.
inline void PrintTo(const DriverFactory& factory, std::ostream* out) {
    *out << factory.name;
}

inline std::string DriverFactoryName(const ::testing::TestParamInfo<DriverFactory>& info) {
    return info.param.name;
}

class BillingFacade : public ::testing::TestWithParam<DriverFactory> {
  protected:
    using BillingResult = Platform::Billing::BillingResult;
    using Code = Platform::Billing::ResponseCode;
    using Purchase = Platform::Billing::Purchase;
    using ProductDetails = Platform::Billing::ProductDetails;
    using Outcome = BackendDriver::Outcome;

    // Given to each launch and expected back, unchanged, in the purchase's account field and in
    // its JSON.
    static constexpr const char* kAccount = "10001|1|1";

    // The recorder is created before the client because NewClient takes the purchases listener. A
    // failed assertion here skips the case's body but not TearDown.
    void SetUp() override {
        driver = GetParam().make();
        ASSERT_TRUE(driver);
        backend = driver->NewBackend();
        ASSERT_TRUE(backend);
        purchases = std::make_shared<PurchasesRecorder>();
        client = backend->NewClient(purchases);
        ASSERT_TRUE(client);
    }

    void TearDown() override {
        // The client may be null if SetUp stopped early. The connection is ended while the backend
        // and driver still exist, and the objects are then released in the reverse order of their
        // creation. A case may have ended the connection already, so a second EndConnection has to
        // be harmless.
        if (client) client->EndConnection();
        client.reset();
        backend.reset();
        driver.reset();
    }

    // StartConnection and its one report.
    BillingResult Connect(const std::shared_ptr<StateRecorder>& state) {
        // Lets one recorder serve several attempts: with one setup already recorded, before is 1,
        // the wait ends at the second report and index 1 is returned.
        const std::size_t before = state->Setups().size();
        client->StartConnection(state);
        if (!state->box.WaitUntil([&] { return state->setups.size() > before; })) {
            // ADD_FAILURE with a default result stands in for an ASSERT, which cannot be used in a
            // function that returns a value.
            ADD_FAILURE() << "no OnBillingSetupFinished";
            return {};
        }
        return state->Setups()[before];
    }
    // Hands back the recorder so that a case can count disconnects later. Each call makes a new
    // one, which keeps the reports of separate connections apart.
    std::shared_ptr<StateRecorder> ConnectOk() {
        auto state = std::make_shared<StateRecorder>();
        const BillingResult result = Connect(state);
        EXPECT_TRUE(result.Ok()) << result.responseCode << " " << result.debugMessage;
        return state;
    }

    // Each waits for the call's report and checks that it came once. The report may come
    // late, after a failed wait: what it writes to is shared, never on this stack.
    template <typename Result, typename Start>
    Result Await(Start start) {
        struct Got {
            Mailbox box;
            std::vector<Result> reports;
        };
        // The callback below holds its own reference, so the mailbox and the list survive for a
        // report that comes after this function has given up and returned.
        auto got = std::make_shared<Got>();
        start([got](const Result& r) { got->box.Put([&] { got->reports.push_back(r); }); });
        EXPECT_TRUE(got->box.WaitUntil([&] { return !got->reports.empty(); })) << "no report";
        // The wait ends at the first report, so a second could still be arriving; the lock keeps
        // the list steady while it is counted and its front is copied out.
        std::lock_guard<std::mutex> lock(got->box.Mutex());
        // Catches a duplicate that has come in by now; it does not wait for a later one.
        EXPECT_EQ(got->reports.size(), 1u);
        return got->reports.empty() ? Result{} : got->reports.front();
    }
    Platform::Billing::BillingClient::ProductDetailsResult QueryProducts(
        const std::vector<std::string>& ids) {
        using R = Platform::Billing::BillingClient::ProductDetailsResult;
        return Await<R>([&](auto report) { client->QueryProductDetailsAsync(ids, std::move(report)); });
    }
    Platform::Billing::BillingClient::PurchasesResult QueryPurchases() {
        using R = Platform::Billing::BillingClient::PurchasesResult;
        return Await<R>([&](auto report) { client->QueryPurchasesAsync(std::move(report)); });
    }
    std::pair<BillingResult, std::string> Consume(const std::string& token) {
        using R = std::pair<BillingResult, std::string>;
        return Await<R>([&](auto report) {
            // Consumption reports two arguments while Await collects a single value, so they are
            // packed into a pair: the result first, the echoed token second.
            client->ConsumeAsync(token, [report](const BillingResult& r, const std::string& t) {
                report({r, t});
            });
        });
    }

    // Needs a connected client and a product the driver has added. On failure it returns empty
    // details, so the caller continues with the failure already recorded.
    ProductDetails Details(const std::string& productId) {
        auto answer = QueryProducts({productId});
        EXPECT_TRUE(answer.result.Ok()) << answer.result.debugMessage;
        EXPECT_EQ(answer.products.size(), 1u) << productId;
        return answer.products.empty() ? ProductDetails{} : answer.products.front();
    }

    // Launches a purchase and waits for its one outcome.
    PurchasesRecorder::Update Buy(const std::string& productId, const std::string& orderId) {
        // Read before the launch because the outcome may arrive before LaunchBillingFlow returns.
        // WaitFor(n) then picks the report with index n: 0 for a case's first purchase, 1 for the
        // next.
        const std::size_t n = purchases->Count();
        const BillingResult launched = client->LaunchBillingFlow(Details(productId), kAccount, orderId);
        // This result says only that the flow was started. Cancelled and failed purchases also
        // launch with OK, and their code comes through the listener.
        EXPECT_TRUE(launched.Ok()) << launched.responseCode << " " << launched.debugMessage;
        auto update = purchases->WaitFor(n);
        EXPECT_TRUE(update) << "no OnPurchasesUpdated for " << productId;
        return update ? *update : PurchasesRecorder::Update{};
    }

    // A purchase as the store reported it: fields and the signed JSON agree.
    static void ExpectPurchase(const Purchase& p, const std::string& productId, const std::string& orderId,
                               Platform::Billing::PurchaseState state) {
        EXPECT_EQ(p.products, std::vector<std::string>{productId});
        EXPECT_EQ(p.purchaseState, state);
        EXPECT_FALSE(p.purchaseToken.empty());
        EXPECT_FALSE(p.signature.empty());
        EXPECT_EQ(p.obfuscatedAccountId, kAccount);
        EXPECT_EQ(p.obfuscatedProfileId, orderId);
        EXPECT_FALSE(p.acknowledged);
        // Parsing with exceptions turned off gives a discarded value for bad text, which then
        // fails the is_object check instead of throwing out of the test.
        const auto json = nlohmann::json::parse(p.originalJson, nullptr, false);
        // Leaves this helper only; the calling case goes on after the failure.
        ASSERT_TRUE(json.is_object()) << p.originalJson;
        // value() returns the given default when the key is missing, so a missing field shows up
        // as a mismatch. For the purchase state the default is -1, which equals neither 0 nor 4.
        EXPECT_EQ(json.value("productId", ""), productId);
        EXPECT_EQ(json.value("purchaseToken", ""), p.purchaseToken);
        EXPECT_EQ(json.value("obfuscatedAccountId", ""), kAccount);
        EXPECT_EQ(json.value("obfuscatedProfileId", ""), orderId);
        // The store's JSON writes 0 for purchased and 4 for pending.
        EXPECT_EQ(json.value("purchaseState", -1),
                  state == Platform::Billing::PurchaseState::PURCHASED ? 0 : 4);
        // The store's order id is required only once the purchase is complete; a pending one is
        // not checked for it. It is separate from the orderId argument, which travels as the
        // profile id.
        if (state == Platform::Billing::PurchaseState::PURCHASED) {
            EXPECT_FALSE(p.orderId.empty());
            EXPECT_EQ(json.value("orderId", ""), p.orderId);
        }
    }

    std::unique_ptr<BackendDriver> driver;
    std::shared_ptr<Platform::Billing::Backend> backend;
    // Shared with the client as its listener and kept for the whole case, across reconnects, so
    // its count covers all purchase reports so far.
    std::shared_ptr<PurchasesRecorder> purchases;
    std::shared_ptr<Platform::Billing::BillingClient> client;
};

// Queries before connecting and after ending must both be refused, and ending on purpose must not
// be reported as a lost connection.
TEST_P(BillingFacade, ConnectsOnceAndEndsWithoutADisconnectReport) {
    auto early = QueryPurchases();
    EXPECT_TRUE(early.result.Is(Code::SERVICE_DISCONNECTED)) << early.result.responseCode;
    EXPECT_FALSE(client->IsReady());

    auto state = ConnectOk();
    EXPECT_TRUE(client->IsReady());
    client->EndConnection();
    EXPECT_FALSE(client->IsReady());
    auto late = QueryPurchases();  // also lets any stray report arrive first
    EXPECT_TRUE(late.result.Is(Code::SERVICE_DISCONNECTED)) << late.result.responseCode;
    EXPECT_EQ(state->Setups().size(), 1u);
    EXPECT_EQ(state->Disconnects(), 0);
}

// Asks in the reverse of the order in which the products were added and looks each one up by id,
// so a backend may answer in any order. The euro price, with its decimal comma, shows that the
// formatted text is passed through as it is.
TEST_P(BillingFacade, ListsProductsWithTheirPrices) {
    driver->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    driver->AddProduct("kq.gem.300", "300 Gems", "€4,99", "EUR");
    ConnectOk();
    auto answer = QueryProducts({"kq.gem.300", "kq.gem.60"});
    ASSERT_TRUE(answer.result.Ok()) << answer.result.debugMessage;
    ASSERT_EQ(answer.products.size(), 2u);
    struct Expected {
        const char *id, *title, *price, *currency;
    } expected[] = {{"kq.gem.60", "60 Gems", "$0.99", "USD"}, {"kq.gem.300", "300 Gems", "€4,99", "EUR"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        const ProductDetails* found = nullptr;
        for (const auto& d : answer.products) {
            if (d.productId == e.id) found = &d;
        }
        // Fatal, because the checks after it dereference the pointer.
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->title, e.title);
        EXPECT_EQ(found->formattedPrice, e.price);
        EXPECT_EQ(found->priceCurrencyCode, e.currency);
        EXPECT_NE(found->handle, nullptr);
    }
}

// An unknown id is dropped without an error, even when it was the only one asked for: the result
// is OK with an empty list. Callers therefore have to compare what they asked for with what came
// back.
TEST_P(BillingFacade, LeavesOutUnknownProducts) {
    driver->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    ConnectOk();
    auto some = QueryProducts({"kq.gem.60", "kq.unknown"});
    ASSERT_TRUE(some.result.Ok()) << some.result.debugMessage;
    ASSERT_EQ(some.products.size(), 1u);
    EXPECT_EQ(some.products.front().productId, "kq.gem.60");

    auto none = QueryProducts({"kq.unknown"});
    EXPECT_TRUE(none.result.Ok()) << none.result.debugMessage;
    EXPECT_TRUE(none.products.empty());
}

TEST_P(BillingFacade, ApprovedPurchaseIsReportedSignedAndOwned) {
    driver->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    ConnectOk();
    driver->SetNextOutcome(Outcome::Approve);
    auto update = Buy("kq.gem.60", "order-1");
    ASSERT_TRUE(update.result.Ok()) << update.result.responseCode << " " << update.result.debugMessage;
    ASSERT_EQ(update.purchases.size(), 1u);
    ExpectPurchase(update.purchases[0], "kq.gem.60", "order-1", Platform::Billing::PurchaseState::PURCHASED);

    auto owned = QueryPurchases();
    ASSERT_TRUE(owned.result.Ok());
    ASSERT_EQ(owned.purchases.size(), 1u);
    // The query must return the very purchase that was reported. JSON and signature are compared
    // as exact text, since a signature belongs to the precise bytes signed and re-written JSON
    // would no longer match it.
    EXPECT_EQ(owned.purchases[0].purchaseToken, update.purchases[0].purchaseToken);
    EXPECT_EQ(owned.purchases[0].originalJson, update.purchases[0].originalJson);
    EXPECT_EQ(owned.purchases[0].signature, update.purchases[0].signature);
    // Querying owned purchases answers through its own callback and must not add a report to the
    // listener.
    EXPECT_EQ(purchases->Count(), 1u);
}

TEST_P(BillingFacade, CancelledAndFailedPurchasesLeaveNothingOwned) {
    driver->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    ConnectOk();
    const struct {
        const char* name;
        Outcome outcome;
        int failCode;
        Code expected;
    } cases[] = {
        {"cancelled", Outcome::Cancel, 0, Code::USER_CANCELED},
        {"error", Outcome::Fail, 6, Code::ERROR},
        {"network", Outcome::Fail, 12, Code::NETWORK_ERROR},
        {"unavailable", Outcome::Fail, 2, Code::SERVICE_UNAVAILABLE},
    };
    // Expected total of listener reports; it grows by one per row, from 1 to 4, so a missing or
    // doubled report shows up in the row that caused it.
    std::size_t reports = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fail code means something only for Fail; the cancelled row's 0 is never passed on. The
        // outcome is set again in each round because it applies to the next purchase alone.
        if (c.outcome == Outcome::Fail) {
            driver->SetNextOutcome(c.outcome, c.failCode);
        } else {
            driver->SetNextOutcome(c.outcome);
        }
        auto update = Buy("kq.gem.60", std::string("order-") + c.name);
        EXPECT_TRUE(update.result.Is(c.expected)) << update.result.responseCode;
        EXPECT_TRUE(update.purchases.empty());
        auto owned = QueryPurchases();
        EXPECT_TRUE(owned.result.Ok());
        EXPECT_TRUE(owned.purchases.empty());
        EXPECT_EQ(purchases->Count(), ++reports);
    }
}

// One purchase reported twice: first as pending, then as purchased once the driver completes it.
// In between, the query must already list it as pending.
TEST_P(BillingFacade, PendingPurchaseCompletesLater) {
    driver->AddProduct("kq.month_card", "Monthly Card", "$9.99", "USD");
    ConnectOk();
    driver->SetNextOutcome(Outcome::PendingThenApprove);
    auto first = Buy("kq.month_card", "order-7");
    // A pending purchase also comes with OK, so the result alone does not say that it was paid
    // for; the purchase state does.
    ASSERT_TRUE(first.result.Ok()) << first.result.debugMessage;
    ASSERT_EQ(first.purchases.size(), 1u);
    ExpectPurchase(first.purchases[0], "kq.month_card", "order-7", Platform::Billing::PurchaseState::PENDING);
    const std::string token = first.purchases[0].purchaseToken;

    auto waiting = QueryPurchases();
    ASSERT_EQ(waiting.purchases.size(), 1u);
    EXPECT_EQ(waiting.purchases[0].purchaseState, Platform::Billing::PurchaseState::PENDING);
    EXPECT_EQ(purchases->Count(), 1u);

    driver->CompletePending();
    // Index 1 is the second report. The first was index 0, and the count of 1 checked above shows
    // that this one had not come early.
    auto second = purchases->WaitFor(1);
    ASSERT_TRUE(second) << "the completed purchase was not reported";
    ASSERT_TRUE(second->result.Ok());
    ASSERT_EQ(second->purchases.size(), 1u);
    ExpectPurchase(second->purchases[0], "kq.month_card", "order-7",
                   Platform::Billing::PurchaseState::PURCHASED);
    // The unchanged token ties the two reports to a single purchase.
    EXPECT_EQ(second->purchases[0].purchaseToken, token);

    auto done = QueryPurchases();
    ASSERT_EQ(done.purchases.size(), 1u);
    EXPECT_EQ(done.purchases[0].purchaseState, Platform::Billing::PurchaseState::PURCHASED);
    EXPECT_EQ(purchases->Count(), 2u);
}

TEST_P(BillingFacade, OwnedPurchasesQueryListsEveryUnconsumedPurchase) {
    driver->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    driver->AddProduct("kq.gem.300", "300 Gems", "$4.99", "USD");
    ConnectOk();
    // No outcome is scripted, so the case relies on a fresh store approving purchases by default.
    auto a = Buy("kq.gem.60", "order-a");
    auto b = Buy("kq.gem.300", "order-b");
    ASSERT_EQ(a.purchases.size(), 1u);
    ASSERT_EQ(b.purchases.size(), 1u);
    EXPECT_NE(a.purchases[0].purchaseToken, b.purchases[0].purchaseToken);

    auto owned = QueryPurchases();
    ASSERT_TRUE(owned.result.Ok());
    ASSERT_EQ(owned.purchases.size(), 2u);
    for (const Purchase& reported : {a.purchases[0], b.purchases[0]}) {
        SCOPED_TRACE(reported.products.front());
        // Counting matches, together with the total of two, rules out one purchase being listed
        // twice while the other is missing.
        int matches = 0;
        for (const Purchase& p : owned.purchases) {
            if (p.purchaseToken != reported.purchaseToken) continue;
            ++matches;
            EXPECT_EQ(p.products, reported.products);
            EXPECT_EQ(p.purchaseState, Platform::Billing::PurchaseState::PURCHASED);
            EXPECT_EQ(p.obfuscatedProfileId, reported.obfuscatedProfileId);
            EXPECT_EQ(p.originalJson, reported.originalJson);
        }
        EXPECT_EQ(matches, 1);
    }
}

// Follows a consumable item through its cycle: bought, consumed, gone from the owned list, then
// bought again as a separate purchase with a new token.
TEST_P(BillingFacade, ConsumeRemovesThePurchaseSoItCanBeBoughtAgain) {
    driver->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    ConnectOk();
    auto bought = Buy("kq.gem.60", "order-1");
    ASSERT_EQ(bought.purchases.size(), 1u);
    const std::string token = bought.purchases[0].purchaseToken;

    auto consumed = Consume(token);
    EXPECT_TRUE(consumed.first.Ok()) << consumed.first.responseCode << " " << consumed.first.debugMessage;
    // The token comes back with the result, so a caller with several consumptions under way can
    // tell them apart.
    EXPECT_EQ(consumed.second, token);
    EXPECT_TRUE(QueryPurchases().purchases.empty());

    auto again = Buy("kq.gem.60", "order-2");
    EXPECT_TRUE(again.result.Ok()) << again.result.responseCode;
    ASSERT_EQ(again.purchases.size(), 1u);
    EXPECT_NE(again.purchases[0].purchaseToken, token);
}

TEST_P(BillingFacade, ConsumeOfATokenNotOwnedAnswersItemNotOwned) {
    driver->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    ConnectOk();
    auto unknown = Consume("no-such-token");
    EXPECT_TRUE(unknown.first.Is(Code::ITEM_NOT_OWNED)) << unknown.first.responseCode;
    // The token is echoed on failure too.
    EXPECT_EQ(unknown.second, "no-such-token");

    auto bought = Buy("kq.gem.60", "order-1");
    ASSERT_EQ(bought.purchases.size(), 1u);
    const std::string token = bought.purchases[0].purchaseToken;
    EXPECT_TRUE(Consume(token).first.Ok());
    // The first consumption removed the purchase, so its token is now treated like one that never
    // existed.
    auto twice = Consume(token);
    EXPECT_TRUE(twice.first.Is(Code::ITEM_NOT_OWNED)) << twice.first.responseCode;
}

TEST_P(BillingFacade, LostConnectionIsReportedAndCanBeMadeAgain) {
    driver->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    auto state = ConnectOk();
    auto bought = Buy("kq.gem.60", "order-1");
    ASSERT_EQ(bought.purchases.size(), 1u);
    driver->AddProduct("kq.gem.300", "300 Gems", "$4.99", "USD");
    // Fetched while still connected, since Details() would fail later. The product is also one not
    // yet owned, which leaves the lost connection as the reason for refusing the launch.
    const ProductDetails listed = Details("kq.gem.300");

    driver->DisconnectService();
    ASSERT_TRUE(state->box.WaitUntil([&] { return state->disconnects > 0; })) << "no disconnect report";
    EXPECT_FALSE(client->IsReady());
    auto refused = QueryPurchases();
    EXPECT_TRUE(refused.result.Is(Code::SERVICE_DISCONNECTED)) << refused.result.responseCode;
    EXPECT_TRUE(QueryProducts({"kq.gem.60"}).result.Is(Code::SERVICE_DISCONNECTED));
    // Launched directly and not through Buy(), which expects OK and then waits for a listener
    // report. Here the refusal is the return value itself.
    EXPECT_TRUE(client->LaunchBillingFlow(listed, kAccount, "order-2").Is(Code::SERVICE_DISCONNECTED));
    EXPECT_TRUE(Consume(bought.purchases[0].purchaseToken).first.Is(Code::SERVICE_DISCONNECTED));

    // Connects the same client with a new recorder. The old one must stay at one setup and one
    // disconnect, which shows that later reports go to the listener given last.
    auto again = ConnectOk();
    EXPECT_TRUE(client->IsReady());
    auto owned = QueryPurchases();
    ASSERT_TRUE(owned.result.Ok());
    ASSERT_EQ(owned.purchases.size(), 1u);
    // The purchase belongs to the store and not to the connection, so it is still owned after
    // reconnecting.
    EXPECT_EQ(owned.purchases[0].purchaseToken, bought.purchases[0].purchaseToken);
    EXPECT_EQ(state->Disconnects(), 1);
    EXPECT_EQ(state->Setups().size(), 1u);
    EXPECT_EQ(again->Disconnects(), 0);
    EXPECT_EQ(purchases->Count(), 1u);  // the refused launch reported nothing
}

// A failed setup must leave the client as if it had never connected, yet a second StartConnection
// on that same client has to work.
TEST_P(BillingFacade, FailedSetupLeavesTheClientUnusableUntilConnectedAgain) {
    driver->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    driver->FailNextSetup(static_cast<int>(Code::BILLING_UNAVAILABLE), "Billing is not available");
    auto state = std::make_shared<StateRecorder>();
    const BillingResult failed = Connect(state);
    EXPECT_TRUE(failed.Is(Code::BILLING_UNAVAILABLE)) << failed.responseCode;
    EXPECT_EQ(failed.debugMessage, "Billing is not available");
    EXPECT_FALSE(client->IsReady());
    EXPECT_TRUE(QueryProducts({"kq.gem.60"}).result.Is(Code::SERVICE_DISCONNECTED));

    // Reuses the recorder, so Connect waits for the second setup report and returns that one and
    // not the earlier failure.
    const BillingResult retried = Connect(state);
    EXPECT_TRUE(retried.Ok()) << retried.responseCode;
    EXPECT_TRUE(client->IsReady());
    EXPECT_EQ(QueryProducts({"kq.gem.60"}).products.size(), 1u);
    EXPECT_EQ(state->Setups().size(), 2u);
    // A setup that failed never was a connection, so it must not be reported as a disconnect.
    EXPECT_EQ(state->Disconnects(), 0);
}

}  // namespace ORB::BillingTest
