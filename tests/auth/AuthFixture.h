/*
 * Each test gets its own sandbox server and a freshly initialised SDK, and drives both from the
 * test thread by pumping frames. An operation is started with a Recorder's callback, Settle pumps
 * until its traffic has ended, and the recorded Result is then compared. Fault prepares the
 * server's answer to a path and Requests counts what reached it, so a test can check both ends. A
 * Recorder has to outlive its operation, and a fault has to be in place before the request it is
 * meant for.
 */
#pragma once
// Common set-up of the account tests: a capturing host, a manual clock, the services
// sandbox in-process on loopback with discovery pointed at it, the SDK started and
// initialised with the sandbox game's identity, and debug logging on.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <orb/orb.h>
#include <orb/services/Sandbox.h>

#include "platform/http/HttpClient.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace ORB::AuthTest {

using Code = SDKAuth::AuthV3CallbackCode;
using Login::Platform;

inline const char* const kAccount = "player-one";
inline const char* const kPassword = "s3cret-pass-word";
inline const char* const kUdid = "udid-0001";
inline const char* const kClientKey = "Hq4Lm7ZpWc";  // the sandbox game's beta key

// What one callback reported.
struct Result {
    // A default Result reads as a success, which is why the helpers below build an explicit
    // failure when no report came.
    Code code = Code::AUTH_SUCCESS;
    std::string message;
    AuthData data;
};

// Records every report of one operation.
struct Recorder {
    std::vector<Result> calls;
    // The callback holds this recorder's address, so the recorder must stay alive and unmoved
    // until the operation can no longer report. Reports are appended, so a duplicate shows up as a
    // second entry.
    SDKAuth::AuthCallBack Callback() {
        return [this](Code code, const std::string& message, const AuthData& data) {
            calls.push_back({code, message, data});
        };
    }
    bool Done() const { return !calls.empty(); }
};

// std::nullopt means a value that was never given and "" one given empty; tests use the two to
// reach different checks.
inline std::shared_ptr<SDKAuthInitparameter> AnonymousParam(std::optional<std::string> account = kAccount,
                                                            std::optional<std::string> password = kPassword,
                                                            std::optional<std::string> udid = kUdid) {
    auto p = std::make_shared<SDKAuthInitparameter>(Platform::Anonymous);
    p->setAccount(std::move(account));
    p->setPassword(std::move(password));
    p->setUdid(std::move(udid));
    return p;
}

class AuthFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        orb::services::SandboxConfig config = orb::services::SandboxConfig::Default();
        config.password_hash_iterations = 1000;  // hashing is the sandbox's slow part
        // The lock keeps a line being added from colliding with SandboxLog(), which copies the
        // vector.
        config.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(sandboxLogMutex_);
            sandboxLog_.push_back(line);
        };
        sandbox_ = std::make_unique<orb::services::Sandbox>(std::move(config));
        sandbox_->Start();
        // The URL is read after Start() and stored before InitSdk, which runs discovery against
        // it.
        Settings::Instance().Set("discovery_url_beta", sandbox_->DiscoveryUrl());
        // These flags are static and outlast a test, so they are set again each time; one test
        // switches isDebug off.
        SDKAuth::D::isDebug = true;
        SDKAuthRefreshManager::enableLog = true;
        Engine::Startup();
        InitSdk(kClientKey);
    }

    void TearDown() override {
        // Let nothing be in flight when the sandbox goes away.
        ORB::Test::PumpUntil(
            [] { return ORB::Platform::HttpClient::InFlight() == 0 && !ORB::ThreadManager::HasWork(); });
        ORB::Platform::HttpClient::Shutdown();
        sandbox_->Stop();
    }

    // Returns void because ASSERT_ macros need it. A failed assertion leaves only this function,
    // not the calling test.
    void InitSdk(const std::string& clientKey, const std::string& gameId = "kq",
                 const std::string& version = "0.0.1") {
        auto info = std::make_shared<SDKAppInfo>();
        info->GameId = gameId;
        info->GameVersion = version;
        info->ClientKey = clientKey;
        info->Env = Names::Env::beta;
        // Empty until the callback runs, which separates "no answer yet" from a reported failure.
        std::optional<bool> discovered;
        V3SDKManager::Manager().Init(info, [&discovered](bool success, const std::string&,
                                                         const std::string&) { discovered = success; });
        ASSERT_TRUE(ORB::Test::PumpUntil([&] { return discovered.has_value(); }));
        ASSERT_TRUE(*discovered);
    }

    // Runs the operation's HTTP traffic to its end; true when exactly one report came.
    static bool Settle(const Recorder& r) {
        // Waiting for the report alone would miss a second one, so the HTTP requests and queued
        // work must be finished too. The extra frame afterwards delivers anything still waiting.
        EXPECT_TRUE(ORB::Test::PumpUntil([&] {
            return r.Done() && ORB::Platform::HttpClient::InFlight() == 0 && !ORB::ThreadManager::HasWork();
        }));
        Engine::Frame();
        return r.calls.size() == 1;
    }

    // The default argument is evaluated at every call, so each sign-in gets a new parameter
    // object.
    Result SignIn(std::shared_ptr<SDKAuthInitparameter> param = AnonymousParam()) {
        Recorder r;
        SDKAuth::InitAndLoginV3(std::move(param), r.Callback());
        EXPECT_TRUE(Settle(r)) << "reports: " << r.calls.size();
        return r.calls.empty() ? Result{Code::AUTH_HAS_CHARACTER, "no report", AuthData()} : r.calls.front();
    }

    Result SelectCharacter(const std::string& characterId) {
        auto info = std::make_shared<SDKCharacterInfo>();
        info->CharacterId = characterId;
        info->ServerId = "1";
        Recorder r;
        SDKAuth::SetCharacterInfo(info, r.Callback());
        EXPECT_TRUE(Settle(r)) << "reports: " << r.calls.size();
        return r.calls.empty() ? Result{Code::AUTH_HAS_CHARACTER, "no report", AuthData()} : r.calls.front();
    }

    orb::services::Sandbox& sandbox() { return *sandbox_; }
    std::uint64_t Requests(const std::string& path) const { return sandbox_->RequestCount(path); }

    void Fault(const std::string& path, int status, const std::string& body, bool drop = false,
               int count = 1) {
        orb::services::Fault f;
        f.path = path;
        f.count = count;
        f.status = status;
        f.body = body;
        f.drop_connection = drop;
        sandbox_->AddFault(f);
    }

    std::vector<std::string> SandboxLog() const {
        std::lock_guard<std::mutex> lock(sandboxLogMutex_);
        return sandboxLog_;
    }

    // Before the sandbox: lines of its shutdown must not reach a dead host.
    ORB::Test::LogCapture log{false};
    ORB::Test::ManualTime time;

  private:
    // This mutex and the vector below are declared before sandbox_, so they are destroyed after it
    // and its log function never touches a dead member. It is mutable so that the const
    // SandboxLog() can lock it.
    mutable std::mutex sandboxLogMutex_;
    std::vector<std::string> sandboxLog_;
    std::unique_ptr<orb::services::Sandbox> sandbox_;
};

}  // namespace ORB::AuthTest
