// A purchase whose process dies at each step, then a restart on the same data folder:
// no purchase is lost, none is granted twice, none is consumed before the service
// accepted it. The purchase runs in a child process (this program again, told by the
// environment which step to die at); the services sandbox stays in the parent.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <orb/core/V3SDKManager.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/Host.h>
#include <orb/platform/Json.h>

#include <orb/platform/AtomicFile.h>
#include <orb/platform/FileWriter.h>
#include "gplay/GplayFixture.h"
#include "platform/host/WriteHook.h"
#include "sdk/pay/gplay/PayFileFormat.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"
#include "support/Pump.h"
#include "support/SandboxPlayer.h"

namespace ORB::GplayTest {
namespace {

using namespace std::chrono_literals;
namespace Billing = Platform::Billing;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string Slurp(const std::string& path) {
    std::optional<std::string> text = Platform::ReadWholeFile(path);
    return text ? *text : "";
}

std::size_t PayRecords(const std::string& dir) {
    std::optional<std::string> bytes = Platform::ReadWholeFile(dir + "/ORB_GPLAY_PATH");
    if (!bytes) return 0;
    Gplay::PayFileParse parsed = Gplay::ParsePayFile(*bytes);
    return parsed.ok ? parsed.records.size() : 0;
}

Billing::SandboxStoreOptions StoreOptions(const std::string& keyPem, const std::string& dir) {
    Billing::SandboxStoreOptions options;
    options.signingKeyPem = keyPem;
    options.products = {{"kq.gem.60", "60 Gems", "$0.99", "USD"}, {"kq.gem.300", "300 Gems", "$4.99", "USD"}};
    options.dataDir = dir;
    return options;
}

// ---- the child: one purchase, dying at the step it was given ---------------------

TEST(GplayKillChild, RunsAPurchaseAndDiesAtItsStep) {
    const std::string step = Env("ORB_GPLAY_KILL_STEP");
    if (step.empty()) GTEST_SKIP() << "run by GplayKill tests only";
    const std::string dir = Env("ORB_GPLAY_KILL_DIR");
    Platform::SetHost(std::make_shared<Platform::DesktopHost>(dir));
    std::string accountId;
    if (!ORB::Test::SignInPlayer(Env("ORB_GPLAY_KILL_DISCOVERY"), Env("ORB_GPLAY_KILL_CLIENT_KEY"), "gplay",
                                 "1", accountId))
        ::_exit(4);
    auto store = std::make_shared<Billing::SandboxStore>(StoreOptions(Slurp(dir + "/key.pem"), dir));
    Billing::SetBackend(store);
    SDKPayGplayProxy::BootstrapInit();

    // Every finished file write: where are we?
    static std::string orderId;
    Platform::SetWriteHookForTesting([step, dir](Platform::WriteStage stage, std::size_t, std::size_t) {
        if (stage != Platform::WriteStage::AfterRename) return;
        const Json orders = JsonUtil::Parse(Slurp(dir + "/V5X_ORB_ORDER_LIST"));
        if (orderId.empty() && orders.is_object() && !orders.empty()) {
            orderId = orders.begin().key();
            std::ofstream(dir + "/kill_order_id") << orderId;
        }
        if (orderId.empty()) return;
        const bool ordered = orders.is_object() && orders.contains(orderId);
        const std::size_t stored = PayRecords(dir);
        const Json storeFile = JsonUtil::Parse(Slurp(dir + "/" + Billing::SandboxStore::kFileName));
        const bool owned = storeFile.is_object() && storeFile.contains("purchases") &&
                           JsonUtil::Write(storeFile["purchases"]).find(orderId) != std::string::npos;
        if (step == "order" && ordered) ::_exit(0);
        if (step == "report" && owned && stored == 0) ::_exit(0);
        if (step == "stored" && stored > 0) ::_exit(0);
        if (step == "after0" && stored > 0 && !ordered) ::_exit(0);
        if (step == "verifying" && stored > 0) {
            // The verification is on its way (the service holds it a while): die meanwhile.
            static std::atomic<bool> armed{false};
            if (!armed.exchange(true))
                std::thread([] {
                    std::this_thread::sleep_for(400ms);
                    ::_exit(0);
                }).detach();
        }
    });
    if (step == "launch")
        store->SetPurchaseSheet([](const Billing::SandboxPurchaseSheet&, auto) { ::_exit(0); });
    bool accepted = false;
    V3SDKManager::Manager().RegisterEvent(
        std::string(SDKPayV3::OnPayOrderVerified),
        [&](const std::optional<V3EventArgs>& args) {
            if (args && std::any_cast<std::string>((*args)[2]) == "0") accepted = true;
        },
        &accepted);

    bool ready = false;
    SDKPayV3::Init("kq:0.0.1", "gplay", "1",
                   [&](SDKPayV3ErrorCode code, const std::string&, const std::string&) {
                       if (code == SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR) ready = true;
                   });
    if (!ORB::Test::PumpUntil([&] { return ready; })) ::_exit(5);
    bool listed = false;
    SDKPayV3::GetProductList("gplay",
                             [&](SDKPayV3ErrorCode, const std::string&, const auto&) { listed = true; });
    if (!ORB::Test::PumpUntil([&] { return listed; })) ::_exit(6);
    BuyItemInfo info;
    info.ClientID = "kq:0.0.1";
    info.AccountID = accountId;
    info.ServerID = "1";
    info.Provider = "gplay";
    info.PayToken = "pt-1";
    info.ProductID = "kq.gem.60";
    info.Quantity = "1";
    info.CPProduct = "kq.gem.60";
    info.CharacterID = "1";
    SDKPayV3::BuyItem(info, nullptr);
    // "consumed": the service accepted and the store no longer owns the purchase.
    ORB::Test::PumpUntil([&] { return accepted && store->OwnedPurchases().empty(); }, 20s);
    // The steps are seen on the writer thread: what it still holds gets its turn.
    Platform::FileWriter::Flush();
    ::_exit(step == "consumed" && accepted ? 0 : 7);
}

// ---- the parent: the child dies, the app starts again ----------------------------

struct KillCase {
    const char* step;
    bool paid;  // the store took the money before the process died
};
void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.step;
}

class KillDuringPurchase : public GplayTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KillDuringPurchase, RestartLosesNothingAndGrantsOnce) {
    const std::string dir = log.DataPath();
    std::ofstream(dir + "/key.pem") << sandbox->StoreKey().PrivateKeyPem();
    if (std::string(GetParam().step) == "verifying") {
        orb::services::Fault slow;
        slow.path = payPath + "/order/honour/ext";
        slow.delay_ms = 1500;
        sandbox->AddFault(slow);
    }
    const std::string discovery = sandbox->DiscoveryUrl("beta");
    const std::string clientKey = sandbox->Config().games.at(0).client_keys.at("beta");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("ORB_GPLAY_KILL_STEP", GetParam().step, 1);
        ::setenv("ORB_GPLAY_KILL_DIR", dir.c_str(), 1);
        ::setenv("ORB_GPLAY_KILL_DISCOVERY", discovery.c_str(), 1);
        ::setenv("ORB_GPLAY_KILL_CLIENT_KEY", clientKey.c_str(), 1);
        const char* argv[] = {"orb_tests_gplay", "--gtest_filter=GplayKillChild.*", nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(argv));
        ::_exit(9);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not reach step " << GetParam().step;
    const std::string orderId = Slurp(dir + "/kill_order_id");
    ASSERT_FALSE(orderId.empty());

    // What the dead process left: a purchase not yet accepted is still the store's.
    // From "0" on the consume may have gone out before the process died (the step is
    // seen on the writer thread while the main thread goes on).
    auto store = UseSandboxStore();
    const std::string step = GetParam().step;
    if (GetParam().paid && step != "consumed" && step != "verifying" && step != "after0") {
        EXPECT_EQ(store->OwnedPurchases().size(), 1u) << "consumed before the service accepted it";
    }

    Restart();
    Ready();
    for (int i = 0; i < 4; ++i) Advance(15s);
    Settle();

    std::optional<orb::services::OrderRecord> order = ServerOrder(orderId);
    ASSERT_TRUE(order);
    EXPECT_EQ(order->grant_count, GetParam().paid ? 1 : 0);
    EXPECT_EQ(order->status == "paid", GetParam().paid);
    EXPECT_TRUE(sandboxStore->OwnedPurchases().empty());
    EXPECT_TRUE(PayFile().empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, KillDuringPurchase,
                         ::testing::Values(KillCase{"order", false}, KillCase{"launch", false},
                                           KillCase{"report", true}, KillCase{"stored", true},
                                           KillCase{"verifying", true}, KillCase{"after0", true},
                                           KillCase{"consumed", true}),
                         [](const auto& info) { return std::string(info.param.step); });

}  // namespace
}  // namespace ORB::GplayTest
