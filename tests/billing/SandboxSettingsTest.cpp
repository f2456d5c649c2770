// The sandbox store of a desktop game: products files and settings.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <orb/platform/SandboxStore.h>
#include <orb/platform/Settings.h>

#include "billing/Recorders.h"
#include "billing/TestKeys.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

namespace ORB::BillingTest {
namespace {

using namespace std::chrono_literals;
namespace billing = Platform::Billing;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(ParseSandboxProducts, ReadsProductListsInEachForm) {
    const struct {
        const char* name;
        const char* text;
        std::vector<billing::SandboxProduct> expected;
    } cases[] = {
        {"array",
         R"([{"product_id":"a","title":"A","price":"0.99","currency":"USD"}])",
         {{"a", "A", "$0.99", "USD"}}},
        {"formatted price wins",
         R"({"products":[{"product_id":"b","title":"B","formatted_price":"1,99 €","price":"1.99","currency":"EUR"}]})",
         {{"b", "B", "1,99 €", "EUR"}}},
        {"services config",
         R"({"games":[{"game_id":"kq","version":"1","products":[
              {"product_id":"x","cp_product":"store.x","provider":"gplay","title":"X","price":"4.99","currency":"EUR"},
              {"product_id":"y","provider":"other","title":"Y","price":"1"}]}]})",
         {{"store.x", "X", "€4.99", "EUR"}}},
        {"currency defaults to USD", R"([{"product_id":"c","price":"0.50"}])", {{"c", "", "$0.50", "USD"}}},
        {"other currency",
         R"([{"product_id":"d","price":"10","currency":"SEK"}])",
         {{"d", "", "10 SEK", "SEK"}}},
        {"empty", "[]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto products = billing::ParseSandboxProducts(c.text, &error);
        ASSERT_TRUE(products) << error;
        ASSERT_EQ(products->size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ((*products)[i].productId, c.expected[i].productId);
            EXPECT_EQ((*products)[i].title, c.expected[i].title);
            EXPECT_EQ((*products)[i].formattedPrice, c.expected[i].formattedPrice);
            EXPECT_EQ((*products)[i].currencyCode, c.expected[i].currencyCode);
        }
    }
}

TEST(ParseSandboxProducts, RefusesWhatIsNotAProductList) {
    for (const char* text : {"not json", R"({"x":1})", "[1]", R"([{"title":"no id"}])",
                             R"([{"product_id":5}])", R"({"games":[]})", R"({"products":{"a":1}})", ""}) {
        std::string error;
        EXPECT_FALSE(billing::ParseSandboxProducts(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

class SandboxSettingsTest : public ::testing::Test {
  protected:
    static constexpr const char* kKeys[] = {"sandbox_store_key_file", "sandbox_store_products_file",
                                            "sandbox_store_package_name", "sandbox_store_outcome",
                                            "sandbox_store_pending_seconds"};
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        for (const char* key : kKeys) Settings::Instance().Unset(key);
    }
    static void Set(const std::string& key, const std::string& value) {
        Settings::Instance().Set(key, value);
    }

    // Connects a client of the store and buys its first product; the one update.
    PurchasesRecorder::Update BuyFirst(billing::SandboxStore& store, const std::string& productId) {
        listener = std::make_shared<PurchasesRecorder>();
        client = store.NewClient(listener);
        auto state = std::make_shared<StateRecorder>();
        client->StartConnection(state);
        EXPECT_TRUE(state->box.WaitUntil([&] { return !state->setups.empty(); }));
        Mailbox box;
        std::vector<billing::ProductDetails> details;
        client->QueryProductDetailsAsync({productId},
                                         [&](const billing::BillingClient::ProductDetailsResult& r) {
                                             box.Put([&] { details = r.products; });
                                         });
        EXPECT_TRUE(box.WaitUntil([&] { return !details.empty(); }));
        if (details.empty()) return {};
        EXPECT_EQ(details[0].title, "60 Gems");
        EXPECT_EQ(details[0].formattedPrice, "$0.99");
        EXPECT_TRUE(client->LaunchBillingFlow(details[0], "1|1|1", "order").Ok());
        auto update = listener->WaitFor(0);
        EXPECT_TRUE(update);
        return update.value_or(PurchasesRecorder::Update{});
    }

    void WriteProducts() {
        WriteText(dir.File("products.json"),
                  R"([{"product_id":"kq.gem.60","title":"60 Gems","price":"0.99","currency":"USD"}])");
        Set("sandbox_store_products_file", dir.File("products.json"));
    }

    ORB::Test::LogCapture log{false};
    ORB::Test::TempDir dir;
    // The client of the last BuyFirst() and what it was told.
    std::shared_ptr<PurchasesRecorder> listener;
    std::shared_ptr<billing::BillingClient> client;
};

TEST_F(SandboxSettingsTest, KeyProductsPackageAndOutcomeComeFromSettings) {
    WriteText(dir.File("store.pem"), TestPrivateKeyPem());
    Set("sandbox_store_key_file", dir.File("store.pem"));
    WriteProducts();
    Set("sandbox_store_package_name", "com.example.game");
    auto store = billing::MakeSandboxStoreFromSettings();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->FilePath(), Platform::GetHost().PersistentDataPath() + "/sandbox_store.json");
    auto update = BuyFirst(*store, "kq.gem.60");
    ASSERT_TRUE(update.result.Ok()) << update.result.debugMessage;
    ASSERT_EQ(update.purchases.size(), 1u);
    const auto& p = update.purchases[0];
    EXPECT_EQ(nlohmann::json::parse(p.originalJson).at("packageName"), "com.example.game");
    EXPECT_TRUE(VerifySha1WithRsa(TestPublicKeyPem(), p.originalJson, p.signature));
    EXPECT_FALSE(log.AnyLineContains("PRIVATE KEY"));
}

TEST_F(SandboxSettingsTest, DefaultOutcomeSetting) {
    const struct {
        const char* outcome;
        int code;
        bool purchase;
    } cases[] = {
        {"approve", 0, true},      {"cancel", 1, false}, {"fail:12", 12, false},
        {"disconnect", -1, false}, {"pending", 0, true},
    };
    WriteProducts();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        Set("sandbox_store_outcome", c.outcome);
        auto store = billing::MakeSandboxStoreFromSettings();
        ASSERT_TRUE(store);
        auto update = BuyFirst(*store, "kq.gem.60");
        EXPECT_EQ(update.result.responseCode, c.code) << update.result.debugMessage;
        ASSERT_EQ(update.purchases.size(), c.purchase ? 1u : 0u);
        if (c.purchase) {
            EXPECT_EQ(update.purchases[0].purchaseState, std::string(c.outcome) == "pending"
                                                             ? billing::PurchaseState::PENDING
                                                             : billing::PurchaseState::PURCHASED);
        }
        // Every store of the loop keeps its file in the host's folder: the next starts empty.
        const std::string file = store->FilePath();
        store.reset();
        std::remove(file.c_str());
    }
}

TEST_F(SandboxSettingsTest, PendingSecondsSettingTimesThePendingPurchase) {
    ORB::Test::ManualTime time;
    WriteProducts();
    Set("sandbox_store_outcome", "pending");
    Set("sandbox_store_pending_seconds", "5");
    auto store = billing::MakeSandboxStoreFromSettings();
    ASSERT_TRUE(store);
    auto update = BuyFirst(*store, "kq.gem.60");
    ASSERT_EQ(update.purchases.size(), 1u);
    time.Advance(4s);
    EXPECT_EQ(store->OwnedPurchases().at(0).purchaseState, billing::PurchaseState::PENDING);
    time.Advance(1s);
    auto completed = listener->WaitFor(1);
    ASSERT_TRUE(completed);
    ASSERT_EQ(completed->purchases.size(), 1u);
    EXPECT_EQ(completed->purchases[0].purchaseState, billing::PurchaseState::PURCHASED);
}

TEST_F(SandboxSettingsTest, WithoutSettingsTheStoreSellsNothingAndSignsWithItsOwnKey) {
    auto store = billing::MakeSandboxStoreFromSettings();
    ASSERT_TRUE(store);
    EXPECT_TRUE(log.AnyLineContains("no \"sandbox_store_key_file\""));
    EXPECT_NE(store->PublicKeyPem().find("BEGIN PUBLIC KEY"), std::string::npos);
}

TEST_F(SandboxSettingsTest, SettingsThatCannotBeUsedGiveNoStore) {
    WriteText(dir.File("bad.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    WriteText(dir.File("bad.json"), "{not json");
    const struct {
        const char* name;
        const char* key;
        std::string value;
        const char* logged;
    } cases[] = {
        {"missing key file", "sandbox_store_key_file", dir.File("absent.pem"), "cannot read the key file"},
        {"not a key", "sandbox_store_key_file", dir.File("bad.pem"), "not a PEM RSA private key"},
        {"missing products", "sandbox_store_products_file", dir.File("absent.json"), "cannot be read"},
        {"bad products", "sandbox_store_products_file", dir.File("bad.json"), "is not valid"},
        {"bad outcome", "sandbox_store_outcome", "maybe", "is not an outcome"},
        {"bad fail code", "sandbox_store_outcome", "fail:x", "is not an outcome"},
        {"bad seconds", "sandbox_store_pending_seconds", "ten", "is not a number of seconds"},
        {"negative seconds", "sandbox_store_pending_seconds", "-1", "is not a number of seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        log.Clear();
        Set(c.key, c.value);
        EXPECT_EQ(billing::MakeSandboxStoreFromSettings(), nullptr);
        EXPECT_TRUE(log.AnyLineContains(c.logged));
        EXPECT_GE(log.Count(ORB::Test::LogCapture::Level::Error), 1u);
    }
}

}  // namespace
}  // namespace ORB::BillingTest
