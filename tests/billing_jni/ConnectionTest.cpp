// Connecting the Java bridge and reading product details from the library.
#include <thread>

#include "billing_jni/BillingJniFixture.h"
#include "platform/billing/jni/JniBilling.h"
#include "platform/billing/jni/JniSupport.h"

namespace ORB::BillingJniTest {
namespace {

// Java stores this character as two UTF-16 units (D83D DE00), and JNI's modified UTF-8 spells it
// in six bytes instead of these four, so a conversion through the plain JNI UTF functions would
// damage it.
constexpr const char* kGrinning = "\xF0\x9F\x98\x80";  // U+1F600, outside the BMP

TEST_F(BillingJniTest, SetupIsReportedOnceOnTheLibrarysThread) {
    client_ = NewClient();
    EXPECT_FALSE(client_->IsReady());
    client_->StartConnection(state_);
    ASSERT_TRUE(state_->setups.Wait());
    // Wait() returns at the first report; idling afterwards lets a second one show up in the
    // count.
    FakePlay::AwaitIdle();
    EXPECT_EQ(state_->setups.Count(), 1u);
    EXPECT_EQ(state_->setups.At(0).responseCode, 0);
    EXPECT_NE(state_->setups.ThreadAt(0), std::this_thread::get_id());
    EXPECT_EQ(FakePlay::LastCallbackThread(), "fake-ui-thread");  // the library answers on the main thread
    EXPECT_TRUE(client_->IsReady());
    EXPECT_EQ(FakePlay::ConnectionCount(), 1);
}

TEST_F(BillingJniTest, SetupFailureCarriesTheLibrarysCodeAndMessageAndMayBeRetried) {
    FakePlay::FailNextSetup(3, "Billing service unavailable on device.");
    client_ = NewClient();
    client_->StartConnection(state_);
    ASSERT_TRUE(state_->setups.Wait());
    EXPECT_EQ(state_->setups.At(0).responseCode, 3);
    EXPECT_EQ(state_->setups.At(0).debugMessage, "Billing service unavailable on device.");
    EXPECT_FALSE(client_->IsReady());

    // The same client and listener are used again, so the second outcome is at index 1 and Wait()
    // needs 2.
    client_->StartConnection(state_);
    ASSERT_TRUE(state_->setups.Wait(2));
    EXPECT_TRUE(state_->setups.At(1).Ok());
    EXPECT_TRUE(client_->IsReady());
}

TEST_F(BillingJniTest, LostServiceIsReportedAndLaterCallsAnswerDisconnected) {
    Connect();
    FakePlay::DisconnectService();
    ASSERT_TRUE(state_->disconnects.Wait());
    EXPECT_FALSE(client_->IsReady());
    // A lost service must still produce one report for each call; the helpers would time out on a
    // call that is silently dropped. -1 is the library's code for a disconnected service.
    EXPECT_EQ(Owned().result.responseCode, -1);
    EXPECT_EQ(Query({"gem"}).result.responseCode, -1);

    client_->StartConnection(state_);
    ASSERT_TRUE(state_->setups.Wait(2));
    EXPECT_TRUE(state_->setups.At(1).Ok());
    FakePlay::AwaitIdle();
    // Reconnecting must not report the old loss a second time.
    EXPECT_EQ(state_->disconnects.Count(), 1u);
}

TEST_F(BillingJniTest, ProductsAreReadWithTheirOneTimeOfferAndNonBmpTitles) {
    Connect();
    FakePlay::AddProduct("gem_pack", std::string("Gems ") + kGrinning + " pack", "$0.99", "USD");
    // Covers two-byte and three-byte UTF-8: a u with umlaut in the title, a no-break space and the
    // euro sign in the price.
    FakePlay::AddProduct("coins", "M\xC3\xBCnzen", "1,99\xC2\xA0\xE2\x82\xAC", "EUR");
    FakePlay::AddProductWithoutOffer("vip", "VIP subscription");

    // The answer follows the order of the request, not the order of registration: "gem_pack" was
    // added first, yet "coins" is asked for first and comes back at index 0.
    auto found = Query({"coins", "missing", "gem_pack", "vip"});
    EXPECT_TRUE(found.result.Ok()) << found.result.debugMessage;
    ASSERT_EQ(found.products.size(), 2u);  // unfetched and offer-less products are absent
    EXPECT_EQ(found.products[0].productId, "coins");
    EXPECT_EQ(found.products[0].title, "M\xC3\xBCnzen");
    EXPECT_EQ(found.products[0].formattedPrice, "1,99\xC2\xA0\xE2\x82\xAC");
    EXPECT_EQ(found.products[0].priceCurrencyCode, "EUR");
    EXPECT_EQ(found.products[1].productId, "gem_pack");
    EXPECT_EQ(found.products[1].title, "Gems \xF0\x9F\x98\x80 pack");
    EXPECT_EQ(found.products[1].formattedPrice, "$0.99");
    EXPECT_EQ(found.products[1].priceCurrencyCode, "USD");
    EXPECT_NE(found.products[1].handle, nullptr);
}

TEST_F(BillingJniTest, AnEmptyQueryFindsNothingWithoutAskingTheLibrary) {
    Connect();
    // Acts as a tripwire: had the bridge passed the empty list on, the library call would throw
    // and the result would not be Ok.
    FakePlay::ThrowNext("queryProductDetailsAsync", "must not be called");
    auto found = Query({});
    EXPECT_TRUE(found.result.Ok());
    EXPECT_TRUE(found.products.empty());
}

TEST_F(BillingJniTest, HundredsOfProductsAndPurchasesStayWithinLocalReferenceLimits) {
    Connect();
    std::vector<std::string> ids;
    // JNI guarantees room for just 16 local references unless more are requested. With 300
    // products a loop that keeps one reference per element goes far beyond that, and -Xcheck:jni
    // prints a warning, which TearDown looks for.
    for (int i = 0; i < 300; ++i) {
        ids.push_back("product_" + std::to_string(i));
        FakePlay::AddProduct(ids.back(), "Product " + std::to_string(i), "$1.00", "USD");
    }
    auto found = Query(ids);
    ASSERT_EQ(found.products.size(), 300u);
    EXPECT_EQ(found.products[299].productId, "product_299");
    // Buys 40 different products and consumes none, so that all of them are still owned and the
    // purchase list is also longer than 16.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(Buy(found.products[static_cast<std::size_t>(i)]).result.Ok());
    }
    auto owned = Owned();
    EXPECT_TRUE(owned.result.Ok());
    EXPECT_EQ(owned.purchases.size(), 40u);
}

TEST_F(BillingJniTest, AnOkAnswerWithANullListReadsAsEmpty) {
    Connect();
    // Fetched before the null answer is armed, because Product() runs a query itself and would use
    // up the one-shot setting.
    auto product = Product("gem");

    FakePlay::AnswerNullListNext("onProductDetailsResponse");
    auto found = Query({"gem"});
    EXPECT_TRUE(found.result.Ok());
    EXPECT_TRUE(found.products.empty());

    ASSERT_TRUE(Buy(product).result.Ok());
    FakePlay::AnswerNullListNext("onQueryPurchasesResponse");
    auto owned = Owned();
    EXPECT_TRUE(owned.result.Ok());
    EXPECT_TRUE(owned.purchases.empty());

    // The null answer applied to one call, so this Owned() sees the real purchase. Consuming it
    // allows the same product to be bought again below.
    Consume(Owned().purchases.at(0).purchaseToken);
    FakePlay::AnswerNullListNext("onPurchasesUpdated");
    auto update = Buy(product);
    EXPECT_TRUE(update.result.Ok());
    EXPECT_TRUE(update.purchases.empty());
}

TEST_F(BillingJniTest, ThreadsTheBridgeAttachesAreDetachedAfterTheCall) {
    Connect();
    Reports<BillingClient::PurchasesResult> reports;
    // Starts as JNI_OK, the value that would fail the check, so the test passes only if GetEnv
    // really reported a detached thread.
    jint afterwards = JNI_OK;
    std::thread caller([&] {
        client_->QueryPurchasesAsync([&](const BillingClient::PurchasesResult& r) { reports.Add(r); });
        bool ready = client_->IsReady();
        EXPECT_TRUE(ready);
        void* env = nullptr;
        // GetEnv never attaches a thread; it only tells whether the two bridge calls above left
        // this one attached.
        afterwards = Jvm()->GetEnv(&env, JNI_VERSION_1_6);
    });
    // Joining makes afterwards safe to read here. The purchases report may come later from the
    // library's thread, so it is waited for separately.
    caller.join();
    EXPECT_EQ(afterwards, JNI_EDETACHED);
    ASSERT_TRUE(reports.Wait());
    EXPECT_TRUE(reports.At(0).result.Ok());
}

TEST_F(BillingJniTest, ListenersMayCallTheClientFromInsideALibraryCallback) {
    // Must be set before StartConnection: the answer then arrives while the bridge is still inside
    // that call. A lock held by the bridge around the listener would block the nested query.
    FakePlay::SetSynchronousCallbacks(true);
    client_ = NewClient();
    Reports<BillingClient::PurchasesResult> owned;
    struct Reentrant : BillingClientStateListener {
        // Points at the fixture's shared_ptr instead of copying it; a copy would make the listener
        // an owner of the client, and client_.reset() could fail to end it.
        std::shared_ptr<BillingClient>* client;
        Reports<BillingClient::PurchasesResult>* owned;
        Reports<std::thread::id> setups;
        void OnBillingSetupFinished(const BillingResult&) override {
            setups.Add(std::this_thread::get_id());
            (*client)->QueryPurchasesAsync(
                [this](const BillingClient::PurchasesResult& r) { owned->Add(r); });
        }
        void OnBillingServiceDisconnected() override {}
    };
    auto listener = std::make_shared<Reentrant>();
    listener->client = &client_;
    listener->owned = &owned;
    client_->StartConnection(listener);
    // The library answered on this thread, before startConnection returned.
    ASSERT_EQ(listener->setups.Count(), 1u);
    EXPECT_EQ(listener->setups.At(0), std::this_thread::get_id());
    ASSERT_EQ(owned.Count(), 1u);
    EXPECT_TRUE(owned.At(0).result.Ok());
}

TEST_F(BillingJniTest, ASetupTheLibraryNeverAnswersIsReportedWhenTheConnectionEnds) {
    FakePlay::HoldNextSetup();
    client_ = NewClient();
    client_->StartConnection(state_);
    // Once the fake is idle, a count of zero shows that the setup is held and not merely slow.
    FakePlay::AwaitIdle();
    EXPECT_EQ(state_->setups.Count(), 0u);
    client_->EndConnection();
    // Checked without waiting: EndConnection() itself delivers the missing report before it
    // returns. A second call must not deliver it again.
    ASSERT_EQ(state_->setups.Count(), 1u);
    EXPECT_EQ(state_->setups.At(0).responseCode, -1);
    client_->EndConnection();
    EXPECT_EQ(state_->setups.Count(), 1u);

    // A dropped client ends its connection too.
    auto dropped = std::make_shared<StateRecorder>();
    FakePlay::HoldNextSetup();
    // The temporary client dies at the end of this statement, so its report is already there on
    // the next line.
    NewClient()->StartConnection(dropped);
    ASSERT_EQ(dropped->setups.Count(), 1u);
    EXPECT_EQ(dropped->setups.At(0).responseCode, -1);
}

TEST_F(BillingJniTest, ADroppedClientForgetsItsReceiversAndEndsItsConnection) {
    Connect();
    EXPECT_EQ(Platform::Billing::Jni::PendingReceiversForTesting(), 2u);  // purchases + state listener
    client_.reset();
    // Holds immediately after the reset, without idling: dropping the client releases its
    // receivers at once.
    EXPECT_EQ(Platform::Billing::Jni::PendingReceiversForTesting(), 0u);
    FakePlay::DisconnectService();  // the ended connection hears nothing
    FakePlay::AwaitIdle();
    EXPECT_EQ(state_->disconnects.Count(), 0u);
}

TEST_F(BillingJniTest, AnObjectThatIsNoActivityIsRefused) {
    Platform::Billing::Jni::ScopedEnv env(Jvm());
    // Declared after env and so popped before it, which releases the string below while the
    // environment is still valid.
    Platform::Billing::Jni::LocalFrame frame(env.get(), 4);
    std::string error;
    jobject notActivity = Platform::Billing::Jni::NewJavaString(env.get(), "activity");
    // A Java string is a valid object of the wrong class, so the refusal must come from a type
    // check, and the error text must name the class that was expected.
    EXPECT_EQ(Platform::Billing::Jni::MakeBackend(Jvm(), notActivity, "", &error), nullptr);
    EXPECT_NE(error.find("android.app.Activity"), std::string::npos) << error;
}

}  // namespace
}  // namespace ORB::BillingJniTest
