// Purchases through the Java bridge: the sheet's outcomes, the purchase record as the
// library holds it, obfuscated ids and consumption.
#include "billing_jni/BillingJniFixture.h"

namespace ORB::BillingJniTest {
namespace {

// Buys and consumes products in the fake store and checks what the bridge reports. Tests connect
// first, then read the product details that a launch needs. LaunchBillingFlow() itself answers
// only whether the launch was accepted; how the sheet ended arrives later at purchases_->updates,
// on another thread. SetNextOutcome() therefore has to come before the launch it is meant for, and
// a product has to be consumed before it can be bought again.
TEST_F(BillingJniTest, AnApprovedPurchaseCarriesTheLibrarysRecord) {
    Connect();
    auto update = Buy(Product("gem"), "account-7", "order-42");
    EXPECT_EQ(FakePlay::LastLaunchThread(), "fake-ui-thread");  // the sheet is the UI thread's
    ASSERT_TRUE(update.result.Ok()) << update.result.debugMessage;
    ASSERT_EQ(update.purchases.size(), 1u);
    const Purchase& p = update.purchases[0];
    EXPECT_EQ(p.products, std::vector<std::string>{"gem"});
    EXPECT_EQ(p.purchaseToken, "token-1");
    EXPECT_EQ(p.purchaseState, PurchaseState::PURCHASED);
    EXPECT_EQ(p.orderId, "GPA.0000-2");
    EXPECT_EQ(p.signature, "fake-signature:token-1");
    // Compared as a whole because Play signatures cover the exact JSON text: a bridge that rebuilt
    // or reordered it would make verification fail. The text has purchaseState 0 where the façade
    // says PURCHASED, so the two numberings must not be mixed.
    EXPECT_EQ(p.originalJson,
              "{\"orderId\":\"GPA.0000-2\",\"packageName\":\"com.orb.game\",\"productId\":\"gem\","
              "\"purchaseState\":0,\"purchaseToken\":\"token-1\",\"obfuscatedAccountId\":\"account-7\","
              "\"obfuscatedProfileId\":\"order-42\",\"quantity\":1,\"acknowledged\":false}");
    EXPECT_EQ(p.obfuscatedAccountId, "account-7");
    EXPECT_EQ(p.obfuscatedProfileId, "order-42");
    EXPECT_FALSE(p.acknowledged);
    EXPECT_NE(purchases_->updates.ThreadAt(0), std::this_thread::get_id());
}

TEST_F(BillingJniTest, SheetOutcomesArriveAtThePurchasesListener) {
    struct Case {
        const char* name;
        int outcome;
        int failCode;
        int expectedCode;
    };
    // failCode counts only for outcome 2: the cancel row passes 6 and still expects 1. The last
    // row expects 99 back unchanged, so the bridge must not squeeze unknown codes into the ones it
    // lists.
    const Case cases[] = {
        {"cancel", 1, 6, 1},
        {"fail with ERROR", 2, 6, 6},
        {"fail with NETWORK_ERROR", 2, 12, 12},
        {"fail with a code the façade does not list", 2, 99, 99},
    };
    Connect();
    auto product = Product("gem");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlay::SetNextOutcome(c.outcome, c.failCode);
        auto update = Buy(product);
        EXPECT_EQ(update.result.responseCode, c.expectedCode);
        EXPECT_TRUE(update.purchases.empty());
    }
    // Checked after all rows, so no cancelled or failed sheet may have left a purchase behind.
    EXPECT_TRUE(Owned().purchases.empty());
}

TEST_F(BillingJniTest, APendingPurchaseIsReportedAgainWhenItCompletes) {
    Connect();
    // Outcome 3 leaves the purchase pending.
    FakePlay::SetNextOutcome(3, 6);
    auto pending = Buy(Product("gem"));
    ASSERT_EQ(pending.purchases.size(), 1u);
    EXPECT_EQ(pending.purchases[0].purchaseState, PurchaseState::PENDING);
    EXPECT_EQ(pending.purchases[0].orderId, "");  // the library has none while pending
    const std::string token = pending.purchases[0].purchaseToken;
    EXPECT_EQ(Consume(token).first.responseCode, 5);  // not consumable yet

    FakePlay::CompletePending();
    // The pending report was update 0, so completion is the second report and is read at index 1.
    ASSERT_TRUE(purchases_->updates.Wait(2));
    auto completed = purchases_->updates.At(1);
    EXPECT_TRUE(completed.result.Ok());
    ASSERT_EQ(completed.purchases.size(), 1u);
    EXPECT_EQ(completed.purchases[0].purchaseState, PurchaseState::PURCHASED);
    // The unchanged token ties both reports to one purchase; the order id appears only with the
    // second.
    EXPECT_EQ(completed.purchases[0].purchaseToken, token);
    EXPECT_EQ(completed.purchases[0].orderId, "GPA.0000-2");
}

TEST_F(BillingJniTest, ConsumingRemovesTheOwnedPurchase) {
    Connect();
    auto product = Product("gem");
    ASSERT_TRUE(Buy(product).result.Ok());
    FakePlay::AwaitIdle();
    EXPECT_EQ(Buy(product).result.responseCode, 7);  // owned until consumed

    auto owned = Owned();
    ASSERT_EQ(owned.purchases.size(), 1u);
    auto consumed = Consume(owned.purchases[0].purchaseToken);
    EXPECT_TRUE(consumed.first.Ok());
    EXPECT_EQ(consumed.second, "token-1");
    EXPECT_EQ(FakePlay::ConsumedTokens(), "token-1");
    EXPECT_TRUE(Owned().purchases.empty());
    // The token was valid a moment ago, but the first consume removed its purchase, so the repeat
    // is answered 8, item not owned.
    EXPECT_EQ(Consume("token-1").first.responseCode, 8);
}

TEST_F(BillingJniTest, NonBmpIdsReachTheLibraryAsUtf16AndComeBack) {
    Connect();
    // Both symbols lie above U+FFFF: four bytes in UTF-8, a surrogate pair in Java. JNI's own UTF
    // functions use modified UTF-8, which has no four-byte form, so these ids would be damaged if
    // passed through them. The checks cover the way into Java and the way back separately.
    auto update = Buy(Product("gem"), "player-\xF0\x9F\x98\x80", "order-\xF0\x9D\x84\x9E-1");
    EXPECT_EQ(FakePlay::LastAccountIdUnits(), u"player-\U0001F600");
    EXPECT_EQ(FakePlay::LastProfileIdUnits(), u"order-\U0001D11E-1");
    ASSERT_EQ(update.purchases.size(), 1u);
    EXPECT_EQ(update.purchases[0].obfuscatedAccountId, "player-\xF0\x9F\x98\x80");
    EXPECT_EQ(update.purchases[0].obfuscatedProfileId, "order-\xF0\x9D\x84\x9E-1");
}

TEST_F(BillingJniTest, ObfuscatedIdsLongerThan64JavaCharactersAreRefusedBeforeTheSheet) {
    const std::string grin = "\xF0\x9F\x98\x80";  // two Java characters
    auto repeat = [](const std::string& unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    struct Case {
        const char* name;
        std::string account;
        std::string profile;
        int code;
        const char* messagePart;
    };
    // The limit counts UTF-16 units, neither bytes nor symbols. 64 two-byte letters take 128 bytes
    // but 64 units and pass; 33 emoji are only 33 symbols but 33 * 2 = 66 units and are refused
    // with 5.
    const Case cases[] = {
        {"64 ascii", repeat("a", 64), "p", 0, ""},
        {"65 ascii account", repeat("a", 65), "p", 5, "obfuscatedAccountId is 65 characters"},
        {"65 ascii profile", "a", repeat("p", 65), 5, "obfuscatedProfileId is 65 characters"},
        {"64 two-byte letters (128 bytes)", repeat("\xC3\xA9", 64), "p", 0, ""},
        {"32 emoji (64 characters)", repeat(grin, 32), "p", 0, ""},
        {"33 emoji (66 characters)", repeat(grin, 33), "p", 5, "obfuscatedAccountId is 66 characters"},
    };
    Connect();
    auto product = Product("gem");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int launchesBefore = FakePlay::LaunchCount();
        // Doubles as the index of the update this row will cause: with 0 updates so far, the row
        // waits for 1 and reads At(0).
        const std::size_t updatesBefore = purchases_->updates.Count();
        const BillingResult shown = client_->LaunchBillingFlow(product, c.account, c.profile);
        EXPECT_EQ(shown.responseCode, c.code) << shown.debugMessage;
        EXPECT_NE(shown.debugMessage.find(c.messagePart), std::string::npos) << shown.debugMessage;
        // A refused row must leave the launch count alone, which shows that the check comes before
        // the sheet.
        EXPECT_EQ(FakePlay::LaunchCount(), launchesBefore + (c.code == 0 ? 1 : 0));
        if (c.code == 0) {
            ASSERT_TRUE(purchases_->updates.Wait(updatesBefore + 1));
            auto update = purchases_->updates.At(updatesBefore);
            ASSERT_EQ(update.purchases.size(), 1u);
            EXPECT_EQ(update.purchases[0].obfuscatedAccountId, c.account);
            // Frees the product for the next accepted row, which buys it again.
            Consume(update.purchases[0].purchaseToken);
        }
    }
}

TEST_F(BillingJniTest, AProductNotReadFromThisStoreIsRefused) {
    Connect();
    ProductDetails foreign;
    // The id names a product, but the details were filled in by hand instead of coming from a
    // query, and a matching id alone must not be enough.
    foreign.productId = "gem";
    const BillingResult shown = client_->LaunchBillingFlow(foreign, "a", "p");
    EXPECT_EQ(shown.responseCode, 5);
    EXPECT_EQ(FakePlay::LaunchCount(), 0);
}

TEST_F(BillingJniTest, ALaunchTheUiThreadCannotRunInTimeIsAnErrorAndShowsNothing) {
    Connect();
    auto product = Product("gem");
    Platform::Billing::Jni::SetUiThreadTimeoutForTesting(100);
    // The stall of 1000 ms outlasts the 100 ms timeout, so the caller gives up while its launch is
    // still queued. The product is read earlier, so only the launch meets the busy thread.
    StallUiThread(1000);
    const BillingResult shown = client_->LaunchBillingFlow(product, "a", "p");
    EXPECT_EQ(shown.responseCode, 6);
    EXPECT_NE(shown.debugMessage.find("UI thread"), std::string::npos) << shown.debugMessage;
    // Counting before the queue has drained would miss a sheet shown late, after the caller was
    // already told it had failed.
    AwaitUiThread();  // the late launch ran and gave up
    FakePlay::AwaitIdle();
    EXPECT_EQ(FakePlay::LaunchCount(), 0);
    EXPECT_EQ(purchases_->updates.Count(), 0u);

    // The timeout is set by a free function, not on the client, so a value of 100 would carry over
    // to later launches.
    Platform::Billing::Jni::SetUiThreadTimeoutForTesting(0);
    EXPECT_TRUE(Buy(product).result.Ok());  // the next one is shown
}

TEST_F(BillingJniTest, ALaunchOnALostConnectionAnswersTheLibrarysCode) {
    Connect();
    auto product = Product("gem");
    FakePlay::DisconnectService();
    // Waits until the loss has been reported, so that the launch meets a connection known to be
    // gone. The code comes from the launch call itself, not through the purchases listener.
    ASSERT_TRUE(state_->disconnects.Wait());
    EXPECT_EQ(client_->LaunchBillingFlow(product, "a", "p").responseCode, -1);
}

}  // namespace
}  // namespace ORB::BillingJniTest
