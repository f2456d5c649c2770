// A full anonymous sign-in (login request + authorization) through SDKAuth against
// the in-process sandbox, beside the same two requests sent with raw libcurl on one
// kept-alive connection. Both run against the same sandbox in the same run. The
// sandbox hashes passwords with one PBKDF2 round, so the figure is the SDK's and not
// the sandbox's key stretching. The SDK side runs twice: pumped by a busy loop (its
// own cost; goal: at most 1.10x raw) and at a 60 fps frame pump (what a game sees:
// whole frames, however fast the work inside them).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <orb/orb.h>

#include <orb/services/Sandbox.h>
#include "platform/ProcessWide.h"
#include "support/BenchTable.h"
#include "support/TempDesktopHost.h"

namespace {

const char* const kAccount = "BENCH_ACCOUNT";
const char* const kPassword = "bench-password";
const char* const kUdid = "BENCH_UDID";
const char* const kClientKey = "Hq4Lm7ZpWc";

struct World {
    World() {
        orb::services::SandboxConfig config = orb::services::SandboxConfig::Default();
        config.keep_alive_seconds = 5;
        config.password_hash_iterations = 1;
        sandbox = std::make_unique<orb::services::Sandbox>(config);
        sandbox->Start();
        // The desktop host a game gets, with its real preference file.
        host = std::make_unique<ORB::Bench::TempDesktopHost>();
        ORB::Settings::Instance().Set("discovery_url_beta", sandbox->DiscoveryUrl());
        ORB::Engine::Startup();
        auto info = std::make_shared<ORB::SDKAppInfo>();
        info->GameId = "kq";
        info->GameVersion = "0.0.1";
        info->ClientKey = kClientKey;
        info->Env = ORB::Names::Env::beta;
        bool done = false, ok = false;
        ORB::V3SDKManager::Manager().Init(info, [&](bool success, const std::string&, const std::string&) {
            done = true;
            ok = success;
        });
        Pump([&] { return done; }, false);
        if (!ok) throw std::runtime_error("discovery failed");
    }
    // A game's main loop: frame after frame, either as fast as it can go (busy) or
    // one frame every 1/60 s. Returns the frames it took.
    template <class Done>
    static int Pump(Done done, bool sixtyFps) {
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::microseconds(16667);
        auto next = Clock::now();
        int frames = 0;
        while (!done()) {
            if (sixtyFps) {
                next += period;
                std::this_thread::sleep_until(next);
            }
            ORB::Engine::Frame();
            ++frames;
        }
        return frames;
    }
    std::unique_ptr<orb::services::Sandbox> sandbox;
    std::unique_ptr<ORB::Bench::TempDesktopHost> host;
};

World& TheWorld() {
    // Never destroyed: the sandbox's threads outlive the benchmarks.
    static ORB::Platform::Internal::ProcessWide<World> world([] { return new World(); });
    return world.Get();
}

double sdkSeconds = 0, sdk60Seconds = 0, rawSeconds = 0, framesPerSignIn60 = 0;

// range(0): 1 = a 60 fps frame pump, 0 = a busy loop.
void BM_SdkAnonymousSignIn(benchmark::State& state) {
    const bool sixtyFps = state.range(0) == 1;
    long frames = 0;
    World& world = TheWorld();
    auto param = std::make_shared<ORB::SDKAuthInitparameter>(ORB::Login::Platform::Anonymous);
    param->setAccount(std::string(kAccount));
    param->setPassword(std::string(kPassword));
    param->setUdid(std::string(kUdid));
    for (auto _ : state) {
        state.PauseTiming();
        // Forget the remembered login so that every sign-in is a full one.
        ORB::Platform::GetHost().SetPreference(ORB::AMLoginProxy::PREFS_LAST_KEY_USER, "");
        state.ResumeTiming();
        bool done = false;
        ORB::SDKAuth::AuthV3CallbackCode code{};
        ORB::SDKAuth::InitAndLoginV3(
            param, [&](ORB::SDKAuth::AuthV3CallbackCode c, const std::string&, const ORB::AuthData&) {
                code = c;
                done = true;
            });
        frames += World::Pump([&] { return done; }, sixtyFps);
        if (code != ORB::SDKAuth::AuthV3CallbackCode::AUTH_SUCCESS) {
            state.SkipWithError("sign-in failed");
            break;
        }
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames) /
                                                  static_cast<double>(std::max<long>(1, state.iterations())));
    (void)world;
}
BENCHMARK(BM_SdkAnonymousSignIn)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgName("fps60")
    ->Arg(0)
    ->Arg(1);

std::size_t Collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

void BM_RawCurlAnonymousSignIn(benchmark::State& state) {
    World& world = TheWorld();
    CURL* curl = curl_easy_init();
    const std::string auth2 = ORB::Names::SharedInstance().GetServerUrl("auth2");
    const std::string login = std::string("client_id=kq%3A0.0.1&client_key=") + kClientKey +
                              "&device_id=BENCH_DEVICE&user=" + kAccount + "&password=" + kPassword +
                              "&scope=auth%2Cpay%2Cmessage&udid=" + kUdid;
    const std::string authorize =
        std::string("client_id=kq%3A0.0.1&user=anonymous%3A") + kAccount + "&password=" + kPassword +
        "&scope=auth%2Cpay%2Cmessage&device_id=BENCH_DEVICE&udid=" + kUdid + "&iso_country_code=";
    auto post = [curl](const std::string& url, const std::string& form) {
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        long status = 0;
        if (curl_easy_perform(curl) != CURLE_OK) return std::string();
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status == 200 ? body : std::string();
    };
    for (auto _ : state) {
        std::string a = post(auth2 + "/authorize_anonymous?client_id=kq:0.0.1", login);
        std::string b = post(auth2 + "/authorize?client_id=kq:0.0.1", authorize);
        if (a.empty() || ORB::JsonUtil::Parse(b).value("jwt", "").empty()) {
            state.SkipWithError("raw sign-in failed");
            break;
        }
    }
    curl_easy_cleanup(curl);
    (void)world;
}
BENCHMARK(BM_RawCurlAnonymousSignIn)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const double perIteration = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (run.run_name.function_name == "BM_SdkAnonymousSignIn" && run.run_name.args == "fps60:0")
                sdkSeconds = perIteration;
            if (run.run_name.function_name == "BM_SdkAnonymousSignIn" && run.run_name.args == "fps60:1") {
                sdk60Seconds = perIteration;
                const auto frames = run.counters.find("frames");
                if (frames != run.counters.end()) framesPerSignIn60 = frames->second.value;
            }
            if (run.benchmark_name().find("BM_RawCurl") == 0) rawSeconds = perIteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    using ORB::Bench::Fixed;
    if (sdkSeconds > 0 && rawSeconds > 0) {
        const std::string raw =
            Fixed(rawSeconds * 1e3, 2, "ms") + ": the same two POSTs, raw curl_easy_perform";
        ORB::Bench::TableRow(
            "anonymous sign-in, busy loop (goal <= 1.10)",
            Fixed(sdkSeconds * 1e3, 2, "ms") + ": SDKAuth::InitAndLoginV3, Frame() in a busy loop", raw,
            sdkSeconds / rawSeconds);
        if (sdk60Seconds > 0) {
            char frames[32];
            std::snprintf(frames, sizeof frames, "%.1f", framesPerSignIn60);
            ORB::Bench::TableRow("anonymous sign-in, 60 fps pump",
                                 Fixed(sdk60Seconds * 1e3, 2, "ms") + " (" + frames +
                                     " frames): the same, one Frame() every 16.7 ms",
                                 raw, sdk60Seconds / rawSeconds);
        }
    }
    return 0;
}
