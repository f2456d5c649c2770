// Missing arguments, platforms without a proxy, and secrets kept out of the log.
#include "AuthFixture.h"

namespace ORB::AuthTest {
namespace {

using BadInputTest = AuthFixture;

TEST_F(BadInputTest, InitV3ChecksItsArgumentsInOrder) {
    struct Case {
        Platform platform;
        std::optional<std::string> user, password, udid;
        const char* message;
        bool udidStored;
    };
    const Case cases[] = {
        {Platform::Anonymous, kAccount, kPassword, std::nullopt, "missing paramter : udid", false},
        {Platform::Facebook, std::nullopt, std::nullopt, "", "missing paramter : udid", false},
        {Platform::Anonymous, "", kPassword, "u-1", "missing paramter : user", true},
        {Platform::Anonymous, kAccount, std::nullopt, "u-2", "missing paramter : password", true},
        {Platform::Anonymous, kAccount, "", "u-3", "missing paramter : password", true},
    };
    for (const Case& c : cases) {
        SDKAuthImplement::SharedManager().setUdid(std::nullopt);
        Recorder r;
        SDKAuth::InitV3(c.platform, r.Callback(), "ignored", "ignored", std::nullopt, c.user, c.password,
                        c.udid);
        ASSERT_EQ(r.calls.size(), 1u) << c.message;  // before it returns
        EXPECT_EQ(r.calls[0].code, Code::AUTH_MISSING_PARAMTERS);
        EXPECT_EQ(r.calls[0].message, c.message);
        EXPECT_EQ(r.calls[0].data.AsText(), "");
        EXPECT_EQ(SDKAuthImplement::SharedManager().Udid(), c.udidStored ? c.udid : std::nullopt)
            << c.message;
        EXPECT_FALSE(SDKAuthImplement::SharedManager().mInitializeed().has_value());
    }
}

TEST_F(BadInputTest, InitV3WithArgumentsSignsInAnonymously) {
    Recorder init;
    SDKAuth::InitV3(Platform::Anonymous, init.Callback(), std::nullopt, std::nullopt, std::nullopt, kAccount,
                    kPassword, kUdid);
    ASSERT_EQ(init.calls.size(), 1u);
    EXPECT_EQ(init.calls[0].code, Code::AUTH_SUCCESS);
    auto param = SDKAuthImplement::SharedManager().InitParameter(Platform::Anonymous);
    ASSERT_TRUE(param);
    EXPECT_TRUE(param->InitSuccess);
    EXPECT_EQ(SDKAuthImplement::SharedManager().AnonymousUserID(), kAccount);

    Recorder login;
    SDKAuth::LoginV3(Platform::Anonymous, login.Callback());
    ASSERT_TRUE(Settle(login));
    EXPECT_EQ(login.calls[0].code, Code::AUTH_SUCCESS);
}

TEST_F(BadInputTest, IncompleteParametersNameWhatIsMissing) {
    struct Case {
        std::shared_ptr<SDKAuthInitparameter> param;
        const char* clientKey;
        const char* logLine;
    };
    const Case cases[] = {
        {AnonymousParam(""), kClientKey, "匿名登录: 账号不能为空"},
        {AnonymousParam(kAccount, ""), kClientKey, "匿名登录: 密码不能为空"},
        {AnonymousParam(kAccount, kPassword, std::nullopt), kClientKey, "匿名登录: Udid 不能为空"},
        {AnonymousParam(), "", "匿名登录: ClientKey 不能为空"},
    };
    for (const Case& c : cases) {
        V3SDKManager::Manager().appInfo()->ClientKey = c.clientKey;
        log.Clear();
        const Result r = SignIn(c.param);
        EXPECT_EQ(r.code, Code::AUTH_UNKNOWN_ERROR) << c.logLine;
        EXPECT_EQ(r.message, "AUTH_MISSING_PARAMTERS");
        EXPECT_EQ(r.data.AsText(), "");
        EXPECT_TRUE(log.Contains(c.logLine, ORB::Test::LogCapture::Level::Error)) << c.logLine;
        EXPECT_FALSE(c.param->InitSuccess);
    }
    EXPECT_EQ(sandbox().RequestCount("/auth2/authorize_anonymous"), 0u);
}

TEST_F(BadInputTest, MissingAppIdentityIsAMissingParameter) {
    V3SDKManager::Manager().appInfo()->GameVersion = "";
    const Result r = SignIn();
    EXPECT_EQ(r.code, Code::AUTH_UNKNOWN_ERROR);
    EXPECT_EQ(r.message, "AUTH_MISSING_PARAMTERS");
    EXPECT_TRUE(log.Contains("匿名登录: GameVersion 不能为空, 请先初始化 V3SDKManager",
                             ORB::Test::LogCapture::Level::Error));
}

TEST_F(BadInputTest, AbsentParametersAndPlatformsWithoutProxyReportNothing) {
    Recorder r;
    SDKAuth::InitAndLoginV3(nullptr, r.Callback());
    SDKAuth::InitV3(std::shared_ptr<SDKAuthInitparameter>(), r.Callback());
    auto facebook = std::make_shared<SDKAuthInitparameter>(Platform::Facebook);
    facebook->setUdid("u");
    SDKAuth::InitAndLoginV3(facebook, r.Callback());
    SDKAuth::LoginV3(Platform::Apple, r.Callback());
    SDKAuth::RefreshTokenV3(Platform::Unknown, r.Callback());
    SDKAuth::GetChannelUserInfo(Platform::Anonymous, r.Callback());  // the anonymous proxy has no profile
    SDKAuth::GetChannelUserInfo(static_cast<Platform>(6), r.Callback());
    for (int i = 0; i < 5; ++i) Engine::Frame();
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(log.Contains("[SDKAuth] : SDKLogin(ORB) GetUserInfoWithThirdChannel, platform = 6"));
}

TEST_F(BadInputTest, LoginWithoutInitIsAMissingParameter) {
    Recorder r;
    SDKAuth::LoginV3(Platform::Anonymous, r.Callback(), std::nullopt);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].code, Code::AUTH_UNKNOWN_ERROR);
    EXPECT_EQ(r.calls[0].message, "AUTH_MISSING_PARAMTERS");
    EXPECT_TRUE(log.Contains("匿名登录: 账号登录参数没有配置", ORB::Test::LogCapture::Level::Error));
}

TEST_F(BadInputTest, LogOutReturnsFalseAndDropsTheSession) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    EXPECT_FALSE(SDKAuth::LogOut(Platform::Facebook));
    EXPECT_EQ(V3SDKManager::Manager().AccountToken(), "");
    EXPECT_EQ(SDKAuth::UserId(), "");
    EXPECT_EQ(ORB::Platform::GetHost().GetPreference(AMLoginProxy::PREFS_LAST_KEY_USER), "");
}

TEST_F(BadInputTest, CodesPrintTheirMemberNames) {
    EXPECT_EQ(SDKAuth::ToString(Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR),
              "AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR");
    EXPECT_EQ(SDKAuth::ToString(Code::AUTH_MISSING_PARAMTERS), "AUTH_MISSING_PARAMTERS");
    EXPECT_EQ(Login::ToString(static_cast<Platform>(6)), "6");
    EXPECT_EQ(Login::ToLowerString(Platform::GooglePlusV3), "googleplusv3");
    SDKAuth::D::isDebug = false;
    log.Clear();
    SDKAuth::D::Log("quiet");
    SDKAuth::D::Error("quiet");
    EXPECT_EQ(log.Count(), 0u);
}

// Every secret the flows handled, against every line the SDK logged with all its
// debug output on.
TEST_F(BadInputTest, NoLogLineCarriesASecret) {
    std::vector<std::string> secrets = {kPassword, kClientKey};
    auto collect = [&secrets] {
        auto& m = V3SDKManager::Manager();
        for (const std::string& s : {m.AccountToken(), m.AuthResultInfo()->access_token, m.CharacterToken()})
            if (!s.empty()) secrets.push_back(s);
    };
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    collect();
    V3SDKManager::Manager().Logout();
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);  // through the remembered login
    collect();
    ASSERT_EQ(SelectCharacter("1").code, Code::AUTH_SET_CHARACTER_SUCCESS);
    collect();
    time.Advance(std::chrono::hours(1));
    ASSERT_TRUE(ORB::Test::PumpUntil([&] {
        return sandbox().RequestCount("/gateway/authorize/character") == 2 &&
               ORB::Platform::HttpClient::InFlight() == 0;
    }));
    Engine::Frame();
    collect();
    // Failures whose answers carry tokens too.
    Fault("/auth2/authorize", 200, R"({"access_token":"leak-access-1234","jwt":"j"})", false, 2);
    V3SDKManager::Manager().Logout();
    EXPECT_EQ(SignIn().code, Code::AUTH_UNKNOWN_ERROR);
    secrets.push_back("leak-access-1234");
    Recorder out;
    SDKAuth::LogOutV3(out.Callback());

    ASSERT_GE(secrets.size(), 8u);
    ASSERT_GT(log.Count(), 10u);
    EXPECT_TRUE(log.AnyLineContains("[SDKAuth] : "));
    for (const auto& line : log.Lines())
        for (const auto& secret : secrets)
            EXPECT_EQ(line.text.find(secret), std::string::npos) << "secret in log line: " << line.text;
}

}  // namespace
}  // namespace ORB::AuthTest
