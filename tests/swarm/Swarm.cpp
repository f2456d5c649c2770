// orb_swarm: seeded fault runs of the whole purchase path. Each seed drives one game
// session against the in-process services sandbox and the tests' scripted store: sign-in,
// character, pay init, several purchases with random store outcomes, services faults and
// in-process crashes, then a fault-free tail; the promises of the purchase path are checked
// at the end of every run.
//
//   orb_swarm [FIRST:COUNT]        (default 1:200)
//   orb_swarm 17:1 --verbose       (one seed, with what it injects step by step)
#include <algorithm>
#include <atomic>
#include <cerrno>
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

#include <orb/auth/SDKAuth.h>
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
#include <orb/platform/Settings.h>
#include <orb/services/Sandbox.h>

#include "gplay/ScriptedBilling.h"
#include "platform/host/FileWriterTesting.h"
#include "platform/host/WriteHook.h"
#include "platform/http/HttpClient.h"
#include "platform/timer/ManualClock.h"
#include "sdk/core/RetryPolicy.h"
#include "sdk/core/ThreadManagerInternal.h"
#include "sdk/engine/ProcessReset.h"
#include "sdk/pay/gplay/PayFileFormat.h"
#include "sdk/pay/gplay/SDKPayGplayProxy.h"
#include "support/Pump.h"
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

// The disk's faults, asked on the writer thread for each of the SDK's files: the next
// `failNext` writes fail with `error` at `stage`, or every write while `full`; a slow
// disk takes `slowMs` per write, so that writes queue up and a crash finds them there.
struct Disk {
    std::mutex mutex;
    int failNext = 0;
    Platform::WriteFailure failure;
    bool full = false;
    int slowMs = 0;
    std::atomic<long> started{0};  // writes of the SDK's files begun
    std::atomic<long> failedWrites{0};
    std::atomic<long> refusedWrites{0};
    std::atomic<int> faultsThisProcess{0};

    Platform::WriteFailure Next(const std::string& path) {
        // The store is another process with its own disk; only the SDK's files break.
        if (path.find("store.json") != std::string::npos) return {};
        ++started;
        std::unique_lock<std::mutex> lock(mutex);
        if (slowMs > 0) {
            const auto by = std::chrono::milliseconds(slowMs);
            lock.unlock();
            std::this_thread::sleep_for(by);
            lock.lock();
        }
        if (full) {
            ++refusedWrites;
            ++faultsThisProcess;
            return {Platform::WriteStage::ChunkWritten, ENOSPC};
        }
        if (failNext > 0) {
            --failNext;
            ++failedWrites;
            ++faultsThisProcess;
            return failure;
        }
        return {};
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        failNext = 0;
        full = false;
        slowMs = 0;
    }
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
    std::shared_ptr<Disk> disk_ = std::make_shared<Disk>();
    // Every order id that was ever in a file on the disk (seen after each rename).
    std::mutex durableMutex_;
    std::set<std::string> durable_;
    bool signInFaults_ = false;             // sign-in and discovery meet faults (off in the tail)
    std::chrono::milliseconds rewound_{0};  // how far the device's clock went back in all
    std::chrono::minutes drift_{0};         // the services' clock minus the device's

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    void Note(const std::string& what) {
        if (gVerbose)
            std::cout << "seed " << seed_ << " +"
                      << std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count()
                      << " ms: " << what << "\n";
    }
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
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
    bool SignIn();
    void ArmSignInFault();
    void ArmDiskFault();
    void JumpClocks();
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
    // The retry schedules' spread comes from the seed too (each process its own stream),
    // set the way a game sets it, so a seed replays the same schedule.
    Settings::Instance().Set("retry_jitter_seed",
                             std::to_string(seed_ * 1000 + static_cast<std::uint64_t>(process_)));
    Core::Retry::SetProcessJitter(std::nullopt);
    disk_->faultsThisProcess = 0;
    Platform::SetWriteFaultForTesting([disk = disk_](const std::string& path) { return disk->Next(path); });
    Platform::SetWriteHookForTesting([this](Platform::WriteStage stage, std::size_t, std::size_t) {
        if (stage != Platform::WriteStage::AfterRename) return;
        const std::set<std::string> ids = OrdersOnDisk();
        std::lock_guard<std::mutex> lock(durableMutex_);
        durable_.insert(ids.begin(), ids.end());
    });
    Engine::Startup();
    SDKPayGplayProxy::BootstrapInit();
    V3SDKManager::Manager().RegisterEvent(
        std::string(SDKPayV3::OnPayOrderVerified),
        [this](const std::optional<V3EventArgs>& args) {
            if (args && args->size() == 4 && std::any_cast<std::string>((*args)[2]) == "0")
                verifiedZero_.push_back(std::any_cast<std::string>((*args)[0]));
        },
        this);
    if (signInFaults_)
        for (int f = Pick(0, 2); f > 0; --f) ArmSignInFault();
    if (!SignIn()) {
        Violation("sign-in failed in process " + std::to_string(process_));
        return false;
    }
    return true;
}

// The SDK's own sign-in: discovery, the anonymous account, the character (which starts
// the token refresh). A step that fails is tried again after a while, as a game would.
bool Run::SignIn() {
    Settings::Instance().Set("discovery_url_beta", sandbox_->DiscoveryUrl("beta"));
    auto app = std::make_shared<SDKAppInfo>();
    app->GameId = "kq";
    app->GameVersion = "0.0.1";
    app->ClientKey = sandbox_->Config().games.at(0).client_keys.at("beta");
    app->Env = Names::Env::beta;
    auto retry = [this](const char* what, int attempt) {
        Note(std::string(what) + " failed, attempt " + std::to_string(attempt));
        Advance(37s);  // past the longest spread of the discovery retry (24 to 36 s)
    };
    // Discovery reports each of its attempts and repeats a failed one by itself, 30 s
    // later: one call, then as many failures as there were faults and one success.
    auto discovery = NewCall("V3SDKManager::Init (its successful report)");
    auto discovered = std::make_shared<bool>(false);
    auto attempts = std::make_shared<int>(0);
    V3SDKManager::Manager().Init(
        app, [discovery, discovered, attempts](bool success, const std::string&, const std::string&) {
            ++*attempts;
            if (!success) return;
            *discovered = true;
            ++discovery->reports;
        });
    for (int attempt = 1; attempt <= 8; ++attempt) {
        Test::PumpUntil([&] { return *attempts >= attempt; }, 10s);
        Settle();
        if (*discovered) break;
        retry("discovery", attempt);
    }
    if (!*discovered) return false;

    bool signedIn = false;
    for (int attempt = 1; attempt <= 8 && !signedIn; ++attempt) {
        auto param = std::make_shared<SDKAuthInitparameter>(Login::Platform::Anonymous);
        param->setAccount(std::string("swarm-player"));
        param->setPassword(std::string("swarm-player-password"));
        param->setUdid(std::string("swarm-device"));
        auto call = NewCall("SDKAuth::InitAndLoginV3");
        SDKAuth::InitAndLoginV3(
            param, [call, &signedIn](SDKAuth::AuthV3CallbackCode code, const std::string&, const AuthData&) {
                if (++call->reports == 1)
                    signedIn = code == SDKAuth::AuthV3CallbackCode::AUTH_SUCCESS ||
                               code == SDKAuth::AuthV3CallbackCode::AUTH_HAS_CHARACTER;
            });
        Test::PumpUntil([&] { return call->reports > 0; }, 10s);
        Settle();
        if (!signedIn) retry("sign-in", attempt);
    }
    if (!signedIn) return false;
    accountId_ = V3SDKManager::Manager().AccountId();

    bool selected = false;
    for (int attempt = 1; attempt <= 8 && !selected; ++attempt) {
        auto info = std::make_shared<SDKCharacterInfo>();
        info->CharacterId = "1";
        info->ServerId = "1";
        auto call = NewCall("SDKAuth::SetCharacterInfo");
        SDKAuth::SetCharacterInfo(
            info, [call, &selected](SDKAuth::AuthV3CallbackCode code, const std::string&, const AuthData&) {
                if (++call->reports == 1)
                    selected = code == SDKAuth::AuthV3CallbackCode::AUTH_SET_CHARACTER_SUCCESS;
            });
        Test::PumpUntil([&] { return call->reports > 0; }, 10s);
        Settle();
        if (!selected) retry("character selection", attempt);
    }
    if (!selected || accountId_.empty()) return false;
    secrets_.insert(V3SDKManager::Manager().AccountToken());
    secrets_.insert(V3SDKManager::Manager().CharacterToken());
    secrets_.insert(V3SDKManager::Manager().AuthResultInfo()->access_token);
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
        if (onDisk.count(id)) continue;
        bool wasDurable = false;
        {
            std::lock_guard<std::mutex> lock(durableMutex_);
            wasDurable = durable_.count(id) > 0;
        }
        if (wasDurable) {
            Violation("order " + id + " sold, unverified, was in a durable record and is in none " + when);
        } else if (!owned.count(id)) {
            // A record the disk refused, or one a crash took before it was durable, was
            // never acknowledged: the purchase must then still be the store's.
            Violation("order " + id + " sold, unverified, in no record and no longer the store's " + when);
        }
    }
}

// Simulated crash: no Settle first, so requests, store answers and timers may be cut
// anywhere. Writes queued for the writer thread and not yet on the disk are lost (the
// one being written lands or not, atomically). The store's own thread finishes what it
// is answering (a store is another process).
void Run::Crash() {
    tally_.Add("crashes");
    Note("crash");
    if (Platform::CrashFileWriterForTesting() > 0) tally_.Add("crash: queued writes lost");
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

// Discovery and sign-in meet the same kinds of faults as the pay service.
void Run::ArmSignInFault() {
    static const char* const kPaths[] = {"/beta/batchlocate/", "/beta/auth2/authorize",
                                         "/beta/auth2/authorize_anonymous",
                                         "/beta/gateway/authorize/character", "/beta/auth2/refresh/token"};
    orb::services::Fault fault;
    fault.path = kPaths[Pick(0, 4)];
    fault.count = Pick(1, 2);
    switch (Pick(0, 2)) {
        case 0:
            fault.status = 503;
            fault.body = R"({"error_code":"1006","error_msg":"busy"})";
            break;
        case 1:
            fault.drop_connection = true;
            break;
        default:
            fault.delay_ms = Pick(50, 400);
            break;
    }
    tally_.Add(std::string("sign-in: fault on ") + fault.path);
    Note("sign-in fault " + fault.path + " x" + std::to_string(fault.count));
    sandbox_->AddFault(fault);
}

// The disk breaks for a few writes (EIO at the flush) or fills up (ENOSPC) until the
// next step of the session clears it.
void Run::ArmDiskFault() {
    std::lock_guard<std::mutex> lock(disk_->mutex);
    const int roll = Pick(0, 99);
    if (roll < 35) {
        disk_->slowMs = Pick(5, 40);
        tally_.Add("disk: slow");
        Note("disk slow, " + std::to_string(disk_->slowMs) + " ms a write");
    } else if (roll < 60) {
        disk_->full = true;
        tally_.Add("disk: full for a while");
        Note("disk full");
    } else {
        disk_->failNext = Pick(1, 3);
        disk_->failure = Chance(0.5) ? Platform::WriteFailure{Platform::WriteStage::BeforeRename, EIO}
                                     : Platform::WriteFailure{Platform::WriteStage::ChunkWritten, EIO};
        tally_.Add("disk: next writes fail (EIO)");
        Note("disk fails the next " + std::to_string(disk_->failNext) + " writes");
    }
}

// The device's clock or the services' clock jumps ahead or back, or hours pass for both.
// The two clocks stay within 40 minutes of each other: the tokens live 2 h at the
// services and the refresh, on the device's clock, renews them at least hourly.
void Run::JumpClocks() {
    const std::chrono::minutes by(Pick(5, 40));
    auto fits = [this](std::chrono::minutes change) { return std::chrono::abs(drift_ + change) <= 40min; };
    switch (Pick(0, 4)) {
        case 0:
            if (!fits(-by)) break;
            tally_.Add("clock: device ahead");
            Note("device clock +" + std::to_string(by.count()) + " min");
            drift_ -= by;
            Advance(by);
            break;
        case 1:
            if (!fits(by)) break;
            tally_.Add("clock: device back");
            Note("device clock -" + std::to_string(by.count()) + " min");
            drift_ += by;
            clock_->Rewind(by);
            rewound_ += by;
            Settle();
            break;
        case 2:
            if (!fits(by)) break;
            tally_.Add("clock: services ahead");
            Note("services clock +" + std::to_string(by.count()) + " min");
            drift_ += by;
            sandbox_->AdvanceClock(by);
            break;
        case 3:
            if (!fits(-by)) break;
            tally_.Add("clock: services back");
            Note("services clock -" + std::to_string(by.count()) + " min");
            drift_ -= by;
            sandbox_->AdvanceClock(-by);
            break;
        default: {
            // Hours pass while the game runs: the refresh must keep the session alive.
            const int hours = Pick(1, 4);
            tally_.Add("clock: hours pass for both");
            Note("hours pass: " + std::to_string(hours));
            for (int step = 0; step < hours * 6; ++step) {
                sandbox_->AdvanceClock(10min);
                Advance(10min);
            }
            break;
        }
    }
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
    const bool crashWhileWriting = crash && Chance(0.5);
    if (crashWhileWriting) {
        // A slow disk, so that the writes after the first one queue up behind it.
        std::lock_guard<std::mutex> lock(disk_->mutex);
        disk_->slowMs = std::max(disk_->slowMs, Pick(10, 40));
    }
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
        // Somewhere inside the purchase: a few frames in, or a few frames after the SDK
        // began writing one of its files (more writes may be queued behind it by then),
        // and then the process dies.
        const long writes = disk_->started;
        for (int i = 0;
             crashWhileWriting ? i < 400 && disk_->started == writes : i < crashFrames && call->reports == 0;
             ++i) {
            Engine::Frame();
            std::this_thread::sleep_for(1ms);
        }
        if (crashWhileWriting) {
            for (int i = Pick(0, 3); i > 0; --i) Engine::Frame();
            tally_.Add("crash: while the SDK writes a file");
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
    orb::services::SandboxConfig config = orb::services::SandboxConfig::Default();
    config.password_hash_iterations = 1000;  // hashing is the sandbox's slow part
    sandbox_ = std::make_unique<orb::services::Sandbox>(std::move(config));
    sandbox_->Start();
    // The services' clock starts where the device's does; each moves only when the run moves it.
    sandbox_->SetNow(1704067200);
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

    signInFaults_ = true;
    if (Boot()) {
        // ---- the session under faults ----
        bool ready = InitPay();
        const int purchases = Pick(2, 6);
        for (int i = 0; i < purchases && ready; ++i) {
            const int faults = Pick(0, 2);
            for (int f = 0; f < faults; ++f) ArmNetworkFault();
            disk_->Clear();
            if (Chance(0.45)) ArmDiskFault();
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
            if (Chance(0.2)) JumpClocks();
            if (Chance(0.15)) {
                // Between purchases: the process ends while retries or a verification wait.
                Crash();
                ready = InitPay();
            }
        }

        // ---- the fault-free tail ----
        signInFaults_ = false;
        disk_->Clear();
        sandbox_->ClearFaults();
        sandbox_->SetVerifyPending(0);
        store_->CompletePending();
        Settle();
        if (!InitPay()) Violation("pay init fails after the faults stopped");
        // Every repeat goes through: the verifications back off up to an hour between tries.
        // A device clock set back delays every timer by as much.
        const int steps = 480 + static_cast<int>(rewound_ / 15s);
        for (int step = 0; step < steps && (!store_->Owned().empty() || !PayFileEmpty()); ++step)
            Advance(15s);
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

    if (gVerbose)
        for (const auto& [path, n] : sandbox_->RequestCounts())
            Note("requests " + path + ": " + std::to_string(n));
    tally_.Add("disk: writes failed (EIO)", disk_->failedWrites);
    tally_.Add("disk: writes refused, disk full (ENOSPC)", disk_->refusedWrites);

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
    Internal::ResetProcessState();  // also takes away the write hook, which points at this run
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
