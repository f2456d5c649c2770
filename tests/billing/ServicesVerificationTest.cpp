// A sandbox store purchase goes through the real services sandbox's verification
// ("/order/honour/ext") when the store signs with the services sandbox's store key.
#include <memory>
#include <string>
#include <vector>

#include <orb/platform/SandboxStore.h>
#include <orb/services/Sandbox.h>

#include "billing/Recorders.h"
#include "billing/TestKeys.h"
#include "services/SandboxFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace ORB::BillingTest {
namespace {

namespace sv = orb::services;
using Platform::Billing::BillingClient;
using Platform::Billing::Purchase;
using Platform::Billing::SandboxOutcome;
using Platform::Billing::SandboxStore;

// Runs a purchase between two sandboxes: a billing store that signs purchases and a services
// sandbox that checks them over its pay endpoints. SetUp signs in an account and gets a character
// token, which the later posts use. A test then creates an order, buys the product with that order
// id attached, and posts the signed purchase back to have the order honoured. Results are read
// from both the reply's error code and the order's stored status. The key given to the store
// decides whether its signature matches the one the services sandbox expects.
class ServicesVerificationTest : public sv::testing::SandboxTest {
  protected:
    void SetUp() override {
        sv::SandboxConfig config = sv::SandboxConfig::Default();
        config.password_hash_iterations = 1000;
        StartWith(config);  // no public key configured: the sandbox makes its store key
        sv::testing::Json account = SignIn();
        account_ = account.value("account_id_str", "");
        sv::testing::Answer character = CharacterToken(account.value("jwt", ""));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // character token.
        ASSERT_EQ(character.status, 200) << character.text;
        token_ = character.body.value("access_token", "");
    }

    // Uses EXPECT because ASSERT macros return without a value and cannot compile in a function
    // that returns a string. A reply with no order_id yields an empty string.
    std::string CreateOrder() {
        sv::testing::Answer a = Post("/pay2/clientorder/create",
                                     {{"access_token", ""},
                                      {"account_id", account_},
                                      {"server_id", "1"},
                                      {"provider", "gplay"},
                                      {"pay_token", std::string(384, 'T')},
                                      {"product_id", "kq.gem.60"},
                                      {"quantity", "1"},
                                      {"cp_product", "kq.gem.60"},
                                      {"character_id", "1"},
                                      {"ext_info", "ext_info"}},
                                     token_);
        EXPECT_EQ(a.status, 200) << a.text;
        return a.body.value("order_id", "");
    }

    // The store the demo builds: the pay service's products, signed with the given key.
    std::shared_ptr<SandboxStore> Store(const std::string& keyPem) {
        SandboxStore::Options options;
        for (const sv::Product& p : sb().Config().games.at(0).products) {
            // The store lists each product under its cp_product, the same id the order and the
            // product query use. The price text gains a dollar sign, so "0.99" becomes "$0.99".
            options.products.push_back({p.cp_product, p.title, "$" + p.price, p.currency});
        }
        options.signingKeyPem = keyPem;
        options.dataDir = dir_.Path();
        return std::make_shared<SandboxStore>(options);
    }

    // Waits for each asynchronous step before starting the next: connection, product details, then
    // the purchase update. Returns a default Purchase if no details or no purchase arrive.
    Purchase BuyWith(SandboxStore& store, const std::string& orderId) {
        auto listener = std::make_shared<PurchasesRecorder>();
        auto client = store.NewClient(listener);
        auto state = std::make_shared<StateRecorder>();
        client->StartConnection(state);
        EXPECT_TRUE(state->box.WaitUntil([&] { return !state->setups.empty(); }));
        Mailbox box;
        std::vector<Platform::Billing::ProductDetails> details;
        client->QueryProductDetailsAsync({"kq.gem.60"}, [&](const BillingClient::ProductDetailsResult& r) {
            box.Put([&] { details = r.products; });
        });
        EXPECT_TRUE(box.WaitUntil([&] { return !details.empty(); }));
        // EXPECT does not stop the function, so this guard keeps details[0] from reading an empty
        // vector.
        if (details.empty()) return {};
        // For account "42" the second argument is "42|1|1". The order id travels with the
        // purchase, and Honour must later be given the same one.
        EXPECT_TRUE(client->LaunchBillingFlow(details[0], account_ + "|1|1", orderId).Ok());
        // The recorder is new for this call, so index 0 is this purchase's update.
        auto update = listener->WaitFor(0);
        EXPECT_TRUE(update && update->purchases.size() == 1u);
        client->EndConnection();
        return update && !update->purchases.empty() ? update->purchases[0] : Purchase{};
    }

    // Leaves the reply unchecked, since some callers expect a refusal. The purchase JSON and its
    // signature must come from the same Purchase, or the signature would not match the text.
    sv::testing::Answer Honour(const std::string& orderId, const Purchase& p) {
        return Post(
            "/pay2/order/honour/ext",
            {{"access_token", ""},
             {"provider", "gplay"},
             {"pay_token", std::string(384, 'T')},
             {"product_id", "kq.gem.60"},
             {"quantity", "1"},
             {"cp_product", "kq.gem.60"},
             {"ext_info", "ext_info"},
             {"payload", sv::MakeVerificationPayload(orderId, account_, "1", "kq.gem.60", p.originalJson,
                                                     sv::EscapeStoreSignature(p.signature))}},
            token_);
    }

    ORB::Test::LogCapture log_{false};
    ORB::Test::TempDir dir_;
    std::string account_, token_;
};

TEST_F(ServicesVerificationTest, PurchaseSignedWithTheSandboxStoreKeyIsHonoured) {
    auto store = Store(sb().StoreKey().PrivateKeyPem());
    const std::string order = CreateOrder();
    ASSERT_FALSE(order.empty());
    const Purchase p = BuyWith(*store, order);
    sv::testing::Answer a = Honour(order, p);
    ASSERT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(a.body.value("error_code", ""), "0") << a.text;
    ASSERT_TRUE(sb().FindOrder(order));
    EXPECT_EQ(sb().FindOrder(order)->status, "paid");
}

TEST_F(ServicesVerificationTest, PurchaseSignedWithAnotherKeyIsRefused) {
    auto store = Store(TestPrivateKeyPem());
    const std::string order = CreateOrder();
    const Purchase p = BuyWith(*store, order);
    sv::testing::Answer a = Honour(order, p);
    // The default is "0" here, so a reply without an error_code fails the check instead of passing
    // as a refusal.
    EXPECT_NE(a.body.value("error_code", "0"), "0") << a.text;
    EXPECT_EQ(sb().FindOrder(order)->status, "pending");
}

TEST_F(ServicesVerificationTest, PendingPurchaseIsNotHonouredUntilItCompletes) {
    auto store = Store(sb().StoreKey().PrivateKeyPem());
    // Must be queued before BuyWith, whose billing flow then yields a pending purchase.
    store->PushOutcome(SandboxOutcome::Pending());
    const std::string order = CreateOrder();
    const Purchase pending = BuyWith(*store, order);
    // The store signs with the matching key here, so the refusal comes from the pending state and
    // not from the signature.
    sv::testing::Answer early = Honour(order, pending);
    EXPECT_NE(early.body.value("error_code", "0"), "0") << early.text;
    EXPECT_EQ(sb().FindOrder(order)->status, "pending");

    store->CompletePending();
    // The earlier Purchase is a value taken before completion, so the completed one is read afresh
    // from the store. The refused attempt left the order pending, which lets the same order id be
    // honoured now.
    const std::vector<Purchase> owned = store->OwnedPurchases();
    ASSERT_EQ(owned.size(), 1u);
    sv::testing::Answer later = Honour(order, owned[0]);
    EXPECT_EQ(later.body.value("error_code", ""), "0") << later.text;
    EXPECT_EQ(sb().FindOrder(order)->status, "paid");
}

}  // namespace
}  // namespace ORB::BillingTest
