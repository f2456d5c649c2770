// A sandbox store without products or a signing key of its own learns them from the
// services sandbox's test store at its first connection, and says once why it sells
// nothing or signs with a key the services sandbox does not know.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orb/platform/SandboxStore.h>
#include <orb/services/Sandbox.h>

#include "billing/Recorders.h"
#include "billing/TestKeys.h"
#include "support/LogCapture.h"
#include "support/Pump.h"
#include "support/TempDir.h"

namespace ORB::BillingTest {
namespace {

namespace billing = Platform::Billing;
using Level = Platform::LogLevel;

// The path under which the sandbox counts test store requests; Url() reaches the same endpoint
// through ServiceUrl("pay2").
const char* const kTestStorePath = "/pay2/test_store";

// Holds one services sandbox and any number of stores and clients for a test. The usual order is
// StartSandbox(), Store(), Connect(), then Sold(); Warnings() can be read at any point.
class TestStoreTest : public ::testing::Test {
  protected:
    void StartSandbox(orb::services::SandboxConfig config = orb::services::SandboxConfig::Default()) {
        sandbox = std::make_unique<orb::services::Sandbox>(std::move(config));
        sandbox->Start();
    }
    // Dereferences sandbox, so StartSandbox() must have run before the address is asked for.
    std::string Url(const std::string& clientId = "kq:0.0.1") const {
        return sandbox->ServiceUrl("pay2") + "/test_store?client_id=" + clientId;
    }
    // The address is passed as a function, not as text, so a test can change what it yields
    // between two connections. Stores made in one test share the same data directory.
    std::shared_ptr<billing::SandboxStore> Store(std::function<std::string()> url,
                                                 std::vector<billing::SandboxProduct> products = {},
                                                 std::string keyPem = "") {
        billing::SandboxStoreOptions options;
        options.dataDir = dir.Path();
        options.products = std::move(products);
        options.signingKeyPem = std::move(keyPem);
        options.testStoreUrl = std::move(url);
        return std::make_shared<billing::SandboxStore>(options);
    }
    // A new client's setup report; frames are pumped meanwhile (the test store's request).
    billing::BillingResult Connect(billing::SandboxStore& store) {
        // The client is kept in the fixture because Sold() queries clients.back(): it speaks for
        // the store connected last, and needs a Connect() before it.
        clients.push_back(store.NewClient(std::make_shared<PurchasesRecorder>()));
        auto state = std::make_shared<StateRecorder>();
        clients.back()->StartConnection(state);
        EXPECT_TRUE(ORB::Test::PumpUntil([&] { return !state->Setups().empty(); }));
        auto setups = state->Setups();
        // EXPECT_TRUE records a timeout but does not stop the function, so an empty list must not
        // be indexed here.
        return setups.empty() ? billing::BillingResult{-99, "no setup report"} : setups[0];
    }
    // The ids the store sells among these, with their titles and prices.
    std::vector<std::string> Sold(const std::vector<std::string>& ids) {
        // The answer may arrive on another thread, so the callback fills sold and sets done inside
        // one Put(); a waiter that sees done also sees the complete list.
        Mailbox box;
        bool done = false;
        std::vector<std::string> sold;
        clients.back()->QueryProductDetailsAsync(
            ids, [&](const billing::BillingClient::ProductDetailsResult& r) {
                box.Put([&] {
                    for (const auto& d : r.products)
                        sold.push_back(d.productId + " " + d.title + " " + d.formattedPrice);
                    done = true;
                });
            });
        EXPECT_TRUE(box.WaitUntil([&] { return done; }));
        // Held until sold has been handed to the caller, since the callback writes it under the
        // same mutex.
        std::lock_guard<std::mutex> lock(box.Mutex());
        return sold;
    }
    std::size_t Warnings(const std::string& fragment) const {
        std::size_t n = 0;
        // The comparison adds 0 or 1, so a line that holds the fragment twice still counts once.
        for (const auto& line : log.Lines(Level::Warning)) n += line.find(fragment) != std::string::npos;
        return n;
    }

    // Members are destroyed in reverse order: the clients go first, then the sandbox, the
    // directory and last the log, which can therefore still take lines written during the
    // teardown.
    ORB::Test::LogCapture log{false};
    ORB::Test::TempDir dir;
    std::unique_ptr<orb::services::Sandbox> sandbox;
    std::vector<std::shared_ptr<billing::BillingClient>> clients;
};

// Three ids the services sandbox sells and one that only the options of a test supply. Ids the
// store does not know are left out of the answer, so one query shows which source the products
// came from.
const std::vector<std::string> kCatalogue = {"kq.gem.60", "kq.gem.300", "kq.month_card", "own.item"};

TEST_F(TestStoreTest, AStoreWithNothingOfItsOwnSellsTheSandboxProductsWithItsKey) {
    StartSandbox();
    auto store = Store([this] { return Url(); });
    ASSERT_TRUE(Connect(*store).Ok());
    EXPECT_EQ(Sold(kCatalogue),
              (std::vector<std::string>{"kq.gem.60 60 Gems $0.99", "kq.gem.300 300 Gems $4.99",
                                        "kq.month_card Monthly Card $9.99"}));
    EXPECT_EQ(store->PublicKeyPem(), sandbox->StoreKey().PublicKeyPem());
    // Asked once: a later connection finds what the first one learnt.
    ASSERT_TRUE(Connect(*store).Ok());
    EXPECT_EQ(sandbox->RequestCount(kTestStorePath), 1u);
    EXPECT_TRUE(log.Lines(Level::Warning).empty());
    // The learnt signing key is private and must not show up in the log at any level.
    EXPECT_FALSE(log.AnyLineContains("PRIVATE KEY"));
}

TEST_F(TestStoreTest, ProductsAndKeyOfTheOptionsAreKept) {
    StartSandbox();
    const std::vector<billing::SandboxProduct> own = {{"own.item", "Own", "$1.00", "USD"}};
    const std::string sandboxKey = sandbox->StoreKey().PublicKeyPem();
    // Each row leaves out one half of the options or neither. A missing half costs one request,
    // and the answer must not replace the half that was given: with products of its own the store
    // sells "own.item" and none of the "kq." ids.
    const struct {
        const char* name;
        bool ownProducts, ownKey;
        std::uint64_t asked;
        std::vector<std::string> sold;
        std::string publicKey;
    } cases[] = {
        {"products and key of its own: nothing asked",
         true,
         true,
         0,
         {"own.item Own $1.00"},
         TestPublicKeyPem()},
        {"own products: the key is taken", true, false, 1, {"own.item Own $1.00"}, sandboxKey},
        {"own key: the products are taken",
         false,
         true,
         1,
         {"kq.gem.60 60 Gems $0.99", "kq.gem.300 300 Gems $4.99", "kq.month_card Monthly Card $9.99"},
         TestPublicKeyPem()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sandbox is shared by the rows, so without the reset the third row would count 2
        // requests instead of 1.
        sandbox->ResetRequestCounts();
        auto store =
            Store([this] { return Url(); }, c.ownProducts ? own : std::vector<billing::SandboxProduct>{},
                  c.ownKey ? TestPrivateKeyPem() : "");
        ASSERT_TRUE(Connect(*store).Ok());
        EXPECT_EQ(sandbox->RequestCount(kTestStorePath), c.asked);
        EXPECT_EQ(Sold(kCatalogue), c.sold);
        EXPECT_EQ(store->PublicKeyPem(), c.publicKey);
    }
    EXPECT_TRUE(log.Lines(Level::Warning).empty());
}

TEST_F(TestStoreTest, ASandboxVerifyingWithAConfiguredKeyGivesNoKeyAndTheStoreSaysSoOnce) {
    auto config = orb::services::SandboxConfig::Default();
    // The sandbox is given a public key only, so it has no private key to hand out. The products
    // are still learnt.
    config.store_public_key = TestPublicKeyPem();
    StartSandbox(config);
    auto store = Store([this] { return Url(); });
    ASSERT_TRUE(Connect(*store).Ok());
    EXPECT_EQ(Sold({"kq.gem.60"}), (std::vector<std::string>{"kq.gem.60 60 Gems $0.99"}));
    // The store signs with a key of its own making, which cannot match the one the sandbox
    // verifies with.
    EXPECT_NE(store->PublicKeyPem(), TestPublicKeyPem());
    ASSERT_TRUE(Connect(*store).Ok());
    // One warning line in all, with both fragments found once, means that a single line carries
    // the reason and the setting that cures it. The second connection above must not add another.
    EXPECT_EQ(Warnings("purchases are signed with a key made for this run"), 1u);
    EXPECT_EQ(Warnings("\"sandbox_store_key_file\""), 1u);
    EXPECT_EQ(log.Lines(Level::Warning).size(), 1u);
}

TEST_F(TestStoreTest, AStoreThatLearnsNoProductsSaysWhyAndHowToFixIt) {
    StartSandbox();
    orb::services::Sandbox stopped;
    stopped.Start();
    // Starting and stopping a second sandbox gives a well-formed address where nothing listens any
    // more.
    const std::string deadUrl = stopped.ServiceUrl("pay2") + "/test_store?client_id=kq:0.0.1";
    stopped.Stop();
    auto emptyGame = orb::services::SandboxConfig::Default();
    // Empties the game that the client id "kq:0.0.1" belongs to, so the request succeeds and the
    // product list is what is lacking.
    emptyGame.games.at(0).products.clear();
    orb::services::Sandbox noProducts(emptyGame);
    noProducts.Start();
    const struct {
        const char* name;
        std::string url;
        const char* why;
    } cases[] = {
        {"unknown game", Url("xx:9"), "HTTP status 403"},
        {"not a test store", sandbox->ServiceUrl("pay2") + "/no_such_thing", "HTTP status 404"},
        {"nothing listening", deadUrl, "could not be asked"},
        {"not a URL", "pay2/test_store", "not an http(s) URL"},
        {"a game without products", noProducts.ServiceUrl("pay2") + "/test_store?client_id=kq:0.0.1",
         "lists no \"gplay\" products"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log outlives each row; the counts below are meant for this row's store alone.
        log.Clear();
        const std::string url = c.url;
        auto store = Store([url] { return url; });
        // The store still connects: it sells nothing.
        ASSERT_TRUE(Connect(*store).Ok());
        EXPECT_TRUE(Sold(kCatalogue).empty());
        EXPECT_EQ(Warnings("no products to sell"), 1u);
        // A failed request leaves the store without products and without a key, so its reason is
        // expected in two lines. The game without products does answer, which leaves one line to
        // explain.
        EXPECT_EQ(Warnings(c.why), std::string(c.name) == "a game without products" ? 1u : 2u);
        EXPECT_EQ(Warnings("\"sandbox_store_products_file\""), 1u);
    }
    noProducts.Stop();
}

TEST_F(TestStoreTest, ARequestThatGotNoAnswerIsMadeAgainAtTheNextConnection) {
    orb::services::Sandbox stopped;
    stopped.Start();
    const std::string deadUrl = stopped.ServiceUrl("pay2") + "/test_store?client_id=kq:0.0.1";
    stopped.Stop();
    StartSandbox();
    bool up = false;
    // Captures by reference: setting up to true below changes the address this same store gets at
    // its next connection.
    auto store = Store([&] { return up ? Url() : deadUrl; });
    ASSERT_TRUE(Connect(*store).Ok());
    EXPECT_TRUE(Sold(kCatalogue).empty());
    up = true;  // orb-services started after the game
    ASSERT_TRUE(Connect(*store).Ok());
    EXPECT_EQ(Sold({"kq.gem.60"}), (std::vector<std::string>{"kq.gem.60 60 Gems $0.99"}));
    EXPECT_EQ(store->PublicKeyPem(), sandbox->StoreKey().PublicKeyPem());
    // The first attempt went to the stopped sandbox's address, so this one has counted only the
    // second.
    EXPECT_EQ(sandbox->RequestCount(kTestStorePath), 1u);
    // The warning comes from the first connection; the successful one adds none.
    EXPECT_EQ(Warnings("no products to sell"), 1u);
}

}  // namespace
}  // namespace ORB::BillingTest
