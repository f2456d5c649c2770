// The engine's flows for a login channel other than Anonymous, through a channel proxy
// whose answers each test sets: init once per run, the player's cancellation, ban codes
// only on the login, the character check after the authorization, one-platform logout.
#include <algorithm>

#include "AuthFixture.h"

namespace ORB::AuthTest {
namespace {

using Login::ResultCode;

struct Answer {
    ResultCode code = ResultCode::OK;
    std::string msg;
    std::optional<std::string> data;
};

// Stands in for a vendor's sign-in library: reports what the test set, and on a
// successful login or refresh writes the channel's user id and token.
class ChannelProxy : public Login::Proxy {
  public:
    explicit ChannelProxy(Platform platform) : Proxy(platform) { Register(this); }

    Answer init, login, refresh;
    int inits = 0, logins = 0, refreshes = 0, logouts = 0;

    void Reset() {
        init = login = refresh = Answer{};
        inits = logins = refreshes = logouts = 0;
    }

    void Init(Login::LoginCallBack cb, const std::optional<std::string>&, const std::optional<std::string>&,
              bool) override {
        ++inits;
        Reply(cb, init);
    }
    void Login(Login::LoginCallBack cb, bool, const std::string&) override {
        ++logins;
        SignIn(login);
        Reply(cb, login);
    }
    void RefreshAccessToken(Login::LoginCallBack cb, bool) override {
        ++refreshes;
        SignIn(refresh);
        Reply(cb, refresh);
    }
    void Logout(Login::LoginCallBack cb) override {
        ++logouts;
        Fields().mUserId.clear();
        Fields().mToken = std::string();
        Reply(cb, {});
    }

  private:
    static void SignIn(const Answer& a) {
        if (a.code != ResultCode::OK) return;
        Fields().mUserId = "fb-user-1";
        Fields().mToken = "fb-token-1";
    }
    static void Reply(const Login::LoginCallBack& cb, const Answer& a) {
        if (cb) cb(a.code, a.msg, a.data);
    }
};

// Registered for the rest of the process state, as proxies are (the registry keeps
// only a plain pointer); each test's fresh state gets a fresh one.
ChannelProxy* channel = nullptr;

class ChannelFlowTest : public AuthFixture {
  protected:
    void SetUp() override {
        AuthFixture::SetUp();
        if (!Login::Proxy::P(Platform::Facebook)) channel = new ChannelProxy(Platform::Facebook);
        channel->Reset();  // a proxy may outlive a test
    }

    static std::shared_ptr<SDKAuthInitparameter> FacebookParam() {
        auto p = std::make_shared<SDKAuthInitparameter>(Platform::Facebook);
        p->setUdid(std::string(kUdid));
        p->setPermissions(std::string("public_profile"));
        return p;
    }

    Result Init(std::shared_ptr<SDKAuthInitparameter> param) {
        Recorder r;
        SDKAuth::InitV3(std::move(param), r.Callback());
        EXPECT_EQ(r.calls.size(), 1u);  // before it returns
        return r.calls.empty() ? Result{Code::AUTH_HAS_CHARACTER, "no report", AuthData()} : r.calls.front();
    }

    Result FullLogin() {
        Recorder r;
        SDKAuth::LoginV3(Platform::Facebook, r.Callback(), std::nullopt);
        EXPECT_TRUE(Settle(r)) << "reports: " << r.calls.size();
        return r.calls.empty() ? Result{Code::AUTH_HAS_CHARACTER, "no report", AuthData()} : r.calls.front();
    }

    ChannelProxy& proxy() { return *channel; }
};

TEST_F(ChannelFlowTest, ChannelIsInitialisedOncePerRunAnonymousEveryTime) {
    auto& engine = SDKAuthImplement::SharedManager();
    proxy().init = {ResultCode::Error, "no app id", std::string("cfg")};
    Result r = Init(FacebookParam());
    EXPECT_EQ(r.code, Code::AUTH_UNKNOWN_ERROR);
    EXPECT_EQ(r.message, "no app id");
    EXPECT_EQ(r.data.AsText(), "cfg");
    EXPECT_FALSE(engine.InitParameter(Platform::Facebook)->InitSuccess);

    // A failed init is tried again; a successful one is final.
    proxy().init = {ResultCode::OK, "ready", std::string("")};
    auto first = FacebookParam();
    r = Init(first);
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS);
    EXPECT_EQ(r.message, "ready");
    EXPECT_TRUE(first->InitSuccess);
    EXPECT_EQ(engine.CurrentPlatform(), Platform::Facebook);
    EXPECT_EQ(engine.Extension(), std::optional<std::string>("public_profile"));

    r = Init(FacebookParam());
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS);
    EXPECT_EQ(r.message, "success");
    EXPECT_TRUE(r.data.IsText());
    EXPECT_EQ(r.data.AsText(), "");
    EXPECT_EQ(proxy().inits, 2);
    EXPECT_EQ(engine.InitParameter(Platform::Facebook), first);  // the second param is not stored
    EXPECT_TRUE(log.Contains("[SDKAuth] : start init platform = Facebook, already init"));

    log.Clear();
    ASSERT_EQ(Init(AnonymousParam()).code, Code::AUTH_SUCCESS);
    ASSERT_EQ(Init(AnonymousParam()).code, Code::AUTH_SUCCESS);
    const auto lines = log.Lines(ORB::Test::LogCapture::Level::Info);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[AMLoginProxy] : init"), 2);
}

TEST_F(ChannelFlowTest, LoginAndRefreshFailuresAsTheGameSeesThem) {
    const std::string ban9006 = R"({"error_code":9006,"error_msg":"device ban"})";
    struct Case {
        const char* name;
        bool refresh;  // RefreshTokenV3 instead of the full LoginV3
        Answer answer;
        Code code;
        const char* message;
    };
    const Case cases[] = {
        // The player's cancellation wins over whatever the data holds.
        {"login canceled",
         false,
         {ResultCode::Error, "user canceled", ban9006},
         Code::AUTH_USER_CANCEL,
         "user canceled"},
        {"login banned",
         false,
         {ResultCode::Error, "refused", ban9006},
         Code::AUTH_DEVICE_BANNED_ERROR,
         "device ban"},
        {"login failed",
         false,
         {ResultCode::Error, "refused", std::nullopt},
         Code::AUTH_UNKNOWN_ERROR,
         "refused"},
        {"refresh canceled",
         true,
         {ResultCode::Error, "user canceled", std::string("x")},
         Code::AUTH_USER_CANCEL,
         "user canceled"},
        // A refresh does not look for ban codes.
        {"refresh refused",
         true,
         {ResultCode::Error, "expired", ban9006},
         Code::AUTH_UNKNOWN_ERROR,
         "expired"},
    };
    for (const Case& c : cases) {
        (c.refresh ? proxy().refresh : proxy().login) = c.answer;
        Recorder r;
        if (c.refresh)
            SDKAuth::RefreshTokenV3(Platform::Facebook, r.Callback());
        else
            SDKAuth::LoginV3(Platform::Facebook, r.Callback(), std::nullopt);
        ASSERT_EQ(r.calls.size(), 1u) << c.name;
        EXPECT_EQ(r.calls[0].code, c.code) << c.name << ": " << SDKAuth::ToString(r.calls[0].code);
        EXPECT_EQ(r.calls[0].message, c.message) << c.name;
        EXPECT_EQ(r.calls[0].data, AuthData(c.answer.data)) << c.name;
    }
    EXPECT_EQ(Requests("/auth2/authorize"), 0u);
}

TEST_F(ChannelFlowTest, CanceledRefreshStillFallsBackToTheFullLogin) {
    proxy().refresh = {ResultCode::Error, "user canceled", std::nullopt};
    proxy().login = {ResultCode::Error, "refused", std::nullopt};
    Recorder r;
    SDKAuth::LoginV3(Platform::Facebook, r.Callback());
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].code, Code::AUTH_UNKNOWN_ERROR);
    EXPECT_EQ(r.calls[0].message, "refused");
    EXPECT_EQ(proxy().refreshes, 1);
    EXPECT_EQ(proxy().logins, 1);
}

TEST_F(ChannelFlowTest, LoginIsFollowedByTheCharacterCheckRefreshIsNot) {
    Result r = FullLogin();
    EXPECT_EQ(r.code, Code::AUTH_EMPTY_CHARACTER) << r.message;
    EXPECT_EQ(r.message, "Character list is empty!");
    EXPECT_EQ(JsonUtil::Parse(r.data.AsText())["characters"], Json::array());
    EXPECT_EQ(Requests("/gateway/characters"), 1u);
    EXPECT_EQ(SDKAuthImplement::SharedManager().CurrentPlatform(), Platform::Facebook);
    // The authorization signed the channel identity in: its own account.
    const std::string accountId = V3SDKManager::Manager().AccountId();
    EXPECT_NE(V3SDKManager::Manager().AuthResultInfo()->account_name.find("fb-user-1"), std::string::npos);

    Recorder created;
    SDKGateway::CharacterCreate(
        accountId, "1",
        [&created](bool success, const std::string& message, const std::optional<std::string>& content) {
            created.calls.push_back(
                {success ? Code::AUTH_SUCCESS : Code::AUTH_UNKNOWN_ERROR, message, AuthData(content)});
        });
    ASSERT_TRUE(Settle(created));
    ASSERT_EQ(created.calls[0].code, Code::AUTH_SUCCESS) << created.calls[0].data.AsText();

    r = FullLogin();
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS);
    EXPECT_EQ(r.message, "Has character!");

    // A refresh authorizes without the character check and leaves the platform alone.
    SDKAuthImplement::SharedManager().setCurrentPlatform(Platform::Apple);
    sandbox().ResetRequestCounts();
    Recorder refreshed;
    SDKAuth::RefreshTokenV3(Platform::Facebook, refreshed.Callback());
    ASSERT_TRUE(Settle(refreshed));
    EXPECT_EQ(refreshed.calls[0].code, Code::AUTH_SUCCESS);
    EXPECT_EQ(refreshed.calls[0].message, "");
    EXPECT_EQ(Requests("/auth2/authorize"), 1u);
    EXPECT_EQ(Requests("/gateway/characters"), 0u);
    EXPECT_EQ(SDKAuthImplement::SharedManager().CurrentPlatform(), Platform::Apple);
}

TEST_F(ChannelFlowTest, OnePlatformLogoutReportsOnlyForTheCurrentPlatform) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);  // Anonymous is the current platform
    auto& engine = SDKAuthImplement::SharedManager();
    Recorder other;
    engine.LogOutV3(Platform::Facebook, other.Callback(), std::nullopt);
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(V3SDKManager::Manager().AccountToken(), "");  // the records are dropped all the same
    EXPECT_EQ(proxy().logouts, 0);

    Recorder current;
    engine.LogOutV3(Platform::Anonymous, current.Callback(), std::nullopt);
    ASSERT_EQ(current.calls.size(), 1u);
    EXPECT_EQ(current.calls[0].code, Code::AUTH_SUCCESS);
    EXPECT_EQ(ORB::Platform::GetHost().GetPreference(AMLoginProxy::PREFS_LAST_KEY_USER), "");

    // The all-platform logout visits every registered proxy.
    EXPECT_FALSE(SDKAuth::LogOut(Platform::Facebook));
    EXPECT_EQ(proxy().logouts, 1);
}

}  // namespace
}  // namespace ORB::AuthTest
