// orb_swarm: seeded fault runs of the whole purchase path. Each seed drives one game
// session against the in-process services sandbox and the tests' scripted store: sign-in,
// character, pay init, several purchases with random store outcomes, services faults and
// in-process crashes, then a fault-free tail; the promises of the purchase path are checked
// at the end of every run.
//
//   orb_swarm [FIRST:COUNT]        (default 1:200)
//   orb_swarm 17:1 --verbose       (one seed, with what it injects step by step)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/Names.h>
#include <orb/core/ThreadManager.h>
#include <orb/core/V3SDKManager.h>
#include <orb/engine/Engine.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/AtomicFile.h>
#include <orb/platform/Billing.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>
#include <orb/platform/Json.h>
#include <orb/services/Sandbox.h>

#include "gplay/ScriptedBilling.h"
#include "platform/http/HttpClient.h"
#include "platform/timer/ManualClock.h"
#include "sdk/core/ThreadManagerInternal.h"
#include "sdk/engine/ProcessReset.h"
#include "sdk/pay/gplay/PayFileFormat.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"
#include "support/Pump.h"
#include "support/SandboxPlayer.h"
#include "support/TempDir.h"
#include "support/TestPurchase.h"

namespace ORB::Swarm {
namespace {

using namespace std::chrono_literals;
using Outcome = GplayTest::ScriptedBilling::Outcome;
using Code = SDKPayV3ErrorCode;
namespace Billing = Platform::Billing;

bool gVerbose = false;

// The game's host: files in one folder that outlives the in-process crashes, every log
// line kept for the secrets check.
class RecordingHost : public Platform::DesktopHost {
  public:
    explicit RecordingHost(const std::string& dir) : DesktopHost(dir) {}
    void Log(Platform::LogLevel, const std::string& line) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// How often each kind of fault was injected, over all seeds.
struct Tally {
    std::map<std::string, long> counts;
    void Add(const std::string& kind, long n = 1) { counts[kind] += n; }
};

// One asynchronous call of the game: how often it reported, and in which "process".
struct Call {
    std::string what;
    int process = 0;
    int reports = 0;
};

class Run {
  public:
    Run(std::uint64_t seed, Tally& tally) : seed_(seed), rng_(seed), tally_(tally) {}

    // Empty when every promise held; else the first broken one.
    std::vector<std::string> Go();

  private:
    std::uint64_t seed_;
    std::mt19937_64 rng_;
    Tally& tally_;
    Test::TempDir dir_;
    std::shared_ptr<RecordingHost> host_;
    std::shared_ptr<Platform::ManualClock> clock_;
    std::unique_ptr<orb::services::Sandbox> sandbox_;
    std::shared_ptr<GplayTest::ScriptedBilling> store_;
    std::string accountId_;
    std::string payPath_;
    int process_ = 0;
    std::vector<std::shared_ptr<Call>> calls_;
    std::set<std::string> secrets_;
    std::vector<std::string> violations_;
    std::mutex violationsMutex_;
    std::vector<std::string> verifiedZero_;  // order ids whose verdict "0" the game heard
    int purchaseNo_ = 0;

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    void Note(const std::string& what) {
        if (gVerbose) std::cout << "seed " << seed_ << ": " << what << "\n";
    }
    void Violation(const std::string& what) {
        std::lock_guard<std::mutex> lock(violationsMutex_);
        violations_.push_back("seed " + std::to_string(seed_) + ": " + what);
    }
    std::shared_ptr<Call> NewCall(const std::string& what) {
        auto call = std::make_shared<Call>(Call{what, process_, 0});
        calls_.push_back(call);
        return call;
    }

    bool Boot();
    void Crash();
    bool Settle();
    void Advance(std::chrono::milliseconds by);
    void ArmNetworkFault();
    struct Answer {
        Code code = Code::IAS_ERROR_UNKNOWN_ERROR;
        std::string message;
        std::string orderId;  // typed results only
        bool retryable = false;
    };
    // The purchase's first answer; none when the process crashed first or none came.
    std::optional<Answer> Buy(Outcome outcome, bool mayCrash);
    bool InitPay();
    void CheckRecordsKept(const std::string& when);
    std::set<std::string> OrdersOnDisk() const;
    bool PayFileEmpty() const;
};

bool Run::Settle() {
    // Idle: nothing in flight on HTTP, in the store or on the dispatcher, several rounds.
    for (int idle = 0, rounds = 0; idle < 3; ++rounds) {
        if (rounds > 400) return false;
        Platform::FileWriter::Flush();
        const bool wasIdle =
            Platform::HttpClient::InFlight() == 0 && store_->Idle() && Internal::MainThreadIdle();
        bool reached = false;
        ThreadManager::RunInMainThread([&] { reached = true; });
        if (!Test::PumpUntil([&] { return reached && Platform::HttpClient::InFlight() == 0; }, 15s))
            return false;
        std::this_thread::sleep_for(1ms);
        idle = wasIdle ? idle + 1 : 0;
    }
    return true;
}

void Run::Advance(std::chrono::milliseconds by) {
    clock_->Advance(by);
    Settle();
}

// A new "process" on the same data folder: what the last one left on disk is all it has.
bool Run::Boot() {
    ++process_;
    Internal::ResetProcessState();
    Platform::SetHost(host_);
    Platform::SetClock(clock_);
    Platform::Billing::SetBackend(store_);
    SDKPayGplayProxy::BootstrapInit();
    V3SDKManager::Manager().RegisterEvent(
        std::string(SDKPayV3::OnPayOrderVerified),
        [this](const std::optional<V3EventArgs>& args) {
            if (args && args->size() == 4 && std::any_cast<std::string>((*args)[2]) == "0")
                verifiedZero_.push_back(std::any_cast<std::string>((*args)[0]));
        },
        this);
    // Sign-in is not under test here: it runs without faults (they are armed later).
    sandbox_->ClearFaults();
    if (!Test::SignInPlayer(sandbox_->DiscoveryUrl("beta"),
                            sandbox_->Config().games.at(0).client_keys.at("beta"), "swarm", "1",
                            accountId_)) {
        Violation("sign-in failed in process " + std::to_string(process_));
        return false;
    }
    secrets_.insert(V3SDKManager::Manager().AccountToken());
    secrets_.insert(V3SDKManager::Manager().CharacterToken());
    const std::string payUrl = Names::SharedInstance().GetServerUrl("pay2");
    payPath_ = payUrl.substr(sandbox_->BaseUrl().size());
    return true;
}

std::set<std::string> Run::OrdersOnDisk() const {
    std::set<std::string> ids;
    const std::string dir = dir_.Path();
    if (std::optional<std::string> text = Platform::ReadWholeFile(dir + "/V5X_ORB_ORDER_LIST")) {
        const Json orders = JsonUtil::Parse(*text);
        if (orders.is_object())
            for (const auto& item : orders.items()) ids.insert(item.key());
    }
    if (std::optional<std::string> bytes = Platform::ReadWholeFile(dir + "/ORB_GPLAY_PATH")) {
        Gplay::PayFileParse parsed = Gplay::ParsePayFile(*bytes);
        for (const Gplay::PayRecord& record : parsed.records)
            for (const auto& [key, value] : record) ids.insert(value);  // the order id is one of the values
    }
    return ids;
}

bool Run::PayFileEmpty() const {
    std::optional<std::string> bytes = Platform::ReadWholeFile(dir_.File("ORB_GPLAY_PATH"));
    return !bytes || Gplay::ParsePayFile(*bytes).records.empty();
}

// A purchase the store took money for and the service has not granted yet must still be
// in the SDK's files (or still the store's, so the next start can find it again).
void Run::CheckRecordsKept(const std::string& when) {
    const std::set<std::string> onDisk = OrdersOnDisk();
    std::set<std::string> owned;
    for (const Billing::Purchase& p : store_->Owned()) owned.insert(p.obfuscatedProfileId);
    for (const std::string& id : store_->Sold()) {
        std::optional<orb::services::OrderRecord> order = sandbox_->FindOrder(id);
        if (order && order->grant_count > 0) continue;
        if (!onDisk.count(id)) Violation("order " + id + " sold, unverified and in no record " + when);
    }
}

// Simulated crash: no Settle first, so requests, store answers and timers may be cut
// anywhere. The store's own thread finishes what it is answering (a store is another
// process), and writes already handed to the writer thread land (the reset flushes).
void Run::Crash() {
    tally_.Add("crashes");
    Note("crash");
    Test::PumpUntil([&] { return store_->Idle(); }, 2s);
    CheckRecordsKept("at a crash");
    Boot();
}

void Run::ArmNetworkFault() {
    static const char* const kPaths[] = {"/clientorder/create", "/order/honour/ext", "/buylist",
                                         "/unpaid/clientorder", "/order/honour/ext/without/paytoken"};
    orb::services::Fault fault;
    fault.path = payPath_ + kPaths[Pick(0, 4)];
    fault.count = Pick(1, 3);
    switch (Pick(0, 3)) {
        case 0:
            fault.status = std::vector<int>{500, 502, 503}[static_cast<std::size_t>(Pick(0, 2))];
            fault.body = R"({"error_code":"1006","error_msg":"busy"})";
            tally_.Add("network: 5xx");
            break;
        case 1:
            fault.delay_ms = Pick(50, 600);
            tally_.Add("network: slow");
            break;
        case 2:
            fault.drop_connection = true;
            tally_.Add("network: cut off");
            break;
        default:
            fault.status = 200;
            fault.body = R"({"error_code":"0","data":)";  // a truncated answer
            tally_.Add("network: torn body");
            break;
    }
    Note("fault " + fault.path + " x" + std::to_string(fault.count));
    sandbox_->AddFault(fault);
}

bool Run::InitPay() {
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto call = NewCall("Init");
        bool ok = false;
        // The init callback stays the store connection's channel: a "BillingServiceDisconnected!"
        // and the reconnect's report after it are news, not a second answer to Init.
        auto done = std::make_shared<bool>(false);
        auto excused = std::make_shared<int>(0);
        SDKPayV3::Init("kq:0.0.1", "gplay", "1",
                       [call, done, excused, &ok](Code code, const std::string& message, const std::string&) {
                           if (message == "BillingServiceDisconnected!") {
                               ++*excused;
                               return;
                           }
                           if (call->reports > 0 && *excused > 0) {
                               --*excused;
                               return;
                           }
                           if (++call->reports == 1 && !*done) ok = code == Code::IAS_ERROR_NO_ERROR;
                       });
        Test::PumpUntil([&] { return call->reports > 0; }, 10s);
        *done = true;
        if (!ok) {
            Settle();
            continue;
        }
        auto list = NewCall("GetProductList");
        SDKPayV3::GetProductList("gplay", [list](Code, const std::string&, const auto&) { ++list->reports; });
        Test::PumpUntil([&] { return list->reports > 0; }, 10s);
        Settle();
        return true;
    }
    return false;
}

std::optional<Run::Answer> Run::Buy(Outcome outcome, bool mayCrash) {
    const int n = ++purchaseNo_;
    const std::string payToken = "pt-swarm-" + std::to_string(seed_) + "-" + std::to_string(n);
    secrets_.insert(payToken);
    store_->SetNextOutcome(outcome, std::vector<int>{2, 3, 4, 6}[static_cast<std::size_t>(Pick(0, 3))],
                           "store says no");
    const std::string product = Chance(0.5) ? "kq.gem.60" : "kq.gem.300";
    // Both entry points a game has: the plain callback and the typed result.
    const bool typed = !mayCrash || Chance(0.5);
    const bool crash = mayCrash && Chance(0.3);
    const int crashFrames = Pick(0, 40);
    auto call = NewCall(std::string(typed ? "BuyItemWithResult " : "BuyItem ") + product);
    auto answer = std::make_shared<Answer>();
    const BuyItemInfo info = Test::PurchaseOf(product, payToken, accountId_, "1", "1");
    if (typed) {
        SDKPayV3::BuyItemWithResult(info, [this, call, answer](const BuyItemResult& r) {
            if (++call->reports == 1) *answer = {r.code, r.message, r.order_id, r.retryable};
            Note(call->what + " answered " + std::to_string(static_cast<int>(r.code)) + " " + r.message);
        });
    } else {
        SDKPayV3::BuyItem(
            info, [this, call, answer](Code code, const std::string& message, const std::string&) {
                if (++call->reports == 1) *answer = {code, message, "", false};
                Note(call->what + " answered " + std::to_string(static_cast<int>(code)) + " " + message);
            });
    }
    if (crash) {
        // Somewhere inside the purchase: a few frames in, then the process dies.
        for (int i = 0; i < crashFrames && call->reports == 0; ++i) {
            Engine::Frame();
            std::this_thread::sleep_for(1ms);
        }
        Crash();
        return std::nullopt;
    }
    Test::PumpUntil([&] { return call->reports > 0; }, 15s);
    Settle();
    if (call->reports == 0) return std::nullopt;
    return *answer;
}

std::vector<std::string> Run::Go() {
    host_ = std::make_shared<RecordingHost>(dir_.Path());
    clock_ =
        std::make_shared<Platform::ManualClock>(Platform::Clock::TimePoint(std::chrono::seconds(1704067200)));
    sandbox_ = std::make_unique<orb::services::Sandbox>();
    sandbox_->Start();
    store_ = std::make_shared<GplayTest::ScriptedBilling>(sandbox_->StoreKey(), dir_.File("store.json"));
    store_->AddProduct("kq.gem.60", "$0.99", "USD");
    store_->AddProduct("kq.gem.300", "$4.99", "USD");
    // Consumed only once the service granted the purchase.
    store_->SetConsumeObserver([this](const Billing::Purchase& p) {
        std::optional<orb::services::OrderRecord> order = sandbox_->FindOrder(p.obfuscatedProfileId);
        if (!order || order->grant_count < 1)
            Violation("order " + p.obfuscatedProfileId +
                      " consumed at the store before the service granted it");
    });

    if (Boot()) {
        // ---- the session under faults ----
        bool ready = InitPay();
        const int purchases = Pick(2, 6);
        for (int i = 0; i < purchases && ready; ++i) {
            const int faults = Pick(0, 2);
            for (int f = 0; f < faults; ++f) ArmNetworkFault();
            if (Chance(0.15)) {
                sandbox_->SetVerifyPending(Pick(1, 2));
                tally_.Add("service: not confirmed yet (5004)");
            }
            Outcome outcome = Outcome::Approve;
            const int roll = Pick(0, 99);
            if (roll < 45) {
                tally_.Add("store: approve");
            } else if (roll < 60) {
                outcome = Outcome::Cancel;
                tally_.Add("store: cancel");
            } else if (roll < 75) {
                outcome = Outcome::Fail;
                tally_.Add("store: failure code");
            } else {
                outcome = Outcome::Pending;
                tally_.Add("store: pending, approved later");
            }
            Note("purchase " + std::to_string(i));
            const std::optional<Answer> answer = Buy(outcome, true);
            if (!answer) {
                ready = InitPay();
                continue;
            }
            if (Chance(0.2)) {
                store_->Disconnect();
                tally_.Add("store: disconnect");
            }
            if (outcome == Outcome::Pending && Chance(0.6)) store_->CompletePending();
            Advance(std::chrono::milliseconds(Pick(0, 20000)));
            if (Chance(0.1)) {
                // The device's clock jumps hours ahead (the services' time does not move: the
                // session's tokens stay valid, as the swarm's sign-in starts no token refresh).
                const std::chrono::hours by(Pick(1, 5));
                tally_.Add("clock: device clock jumps hours ahead");
                Note("clock jump " + std::to_string(by.count()) + "h");
                Advance(by);
            }
            if (Chance(0.15)) {
                // Between purchases: the process ends while retries or a verification wait.
                Crash();
                ready = InitPay();
            }
        }

        // ---- the fault-free tail ----
        sandbox_->ClearFaults();
        sandbox_->SetVerifyPending(0);
        store_->CompletePending();
        Settle();
        if (!InitPay()) Violation("pay init fails after the faults stopped");
        // Every repeat goes through: the verifications back off up to an hour between tries.
        for (int step = 0; step < 480 && (!store_->Owned().empty() || !PayFileEmpty()); ++step) Advance(15s);
        for (int i = 0; i < 4; ++i) Advance(15s);
        CheckRecordsKept("after the tail");

        // Nothing stuck: a new purchase goes through (a game buys again once when the answer
        // says that may succeed, e.g. after the SDK cancelled an order left unpaid).
        std::optional<Answer> last = Buy(Outcome::Approve, false);
        if (last && last->code != Code::IAS_ERROR_NO_ERROR && last->retryable) {
            tally_.Add("tail: retried a retryable answer");
            last = Buy(Outcome::Approve, false);
        }
        for (int i = 0; i < 4; ++i) Advance(15s);
        if (!last || last->code != Code::IAS_ERROR_NO_ERROR) {
            Violation("a new purchase after the tail did not succeed (" +
                      (last ? std::to_string(static_cast<int>(last->code)) + " " + last->message
                            : std::string("no answer")) +
                      ")");
        } else {
            std::optional<orb::services::OrderRecord> order = sandbox_->FindOrder(last->orderId);
            if (!order || order->status != "paid")
                Violation("the new purchase after the tail, order " + last->orderId + ", is not paid");
            if (std::find(verifiedZero_.begin(), verifiedZero_.end(), last->orderId) == verifiedZero_.end())
                Violation("the game never heard \"0\" for the new purchase after the tail");
        }
    }

    // ---- the promises ----
    // Every purchase the store took money for: granted exactly once, and consumed.
    std::set<std::string> sold;
    for (const std::string& id : store_->Sold()) {
        sold.insert(id);
        std::optional<orb::services::OrderRecord> order = sandbox_->FindOrder(id);
        const int grants = order ? order->grant_count : 0;
        if (grants != 1)
            Violation("order " + id + " sold by the store, granted " + std::to_string(grants) + " times");
    }
    for (const Billing::Purchase& p : store_->Owned())
        Violation("order " + p.obfuscatedProfileId + " still owned at the store after the tail");
    // Each call reported once; one made by a process that later crashed at most once.
    for (const auto& call : calls_) {
        const bool lastProcess = call->process == process_;
        if (call->reports > 1 || (lastProcess && call->reports == 0))
            Violation(call->what + " (process " + std::to_string(call->process) + ") reported " +
                      std::to_string(call->reports) + " times");
    }
    // No secret in any log line.
    for (const Billing::Purchase& p : store_->Owned()) secrets_.insert(p.purchaseToken);
    for (const std::string& token : store_->Consumed()) secrets_.insert(token);
    secrets_.erase("");
    for (const std::string& line : host_->Lines())
        for (const std::string& secret : secrets_)
            if (line.find(secret) != std::string::npos) {
                Violation("a secret in the log: " + line.substr(0, 120));
                break;
            }

    V3SDKManager::Manager().UnregisterEvent(std::string(SDKPayV3::OnPayOrderVerified), this);
    Internal::ResetProcessState();
    store_.reset();
    sandbox_->Stop();
    return violations_;
}

}  // namespace
}  // namespace ORB::Swarm

int main(int argc, char** argv) {
    std::uint64_t first = 1, count = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            ORB::Swarm::gVerbose = true;
        } else if (std::size_t colon = arg.find(':'); colon != std::string::npos) {
            first = std::stoull(arg.substr(0, colon));
            count = std::stoull(arg.substr(colon + 1));
        } else {
            std::cerr << "usage: orb_swarm [FIRST:COUNT] [--verbose]\n";
            return 2;
        }
    }
    ORB::Swarm::Tally tally;
    std::uint64_t failures = 0;
    std::optional<std::uint64_t> firstFailing;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        std::vector<std::string> violations = ORB::Swarm::Run(seed, tally).Go();
        for (const std::string& v : violations) std::cout << v << "\n";
        failures += violations.size();
        if (!violations.empty() && !firstFailing) firstFailing = seed;
        std::cout.flush();
    }
    for (const auto& [kind, n] : tally.counts) std::cout << "  " << kind << ": " << n << "\n";
    if (!firstFailing) {
        std::cout << count << " seeds, 0 invariant violations\n";
        return 0;
    }
    std::cout << count << " seeds, " << failures << " invariant violations, first failing seed "
              << *firstFailing << " (replay: make swarm SEEDS=" << *firstFailing << ":1)\n";
    return 1;
}
