#include "gplay/GplayFixture.h"

#include <thread>

#include <orb/core/SDKCore.h>
#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/Billing.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Settings.h>

#include <orb/platform/AtomicFile.h>
#include "platform/billing/BillingTesting.h"
#include "platform/http/HttpClient.h"
#include "sdk/core/ThreadManagerInternal.h"
#include "sdk/pay/PayInternal.h"
#include "sdk/pay/gplay/PayFileStore.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"
#include "support/Pump.h"
#include "support/TestPurchase.h"

namespace ORB::GplayTest {

void GplayTest::SetUp() {
    SDKPayGplayProxy::BootstrapInit();
    SDKPayGplayProxy::ResetForTesting();
    PayInternal::ResetForTesting();
    Platform::Billing::ResetBackendForTesting();
    sandbox = std::make_unique<orb::services::Sandbox>();
    sandbox->Start();
    SignIn();
    sandbox->ResetRequestCounts();
}

bool SignInPlayer(const std::string& discoveryUrl, const std::string& clientKey, std::string& accountId) {
    Settings::Instance().Set("discovery_url_beta", discoveryUrl);
    SDKAppInfo app;
    app.GameId = "kq";
    app.GameVersion = "0.0.1";
    app.ClientKey = clientKey;
    app.Env = Names::Env::beta;
    bool discovered = false;
    V3SDKManager::Manager().Init(
        app, [&](bool success, const std::string&, const std::string&) { discovered = success; });
    if (!ORB::Test::PumpUntil([&] { return discovered; })) return false;
    bool signedIn = false;
    SDKCore::ORBResuest("auth2", "/authorize", SDKCore::Method::Post,
                        {{"user", "anonymous:gplay-player"},
                         {"password", "gplay-player-password"},
                         {"scope", "auth,pay"},
                         {"udid", "gplay-test-device"}},
                        [&](bool success, const std::string&, const std::optional<std::string>& body) {
                            if (success) V3SDKManager::Manager().AuthResultInfo()->SetAuth2Info(body);
                            signedIn = true;
                        });
    if (!ORB::Test::PumpUntil([&] { return signedIn; })) return false;
    accountId = V3SDKManager::Manager().AccountId();
    if (accountId.empty()) return false;
    bool selected = false;
    SDKCore::ORBAccountRequest("gateway", "/authorize/character", SDKCore::Method::Post,
                               {{"current_character_id", "1"}, {"scope", "pay"}},
                               [&](bool success, const std::string&, const std::optional<std::string>& body) {
                                   if (success)
                                       V3SDKManager::Manager().GateWayResultInfo()->SetGateway2Info(body);
                                   selected = true;
                               });
    if (!ORB::Test::PumpUntil([&] { return selected; })) return false;
    V3SDKManager::Manager().CharacterInfo()->CharacterId = "1";
    return !V3SDKManager::Manager().CharacterToken().empty();
}

void GplayTest::SignIn() {
    ASSERT_TRUE(SignInPlayer(sandbox->DiscoveryUrl("beta"),
                             sandbox->Config().games.at(0).client_keys.at("beta"), accountId));
    const std::string payUrl = Names::SharedInstance().GetServerUrl("pay2");
    ASSERT_EQ(payUrl.rfind(sandbox->BaseUrl(), 0), 0u) << payUrl;
    payPath = payUrl.substr(sandbox->BaseUrl().size());
}

void GplayTest::TearDown() {
    Settle();
    V3SDKManager::Manager().UnregisterEvent(std::string(SDKPayV3::OnPayOrderVerified), this);
    SDKPayGplayProxy::ResetForTesting();
    PayInternal::ResetForTesting();
    Platform::Billing::ResetBackendForTesting();
    sandboxStore.reset();
    scripted.reset();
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

BuyItemInfo GplayTest::Item(const std::string& cpProduct, const std::string& payToken) const {
    return ORB::Test::PurchaseOf(cpProduct, payToken, accountId, serverId, characterId);
}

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
    Settle();
    return reports;
}

void GplayTest::Settle() {
    // Idle: a marker posted behind everything ran with nothing in flight on HTTP or in
    // the store, several rounds in a row (the stores answer from threads of their own).
    for (int idleRounds = 0; idleRounds < 4;) {
        // File writes land first; a round whose writes posted completions is not idle.
        Platform::FileWriter::Flush();
        const bool wasIdle = Platform::HttpClient::InFlight() == 0 && (!scripted || scripted->Idle()) &&
                             Internal::MainThreadIdle();
        bool reached = false;
        ThreadManager::RunInMainThread([&] { reached = true; });
        ASSERT_TRUE(ORB::Test::PumpUntil([&] { return reached && Platform::HttpClient::InFlight() == 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        idleRounds = wasIdle ? idleRounds + 1 : 0;
    }
}

void GplayTest::Restart() {
    Settle();
    SDKPayGplayProxy::ResetForTesting();
    PayInternal::ResetForTesting();
    Platform::Billing::ResetBackendForTesting();
    if (sandboxStore) {
        sandboxStore.reset();
        UseSandboxStore();
    }
    if (scripted) Platform::Billing::SetBackend(scripted);  // the same store, a new process
}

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

void GplayTest::Advance(std::chrono::milliseconds by) {
    time.Advance(by);
    Settle();
}

std::vector<Gplay::PayRecord> GplayTest::PayFile() const {
    ORB::Test::LandFileWrites();
    std::optional<std::string> bytes = Platform::ReadWholeFile(Gplay::PayFileStore::Path());
    if (!bytes) return {};
    Gplay::PayFileParse parsed = Gplay::ParsePayFile(*bytes);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    return parsed.records;
}

void GplayTest::Fault(const std::string& path, int status, const std::string& body, int count) {
    orb::services::Fault fault;
    fault.path = payPath + path;
    fault.status = status;
    fault.body = body;
    fault.count = count;
    sandbox->AddFault(fault);
}

}  // namespace ORB::GplayTest
