// Account binding end to end: a channel identity linked to the signed-in anonymous
// account, the chain's result table through the sandbox's faults, the requests as the
// service sees them, overlapping chains and channels that misreport.
#include <map>

#include "TestChannel.h"
#include "support/LoopbackServer.h"

namespace ORB::AuthTest {
namespace {

using Login::ResultCode;

// Fixture for tests that start a bind chain through a scripted channel and look at the one result
// it reports. Each test sets the channel's identity or answers first, then starts the chain, then
// checks the report, the channel's counters and the service. The channel is borrowed, not owned,
// so nothing here deletes it.
class BindTest : public AuthFixture {
  protected:
    // The base set-up comes first. BindRequestTest extends this method and replaces the udid set
    // here with its own, so the udid has to be set before this method returns.
    void SetUp() override {
        AuthFixture::SetUp();
        channel = &TestChannel::Get();
        // As SDKAuth::InitV3(platform, ..., udid) leaves it: the udid for channels
        // without registered parameters.
        SDKAuthImplement::SharedManager().setUdid(std::string(kUdid));
    }

    // Turns a callback call into a return value: hands the recorder's callback to the given
    // starter, waits for the report and returns the first one. The recorder is a local, so a
    // report must not arrive after this returns. The wait uses EXPECT because googletest's ASSERT
    // macros need a function that returns void.
    template <class Start>
    Result Run(Start start) {
        Recorder r;
        start(r.Callback());
        EXPECT_TRUE(Settle(r)) << "reports: " << r.calls.size();
        // With no report at all the caller gets AUTH_HAS_CHARACTER with "no report". No test in
        // this suite expects that code, so the comparison in the test fails as well, instead of
        // front() being called on an empty vector.
        return r.calls.empty() ? Result{Code::AUTH_HAS_CHARACTER, "no report", AuthData()} : r.calls.front();
    }

    // Uses the form that takes only a platform, so the udid has to come from the engine or the
    // signed-in account. The channel's user id and token must be set before this call.
    Result Bind() {
        return Run([](SDKAuth::AuthCallBack cb) { SDKAuth::BindAccountV3(TestChannel::kPlatform, cb); });
    }

    TestChannel* channel = nullptr;
};

// Proves the link twice over: by the chain's own report, and by signing out and coming back in
// through the channel, which must then lead to the anonymous account.
TEST_F(BindTest, LinkedChannelSignsInToTheSameAccount) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    // Held as separate strings, because the later logout and the channel sign-in change what the
    // manager returns.
    const std::string anonymousAccount = V3SDKManager::Manager().AccountId();
    const std::string anonymousToken = V3SDKManager::Manager().AccountToken();
    channel->userId = "hw-linked";
    channel->token = "hw-linked-token";

    const Result r = Bind();
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS) << SDKAuth::ToString(r.code) << " " << r.data.AsText();
    EXPECT_EQ(r.message, "BIND_SUCCESS!");
    EXPECT_EQ(JsonUtil::Parse(r.data.AsText())["success"], true);
    EXPECT_EQ(channel->inits, 1);
    EXPECT_EQ(channel->logouts, 1);  // signed out before the fresh sign-in
    EXPECT_EQ(channel->logins, 1);
    // Binding does not change who is signed in.
    EXPECT_EQ(V3SDKManager::Manager().AccountId(), anonymousAccount);
    EXPECT_EQ(V3SDKManager::Manager().AccountToken(), anonymousToken);

    const auto fields = SDKAuthImplementInternal::Bind();
    EXPECT_EQ(fields.user, "hw-linked");
    EXPECT_EQ(fields.password, "");  // the channel token is dropped once reported
    EXPECT_EQ(fields.platform, Platform::HuaweiHms);
    EXPECT_FALSE(fields.accountId.empty());
    EXPECT_NE(fields.accountId, anonymousAccount);  // the identity's own account before the link

    // Without this logout the account id checked at the end could simply be left over from the
    // anonymous sign-in.
    V3SDKManager::Manager().Logout();
    const Result again = ChannelSignIn(*channel, "hw-linked", "hw-linked-token");
    // This code is the good outcome here: the sign-in worked and the account has no characters
    // yet. Once a character exists, the same sign-in gives AUTH_SUCCESS.
    EXPECT_EQ(again.code, Code::AUTH_EMPTY_CHARACTER) << again.message;
    EXPECT_EQ(V3SDKManager::Manager().AccountId(), anonymousAccount);
}

// InitAndLoginV3 leaves the engine without a udid of its own; the platform form of
// BindAccountV3 then binds with the signed-in device id.
// Sole guard: the only test of the signed-in udid fallback.
TEST_F(BindTest, PlatformFormAfterAnonymousSignInUsesTheSignedInUdid) {
    // Takes back the udid that the fixture's SetUp gave the engine. With it still in place the
    // chain would have a udid of its own and the test would pass without reaching the fallback.
    SDKAuthImplement::SharedManager().setUdid(std::nullopt);
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    channel->userId = "hw-after-sign-in";
    channel->token = "hw-after-sign-in-token";
    const Result r = Bind();
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS) << SDKAuth::ToString(r.code) << " " << r.data.AsText();
    EXPECT_EQ(r.message, "BIND_SUCCESS!");
}

// Covers the stop between the character list and the link: an identity that already owns a
// character keeps its own account, and the chain ends before the link request.
TEST_F(BindTest, IdentityWhoseAccountHasCharactersIsNotLinked) {
    // The channel identity plays on its own account first.
    ASSERT_EQ(ChannelSignIn(*channel, "hw-player", "hw-player-token").code, Code::AUTH_EMPTY_CHARACTER);
    const std::string ownAccount = V3SDKManager::Manager().AccountId();
    // The gateway callback has another signature than the auth callbacks, so the lambda below maps
    // its success flag to a code. That lets the same recorder and Settle wait for it.
    Recorder created;
    SDKGateway::CharacterCreate(
        ownAccount, "1", [&created](bool success, const std::string&, const std::optional<std::string>& c) {
            created.calls.push_back(
                {success ? Code::AUTH_SUCCESS : Code::AUTH_UNKNOWN_ERROR, "", AuthData(c)});
        });
    // The character has to exist at the service before the bind starts. Otherwise the chain would
    // find an empty list and go on to link.
    ASSERT_TRUE(Settle(created));
    ASSERT_EQ(created.calls[0].code, Code::AUTH_SUCCESS);

    // Switches to the anonymous account, so that the bind is asked for by a different account than
    // the one that owns the character.
    V3SDKManager::Manager().Logout();
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    const Result r = Bind();
    EXPECT_EQ(r.code, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_HAS_CHARACTERS);
    EXPECT_EQ(r.message, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_HAS_CHARACTERS");
    EXPECT_EQ(JsonUtil::Parse(r.data.AsText())["characters"].size(), 1u);
    // A count of zero shows that the chain itself stopped, rather than the service refusing a link
    // it was sent.
    EXPECT_EQ(Requests("/auth2/account_link"), 0u);

    V3SDKManager::Manager().Logout();
    // AUTH_SUCCESS instead of AUTH_EMPTY_CHARACTER, because the account now has the character
    // created above. The next check shows that the refused bind did not move the identity to
    // another account.
    EXPECT_EQ(ChannelSignIn(*channel, "hw-player", "hw-player-token").code, Code::AUTH_SUCCESS);
    EXPECT_EQ(V3SDKManager::Manager().AccountId(), ownAccount);
}

// ---- the result table ---------------------------------------------------------------

enum class ChannelSetup { Normal, InitRefused, LoginRefused, NoToken, NoUser };

// One row of the result table: how the channel is scripted, which service path is overridden and
// with what answer, and the code, message and payload the chain must report. The status, body and
// drop values are read only when faultPath is set.
struct BindCase {
    // Ends up in the googletest name, so it must be unique among the rows and made of letters and
    // digits. It is also part of the row's channel user id and token.
    const char* name;
    ChannelSetup setup;
    const char* faultPath;  // nullptr: the sandbox answers as it does
    int status;
    const char* body;
    bool drop;
    Code code;
    const char* message;
    std::optional<std::string> data;  // nullopt: no payload; "*": the sandbox's own answer
};

const char* const kLink = "/auth2/account_link";
const char* const kAuthorize = "/auth2/authorize";
const char* const kCharacters = "/gateway/characters";
// Serves as both the faked answer and the expected payload of its row, which shows that the answer
// reaches the caller unchanged.
const char* const kOne = R"({"characters":[{"character_id":"1"}]})";

// The rows lean on how loosely the chain reads some answers. A "characters" value that is null or
// an object counts as no characters and the chain goes on, while a bare list as the whole answer
// is an error. For the link, the text "yes" counts as success, but false, "false", null and an
// absent "success" do not, even with status 200. An authorize answer without account_id_str ends
// in the JWT error although it carries a jwt.
const BindCase kBindCases[] = {
    {"Linked", ChannelSetup::Normal, nullptr, 0, "", false, Code::AUTH_SUCCESS, "BIND_SUCCESS!", "*"},
    {"LinkSaysSomeText", ChannelSetup::Normal, kLink, 200, R"({"success":"yes"})", false, Code::AUTH_SUCCESS,
     "BIND_SUCCESS!", R"({"success":"yes"})"},
    {"CharactersNotAList", ChannelSetup::Normal, kCharacters, 200, R"({"characters":{"a":1}})", false,
     Code::AUTH_SUCCESS, "BIND_SUCCESS!", "*"},
    {"CharactersNull", ChannelSetup::Normal, kCharacters, 200, R"({"characters":null})", false,
     Code::AUTH_SUCCESS, "BIND_SUCCESS!", "*"},
    {"InitRefused", ChannelSetup::InitRefused, nullptr, 0, "", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_INIT_ERROR, "HuaweiHms init error: not configured", ""},
    {"LoginRefused", ChannelSetup::LoginRefused, nullptr, 0, "", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_LOGIN_ERROR, "login refused", "why"},
    {"LoginLeavesNoToken", ChannelSetup::NoToken, nullptr, 0, "", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_PARAMETER_ERROR,
     "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_PARAMETER_ERROR", ""},
    {"LoginLeavesNoUser", ChannelSetup::NoUser, nullptr, 0, "", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_PARAMETER_ERROR,
     "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_PARAMETER_ERROR", ""},
    {"AuthorizeRefused", ChannelSetup::Normal, kAuthorize, 401, R"({"error_code":"2001"})", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR",
     R"({"error_code":"2001"})"},
    {"AuthorizeCutOff", ChannelSetup::Normal, kAuthorize, 200, "", true,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR",
     std::nullopt},
    {"AuthorizeEmptyObject", ChannelSetup::Normal, kAuthorize, 200, "{}", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR",
     "{}"},
    {"AuthorizeNullAccountId", ChannelSetup::Normal, kAuthorize, 200,
     R"({"account_id":null,"jwt":"jj","account_id_str":"5"})", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR",
     R"({"account_id":null,"jwt":"jj","account_id_str":"5"})"},
    {"AuthorizeNotJson", ChannelSetup::Normal, kAuthorize, 200, "<html>", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR",
     "<html>"},
    {"AuthorizeWithoutJwt", ChannelSetup::Normal, kAuthorize, 200, R"({"account_id":5,"account_id_str":"5"})",
     false, Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR, "AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR",
     R"({"account_id":5,"account_id_str":"5"})"},
    {"AuthorizeNullJwt", ChannelSetup::Normal, kAuthorize, 200,
     R"({"account_id":5,"jwt":null,"account_id_str":"5"})", false,
     Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR, "AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR",
     R"({"account_id":5,"jwt":null,"account_id_str":"5"})"},
    {"AuthorizeWithoutAccountIdStr", ChannelSetup::Normal, kAuthorize, 200, R"({"account_id":5,"jwt":"jj"})",
     false, Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR, "AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR",
     R"({"account_id":5,"jwt":"jj"})"},
    {"CharactersRefused", ChannelSetup::Normal, kCharacters, 500, R"({"error_code":"9999"})", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR,
     "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR", R"({"error_code":"9999"})"},
    {"CharactersErrorCode", ChannelSetup::Normal, kCharacters, 200,
     R"({"error_code":"2001","characters":[]})", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR,
     "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR", R"({"error_code":"2001","characters":[]})"},
    {"CharactersNotJson", ChannelSetup::Normal, kCharacters, 200, "oops", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR,
     "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR", "oops"},
    {"CharactersAList", ChannelSetup::Normal, kCharacters, 200, R"([1,2])", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR,
     "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR", "[1,2]"},
    {"HasCharacters", ChannelSetup::Normal, kCharacters, 200, kOne, false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_HAS_CHARACTERS, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_HAS_CHARACTERS",
     kOne},
    {"LinkRefused", ChannelSetup::Normal, kLink, 409, R"({"error_code":"3002"})", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR",
     R"({"error_code":"3002"})"},
    {"LinkEmptyObject", ChannelSetup::Normal, kLink, 200, "{}", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR", "{}"},
    {"LinkSaysFalse", ChannelSetup::Normal, kLink, 200, R"({"success":false})", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR",
     R"({"success":false})"},
    {"LinkSaysFalseText", ChannelSetup::Normal, kLink, 200, R"({"success":"false"})", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR",
     R"({"success":"false"})"},
    {"LinkSaysNull", ChannelSetup::Normal, kLink, 200, R"({"success":null})", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR",
     R"({"success":null})"},
    {"LinkNotJson", ChannelSetup::Normal, kLink, 200, "done", false,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR", "done"},
    {"LinkCutOff", ChannelSetup::Normal, kLink, 200, "", true,
     Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR, "AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR",
     std::nullopt},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BindCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const BindCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes WithParamInterface rather than TestWithParam, because BindTest already brings in the
// googletest Test base and TestWithParam would add a second one.
class BindResultTest : public BindTest, public ::testing::WithParamInterface<BindCase> {};

// Runs one row: sign in, script the channel, install the fault, bind, then ask the service which
// channel accounts it holds, so that the report is checked against what really happened there.
TEST_P(BindResultTest, EndsWithItsCode) {
    const BindCase& c = GetParam();
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    // Gives each row its own identity, for example "hw-Linked" with "token-Linked". The NoToken
    // and NoUser cases overwrite one of the two, so the switch has to come afterwards.
    channel->userId = std::string("hw-") + c.name;
    channel->token = std::string("token-") + c.name;
    switch (c.setup) {
        case ChannelSetup::Normal:
            break;
        case ChannelSetup::InitRefused:
            // The row expects this text behind a prefix, as "HuaweiHms init error: not
            // configured". A refused login differs: its message and its data "why" come through as
            // they are.
            channel->init = {ResultCode::Error, "not configured", std::string("cfg")};
            break;
        case ChannelSetup::LoginRefused:
            channel->login = {ResultCode::Error, "login refused", std::string("why")};
            break;
        case ChannelSetup::NoToken:
            channel->token = "";
            break;
        case ChannelSetup::NoUser:
            channel->userId = "";
            break;
    }
    // Installed after the sign-in, so that the fault meets the chain's requests and not those of
    // the sign-in.
    if (c.faultPath) Fault(c.faultPath, c.status, c.body, c.drop);

    const Result r = Bind();
    EXPECT_EQ(r.code, c.code) << SDKAuth::ToString(r.code) << " " << r.message << " " << r.data.AsText();
    EXPECT_EQ(r.message, c.message);
    // Three kinds of check: nullopt demands a report without payload, "*" looks only at the
    // success flag because the sandbox's answer carries other values such as the user, and the
    // rest must match the payload as a whole.
    if (!c.data) {
        EXPECT_TRUE(r.data.IsNone()) << r.data.AsText();
    } else if (*c.data == "*") {
        EXPECT_EQ(JsonUtil::Parse(r.data.AsText())["success"], true) << r.data.AsText();
    } else {
        EXPECT_EQ(r.data, AuthData(*c.data));
    }
    // Linked exactly when the chain says so.
    const bool linked = c.code == Code::AUTH_SUCCESS && (!c.faultPath || std::string(c.faultPath) != kLink);
    Recorder find;
    SDKAuth::AccountFind(find.Callback());
    ASSERT_TRUE(Settle(find));
    // Stops the test here on null, since the next line dereferences the pointer.
    ASSERT_NE(find.calls[0].data.ChannelAccounts(), nullptr);
    // One entry is the anonymous account that signed in, and the second is the channel identity.
    // LinkRefused therefore expects 1 and Linked expects 2.
    EXPECT_EQ(find.calls[0].data.ChannelAccounts()->size(), linked ? 2u : 1u);
    EXPECT_EQ(SDKAuthImplementInternal::Bind().password, "");
}

// The lambda names each run after its row, as in Rows/BindResultTest.EndsWithItsCode/Linked, so
// that a single row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Rows, BindResultTest, ::testing::ValuesIn(kBindCases),
                         [](const ::testing::TestParamInfo<BindCase>& info) { return info.param.name; });

// An authorize answer that names an account is an object with members, so the chain
// cannot bring these to its fourth step; the step refuses them all the same.
TEST_F(BindTest, CharacterListStepRefusesAnswersWithoutMembers) {
    // The first six are refused as not being an object with members, among them a list whose
    // element does hold a jwt. The last two pass that check and fail on their values: one has a
    // jwt but no account_id_str, the other has the id but an empty jwt.
    const std::pair<const char*, Code> cases[] = {
        {"{}", Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR},
        {"[]", Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR},
        {"[{\"jwt\":\"j\"}]", Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR},
        {"null", Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR},
        {"not json", Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR},
        {"", Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR},
        {R"({"jwt":"j"})", Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR},
        {R"({"jwt":"","account_id_str":"5"})", Code::AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR},
    };
    for (const auto& [answer, code] : cases) {
        Recorder r;
        SDKAuthImplementInternal::RunCharacterListStep(answer, r.Callback());
        // No frame has run since the call, so this also shows that the refusal is reported before
        // the step returns.
        ASSERT_EQ(r.calls.size(), 1u) << answer;
        EXPECT_EQ(r.calls[0].code, code) << answer;
        EXPECT_EQ(r.calls[0].message, SDKAuth::ToString(code)) << answer;
        EXPECT_EQ(r.calls[0].data, AuthData(answer)) << answer;
    }
    // Gives a wrongly queued request the chance to go out. Counting straight after the calls could
    // miss it.
    for (int i = 0; i < 3; ++i) Engine::Frame();
    EXPECT_EQ(Requests(kCharacters), 0u);
}

// The channel half of the chain needs no signed-in account, so the authorize request still goes
// out. Only the link needs one. The code is the same as for a link the service refused, and the
// request count tells the two apart.
TEST_F(BindTest, WithoutSignedInAccountTheLinkIsNotSent) {
    const Result r = Bind();
    EXPECT_EQ(r.code, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR);
    EXPECT_TRUE(r.data.IsNone());
    EXPECT_EQ(Requests(kAuthorize), 1u);
    EXPECT_EQ(Requests(kLink), 0u);
}

// The form with a parameter object runs the channel's init before the chain. Its failure is
// reported as AUTH_UNKNOWN_ERROR with the channel's own message and data, not as the chain's init
// error with its prefix.
TEST_F(BindTest, ParamFormInitialisesFirstAndReportsItsFailureUnchanged) {
    auto param = std::make_shared<SDKAuthInitparameter>(TestChannel::kPlatform);
    param->setUdid(std::string(kUdid));
    channel->init = {ResultCode::Error, "not configured", std::string("cfg")};
    Result r = Run([&](SDKAuth::AuthCallBack cb) { SDKAuth::BindAccountV3(param, cb); });
    EXPECT_EQ(r.code, Code::AUTH_UNKNOWN_ERROR);
    EXPECT_EQ(r.message, "not configured");
    EXPECT_EQ(r.data.AsText(), "cfg");
    EXPECT_EQ(channel->logins, 0);

    // Initialised once, the chain goes straight to the sign-in.
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    // Puts the scripted init answer back to its default, with which the second attempt succeeds.
    channel->init = {};
    r = Run([&](SDKAuth::AuthCallBack cb) { SDKAuth::BindAccountV3(param, cb); });
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS) << r.data.AsText();
    // One failed init and one successful one. If the chain initialised the channel again after the
    // parameter form had done so, this would be 3.
    EXPECT_EQ(channel->inits, 2);
    EXPECT_EQ(channel->logins, 1);
}

// The optional third argument of BindAccount must arrive as the first argument of the channel's
// init.
TEST_F(BindTest, BindAccountHandsTheExtensionToTheChannelInit) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    const Result r =
        Run([](SDKAuth::AuthCallBack cb) { SDKAuth::BindAccount(TestChannel::kPlatform, cb, "app-key-1"); });
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS);
    EXPECT_EQ(channel->lastInitArg0, std::optional<std::string>("app-key-1"));
}

// Two chains in flight at once: each links its own identity.
// Sole guard: the only test with overlapping chains.
TEST_F(BindTest, OverlappingChainsKeepTheirOwnIdentities) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    Recorder first, second;
    channel->userId = "hw-first";
    channel->token = "token-first";
    SDKAuth::BindAccountV3(TestChannel::kPlatform, first.Callback());
    // Replaces the channel's fields before any frame has run for the first chain. A chain that
    // went back to the channel for its identity later on would link hw-second in place of
    // hw-first.
    channel->userId = "hw-second";
    channel->token = "token-second";
    SDKAuth::BindAccountV3(TestChannel::kPlatform, second.Callback());
    // Waits for both reports and for the network to be idle. The extra frame after it lets a
    // surplus report arrive, so that the checks for exactly one call can catch it.
    ASSERT_TRUE(ORB::Test::PumpUntil(
        [&] { return first.Done() && second.Done() && ORB::Platform::HttpClient::InFlight() == 0; }));
    Engine::Frame();
    ASSERT_EQ(first.calls.size(), 1u);
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(first.calls[0].code, Code::AUTH_SUCCESS) << first.calls[0].data.AsText();
    EXPECT_EQ(second.calls[0].code, Code::AUTH_SUCCESS) << second.calls[0].data.AsText();
    // The link answer names the identity as channel prefix and user id, which shows which identity
    // each chain really sent.
    EXPECT_EQ(JsonUtil::Parse(first.calls[0].data.AsText())["user"], "huaweihms:hw-first");
    EXPECT_EQ(JsonUtil::Parse(second.calls[0].data.AsText())["user"], "huaweihms:hw-second");

    // The bind record holds a single identity for both chains, so it cannot be used to tell what
    // an earlier chain linked.
    const auto fields = SDKAuthImplementInternal::Bind();
    EXPECT_EQ(fields.user, "hw-second");  // the latest chain's
    EXPECT_EQ(fields.password, "");

    Recorder find;
    SDKAuth::AccountFind(find.Callback());
    ASSERT_TRUE(Settle(find));
    std::vector<std::string> names;
    for (const auto& a : *find.calls[0].data.ChannelAccounts()) names.push_back(a.UserName());
    // The order in which the service lists the accounts is not under test. The expected list is
    // not sorted, so its entries have to be written in sorted order, with kAccount last.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hw-first", "hw-second", kAccount}));
}

// The first report of an operation decides and a later, contradicting one must change nothing: no
// second report to the caller and no second login.
TEST_F(BindTest, ChannelThatReportsTwiceEndsTheChainOnce) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    struct Case {
        const char* name;
        bool init;  // which operation reports twice
        ResultCode first;
        Code code;
    };
    const Case cases[] = {
        {"init OK then Error", true, ResultCode::OK, Code::AUTH_SUCCESS},
        {"init Error then OK", true, ResultCode::Error, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_INIT_ERROR},
        {"login OK then Error", false, ResultCode::OK, Code::AUTH_SUCCESS},
        {"login Error then OK", false, ResultCode::Error, Code::AUTH_BIND_ACCOUNT_THIRD_CHANNEL_LOGIN_ERROR},
    };
    for (const Case& c : cases) {
        // Clears the counters and scripted answers of the previous case, so that the login count
        // below belongs to this case alone.
        channel->Reset();
        // Builds a different user id for each case: "hw-twice-i1" for init OK first, "hw-twice-i2"
        // for init Error first, and "l1" and "l2" for the login cases. The two cases that end in a
        // link thus do not share an identity.
        channel->userId =
            std::string("hw-twice-") + (c.init ? "i" : "l") + (c.first == ResultCode::OK ? "1" : "2");
        TestChannel::Answer twice{c.first, "first", std::nullopt, TestChannel::Reports::Twice};
        (c.init ? channel->init : channel->login) = twice;
        Recorder r;
        SDKAuth::BindAccountV3(TestChannel::kPlatform, r.Callback());
        // Done() alone could end the wait at the first report. Waiting for idle requests and
        // running three more frames gives a second chain, started by the repeated report, time to
        // show itself.
        ASSERT_TRUE(ORB::Test::PumpUntil([&] {
            return r.Done() && ORB::Platform::HttpClient::InFlight() == 0;
        })) << c.name;
        for (int i = 0; i < 3; ++i) Engine::Frame();
        ASSERT_EQ(r.calls.size(), 1u) << c.name;
        EXPECT_EQ(r.calls[0].code, c.code) << c.name << ": " << SDKAuth::ToString(r.calls[0].code);
        // Only a failed init keeps the login from running. In "init OK then Error" the count must
        // be exactly 1.
        EXPECT_EQ(channel->logins, c.init && c.first == ResultCode::Error ? 0 : 1) << c.name;
    }
}

// A chain waiting for the channel stays silent, whether it waits on the init or on the login. The
// five frames show only that it does not give up at once, not that it waits for ever.
TEST_F(BindTest, ChannelThatNeverReportsSendsNothing) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    // Drops the requests counted so far, so that the final count covers only the two stalled
    // chains.
    sandbox().ResetRequestCounts();
    for (bool init : {true, false}) {
        channel->Reset();
        (init ? channel->init : channel->login).reports = TestChannel::Reports::Never;
        Recorder r;
        SDKAuth::BindAccountV3(TestChannel::kPlatform, r.Callback());
        for (int i = 0; i < 5; ++i) Engine::Frame();
        EXPECT_TRUE(r.calls.empty());
    }
    EXPECT_EQ(Requests(kAuthorize), 0u);
}

// ---- the requests as the service sees them --------------------------------------------

struct Seen {
    // The path with its query string, whereas the records are filed under the path alone.
    std::string target;
    std::vector<std::pair<std::string, std::string>> form;  // in body order
    std::string authorization;
};

// Splits the body by hand to keep the order and any repeated keys, which a lookup by key would not
// show. For "a=1&b=x+y" it yields {a, 1} and {b, "x y"}. Only the first "=" splits a pair, so
// "a=b=c" gives the value "b=c".
std::vector<std::pair<std::string, std::string>> FormFields(const httplib::Request& req) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t begin = 0;
    const std::string& body = req.body;
    while (begin < body.size()) {
        std::size_t end = body.find('&', begin);
        // The last pair has no "&" behind it. Its end becomes the body size, begin then moves past
        // that, and the loop stops.
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(begin, end - begin);
        const std::size_t eq = pair.find('=');
        // Without "=" the position is npos, so substr(0, npos) takes the whole pair as the key and
        // the value stays empty.
        out.emplace_back(
            httplib::detail::decode_url(pair.substr(0, eq), true),
            eq == std::string::npos ? "" : httplib::detail::decode_url(pair.substr(eq + 1), true));
        begin = end + 1;
    }
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Puts a loopback server with fixed answers in place of the sandbox and records each request to
// the auth and gateway paths, so that tests can compare targets, form fields in order and bearer
// tokens exactly.
class BindRequestTest : public BindTest {
  protected:
    void SetUp() override {
        BindTest::SetUp();
        server_ = std::make_unique<ORB::Test::LoopbackServer>([this](httplib::Server& s) {
            // Discovery points both services back at this same server, told apart by their path.
            // The port is read when a request comes in, because server_ is not assigned yet while
            // this set-up lambda runs.
            s.Post("/beta/batchlocate/", [this](const httplib::Request&, httplib::Response& res) {
                Json servers = Json::object();
                for (const char* name : {"auth2", "gateway"})
                    servers[name] = {{"schema", "http"},
                                     {"host", "127.0.0.1"},
                                     {"https_port", std::to_string(server_->Port())},
                                     {"path", std::string("/") + name}};
                res.set_content(JsonUtil::Write(Json{{"servers", servers}}), "application/json");
            });
            // Builds a handler that files the request and then sends a fixed answer. It keeps only
            // the pointer to the answer, so the argument must outlive the server, as string
            // literals do.
            auto record = [this](const char* answer) {
                return [this, answer](const httplib::Request& req, httplib::Response& res) {
                    {
                        // Handlers run on the server's threads while the test reads the records on
                        // its own, so both sides take this lock.
                        std::lock_guard<std::mutex> lock(mutex_);
                        seen_[req.path].push_back(
                            {req.target, FormFields(req), req.get_header_value("Authorization")});
                    }
                    res.set_content(answer, "application/json");
                };
            };
            s.Post("/auth2/authorize_anonymous", record(R"({"access_token":"platform-token"})"));
            // The channel and anonymous endpoints answer with different accounts, 77 and 78, and
            // different jwts. The bearer of the following character request thus shows which
            // answer the chain used.
            s.Post("/auth2/authorize",
                   record(R"({"account_id":77,"jwt":"jwt-of-channel","account_id_str":"77"})"));
            s.Post("/auth2/authorize/anonymous",
                   record(R"({"account_id":78,"jwt":"jwt-of-anonymous","account_id_str":"78"})"));
            s.Post("/gateway/characters", record(R"({"characters":[]})"));
            s.Post("/auth2/account_link", record(R"({"success":true})"));
        });
        // Set before InitSdk, so that the services are resolved through this server's discovery
        // answer.
        Settings::Instance().Set("discovery_url_beta", server_->Url("/beta"));
        InitSdk(kClientKey);
        // No sign-in is made in these tests. The jwt is planted instead, since the link request
        // needs one from the signed-in account.
        V3SDKManager::Manager().AuthResultInfo()->jwt = "signed-in-jwt";
        // Replaces the udid set by the base fixture with a recognisable value, so that a test can
        // tell the engine's udid from a registered one.
        SDKAuthImplement::SharedManager().setUdid(std::string("udid-engine"));
    }
    // The base tears down while the server can still answer. The server goes next, before the
    // members its handlers use.
    void TearDown() override {
        BindTest::TearDown();
        server_.reset();
    }

    // Returns a copy, so the caller can read it without the lock. A path that was never requested
    // gives an empty list.
    std::vector<Seen> SeenAt(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_[path];
    }

  private:
    // Members are destroyed in reverse order, so left alone the server would outlive the mutex and
    // the map declared below it, which its handlers touch. TearDown therefore resets it
    // explicitly.
    std::unique_ptr<ORB::Test::LoopbackServer> server_;
    std::mutex mutex_;
    std::map<std::string, std::vector<Seen>> seen_;
};

// Pins the three requests of a successful chain. The form comparisons are sensitive to order, so
// moving a field in the engine fails this test even when the values are the same.
TEST_F(BindRequestTest, ChannelChainSendsTheseRequests) {
    const std::string device = ORB::Platform::GetHost().DeviceUniqueIdentifier();
    ASSERT_EQ(Bind().code, Code::AUTH_SUCCESS);

    const auto authorize = SeenAt("/auth2/authorize");
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_EQ(authorize[0].target, "/auth2/authorize?client_id=kq:0.0.1");
    EXPECT_EQ(authorize[0].form, (Fields{{"client_id", "kq:0.0.1"},
                                         {"user", "huaweihms:hw-user"},
                                         {"password", "hw-token"},
                                         {"scope", "auth,pay,message"},
                                         {"device_id", device},
                                         {"udid", "udid-engine"},
                                         {"client_key", kClientKey}}));
    EXPECT_EQ(authorize[0].authorization, "");

    const auto characters = SeenAt("/gateway/characters");
    ASSERT_EQ(characters.size(), 1u);
    // The character lookup uses the jwt that the authorize answer has just returned, and the
    // account_id checked next is that answer's account_id_str.
    EXPECT_EQ(characters[0].authorization, "Bearer jwt-of-channel");
    EXPECT_EQ(characters[0].form, (Fields{{"account_id", "77"}, {"client_id", "kq:0.0.1"}}));

    const auto link = SeenAt("/auth2/account_link");
    ASSERT_EQ(link.size(), 1u);
    // The link is sent with the signed-in account's jwt, not the channel's: the signed-in account
    // asks for it, and the form names the channel identity to attach.
    EXPECT_EQ(link[0].authorization, "Bearer signed-in-jwt");
    EXPECT_EQ(link[0].form, (Fields{{"for_user", "me"},
                                    {"user", "huaweihms:hw-user"},
                                    {"password", "hw-token"},
                                    {"client_id", "kq:0.0.1"}}));
}

// A udid registered through a parameter object takes precedence over the engine's "udid-engine".
// The second half does the same for the anonymous platform, which must use its own authorize path.
TEST_F(BindRequestTest, RegisteredUdidWinsAndAnonymousUsesItsOwnEndpoint) {
    auto param = std::make_shared<SDKAuthInitparameter>(TestChannel::kPlatform);
    param->setUdid(std::string("udid-param"));
    ASSERT_EQ(Run([&](SDKAuth::AuthCallBack cb) { SDKAuth::BindAccountV3(param, cb); }).code,
              Code::AUTH_SUCCESS);
    auto authorize = SeenAt("/auth2/authorize");
    ASSERT_EQ(authorize.size(), 1u);
    // Index 5 is the udid, counting from zero: client_id, user, password, scope, device_id, udid.
    // Adding a field before it would shift the index here and below.
    EXPECT_EQ(authorize[0].form[5], (std::pair<std::string, std::string>("udid", "udid-param")));

    Recorder init;
    SDKAuth::InitV3(AnonymousParam(), init.Callback());
    ASSERT_EQ(init.calls.size(), 1u);
    const Result r = Run([](SDKAuth::AuthCallBack cb) { SDKAuth::BindAccount(Platform::Anonymous, cb); });
    EXPECT_EQ(r.code, Code::AUTH_SUCCESS) << r.message;
    const auto anonymous = SeenAt("/auth2/authorize/anonymous");
    ASSERT_EQ(anonymous.size(), 1u);
    EXPECT_EQ(anonymous[0].form[1],
              (std::pair<std::string, std::string>("user", std::string("anonymous:") + kAccount)));
    EXPECT_EQ(anonymous[0].form[5], (std::pair<std::string, std::string>("udid", kUdid)));
    // The latest entry is the anonymous chain's. The one before it belongs to the channel chain
    // and carries that chain's jwt.
    EXPECT_EQ(SeenAt("/gateway/characters").back().authorization, "Bearer jwt-of-anonymous");
    // Still the single request from the first half, so the anonymous bind did not touch the
    // channel endpoint.
    EXPECT_EQ(SeenAt("/auth2/authorize").size(), 1u);
}

// Calls the authorize step three times, each with a different value left empty: the client key,
// the fourth argument and the trailing optional one. Each must fail locally with "param error".
TEST_F(BindRequestTest, MissingValueIsAParamErrorAndSendsNothing) {
    auto& engine = SDKAuthImplement::SharedManager();
    V3SDKManager::Manager().appInfo()->ClientKey = "";
    std::vector<std::tuple<bool, std::string, std::string>> calls;
    engine.BindAuthorize(
        "kq:0.0.1", "u", "p", "d", TestChannel::kPlatform,
        [&](bool ok, const std::string& m, const AuthData& d) { calls.emplace_back(ok, m, d.AsText()); });
    // Restored before the next call. Otherwise the other two would fail because of the client key
    // and prove nothing about their own empty value.
    V3SDKManager::Manager().appInfo()->ClientKey = kClientKey;
    engine.BindAuthorize(
        "kq:0.0.1", "u", "p", "", TestChannel::kPlatform,
        [&](bool ok, const std::string& m, const AuthData& d) { calls.emplace_back(ok, m, d.AsText()); });
    engine.BindAuthorize(
        "kq:0.0.1", "u", "p", "d", TestChannel::kPlatform,
        [&](bool ok, const std::string& m, const AuthData& d) { calls.emplace_back(ok, m, d.AsText()); },
        std::string());
    // No frame has run yet, so the three reports came before the calls returned. That is also why
    // the callbacks can hold the local vector by reference.
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls)
        EXPECT_EQ(call, std::make_tuple(false, std::string("param error"), std::string()));
    for (int i = 0; i < 3; ++i) Engine::Frame();
    EXPECT_TRUE(SeenAt("/auth2/authorize").empty());
}

}  // namespace
}  // namespace ORB::AuthTest
