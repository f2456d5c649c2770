// Missing arguments, platforms without a proxy, and secrets and personal data kept
// out of the log, the device's files and the text forms.
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "TestChannel.h"

namespace ORB::AuthTest {
namespace {

using BadInputTest = AuthFixture;

// The retired calls do not build: a call of either is no valid expression.
template <class, class = void>
struct CanCallLogin : std::false_type {};
// Chosen only when the expression inside decltype is valid for T. Otherwise substitution fails
// quietly and the primary template answers false. T has to be a template parameter, because naming
// SDKAuth directly would be a hard compile error.
template <class T>
struct CanCallLogin<T, std::void_t<decltype(T::Login(Platform::Anonymous, SDKAuth::AuthLoginCallBack()))>>
    : std::true_type {};
static_assert(!CanCallLogin<SDKAuth>::value, "SDKAuth::Login is retired");
template <class, class = void>
struct CanCallPublicAuthorize : std::false_type {};
// PublicAuthorize is tried on an object, which declval supplies without constructing one. Access
// is part of the check, so a private member would count as not callable too.
template <class T>
struct CanCallPublicAuthorize<T, std::void_t<decltype(std::declval<T&>().PublicAuthorize(
                                     "", "", "", "", Platform::Anonymous, SDKAuth::AuthLoginCallBack()))>>
    : std::true_type {};
static_assert(!CanCallPublicAuthorize<SDKAuthImplement>::value, "PublicAuthorize is retired");

TEST_F(BadInputTest, InitV3ChecksItsArgumentsInOrder) {
    struct Case {
        Platform platform;
        std::optional<std::string> user, password, udid;
        const char* message;
        bool udidStored;
    };
    // The second row lacks user and password as well but names udid, so udid is checked first, and
    // an empty one counts as missing. The later rows get past that check and fail on user or
    // password; by then their udid has already been stored, which is why udidStored is true for
    // them.
    const Case cases[] = {
        {Platform::Anonymous, kAccount, kPassword, std::nullopt, "missing paramter : udid", false},
        {Platform::Facebook, std::nullopt, std::nullopt, "", "missing paramter : udid", false},
        {Platform::Anonymous, "", kPassword, "u-1", "missing paramter : user", true},
        {Platform::Anonymous, kAccount, std::nullopt, "u-2", "missing paramter : password", true},
        {Platform::Anonymous, kAccount, "", "u-3", "missing paramter : password", true},
    };
    for (const Case& c : cases) {
        // Clears what the previous row stored. Otherwise a leftover udid could hide a missing
        // write or look like a wrong one.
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
        // A refused call must not leave the manager marked in either way: the optional stays empty
        // instead of holding false.
        EXPECT_FALSE(SDKAuthImplement::SharedManager().mInitializeed().has_value());
    }
}

TEST_F(BadInputTest, InitV3WithArgumentsSignsInAnonymously) {
    Recorder init;
    SDKAuth::InitV3(Platform::Anonymous, init.Callback(), std::nullopt, std::nullopt, std::nullopt, kAccount,
                    kPassword, kUdid);
    // No pumping is needed, because initialising the anonymous platform reports before the call
    // returns. The login below goes over HTTP and therefore uses Settle.
    ASSERT_EQ(init.calls.size(), 1u);
    EXPECT_EQ(init.calls[0].code, Code::AUTH_SUCCESS);
    // The loose arguments must have been gathered into a parameter object stored under the
    // platform, since LoginV3 below is given nothing but the platform.
    auto param = SDKAuthImplement::SharedManager().InitParameter(Platform::Anonymous);
    ASSERT_TRUE(param);
    EXPECT_TRUE(param->InitSuccess);
    EXPECT_EQ(SDKAuthImplement::SharedManager().AnonymousUserID(), kAccount);

    Recorder login;
    SDKAuth::LoginV3(Platform::Anonymous, login.Callback());
    ASSERT_TRUE(Settle(login));
    EXPECT_EQ(login.calls[0].code, Code::AUTH_SUCCESS);
}

// The callback gets the same code and message for every gap, so the error log is the only place
// where a developer learns which value was absent. Each row leaves out one value and looks for its
// own line.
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
        // The app info is shared by all rows, so every row writes the key, including those that
        // need the proper one.
        V3SDKManager::Manager().appInfo()->ClientKey = c.clientKey;
        // Without this, a line logged for an earlier row could satisfy the check for the current
        // one.
        log.Clear();
        const Result r = SignIn(c.param);
        EXPECT_EQ(r.code, Code::AUTH_UNKNOWN_ERROR) << c.logLine;
        EXPECT_EQ(r.message, "AUTH_MISSING_PARAMTERS");
        EXPECT_EQ(r.data.AsText(), "");
        EXPECT_TRUE(log.Contains(c.logLine, ORB::Test::LogCapture::Level::Error)) << c.logLine;
        EXPECT_FALSE(c.param->InitSuccess);
    }
    // Read after the loop, so it covers all rows: the checks happen before anything is sent.
    EXPECT_EQ(sandbox().RequestCount("/auth2/authorize_anonymous"), 0u);
}

TEST_F(BadInputTest, MissingAppIdentityIsAMissingParameter) {
    // SetUp has already initialised the SDK with a version, so blanking it here shows that sign-in
    // checks the identity itself and does not rely on that earlier step.
    V3SDKManager::Manager().appInfo()->GameVersion = "";
    const Result r = SignIn();
    EXPECT_EQ(r.code, Code::AUTH_UNKNOWN_ERROR);
    EXPECT_EQ(r.message, "AUTH_MISSING_PARAMTERS");
    EXPECT_TRUE(log.Contains("匿名登录: GameVersion 不能为空, 请先初始化 V3SDKManager",
                             ORB::Test::LogCapture::Level::Error));
}

TEST_F(BadInputTest, AbsentParametersReportNothing) {
    Recorder r;
    SDKAuth::InitAndLoginV3(nullptr, r.Callback());
    SDKAuth::InitV3(std::shared_ptr<SDKAuthInitparameter>(), r.Callback());
    SDKAuth::GetChannelUserInfo(Platform::Anonymous, r.Callback());  // the anonymous proxy has no profile
    // The silence has to last, so several frames pass before the recorder is examined.
    for (int i = 0; i < 5; ++i) Engine::Frame();
    EXPECT_TRUE(r.calls.empty());
}

// A bind without parameters answers at once with a clear error, and binds nothing.
TEST_F(BadInputTest, BindWithoutParametersReportsAMissingParameter) {
    Recorder r;
    SDKAuth::BindAccountV3(std::shared_ptr<SDKAuthInitparameter>(), r.Callback());
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].code, Code::AUTH_MISSING_PARAMTERS);
    EXPECT_EQ(r.calls[0].message, "missing paramter : Param");
    // Running on shows that the immediate error is not followed by a second, delayed report.
    for (int i = 0; i < 5; ++i) Engine::Frame();
    EXPECT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(sandbox().RequestCount("/auth2/account_link"), 0u);
}

// No test registers a proxy for these platforms.
TEST_F(BadInputTest, PlatformsWithoutProxyReportOnceAtOnce) {
    // A udid is filled in because InitV3 checks it first; without one the rows would end with a
    // missing-parameter error and never reach the proxy lookup.
    auto param = [](Platform p) {
        auto param = std::make_shared<SDKAuthInitparameter>(p);
        param->setUdid(std::string("u"));
        return param;
    };
    auto& engine = SDKAuthImplement::SharedManager();
    struct Case {
        const char* name;
        std::function<void(SDKAuth::AuthCallBack)> call;
        Code code;
        const char* message;
    };
    // The entry points share the text "no login proxy for" plus the platform. Binding by platform
    // alone wraps it as "Apple init error: ..." under its own code, while binding with a parameter
    // object reports it plainly. The value 6 has no name in the enum and appears as its number.
    const Case cases[] = {
        {"InitV3", [&](auto cb) { SDKAuth::InitV3(param(Platform::Apple), cb); }, Code::AUTH_UNKNOWN_ERROR,
         "no login proxy for Apple"},
        {"InitV3 with arguments",
         [&](auto cb) { SDKAuth::InitV3(Platform::GooglePlusV3, cb, {}, {}, "key", {}, {}, "u"); },
         Code::AUTH_UNKNOWN_ERROR, "no login proxy for GooglePlusV3"},
        {"engine InitV3", [&](auto cb) { engine.InitV3(Platform::OpenWeixin, cb); }, Code::AUTH_UNKNOWN_ERROR,
         "no login proxy for OpenWeixin"},
        {"InitAndLoginV3", [&](auto cb) { SDKAuth::InitAndLoginV3(param(Platform::Apple), cb); },
         Code::AUTH_UNKNOWN_ERROR, "no login proxy for Apple"},
        {"LoginV3 with refresh", [](auto cb) { SDKAuth::LoginV3(Platform::Apple, cb); },
         Code::AUTH_UNKNOWN_ERROR, "no login proxy for Apple"},
        {"LoginV3", [](auto cb) { SDKAuth::LoginV3(Platform::Unknown, cb, std::nullopt); },
         Code::AUTH_UNKNOWN_ERROR, "no login proxy for Unknown"},
        {"RefreshTokenV3", [](auto cb) { SDKAuth::RefreshTokenV3(Platform::Unknown, cb); },
         Code::AUTH_UNKNOWN_ERROR, "no login proxy for Unknown"},
        {"GetChannelUserInfo", [](auto cb) { SDKAuth::GetChannelUserInfo(static_cast<Platform>(6), cb); },
         Code::AUTH_UNKNOWN_ERROR, "no login proxy for 6"},
        {"one-platform LogOutV3",
         [&](auto cb) {
             // The platform is made current first, so that the logout concerns the platform that
             // is signed in as far as the manager knows.
             engine.setCurrentPlatform(Platform::OpenWeixin);
             engine.LogOutV3(Platform::OpenWeixin, cb, std::nullopt);
         },
         Code::AUTH_UNKNOWN_ERROR, "no login proxy for OpenWeixin"},
        {"BindAccount", [](auto cb) { SDKAuth::BindAccount(Platform::Apple, cb); },
         Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_INIT_ERROR, "Apple init error: no login proxy for Apple"},
        {"BindAccountV3", [](auto cb) { SDKAuth::BindAccountV3(Platform::Unknown, cb); },
         Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_INIT_ERROR, "Unknown init error: no login proxy for Unknown"},
        {"BindAccountV3 with parameters",
         [&](auto cb) { SDKAuth::BindAccountV3(param(Platform::Apple), cb); }, Code::AUTH_UNKNOWN_ERROR,
         "no login proxy for Apple"},
    };
    for (const Case& c : cases) {
        Recorder r;
        c.call(r.Callback());
        ASSERT_EQ(r.calls.size(), 1u) << c.name;  // before it returns
        // The count was 1 on return and must still be 1 after these frames, which rules out both a
        // late and a doubled report.
        for (int i = 0; i < 3; ++i) Engine::Frame();
        EXPECT_EQ(r.calls.size(), 1u) << c.name;
        EXPECT_EQ(r.calls[0].code, c.code) << c.name;
        EXPECT_EQ(r.calls[0].message, c.message) << c.name;
    }
    EXPECT_TRUE(log.Contains("[SDKAuth] : SDKLogin(ORB) GetUserInfoWithThirdChannel, platform = 6"));
    EXPECT_EQ(Requests("/auth2/authorize"), 0u);
}

TEST_F(BadInputTest, LoginWithoutInitIsAMissingParameter) {
    Recorder r;
    // The SDK itself is initialised by SetUp, but no InitV3 has stored parameters for the
    // anonymous platform, and those are what the login finds missing.
    SDKAuth::LoginV3(Platform::Anonymous, r.Callback(), std::nullopt);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].code, Code::AUTH_UNKNOWN_ERROR);
    EXPECT_EQ(r.calls[0].message, "AUTH_MISSING_PARAMTERS");
    EXPECT_TRUE(log.Contains("匿名登录: 账号登录参数没有配置", ORB::Test::LogCapture::Level::Error));
}

TEST_F(BadInputTest, LogOutReturnsFalseAndDropsTheSession) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    // The platform passed is not the one signed in, and the call returns false, yet the session is
    // dropped all the same. The return value therefore says nothing about whether the state was
    // cleared.
    EXPECT_FALSE(SDKAuth::LogOut(Platform::Facebook));
    EXPECT_EQ(V3SDKManager::Manager().AccountToken(), "");
    EXPECT_EQ(SDKAuth::UserId(), "");
    // The remembered user has to go as well as the values in memory, because it is kept in the
    // preferences and would outlast the process.
    EXPECT_EQ(ORB::Platform::GetHost().GetPreference(AMLoginProxy::PREFS_LAST_KEY_USER), "");
}

TEST_F(BadInputTest, CodesPrintTheirMemberNames) {
    EXPECT_EQ(SDKAuth::ToString(Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR),
              "AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR");
    EXPECT_EQ(SDKAuth::ToString(Code::AUTH_MISSING_PARAMTERS), "AUTH_MISSING_PARAMTERS");
    EXPECT_EQ(Login::ToString(static_cast<Platform>(6)), "6");
    EXPECT_EQ(Login::ToLowerString(Platform::GooglePlusV3), "googleplusv3");
    // SetUp switched debugging on and has already logged, so the flag is turned off and the log
    // emptied before the count can show that both calls stay silent.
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
    // Tokens change as the flows proceed, so this runs after each step and keeps the old values
    // too. Empty ones are skipped because find("") matches at position 0 of every line, which
    // would make the final scan fail.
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
    // Moving the clock on an hour brings a second character authorization; the first came from
    // SelectCharacter. The wait ends once that request was counted and nothing is in flight, and
    // collect() then takes the tokens it left behind.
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
    // Added by hand, because this token came in an answer that led to a failed sign-in and cannot
    // be relied on to be in the manager.
    secrets.push_back("leak-access-1234");
    // Nothing waits for this logout, so the recorder is declared at test scope, where a late
    // report still finds it alive.
    Recorder out;
    SDKAuth::LogOutV3(out.Callback());

    // Binding a channel (its token is the password) and certifying an identity card,
    // accepted and refused: the card's name and number are personal data.
    const std::string idName = "李小龙";
    const std::string idNumber = "110105198001011238";
    // Both numbers are listed as secrets, because a refusal follows another path and its answer is
    // passed on as a message.
    const std::string refusedNumber = "110105198001011230";
    const std::string channelToken = "hw-secret-channel-token";
    secrets.insert(secrets.end(), {idName, idNumber, refusedNumber, channelToken});
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    collect();
    TestChannel& channel = TestChannel::Get();
    channel.userId = "hw-scan";
    // The token is set before the binds so that it travels through them, and its distinctive text
    // makes a match in the log unmistakable.
    channel.token = channelToken;
    SDKAuthImplement::SharedManager().setUdid(std::string(kUdid));
    for (int i = 0; i < 2; ++i) {
        Recorder bound;
        SDKAuth::BindAccountV3(TestChannel::kPlatform, bound.Callback());
        ASSERT_TRUE(Settle(bound));
        // Linked once, the identity's account is the signed-in one, which has a character.
        EXPECT_EQ(bound.calls[0].code,
                  i == 0 ? Code::AUTH_SUCCESS : Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_HAS_CHARACTERS);
    }
    // Only the arrival of one report matters here. The results differ between the two numbers and
    // are tested elsewhere.
    for (const std::string& number : {idNumber, refusedNumber}) {
        Recorder certified;
        SDKAuth::makeCertification(idName, number, certified.Callback());
        ASSERT_TRUE(Settle(certified));
    }
    Recorder found;
    SDKAuth::AccountFind(found.Callback());
    ASSERT_TRUE(Settle(found));
    EXPECT_EQ(found.calls[0].code, Code::AUTH_SUCCESS);

    // Nothing on the device and no text form holds the card's values.
    const std::vector<std::string> personal = {idName, idNumber, refusedNumber};
    auto& manager = V3SDKManager::Manager();
    for (const std::string& text :
         {manager.AuthResultInfo()->ToString(), manager.GateWayResultInfo()->ToString()})
        for (const auto& value : personal) EXPECT_EQ(text.find(value), std::string::npos) << text;
    // Counts the files read, since an empty or wrong directory would let the loop pass without
    // checking anything.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(log.DataPath())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Opened as binary so the bytes are compared as stored, with no newline translation.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        for (const auto& value : personal)
            EXPECT_EQ(content.str().find(value), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 0u);  // the preferences at least

    // Guards against a scan with too little to look for. Two secrets were there at the start, one
    // was the leaked token and four came from the card and channel, which makes seven, so
    // collect() must have added at least five.
    ASSERT_GE(secrets.size(), 12u);
    // The log is not cleared in this test, so it spans every flow above. A nearly empty one would
    // mean that capturing or debug output was off and the scan proved nothing.
    ASSERT_GT(log.Count(), 10u);
    EXPECT_TRUE(log.AnyLineContains("[SDKAuth] : "));
    // Runs last so that lines from every step are included. The search is for substrings, so a
    // secret inside a URL, a JSON text or a longer message is found as well.
    for (const auto& line : log.Lines())
        for (const auto& secret : secrets)
            EXPECT_EQ(line.text.find(secret), std::string::npos) << "secret in log line: " << line.text;
}

}  // namespace
}  // namespace ORB::AuthTest
