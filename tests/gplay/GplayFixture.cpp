/*
 * Runs the Google Play pay path end to end inside one test process, with the services sandbox
 * answering HTTP and one store set as the billing backend. A test picks a store first, then calls
 * Ready, then Buy, since purchases need the init and the product list behind them. Callbacks
 * append to vectors that the test reads once Settle has found HTTP, the store and the main thread
 * quiet. The pay state is process-wide, so SetUp, Restart and TearDown each reset the proxy, the
 * pay state and the billing backend.
 */
#include "gplay/GplayFixture.h"

#include <thread>

#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/Billing.h>
#include <orb/platform/FileWriter.h>

#include <orb/platform/AtomicFile.h>
#include "platform/billing/BillingTesting.h"
#include "platform/http/HttpClient.h"
#include "sdk/core/ThreadManagerInternal.h"
#include "sdk/pay/PayInternal.h"
#include "sdk/pay/gplay/CompletedPaymentStore.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"
#include "support/Pump.h"
#include "support/SandboxPlayer.h"
#include "support/TestPurchase.h"

namespace ORB::GplayTest {

// The resets come first so that nothing left by an earlier test in this process reaches the new
// sandbox. Request counts are cleared last, which keeps the sign-in traffic out of what Count
// returns.
void GplayTest::SetUp() {
    SDKPayGplayProxy::BootstrapInit();
    SDKPayGplayProxy::ResetForTesting();
    Internal::ResetPayStateForTesting();
    Platform::Billing::ResetBackendForTesting();
    sandbox = std::make_unique<orb::services::Sandbox>();
    sandbox->Start();
    SignIn();
    sandbox->ResetRequestCounts();
}

void GplayTest::SignIn() {
    ASSERT_TRUE(ORB::Test::SignInPlayer(sandbox->DiscoveryUrl("beta"),
                                        sandbox->Config().games.at(0).client_keys.at("beta"), "gplay",
                                        characterId, accountId));
    const std::string payUrl = Names::SharedInstance().GetServerUrl("pay2");
    // The prefix must match before it is cut off. If the pay URL is the base URL plus "/pay",
    // payPath becomes "/pay", and Count("/order/honour/ext") looks up "/pay/order/honour/ext".
    ASSERT_EQ(payUrl.rfind(sandbox->BaseUrl(), 0), 0u) << payUrl;
    payPath = payUrl.substr(sandbox->BaseUrl().size());
}

void GplayTest::TearDown() {
    // Work still in flight may call back into this fixture, so it has to finish before the event
    // is unregistered and the stores and sandbox go away.
    Settle();
    V3SDKManager::Manager().UnregisterEvent(std::string(SDKPayV3::OnPayOrderVerified), this);
    SDKPayGplayProxy::ResetForTesting();
    Internal::ResetPayStateForTesting();
    Platform::Billing::ResetBackendForTesting();
    sandboxStore.reset();
    scripted.reset();
    store.reset();
    sandbox->Stop();
}

std::shared_ptr<Platform::Billing::SandboxStore> GplayTest::UseSandboxStore() {
    Platform::Billing::SandboxStoreOptions options;
    options.signingKeyPem = sandbox->StoreKey().PrivateKeyPem();
    options.products = {{"kq.gem.60", "60 Gems", "$0.99", "USD"}, {"kq.gem.300", "300 Gems", "$4.99", "USD"}};
    sandboxStore = std::make_shared<Platform::Billing::SandboxStore>(options);
    Platform::Billing::SetBackend(sandboxStore);
    return sandboxStore;
}

std::shared_ptr<ScriptedBilling> GplayTest::UseScriptedStore(const std::string& stateFile) {
    scripted = std::make_shared<ScriptedBilling>(sandbox->StoreKey(), stateFile);
    scripted->AddProduct("kq.gem.60", "$0.99", "USD");
    scripted->AddProduct("kq.gem.300", "$4.99", "USD");
    Platform::Billing::SetBackend(scripted);
    return scripted;
}

GplayStoreDriver& GplayTest::UseStore(std::unique_ptr<GplayStoreDriver> driver) {
    store = std::move(driver);
    // Key and data folder are set before the backend is created, and products are added before the
    // backend is installed, so the proxy meets a fully stocked store.
    store->Configure(sandbox->StoreKey().PrivateKeyPem(), log.DataPath());
    std::shared_ptr<Platform::Billing::Backend> backend = store->NewBackend();
    EXPECT_TRUE(backend);
    store->AddProduct("kq.gem.60", "60 Gems", "$0.99", "USD");
    store->AddProduct("kq.gem.300", "300 Gems", "$4.99", "USD");
    Platform::Billing::SetBackend(backend);
    return *store;
}

BuyItemInfo GplayTest::Item(const std::string& cpProduct, const std::string& payToken) const {
    return ORB::Test::PurchaseOf(cpProduct, payToken, accountId, serverId, characterId);
}

// Returns only the reports of this call: the ones past the count taken on entry. With two reports
// already held and one arriving now, the result has one element while initReports has three.
std::vector<Report> GplayTest::InitPay() {
    // The proxy keeps the init callback and may report through it again later.
    const std::size_t before = initReports.size();
    SDKPayV3::Init("kq:0.0.1", "gplay", characterId,
                   [this](SDKPayV3ErrorCode code, const std::string& m, const std::string& d) {
                       initReports.push_back({code, m, d});
                   });
    ORB::Test::PumpUntil([&] { return initReports.size() > before; }, std::chrono::seconds(5));
    Settle();
    return std::vector<Report>(initReports.begin() + static_cast<std::ptrdiff_t>(before), initReports.end());
}

void GplayTest::Ready() {
    std::vector<Report> init = InitPay();
    ASSERT_FALSE(init.empty());
    ASSERT_EQ(init[0].code, SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR) << init[0].message;
    bool listed = false;
    SDKPayV3::GetProductList(
        "gplay", [&](SDKPayV3ErrorCode code, const std::string& m, const std::optional<std::vector<Json>>&) {
            EXPECT_EQ(code, SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR) << m;
            listed = true;
        });
    ASSERT_TRUE(ORB::Test::PumpUntil([&] { return listed; }));
    Settle();
}

std::vector<Report> GplayTest::Buy(const BuyItemInfo& info) {
    std::vector<Report> reports;
    SDKPayV3::BuyItem(info, [&reports](SDKPayV3ErrorCode code, const std::string& m, const std::string& d) {
        reports.push_back({code, m, d});
    });
    ORB::Test::PumpUntil([&] { return !reports.empty(); }, std::chrono::seconds(5));
    // The callback writes to a local vector by reference, so later reports of the same purchase
    // are awaited here, while that vector still exists.
    Settle();
    return reports;
}

void GplayTest::Settle() {
    // Idle: a marker posted behind everything ran with nothing in flight on HTTP or in
    // the store, several rounds in a row (the stores answer from threads of their own).
    for (int idleRounds = 0; idleRounds < 4;) {
        // File writes land first; a round whose writes posted completions is not idle.
        Platform::FileWriter::Flush();
        // Sampled before the marker is posted, because the marker itself would make the main
        // thread look busy.
        const bool wasIdle = Platform::HttpClient::InFlight() == 0 && (!scripted || scripted->Idle()) &&
                             (!store || store->Idle()) && Internal::MainThreadIdle();
        bool reached = false;
        ThreadManager::RunInMainThread([&] { reached = true; });
        ASSERT_TRUE(ORB::Test::PumpUntil([&] { return reached && Platform::HttpClient::InFlight() == 0; }));
        // Gives store threads a moment to post an answer that the next round can then see.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // One busy round starts the count over: idle, idle, busy gives 1, 2, 0, and four more idle
        // rounds in a row are needed.
        idleRounds = wasIdle ? idleRounds + 1 : 0;
    }
}

void GplayTest::Restart() {
    // Lets the old process's work finish first, so none of it lands in the state of the new one.
    Settle();
    SDKPayGplayProxy::ResetForTesting();
    Internal::ResetPayStateForTesting();
    Platform::Billing::ResetBackendForTesting();
    if (sandboxStore) {
        sandboxStore.reset();
        UseSandboxStore();
    }
    if (scripted) Platform::Billing::SetBackend(scripted);  // the same store, a new process
    if (store) Platform::Billing::SetBackend(store->Reopen());
}

// Events are added to a member vector that is not cleared here. The handler is registered under
// this fixture's pointer, the same one TearDown passes to unregister it.
std::vector<Verified>& GplayTest::WatchVerifications() {
    V3SDKManager::Manager().RegisterEvent(
        std::string(SDKPayV3::OnPayOrderVerified),
        [this](const std::optional<V3EventArgs>& args) {
            ASSERT_TRUE(args && args->size() == 4);
            verifiedEvents.push_back(
                {std::any_cast<std::string>((*args)[0]), std::any_cast<std::string>((*args)[1]),
                 std::any_cast<std::string>((*args)[2]), std::any_cast<std::string>((*args)[3])});
        },
        this);
    return verifiedEvents;
}

// Moves the manual clock, then settles, so work that the new time makes due has run before the
// test goes on.
void GplayTest::Advance(std::chrono::milliseconds by) {
    time.Advance(by);
    Settle();
}

// Pending writes are landed first so the read sees the latest state. A missing file gives an empty
// list, just as a file without records does; a file that fails to parse fails the test.
std::vector<Gplay::PayRecord> GplayTest::PayFile() const {
    ORB::Test::LandFileWrites();
    std::optional<std::string> bytes = Platform::ReadWholeFile(Gplay::CompletedPaymentStore::Path());
    if (!bytes) return {};
    Gplay::PayFileParse parsed = Gplay::ParsePayFile(*bytes);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return parsed.records;
}

// The path is relative to the pay service, as in Count, and count is passed on to the sandbox with
// the status and body to answer.
void GplayTest::Fault(const std::string& path, int status, const std::string& body, int count) {
    orb::services::Fault fault;
    fault.path = payPath + path;
    fault.status = status;
    fault.body = body;
    fault.count = count;
    sandbox->AddFault(fault);
}

}  // namespace ORB::GplayTest
