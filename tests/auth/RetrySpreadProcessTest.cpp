// Twenty games started together against an overloaded sandbox that answers
// "503, Retry-After: 45": none asks again before 45 s, and their second requests are
// spread over seconds instead of arriving in one instant. Each game is a process of its
// own (this program again, told by the environment to be a game), with the SDK's own
// per-process jitter seeded from the "retry_jitter_seed" setting and a manual clock.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include <orb/orb.h>
#include <orb/services/Sandbox.h>

#include "platform/http/HttpClient.h"
#include "sdk/core/RetryPolicy.h"
#include "support/ChildProcess.h"
#include "support/ManualClock.h"
#include "support/Pump.h"
#include "support/TempDir.h"

namespace ORB::AuthTest {
namespace {

using namespace std::chrono_literals;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// ---- one game: discovery against the refusing service, 60 s of manual time --------

TEST(RetrySpreadGame, DiscoversForAMinuteAndWritesItsAttempts) {
    const std::string out = Env("ORB_SPREAD_OUT");
    if (out.empty()) GTEST_SKIP() << "run by RetrySpread only";
    Core::Retry::SetProcessJitter(std::nullopt);  // this game's own source, as shipped
    ORB::Test::ManualTime time;
    const auto start = time.Now();
    std::vector<std::int64_t> attempts;
    Names::SharedInstance().Init("kq", "0.0.1", Names::Env::beta, [&](bool, const std::string&) {
        attempts.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(time.Now() - start).count());
    });
    auto settle = [] {
        return ORB::Test::PumpUntil(
            [] { return Platform::HttpClient::InFlight() == 0 && !ThreadManager::HasWork(); });
    };
    if (!settle()) ::_exit(3);
    // The clock stands still while a request is out, so a report's time is its send's.
    for (int step = 0; step < 600; ++step) {
        time.Advance(100ms);
        if (!settle()) ::_exit(3);
    }
    std::ofstream file(out);
    for (std::int64_t at : attempts) file << at << "\n";
    file.close();
    ::_exit(file ? 0 : 5);
}

// ---- the fleet -----------------------------------------------------------------------

TEST(RetrySpread, TwentyGamesAgainstAnOverloadedSandboxDoNotRetryInStep) {
    ORB::Test::TempDir dir;
    orb::services::SandboxConfig config = orb::services::SandboxConfig::Default();
    config.max_concurrent_requests = 1;
    config.overload_retry_after_seconds = 45;
    orb::services::Sandbox sandbox(config);
    sandbox.Start();
    // The one slot is taken by a slow request for as long as the games run.
    orb::services::Fault slow;
    slow.path = "/pay2/status";
    slow.delay_ms = 120000;  // cut short by Stop()
    sandbox.AddFault(slow);
    std::thread holder([&sandbox] {
        httplib::Client cli("127.0.0.1", sandbox.Port());
        cli.set_read_timeout(180, 0);
        cli.Get("/pay2/status?client_id=kq:0.0.1");
    });
    for (int i = 0; i < 10000 && sandbox.RequestsInFlight() < 1; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(sandbox.RequestsInFlight(), 1);

    constexpr int kGames = 20;
    std::vector<pid_t> children;
    for (int i = 0; i < kGames; ++i) {
        const std::string out = dir.Path() + "/game" + std::to_string(i);
        const ORB::Test::SelfExec game({"--gtest_filter=RetrySpreadGame.*"},
                                       {{"ORB_SPREAD_OUT", out},
                                        {"ORB_DISCOVERY_URL_BETA", sandbox.DiscoveryUrl("beta")},
                                        {"ORB_RETRY_JITTER_SEED", std::to_string(1000 + i)},
                                        {"ORB_DATA_DIR", out + ".data"}});
        const pid_t child = game.Spawn();
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    sandbox.Stop();
    holder.join();

    std::vector<std::int64_t> seconds;
    for (int i = 0; i < kGames; ++i) {
        std::ifstream file(dir.Path() + "/game" + std::to_string(i));
        std::vector<std::int64_t> attempts;
        for (std::int64_t at; file >> at;) attempts.push_back(at);
        ASSERT_EQ(attempts.size(), 2u) << "game " << i;
        EXPECT_EQ(attempts[0], 0);
        EXPECT_GE(attempts[1], 45000) << "game " << i << " asked again before the service's 45 s";
        EXPECT_LT(attempts[1], 54100) << "game " << i;
        seconds.push_back(attempts[1]);
    }
    EXPECT_EQ(sandbox.OverloadRefusals(), 2u * kGames);
    std::sort(seconds.begin(), seconds.end());
    // Spread over several seconds, with hardly two in the same tenth of a second.
    EXPECT_GE(seconds.back() - seconds.front(), 4000);
    const auto distinct = std::unique(seconds.begin(), seconds.end()) - seconds.begin();
    EXPECT_GE(distinct, 15);
}

}  // namespace
}  // namespace ORB::AuthTest
