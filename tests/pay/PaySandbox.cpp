#include "pay/PaySandbox.h"

#include <fstream>
#include <sstream>

#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>

#include "platform/http/HttpClient.h"
#include "sdk/core/ThreadManagerInternal.h"
#include "sdk/pay/OrderStore.h"
#include "support/Pump.h"
#include "support/SandboxPlayer.h"
#include "support/TestPurchase.h"

namespace ORB::PayTest {

void PaySandboxTest::SetUp() {
    sandbox = std::make_unique<orb::services::Sandbox>();
    sandbox->Start();
    ASSERT_TRUE(ORB::Test::SignInPlayer(sandbox->DiscoveryUrl("beta"),
                                        sandbox->Config().games.at(0).client_keys.at("beta"), "pay",
                                        characterId, accountId));
    ASSERT_FALSE(V3SDKManager::Manager().AccountToken().empty());
    ASSERT_FALSE(V3SDKManager::Manager().CharacterToken().empty());
    const std::string payUrl = Names::SharedInstance().GetServerUrl("pay2");
    ASSERT_EQ(payUrl.rfind(sandbox->BaseUrl(), 0), 0u) << payUrl;
    payPath = payUrl.substr(sandbox->BaseUrl().size());

    // Registered once per process state, as a store proxy is (the registry keeps a
    // plain pointer, so it is never freed), in the place of the Google Play proxy that
    // the start-up registrations put there.
    if (auto* registered = dynamic_cast<TestStore*>(SDKPayV3Proxy::P("gplay"))) {
        store = registered;
    } else {
        SDKPayV3Proxy::Proxies().erase("gplay");
        store = new TestStore("gplay", sandbox->StoreKey());
    }
    store->Reset(sandbox->StoreKey());
    store->prices = {{"kq.gem.60", {"$0.99", "USD"}}, {"kq.gem.300", {"$4.99", "USD"}}};
    sandbox->ResetRequestCounts();
}

void PaySandboxTest::TearDown() {
    Settle();
    sandbox->Stop();
}

BuyItemInfo PaySandboxTest::Item(const std::string& cpProduct, const std::string& payToken) const {
    return ORB::Test::PurchaseOf(cpProduct, payToken, accountId, serverId, characterId);
}

std::vector<Report> PaySandboxTest::Buy(const BuyItemInfo& info) {
    std::vector<Report> reports;
    SDKPayV3::BuyItem(info, [&](SDKPayV3ErrorCode code, const std::string& message, const std::string& data) {
        reports.push_back({code, message, data, std::nullopt});
    });
    ORB::Test::PumpUntil([&] { return !reports.empty(); });
    Settle();
    return reports;
}

std::vector<Report> PaySandboxTest::ProductList(const std::string& provider) {
    std::vector<Report> reports;
    SDKPayV3::GetProductList(provider, [&](SDKPayV3ErrorCode code, const std::string& message,
                                           const std::optional<std::vector<Json>>& list) {
        reports.push_back({code, message, "", list});
    });
    ORB::Test::PumpUntil([&] { return !reports.empty(); });
    Settle();
    return reports;
}

void PaySandboxTest::Settle() {
    // Posted work may start requests and requests may post work: idle means a marker
    // posted behind everything ran with nothing in flight, three rounds in a row.
    for (int idleRounds = 0; idleRounds < 3;) {
        // File writes land first; a round whose writes posted completions is not idle.
        Platform::FileWriter::Flush();
        const bool wasIdle = Platform::HttpClient::InFlight() == 0 && Internal::MainThreadIdle();
        bool reached = false;
        ThreadManager::RunInMainThread([&] { reached = true; });
        ASSERT_TRUE(ORB::Test::PumpUntil([&] { return reached && Platform::HttpClient::InFlight() == 0; }));
        idleRounds = wasIdle ? idleRounds + 1 : 0;
    }
}

void PaySandboxTest::Fault(const std::string& path, int status, const std::string& body, int count) {
    orb::services::Fault fault;
    fault.path = payPath + path;
    fault.status = status;
    fault.body = body;
    fault.count = count;
    sandbox->AddFault(fault);
}

std::string PaySandboxTest::OrderFileText() const {
    ORB::Test::LandFileWrites();
    std::ifstream in(PayOrderStore::OrderListPath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

Json PaySandboxTest::OrderFile() const {
    const std::string text = OrderFileText();
    if (text.empty()) return Json::object();
    return Json::parse(text);
}

void PaySandboxTest::WriteOrderFile(const std::string& text) const {
    std::ofstream out(PayOrderStore::OrderListPath(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    PayOrderStore::ResetForTesting();  // as written by an earlier run
}

}  // namespace ORB::PayTest
