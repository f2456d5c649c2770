// The longest Engine::Frame() of a whole session, the way a game runs one: the desktop
// host on a fresh data folder (real preference and device-id files), the services
// sandbox in its own process (orb-services), frames at 60 fps. The session: start-up,
// initialisation (discovery), anonymous sign-in, character selection (character
// token), the pay service's server info and buy list, then the store path a game
// sells through: pay init (the Google Play proxy on the desktop's sandbox store),
// the product list with store prices, and a purchase approved, verified and consumed
// (the order and completed-payment files written as on a device). Every frame over
// 1 ms is listed with its number and the step it belonged to. Prints one ROW line for
// scripts/run-bench.sh.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <orb/orb.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/platform/AtomicFile.h>
#include <orb/platform/Billing.h>
#include <orb/platform/SandboxStore.h>

#include "platform/http/HttpClient.h"
#include "support/BenchTable.h"
#include "support/TempDesktopHost.h"

// Drives one scripted game session through the SDK and finds its costliest frame. main() starts
// the sandbox services, puts a TimedHost in front of the desktop host and hands each action to
// Session::RunStep, which pumps Engine::Frame() until the action's callback reports.
// Session::Frame() times that one call and drains the TimedHost's tallies, so a slow frame is tied
// to its step, its in-flight HTTP count and its host work. The order of the steps matters, because
// later ones read the account id and character token that earlier ones obtained. The exit status
// depends on the steps succeeding, not on frame times.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// orb-services on an ephemeral port, database in memory, with the given configuration
// file; its first output line is its base URL.
class ServicesProcess {
  public:
    // Blocks until the child has printed its first line, so once the constructor returns BaseUrl()
    // is usable and the caller needs no retry loop.
    explicit ServicesProcess(const std::string& configFile) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe; the read end is of use
        // only to the parent, so the child closes it.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string exe = ORB_SERVICES_EXE;
        // argv needs writable char pointers, hence these local non-const copies; they must stay
        // alive until posix_spawn has returned.
        std::string config = configFile;
        std::vector<char*> argv = {exe.data(),
                                   const_cast<char*>("--db"),
                                   const_cast<char*>(":memory:"),
                                   const_cast<char*>("--config"),
                                   config.data(),
                                   nullptr};
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start " + exe);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its own copy of the write end. While it stayed open, the read
        // loop below would never see end of file if the child exited without printing a line, and
        // would block forever.
        close(out[1]);
        // Reading a byte at a time stops exactly at the newline. If the child closes its output
        // first, read returns 0 and whatever was collected, possibly nothing, goes to the prefix
        // test, where rfind with position 0 means "starts with".
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') baseUrl_ += c;
        close(out[0]);
        if (baseUrl_.rfind("http://", 0) != 0) throw std::runtime_error("orb-services did not start");
    }
    ~ServicesProcess() {
        // Asks the child to stop and then waits for it, so no zombie remains and the services are
        // gone before the locals declared earlier in main(), the data folder among them, are
        // destroyed.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& BaseUrl() const { return baseUrl_; }

  private:
    // Set by posix_spawn. The destructor runs only after a constructor that completed, so it never
    // sees the -1; kill(-1, ...) would signal every process this user may signal, so keep that
    // guarantee when changing the constructor.
    pid_t pid_ = -1;
    std::string baseUrl_;
};

// The desktop host with its time and calls counted, so a slow frame can say what it
// spent on files.
class TimedHost : public ORB::Platform::Host {
  public:
    // Holds a reference only, so the wrapped host must outlive this object; main() declares the
    // desktop host first for that reason.
    explicit TimedHost(ORB::Platform::Host& inner) : inner_(inner) {}
    void Log(ORB::Platform::LogLevel level, const std::string& line) override {
        Timed("log", [&] { inner_.Log(level, line); });
    }
    // This and GetPreference share one label, so a lookup that calls both shows up as "preference
    // read x2". SetPreference and DeletePreference are pooled as writes in the same way.
    bool HasPreference(const std::string& key) override {
        return Timed("preference read", [&] { return inner_.HasPreference(key); });
    }
    std::string GetPreference(const std::string& key, const std::string& fallback) override {
        return Timed("preference read", [&] { return inner_.GetPreference(key, fallback); });
    }
    void SetPreference(const std::string& key, const std::string& value) override {
        Timed("preference write", [&] { inner_.SetPreference(key, value); });
    }
    void DeletePreference(const std::string& key) override {
        Timed("preference write", [&] { inner_.DeletePreference(key); });
    }
    void SavePreferences() override {
        Timed("SavePreferences", [&] { inner_.SavePreferences(); });
    }
    std::string PersistentDataPath() override {
        return Timed("data path", [&] { return inner_.PersistentDataPath(); });
    }
    std::string DeviceUniqueIdentifier() override {
        return Timed("device id", [&] { return inner_.DeviceUniqueIdentifier(); });
    }
    // What the host did since the last call, e.g. "SavePreferences x2 4.10 ms".
    std::string TakeReport() {
        // Entries come out in label order, as the map sorts them, not in the order of the calls or
        // by cost. Clearing the map at the end makes each report cover just the time since the
        // previous one; an empty string means the host was not called.
        std::string text;
        for (const auto& [what, use] : uses_) {
            char line[96];
            std::snprintf(line, sizeof line, "%s%s x%d %.2f ms", text.empty() ? "" : ", ", what.c_str(),
                          use.calls, use.ms);
            text += line;
        }
        uses_.clear();
        return text;
    }

  private:
    struct Use {
        int calls = 0;
        double ms = 0;
    };
    // Runs the call and books its duration under the label. Doing the booking in a destructor lets
    // one template serve both void and value-returning calls, and also counts a call that throws.
    template <class F>
    auto Timed(const std::string& what, F&& call) -> decltype(call()) {
        struct Stop {
            Use& use;
            Clock::time_point start;
            ~Stop() {
                ++use.calls;
                use.ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
        } stop{uses_[what], Clock::now()};
        // The result is built before stop is destroyed, so the time taken to produce it is
        // included. The map lookup in the initialiser above comes before the clock is read and is
        // not.
        return call();
    }
    ORB::Platform::Host& inner_;
    std::map<std::string, Use> uses_;
};

// A self-contained copy of one measurement. The work text is formatted already, so it stays valid
// after the host's tallies are cleared.
struct SlowFrame {
    int frame;
    double ms;
    std::string step;
    std::string work;
};

class Session {
  public:
    // One frame counter runs through all steps, so a frame number identifies a frame within the
    // whole session.
    explicit Session(TimedHost& host) : host_(host) {}
    // Frames at 60 fps until done() holds; every frame is timed.
    void RunStep(const std::string& step,
                 const std::function<void(std::function<void(bool, const std::string&)>)>& start) {
        bool finished = false, ok = false;
        std::string message;
        // Throws away whatever the host did earlier, so that the report taken after start() holds
        // only the work start() did synchronously, outside any frame.
        host_.TakeReport();
        start([&](bool success, const std::string& text) {
            finished = true;
            ok = success;
            message = text;
        });
        const std::string before = host_.TakeReport();
        if (!before.empty()) std::printf("%-28s before its first frame: %s\n", step.c_str(), before.c_str());
        // A step whose callback never comes ends after 30 seconds; finished and ok are then both
        // still false, so it prints TIMED OUT and marks the session failed.
        const auto limit = Clock::now() + std::chrono::seconds(30);
        // Deadlines advance from the previous deadline, not from the current time, so the cost of
        // a frame does not stretch the cadence. After a 40 ms frame, the deadlines at 16.7 and
        // 33.3 ms have passed, so two frames run at once and the third waits for 50 ms.
        auto next = Clock::now();
        while (!finished && Clock::now() < limit) {
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
            Frame(step);
        }
        // Two more frames of the step: work its completion posted runs there.
        for (int i = 0; i < 2; ++i) Frame(step);
        std::printf("%-28s %s after frame %d%s%s\n", step.c_str(),
                    finished ? (ok ? "ok" : "FAILED") : "TIMED OUT", frame_, ok ? "" : ": ",
                    ok ? "" : message.c_str());
        if (!ok) failed_ = true;
    }
    void Frame(const std::string& step) {
        // The in-flight counts, the draining of the tallies and the text building all sit outside
        // the two clock reads. Host calls made between frames are discarded here, so the report
        // names only work done inside this frame.
        const std::size_t inFlight = ORB::Platform::HttpClient::InFlight();
        host_.TakeReport();
        const auto start = Clock::now();
        ORB::Engine::Frame();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        ++frame_;
        const std::size_t after = ORB::Platform::HttpClient::InFlight();
        std::string work =
            std::to_string(inFlight) + " in flight before, " + std::to_string(after) + " after";
        const std::string files = host_.TakeReport();
        if (!files.empty()) work += "; host: " + files;
        // The comparison is strict, so of equally long frames the earliest is kept. This is
        // tracked apart from the list below, which stays empty if no frame passes 1 ms.
        if (ms > longest_.ms) longest_ = SlowFrame{frame_, ms, step, work};
        if (ms > 1.0) slow_.push_back(SlowFrame{frame_, ms, step, work});
    }
    const SlowFrame& Longest() const { return longest_; }
    const std::vector<SlowFrame>& Slow() const { return slow_; }
    int Frames() const { return frame_; }
    bool Failed() const { return failed_; }

  private:
    TimedHost& host_;
    int frame_ = 0;
    SlowFrame longest_{0, 0.0, "", ""};
    std::vector<SlowFrame> slow_;
    bool failed_ = false;
};

}  // namespace

int main() {
    ORB::Bench::TempDesktopHost desktop;
    // The desktop's store sells the sandbox's products and signs with a key made for
    // this run; the services verify with its public half.
    ORB::Platform::Billing::SandboxStore::Options storeOptions;
    // The purchase step buys kq.gem.60, so that id has to match the ProductID there.
    storeOptions.products = {{"kq.gem.60", "60 Gems", "$0.99", "USD"},
                             {"kq.gem.300", "300 Gems", "$4.99", "USD"},
                             {"kq.month_card", "Monthly Card", "$9.99", "USD"}};
    auto store = std::make_shared<ORB::Platform::Billing::SandboxStore>(storeOptions);
    const std::string configFile = desktop.Dir() + "/services.json";
    // The key file must be on disk before the services are launched, as its path is passed on
    // their command line.
    if (!ORB::Platform::WriteFileAtomically(
            configFile, ORB::JsonUtil::Write(ORB::Json{{"store_public_key", store->PublicKeyPem()}}))) {
        std::fprintf(stderr, "cannot write %s\n", configFile.c_str());
        return 1;
    }
    ServicesProcess services(configFile);
    auto timed = std::make_shared<TimedHost>(desktop.Host());
    // Installed before Startup() so that the engine goes through the timed wrapper from the
    // beginning. The host work of start-up itself is dropped by the first RunStep; only its total
    // time is kept, in startupMs.
    ORB::Platform::SetHost(timed);
    ORB::Platform::Billing::SetBackend(store);
    ORB::Settings::Instance().Set("discovery_url_beta", services.BaseUrl() + "/beta");

    const auto startupBegin = Clock::now();
    ORB::Engine::Startup();
    const double startupMs = std::chrono::duration<double, std::milli>(Clock::now() - startupBegin).count();

    Session session(*timed);
    session.RunStep("init (discovery)", [](std::function<void(bool, const std::string&)> done) {
        auto info = std::make_shared<ORB::SDKAppInfo>();
        info->GameId = "kq";
        info->GameVersion = "0.0.1";
        info->ClientKey = "Hq4Lm7ZpWc";
        info->Env = ORB::Names::Env::beta;
        // done is captured by copy because the callback can run in a later frame, when this
        // lambda's own parameter no longer exists.
        ORB::V3SDKManager::Manager().Init(info, [done](bool success, const std::string& message,
                                                       const std::string&) { done(success, message); });
    });
    session.RunStep("anonymous sign-in", [](std::function<void(bool, const std::string&)> done) {
        auto param = std::make_shared<ORB::SDKAuthInitparameter>(ORB::Login::Platform::Anonymous);
        param->setAccount(std::string("SESSION_ACCOUNT"));
        param->setPassword(std::string("session-password"));
        param->setUdid(std::string("SESSION_UDID"));
        ORB::SDKAuth::InitAndLoginV3(param, [done](ORB::SDKAuth::AuthV3CallbackCode code,
                                                   const std::string& message, const ORB::AuthData&) {
            done(code == ORB::SDKAuth::AuthV3CallbackCode::AUTH_SUCCESS, message);
        });
    });
    session.RunStep("character token", [](std::function<void(bool, const std::string&)> done) {
        auto info = std::make_shared<ORB::SDKCharacterInfo>();
        info->CharacterId = "1";
        info->ServerId = "1";
        ORB::SDKAuth::SetCharacterInfo(info, [done](ORB::SDKAuth::AuthV3CallbackCode code,
                                                    const std::string& message, const ORB::AuthData&) {
            // Setting a character reports its own success code, different from the sign-in's
            // AUTH_SUCCESS, so each step has to test for its own.
            done(code == ORB::SDKAuth::AuthV3CallbackCode::AUTH_SET_CHARACTER_SUCCESS, message);
        });
    });
    session.RunStep("pay server info", [](std::function<void(bool, const std::string&)> done) {
        ORB::SDKPayV3::GetServerInfo([done](bool success, const std::string& message,
                                            const std::optional<std::string>&) { done(success, message); });
    });
    session.RunStep("pay buy list", [](std::function<void(bool, const std::string&)> done) {
        ORB::SDKPayV3::GetBuyList(
            "kq:0.0.1", "gplay",
            [done](bool success, const std::string& message, const std::optional<std::string>&) {
                done(success, message);
            },
            ORB::V3SDKManager::Manager().CharacterToken(), ORB::V3SDKManager::Manager().AccountId());
    });
    session.RunStep("pay init (store)", [](std::function<void(bool, const std::string&)> done) {
        ORB::SDKPayV3::Init(
            "kq:0.0.1", "gplay", "1",
            [done](ORB::SDKPayV3ErrorCode code, const std::string& message, const std::string&) {
                done(code == ORB::SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR, message);
            });
    });
    session.RunStep("product list (store prices)", [](std::function<void(bool, const std::string&)> done) {
        ORB::SDKPayV3::GetProductList("gplay", [done](ORB::SDKPayV3ErrorCode code, const std::string& message,
                                                      const std::optional<std::vector<ORB::Json>>& list) {
            // An answer without an error but with no list, or an empty one, still fails the step.
            done(code == ORB::SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR && list && !list->empty(), message);
        });
    });
    // Done once the store approved and the service verified "0".
    session.RunStep("purchase approved, verified", [](std::function<void(bool, const std::string&)> done) {
        auto state = std::make_shared<std::pair<bool, bool>>(false, false);  // bought, verified
        // The purchase callback and the verification event may arrive in either order; each sets
        // its flag and calls this, and only the second to arrive completes the step. A failure on
        // either side calls done(false, ...) directly, without waiting for the other.
        auto finish = [done, state] {
            if (state->first && state->second) done(true, "");
        };
        ORB::V3SDKManager::Manager().RegisterEvent(
            std::string(ORB::SDKPayV3::OnPayOrderVerified),
            [state, finish, done](const std::optional<ORB::V3EventArgs>& args) {
                // Events of another shape are ignored, not treated as failures. The cast below
                // throws std::bad_any_cast if the third argument is not a std::string.
                if (!args || args->size() != 4) return;
                const std::string code = std::any_cast<std::string>((*args)[2]);
                if (code != "0") return done(false, "verification answered " + code);
                state->second = true;
                finish();
            },
            state.get());
        ORB::BuyItemInfo info;
        info.ClientID = "kq:0.0.1";
        info.AccountID = ORB::V3SDKManager::Manager().AccountId();
        info.ServerID = "1";
        info.Provider = "gplay";
        info.PayToken = "session-pay-token";
        info.ProductID = "kq.gem.60";
        info.Quantity = "1";
        info.CPProduct = "kq.gem.60";
        info.CharacterID = "1";
        ORB::SDKPayV3::BuyItem(info, [state, finish, done](ORB::SDKPayV3ErrorCode code,
                                                           const std::string& message, const std::string&) {
            if (code != ORB::SDKPayV3ErrorCode::IAS_ERROR_NO_ERROR) return done(false, message);
            state->first = true;
            finish();
        });
    });
    // A second of idle play after the session's work; the consume after "0" goes out here.
    auto next = Clock::now();
    // 60 frames of 16.667 ms make the one second; they are timed like the others and can be the
    // longest frame.
    for (int i = 0; i < 60; ++i) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
        session.Frame("idle");
    }
    ORB::Engine::Quit();
    // The consume went out after "0", during the idle second.
    const bool consumed = store->OwnedPurchases().empty();
    if (!consumed) std::printf("the purchase was not consumed\n");

    std::printf("Engine::Startup(): %.2f ms (before the first frame)\n", startupMs);
    std::printf("%d frames; frames over 1 ms:\n", session.Frames());
    for (const auto& f : session.Slow())
        std::printf("  frame %d: %.2f ms (%s: %s)\n", f.frame, f.ms, f.step.c_str(), f.work.c_str());
    const SlowFrame& worst = session.Longest();
    char sdk[512];
    std::snprintf(sdk, sizeof sdk, "%.2f ms: frame %d (%s; %s), %zu of %d frames over 1 ms", worst.ms,
                  worst.frame, worst.step.c_str(), worst.work.c_str(), session.Slow().size(),
                  session.Frames());
    // The last value is the share of a 60 fps frame that the worst one used: 2.5 ms gives 0.15.
    ORB::Bench::TableRow("longest Frame() of a session (desktop host, sandbox process)", sdk,
                         "16.67 ms: one frame at 60 fps", worst.ms / 16.667);
    return session.Failed() || !consumed ? 1 : 0;
}
