// Anonymous sign-in end to end: the login request, the account authorization, the
// remembered login, and what the game sees for every way the services can answer.
#include <openssl/evp.h>

#include "AuthFixture.h"

namespace ORB::AuthTest {
namespace {

// Runs sign-ins through the SDK against a sandbox service and compares the reported code, message
// and data with the state left behind. The single tests follow that state from one sign-in to the
// next: the account record in V3SDKManager, the remembered login in the host preferences and the
// SDK's current token. Two parameterized suites then run one row per service answer, with the
// fault or ban set up before the sign-in starts. Request counts on these two paths tell a full
// login from a silent one, which skips kLogin, so a test that counts a later sign-in resets the
// counts first.
const char* const kLogin = "/auth2/authorize_anonymous";
const char* const kAuthorize = "/auth2/authorize";

// Computes the expected preference value apart from the SDK: each digest byte becomes two
// lower-case hex digits, so SHA-256's 32 bytes give 64 characters.
std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Room for two digits and the terminator that snprintf writes.
    char buf[3];
    for (unsigned int i = 0; i < length; ++i) {
        // The zero padding keeps small bytes two digits wide: 0x0a becomes "0a", where plain "%x"
        // would give "a" and shorten the text.
        snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

using SignInTest = AuthFixture;

// Covers the full path: one login request, then one authorization. The data handed to the game is
// the authorization's JSON, so its jwt and account id are compared with what the manager stored.
TEST_F(SignInTest, WithoutRememberedLoginLogsInThenAuthorizes) {
    const Result r = SignIn();
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS);
    EXPECT_EQ(r.message, "");
    const Json body = JsonUtil::Parse(r.data.AsText());
    // Fatal on purpose: the lookups by key below need an object.
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(Requests(kLogin), 1u);
    EXPECT_EQ(Requests(kAuthorize), 1u);
    EXPECT_EQ(V3SDKManager::Manager().AccountToken(), body["jwt"].get<std::string>());
    // Longer than one character, because a one-character jwt counts as no token; the
    // AuthorizationWithOneCharacterToken row shows that answer being reported as an error.
    EXPECT_GT(V3SDKManager::Manager().AccountToken().size(), 1u);
    EXPECT_EQ(V3SDKManager::Manager().AccountId(), body["account_id_str"].get<std::string>());
    EXPECT_EQ(SDKAuth::UserId(), kAccount);
    EXPECT_EQ(SDKAuth::Token(), kPassword);
    EXPECT_EQ(SDKAuthImplement::SharedManager().CurrentPlatform(), Platform::Anonymous);
    // The texts are searched for as they stand, spelling included, so changing the logged wording
    // means changing it here too. The streamed line tells which one was missing.
    for (const char* line :
         {"[AMLoginProxy] : init", "[sdkauth] kq:0.0.1",
          "[SDKAuth] : start LoginV3(内部优先Refresn) Failure! Start Loign(内部登录方法)!",
          "[SDKAuth] : 平台部内部方法 LoginV3 Platform = Anonymous, Success! Start ORB Authorize!",
          "[SDKAuth] : ORB Authoreze Success, Start Callback!"})
        EXPECT_TRUE(log.Contains(line, ORB::Test::LogCapture::Level::Info)) << line;
    // The login is remembered, the password only as its digest.
    auto& host = ORB::Platform::GetHost();
    EXPECT_EQ(host.GetPreference(AMLoginProxy::PREFS_LAST_KEY_USER), kAccount);
    EXPECT_EQ(host.GetPreference(AMLoginProxy::PREFS_LAST_KEY_TOKEN), Sha256Hex(kPassword));
}

// The silent path: the preferences match the configured account and password, so the second
// sign-in goes straight to authorization and kLogin is not requested.
TEST_F(SignInTest, MatchingRememberedLoginAuthorizesOnly) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    const std::string firstToken = V3SDKManager::Manager().AccountToken();
    // Clears the first sign-in's requests, so the zero and the one expected below describe the
    // second sign-in alone.
    sandbox().ResetRequestCounts();
    V3SDKManager::Manager().Logout();  // drops the records, keeps the remembered login

    const Result r = SignIn();
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(Requests(kLogin), 0u);
    EXPECT_EQ(Requests(kAuthorize), 1u);
    EXPECT_EQ(V3SDKManager::Manager().AccountToken(),
              JsonUtil::Parse(r.data.AsText())["jwt"].get<std::string>());
    // The preferences hold only a digest, yet after a silent sign-in the SDK still has to give the
    // plain password.
    EXPECT_EQ(SDKAuth::Token(), kPassword);
}

// Two ways a remembered login stops applying: a different account is configured, or LogOutV3
// erases it. After either one, the next sign-in must send the login request again.
TEST_F(SignInTest, ChangedPasswordOrLogoutForcesFullLogin) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    sandbox().ResetRequestCounts();
    // Another account: the remembered one does not match.
    ASSERT_EQ(SignIn(AnonymousParam("player-two", "other-pass")).code, Code::AUTH_SUCCESS);
    EXPECT_EQ(Requests(kLogin), 1u);
    EXPECT_EQ(ORB::Platform::GetHost().GetPreference(AMLoginProxy::PREFS_LAST_KEY_USER), "player-two");

    Recorder out;
    // LogOutV3 goes further than the manager's Logout() used above: besides dropping the account
    // token it empties both remembered preferences.
    SDKAuth::LogOutV3(out.Callback());
    // Nothing is pumped between the call and this check, so the report must have arrived before
    // LogOutV3 returned.
    ASSERT_EQ(out.calls.size(), 1u);
    EXPECT_EQ(out.calls[0].code, Code::AUTH_SUCCESS);
    EXPECT_EQ(out.calls[0].message, "success");
    EXPECT_EQ(V3SDKManager::Manager().AccountToken(), "");
    EXPECT_EQ(ORB::Platform::GetHost().GetPreference(AMLoginProxy::PREFS_LAST_KEY_USER), "");
    EXPECT_EQ(ORB::Platform::GetHost().GetPreference(AMLoginProxy::PREFS_LAST_KEY_TOKEN), "");

    // The same account and password signed in a moment ago. Without the logout this would be a
    // silent sign-in with no login request, so the count of one shows that the erased preferences
    // were noticed.
    sandbox().ResetRequestCounts();
    ASSERT_EQ(SignIn(AnonymousParam("player-two", "other-pass")).code, Code::AUTH_SUCCESS);
    EXPECT_EQ(Requests(kLogin), 1u);
    EXPECT_EQ(Requests(kAuthorize), 1u);
}

// The remembered login names the right account but not the password now configured:
// the silent sign-in must not go ahead with it.
TEST_F(SignInTest, SameAccountNewPasswordForcesAFullLogin) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    sandbox().ResetRequestCounts();
    Recorder init;
    // Replaces the configured password while the preferences still hold the digest of kPassword.
    // The account matches, so the password alone makes the difference.
    SDKAuth::InitV3(AnonymousParam(kAccount, "a-new-password"), init.Callback());
    ASSERT_EQ(init.calls.size(), 1u);
    ASSERT_EQ(init.calls[0].code, Code::AUTH_SUCCESS);

    Recorder refresh;
    SDKAuth::RefreshTokenV3(Platform::Anonymous, refresh.Callback());
    ASSERT_EQ(refresh.calls.size(), 1u);  // decided on the device
    EXPECT_EQ(refresh.calls[0].code, Code::AUTH_UNKNOWN_ERROR);
    // The refused refresh must leave no token that could be taken for a signed-in user.
    EXPECT_EQ(SDKAuth::Token(), "");

    // The two-step sign-in goes on to the login request; the sandbox knows the
    // account by its first password and refuses.
    Recorder login;
    SDKAuth::LoginV3(Platform::Anonymous, login.Callback());
    ASSERT_TRUE(Settle(login));
    EXPECT_EQ(login.calls[0].code, Code::AUTH_UNKNOWN_ERROR);
    EXPECT_EQ(login.calls[0].message, "HTTP Error");
    // Counts everything since the reset: the refresh sent nothing and LoginV3 sent one request.
    EXPECT_EQ(Requests(kLogin), 1u);
    // A refused login ends the sign-in, so no authorization follows it.
    EXPECT_EQ(Requests(kAuthorize), 0u);
}

TEST_F(SignInTest, AuthorizationSendsThePlatformIdentity) {
    // The sandbox signs "anonymous:<account>" in with the account's password; a
    // wrong pairing would be refused, so a successful sign-in shows both were sent.
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    // Kept before Logout() drops the record. The second sign-in uses the remembered login, so the
    // equal id also shows that the silent and the full path present the same identity to the
    // service.
    const std::string accountId = V3SDKManager::Manager().AccountId();
    V3SDKManager::Manager().Logout();
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    EXPECT_EQ(V3SDKManager::Manager().AccountId(), accountId);
}

// Starts a second sign-in before the first has been pumped to its end. Each caller must get its
// own single report, neither losing it to the other call nor receiving it twice.
TEST_F(SignInTest, SignInStartedTwiceReportsOncePerCall) {
    Recorder first, second;
    SDKAuth::InitAndLoginV3(AnonymousParam(), first.Callback());
    SDKAuth::InitAndLoginV3(AnonymousParam(), second.Callback());
    // Waits for the requests to drain as well as for both reports; otherwise a request still under
    // way could report again after the counts were checked.
    ASSERT_TRUE(ORB::Test::PumpUntil(
        [&] { return first.Done() && second.Done() && ORB::Platform::HttpClient::InFlight() == 0; }));
    // One more frame gives an extra report that is still queued the chance to show up in the
    // counts below.
    Engine::Frame();
    ASSERT_EQ(first.calls.size(), 1u);
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(first.calls[0].code, Code::AUTH_SUCCESS);
    EXPECT_EQ(second.calls[0].code, Code::AUTH_SUCCESS);
    EXPECT_GT(V3SDKManager::Manager().AccountToken().size(), 1u);
}

// There is no logout here, so the record and the remembered login of the first sign-in are both
// still present. A failed authorization must then be reported as a failure although the manager
// still holds a usable token.
TEST_F(SignInTest, UnreadableAuthorizationAfterEarlierSignInIsNoSuccess) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    const std::string earlier = V3SDKManager::Manager().AccountToken();
    // The first body does not parse at all; the second is valid JSON whose jwt is null. Both must
    // end the same way.
    for (const char* body : {"not json", R"({"access_token":"a","jwt":null})"}) {
        // Twice: the remembered login's authorization, then the full login's.
        Fault(kAuthorize, 200, body, false, 2);
        const Result r = SignIn();
        EXPECT_EQ(r.code, Code::AUTH_UNKNOWN_ERROR) << body;
        EXPECT_EQ(r.message, "") << body;
        EXPECT_EQ(r.data.AsText(), body);
        // The record keeps what it had; the earlier token is not passed off as this sign-in.
        EXPECT_EQ(V3SDKManager::Manager().AccountToken(), earlier);
    }
}

// ---- the result table -------------------------------------------------------

struct SignInCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // Arranges the situation (faults, bans, parameters); returns the sign-in parameters.
    std::function<std::shared_ptr<SDKAuthInitparameter>(AuthFixture&, orb::services::Sandbox&)> arrange;
    Code code;
    std::string message;
    // nullopt: the data is absent; "*body*": the text the sandbox answered; else exact.
    std::optional<std::string> data;
    // Requests the sandbox received, not attempts by the SDK: a dropped response still counts as
    // one, while a stopped sandbox counts none.
    std::uint64_t loginRequests;
    std::uint64_t authorizeRequests;
};

// AuthFixture is already a googletest fixture, so WithParamInterface is added beside it to supply
// GetParam(); TestWithParam would bring in a second Test base.
class SignInTableTest : public AuthFixture, public ::testing::WithParamInterface<SignInCase> {
  public:
    // Lets the table's arrange functions reach the fixture's fault helper.
    void AddFault(const std::string& path, int status, const std::string& body, bool drop = false) {
        Fault(path, status, body, drop);
    }
};

// For rows that need no arrangement: the sandbox answers normally.
std::shared_ptr<SDKAuthInitparameter> Default(AuthFixture&, orb::services::Sandbox&) {
    return AnonymousParam();
}

// Returns the arranging function instead of setting the fault at once, because the table is built
// before any fixture or sandbox exists. The body is captured by value and so outlives this call.
std::function<std::shared_ptr<SDKAuthInitparameter>(AuthFixture&, orb::services::Sandbox&)> WithFault(
    const char* path, int status, std::string body, bool drop = false) {
    return [=](AuthFixture& f, orb::services::Sandbox&) {
        // This cast holds only while the table is run by SignInTableTest, which passes itself to
        // arrange. Using the rows from another AuthFixture subclass would make it undefined
        // behaviour.
        static_cast<SignInTableTest&>(f).AddFault(path, status, body, drop);
        return AnonymousParam();
    };
}

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const SignInCase& c, std::ostream* os) {
    *os << c.name;
}

// Rows follow the stages of a sign-in, and the two counts show how far each got: 0, 0 reached no
// service, 1, 0 stopped at the login, 1, 1 got to the authorization. A failed login request gives
// "HTTP Error", while a 200 without a usable access token gives "ORB Request error"; a ban code in
// the body takes precedence over both. A failed authorization request carries no data, but an
// unusable 200 authorization passes its text on with an empty message.
const SignInCase kSignInCases[] = {
    {"AccountEmpty", [](AuthFixture&, orb::services::Sandbox&) { return AnonymousParam(""); },
     Code::AUTH_UNKNOWN_ERROR, "AUTH_MISSING_PARAMTERS", "", 0, 0},
    {"PasswordAbsent",
     [](AuthFixture&, orb::services::Sandbox&) { return AnonymousParam(kAccount, std::nullopt); },
     Code::AUTH_UNKNOWN_ERROR, "AUTH_MISSING_PARAMTERS", "", 0, 0},
    {"UdidEmpty",
     [](AuthFixture&, orb::services::Sandbox&) { return AnonymousParam(kAccount, kPassword, ""); },
     Code::AUTH_UNKNOWN_ERROR, "AUTH_MISSING_PARAMTERS", "", 0, 0},
    {"ClientKeyEmpty",
     [](AuthFixture&, orb::services::Sandbox&) {
         // The client key is held by the manager's app info and not by the sign-in parameters, so
         // this row empties it there and passes ordinary parameters.
         V3SDKManager::Manager().appInfo()->ClientKey = "";
         return AnonymousParam();
     },
     Code::AUTH_UNKNOWN_ERROR, "AUTH_MISSING_PARAMTERS", "", 0, 0},
    {"LoginWithoutResponse", WithFault(kLogin, 0, "", true), Code::AUTH_UNKNOWN_ERROR, "HTTP Error",
     std::string(R"({"network":"Transfer"})"), 1, 0},
    // Sole guard (with the row above): what failed, in the data of "HTTP Error".
    {"ServicesDown",
     [](AuthFixture&, orb::services::Sandbox& sb) {
         // With nothing listening the connection itself fails, hence "Connect"; the dropped
         // response in the row above fails later, as "Transfer".
         sb.Stop();
         return AnonymousParam();
     },
     Code::AUTH_UNKNOWN_ERROR, "HTTP Error", std::string(R"({"network":"Connect"})"), 0, 0},
    {"DeviceBanned",
     [](AuthFixture&, orb::services::Sandbox& sb) {
         sb.AddBan({orb::services::BanKind::Device, kUdid, "device is banned"});
         return AnonymousParam();
     },
     Code::AUTH_DEVICE_BANNED_ERROR, "device is banned", "*body*", 1, 0},
    {"AccountBanned",
     [](AuthFixture&, orb::services::Sandbox& sb) {
         sb.AddBan({orb::services::BanKind::Account, kAccount, "account is banned"});
         return AnonymousParam();
     },
     Code::AUTH_ACCOUNT_BANNED_ERROR, "account is banned", "*body*", 1, 0},
    {"LoginRefusedOtherwise", WithFault(kLogin, 500, R"({"error_code":"5000","error_msg":"down"})"),
     Code::AUTH_UNKNOWN_ERROR, "HTTP Error", R"({"error_code":"5000","error_msg":"down"})", 1, 0},
    {"LoginRefusedNotJson", WithFault(kLogin, 502, "bad gateway"), Code::AUTH_UNKNOWN_ERROR, "HTTP Error",
     "bad gateway", 1, 0},
    {"SuccessWithoutAccessTokenDeviceBan", WithFault(kLogin, 200, R"({"error_code":9006,"error_msg":"m1"})"),
     Code::AUTH_DEVICE_BANNED_ERROR, "m1", R"({"error_code":9006,"error_msg":"m1"})", 1, 0},
    {"SuccessWithoutAccessTokenAccountBan",
     WithFault(kLogin, 200, R"({"error_code":"9011","error_msg":"m2"})"), Code::AUTH_ACCOUNT_BANNED_ERROR,
     "m2", R"({"error_code":"9011","error_msg":"m2"})", 1, 0},
    {"SuccessWithoutAccessToken", WithFault(kLogin, 200, R"({"user":"x"})"), Code::AUTH_UNKNOWN_ERROR,
     "ORB Request error", R"({"user":"x"})", 1, 0},
    {"SuccessWithEmptyAccessToken", WithFault(kLogin, 200, R"({"access_token":""})"),
     Code::AUTH_UNKNOWN_ERROR, "ORB Request error", R"({"access_token":""})", 1, 0},
    {"SuccessWithNullAccessToken", WithFault(kLogin, 200, R"({"access_token":null})"),
     Code::AUTH_UNKNOWN_ERROR, "ORB Request error", R"({"access_token":null})", 1, 0},
    {"SuccessNotJson", WithFault(kLogin, 200, "<html>hi</html>"), Code::AUTH_UNKNOWN_ERROR,
     "ORB Request error", "<html>hi</html>", 1, 0},
    {"AuthorizationFailed", WithFault(kAuthorize, 503, "{}"), Code::AUTH_UNKNOWN_ERROR,
     "Anonymous Authorize error.", std::nullopt, 1, 1},
    {"AuthorizationWithoutAccountToken", WithFault(kAuthorize, 200, R"({"access_token":"a"})"),
     Code::AUTH_UNKNOWN_ERROR, "", R"({"access_token":"a"})", 1, 1},
    {"AuthorizationWithOneCharacterToken", WithFault(kAuthorize, 200, R"({"jwt":"x"})"),
     Code::AUTH_UNKNOWN_ERROR, "", R"({"jwt":"x"})", 1, 1},
    {"AuthorizationNotJson", WithFault(kAuthorize, 200, "nope"), Code::AUTH_UNKNOWN_ERROR, "", "nope", 1, 1},
    {"AuthorizationWithNulls", WithFault(kAuthorize, 200, R"({"access_token":null,"jwt":null})"),
     Code::AUTH_UNKNOWN_ERROR, "", R"({"access_token":null,"jwt":null})", 1, 1},
    {"Success", Default, Code::AUTH_SUCCESS, "", "*body*", 1, 1},
};

// Runs one row: arrange, sign in once, then compare the report, the request counts and what was
// stored.
TEST_P(SignInTableTest, ReportsWhatTheGameSees) {
    const SignInCase& c = GetParam();
    // Must come before SignIn, since the faults, bans and emptied key have to be in place when the
    // requests are made.
    auto param = c.arrange(*this, sandbox());
    const Result r = SignIn(param);
    EXPECT_EQ(r.code, c.code) << SDKAuth::ToString(r.code);
    EXPECT_EQ(r.message, c.message);
    // Absent data is tested first because the branches below dereference the optional.
    if (!c.data) {
        EXPECT_TRUE(r.data.IsNone()) << r.data.AsText();
    } else if (*c.data == "*body*") {
        // The sandbox writes this text itself, so the row cannot spell it out. It is recognised by
        // content instead: the stored token on success, an error_code on a ban.
        const Json body = JsonUtil::Parse(r.data.AsText());
        ASSERT_TRUE(body.is_object()) << r.data.AsText();
        if (c.code == Code::AUTH_SUCCESS)
            EXPECT_EQ(body["jwt"].get<std::string>(), V3SDKManager::Manager().AccountToken());
        else
            EXPECT_TRUE(body.contains("error_code"));
    } else {
        // Tells empty text from absent data: the missing-parameter rows expect "" as real text,
        // whereas AuthorizationFailed expects none.
        EXPECT_TRUE(r.data.IsText());
        EXPECT_EQ(r.data.AsText(), *c.data);
    }
    EXPECT_EQ(Requests(kLogin), c.loginRequests);
    EXPECT_EQ(Requests(kAuthorize), c.authorizeRequests);
    if (c.code != Code::AUTH_SUCCESS) {
        // Not a check for an empty token: one character is tolerated here because, as in the
        // {"jwt":"x"} row, it does not count as a token.
        EXPECT_LE(V3SDKManager::Manager().AccountToken().size(), 1u);
    }
    // Limited to rows that never reached the authorization; in the others the login itself had
    // succeeded, so nothing is claimed about the preference.
    if (c.authorizeRequests == 0) {
        // A failed login remembers nothing.
        EXPECT_EQ(ORB::Platform::GetHost().GetPreference(AMLoginProxy::PREFS_LAST_KEY_USER), "");
    }
}

// The row's name replaces the default index, giving names such as
// Rows/SignInTableTest.ReportsWhatTheGameSees/AccountEmpty.
INSTANTIATE_TEST_SUITE_P(Rows, SignInTableTest, ::testing::ValuesIn(kSignInCases),
                         [](const ::testing::TestParamInfo<SignInCase>& info) { return info.param.name; });

// ---- ban codes in a refused login -----------------------------------------------

struct BanCase {
    const char* name;
    const char* body;
    Code code;
    const char* message;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const BanCase& c, std::ostream* os) {
    *os << c.name;
}

// A ban is recognised only in an object that has both a code and a message, neither of them null.
// The code may be text or an integer, so "9006" and 9006 both mean a device ban and 9011 an
// account ban; a numeric message is turned into text, 42 into "42". The fraction 9006.0 is not
// accepted, nor is 99999999999, which exceeds a 32-bit integer. The last body does parse, but as a
// bare number and not an object. Whatever is not recognised falls back to "HTTP Error".
const BanCase kBanCases[] = {
    {"TextCode9006", R"({"error_code":"9006","error_msg":"m"})", Code::AUTH_DEVICE_BANNED_ERROR, "m"},
    {"NumberCode9006", R"({"error_code":9006,"error_msg":"m"})", Code::AUTH_DEVICE_BANNED_ERROR, "m"},
    {"TextCode9011", R"({"error_msg":"n","error_code":"9011"})", Code::AUTH_ACCOUNT_BANNED_ERROR, "n"},
    {"NumberCode9011", R"({"error_code":9011,"error_msg":"n"})", Code::AUTH_ACCOUNT_BANNED_ERROR, "n"},
    {"NumberMessage", R"({"error_code":9011,"error_msg":42})", Code::AUTH_ACCOUNT_BANNED_ERROR, "42"},
    {"OtherCode", R"({"error_code":1234,"error_msg":"m"})", Code::AUTH_UNKNOWN_ERROR, "HTTP Error"},
    {"CodeNotANumber", R"({"error_code":"abc","error_msg":"m"})", Code::AUTH_UNKNOWN_ERROR, "HTTP Error"},
    {"FractionalCode", R"({"error_code":9006.0,"error_msg":"m"})", Code::AUTH_UNKNOWN_ERROR, "HTTP Error"},
    {"CodeOutOfRange", R"({"error_code":99999999999,"error_msg":"m"})", Code::AUTH_UNKNOWN_ERROR,
     "HTTP Error"},
    {"NullCode", R"({"error_code":null,"error_msg":"m"})", Code::AUTH_UNKNOWN_ERROR, "HTTP Error"},
    {"NullMessage", R"({"error_code":9006,"error_msg":null})", Code::AUTH_UNKNOWN_ERROR, "HTTP Error"},
    {"MessageMissing", R"({"error_code":9006})", Code::AUTH_UNKNOWN_ERROR, "HTTP Error"},
    {"CodeMissing", R"({"error_msg":"m"})", Code::AUTH_UNKNOWN_ERROR, "HTTP Error"},
    {"NotAnObject", R"([9006,"m"])", Code::AUTH_UNKNOWN_ERROR, "HTTP Error"},
    {"NotJson", "9006", Code::AUTH_UNKNOWN_ERROR, "HTTP Error"},
};

class BanCodeTest : public AuthFixture, public ::testing::WithParamInterface<BanCase> {};

// Sends each body with the same 403 on the login path, so the outcome depends on the body alone.
TEST_P(BanCodeTest, ClassifiesTheRefusal) {
    const BanCase& c = GetParam();
    Fault(kLogin, 403, c.body);
    const Result r = SignIn();
    EXPECT_EQ(r.code, c.code) << SDKAuth::ToString(r.code);
    EXPECT_EQ(r.message, c.message);
    // The game gets the body unchanged whether or not a ban was recognised in it.
    EXPECT_EQ(r.data.AsText(), c.body);
    EXPECT_EQ(Requests(kAuthorize), 0u);
}

INSTANTIATE_TEST_SUITE_P(Bodies, BanCodeTest, ::testing::ValuesIn(kBanCases),
                         [](const ::testing::TestParamInfo<BanCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ORB::AuthTest
