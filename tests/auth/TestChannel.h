#pragma once
// A login channel as a game would plug one in: a Login::Proxy subclass for the
// HuaweiHms platform, registered once for the rest of the process. It stands in for
// the vendor's sign-in library; each test sets who signs in and how each operation
// answers (once, twice, or never).
#include <optional>
#include <string>

#include "AuthFixture.h"
#include "platform/ProcessWide.h"

namespace ORB::AuthTest {

class TestChannel : public Login::Proxy {
  public:
    enum class Reports { Once, Twice, Never };
    struct Answer {
        Login::ResultCode code = Login::ResultCode::OK;
        std::string msg;
        std::optional<std::string> data;
        Reports reports = Reports::Once;
    };

    static constexpr Platform kPlatform = Platform::HuaweiHms;

    // Registers the channel the first time and again after each reset of the process
    // state (a fresh registry); resets its answers every time.
    static TestChannel& Get() {
        static ORB::Platform::Internal::ProcessWide<TestChannel> instance([] { return new TestChannel(); });
        TestChannel& channel = instance.Get();
        if (Login::Proxy::P(kPlatform) != &channel) Register(&channel);
        channel.Reset();
        return channel;
    }

    void Reset() {
        init = login = Answer{};
        userId = "hw-user";
        token = "hw-token";
        inits = logins = logouts = 0;
        lastInitArg0.reset();
    }

    // Who a successful login signs in.
    std::string userId;
    std::string token;
    Answer init, login;
    int inits = 0, logins = 0, logouts = 0;
    std::optional<std::string> lastInitArg0;

    void Init(Login::LoginCallBack cb, const std::optional<std::string>& arg0,
              const std::optional<std::string>&, bool) override {
        ++inits;
        lastInitArg0 = arg0;
        Reply(cb, init);
    }
    void Login(Login::LoginCallBack cb, bool, const std::string&) override {
        ++logins;
        if (login.code == Login::ResultCode::OK) {
            Fields().mUserId = userId;
            Fields().mToken = token;
        }
        Reply(cb, login);
    }
    void RefreshAccessToken(Login::LoginCallBack cb, bool) override {
        // The channel has no silent sign-in.
        if (cb) cb(Login::ResultCode::Error, "", std::nullopt);
    }
    void Logout(Login::LoginCallBack cb) override {
        ++logouts;
        Fields().mUserId.clear();
        Fields().mToken = std::string();
        if (cb) cb(Login::ResultCode::OK, "", std::nullopt);
    }

  private:
    TestChannel() : Proxy(kPlatform) { Register(this); }

    static void Reply(const Login::LoginCallBack& cb, const Answer& a) {
        if (!cb || a.reports == Reports::Never) return;
        cb(a.code, a.msg, a.data);
        // A second report contradicts the first.
        if (a.reports == Reports::Twice)
            cb(a.code == Login::ResultCode::OK ? Login::ResultCode::Error : Login::ResultCode::OK, "again",
               std::nullopt);
    }
};

// Signs in through the channel (full login, authorization, character check).
inline Result ChannelSignIn(TestChannel& channel, const std::string& userId, const std::string& token) {
    channel.userId = userId;
    channel.token = token;
    Recorder r;
    SDKAuth::LoginV3(TestChannel::kPlatform, r.Callback(), std::nullopt);
    EXPECT_TRUE(ORB::Test::PumpUntil([&] { return r.Done() && ORB::Platform::HttpClient::InFlight() == 0; }));
    Engine::Frame();
    EXPECT_EQ(r.calls.size(), 1u);
    return r.calls.empty() ? Result{Code::AUTH_HAS_CHARACTER, "no report", AuthData()} : r.calls.front();
}

}  // namespace ORB::AuthTest
