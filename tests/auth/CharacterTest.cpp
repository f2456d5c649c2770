// Character selection and the hourly token refresh, on the test clock.
#include "AuthFixture.h"

#include "sdk/core/RetryPolicy.h"

namespace ORB::AuthTest {
namespace {

const char* const kCharacterToken = "/gateway/authorize/character";
const char* const kRefresh = "/auth2/refresh/token";
constexpr auto kHour = std::chrono::hours(1);

class CharacterTest : public AuthFixture {
  protected:
    void SignInAndSelect(const std::string& characterId = "1") {
        ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
        const Result r = SelectCharacter(characterId);
        ASSERT_EQ(r.code, Code::AUTH_SET_CHARACTER_SUCCESS) << r.message << " " << r.data.AsText();
    }

    // Moves the clock and runs what the timer posted to the main thread, with the
    // requests it sent, to their end.
    void AdvanceAndSettle(std::chrono::milliseconds by) {
        time.Advance(by);
        Engine::Frame();
        ASSERT_TRUE(ORB::Test::PumpUntil(
            [] { return ORB::Platform::HttpClient::InFlight() == 0 && !ORB::ThreadManager::HasWork(); }));
        Engine::Frame();
    }

    std::size_t Ticks() const {
        std::size_t n = 0;
        for (const auto& line : log.Lines())
            if (line.text == "[SDKAuthRefreshManager] : tick") ++n;
        return n;
    }
};

TEST_F(CharacterTest, SetCharacterInfoGetsTokenStoresRecordsAndStartsRefresh) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    auto info = std::make_shared<SDKCharacterInfo>();
    info->CharacterId = "7";
    info->NickName = "hero";
    Recorder r;
    SDKAuth::SetCharacterInfo(info, r.Callback());
    ASSERT_TRUE(Settle(r));
    EXPECT_EQ(r.calls[0].code, Code::AUTH_SET_CHARACTER_SUCCESS);
    const Json body = JsonUtil::Parse(r.calls[0].data.AsText());
    ASSERT_TRUE(body.is_object());
    auto& manager = V3SDKManager::Manager();
    EXPECT_EQ(manager.CharacterInfo(), info);  // the game's object itself
    EXPECT_EQ(manager.CharacterToken(), body["access_token"].get<std::string>());
    EXPECT_GT(manager.CharacterToken().size(), 1u);
    EXPECT_EQ(manager.GateWayResultInfo()->account_id, manager.AccountId());
    EXPECT_EQ(Requests(kCharacterToken), 1u);
    EXPECT_TRUE(SDKAuthRefreshManager::Manager().IsRunning());
}

TEST_F(CharacterTest, OneHourLaterRefreshesAccountThenCharacterToken) {
    SignInAndSelect();
    const std::string characterToken = V3SDKManager::Manager().CharacterToken();
    sandbox().ResetRequestCounts();
    const std::size_t before = SandboxLog().size();

    AdvanceAndSettle(kHour - std::chrono::seconds(1));
    EXPECT_EQ(Requests(kRefresh), 0u);

    AdvanceAndSettle(std::chrono::seconds(1));
    EXPECT_EQ(Requests(kRefresh), 1u);
    EXPECT_EQ(Requests(kCharacterToken), 1u);
    const auto lines = SandboxLog();
    ASSERT_EQ(lines.size(), before + 2);
    EXPECT_EQ(lines[before].rfind("GET /auth2/refresh/token 200", 0), 0u) << lines[before];
    EXPECT_EQ(lines[before + 1].rfind("POST /gateway/authorize/character 200", 0), 0u) << lines[before + 1];
    EXPECT_GT(V3SDKManager::Manager().AccountToken().size(), 1u);
    EXPECT_GT(V3SDKManager::Manager().CharacterToken().size(), 1u);

    // The cycle repeats every hour.
    AdvanceAndSettle(kHour);
    EXPECT_EQ(Requests(kRefresh), 2u);
    EXPECT_EQ(Requests(kCharacterToken), 2u);
}

// The new character is current after a failed token call; no token of the previous
// character may be sent on its behalf.
TEST_F(CharacterTest, FailedTokenKeepsNewCharacterClearsTheOldTokenAndLeavesManagerStopped) {
    ASSERT_EQ(SignIn().code, Code::AUTH_SUCCESS);
    struct Case {
        int status;
        const char* body;
    };
    for (const Case c :
         {Case{500, R"({"error_code":"x"})"}, Case{200, "not json"}, Case{200, R"({"access_token":"z"})"},
          Case{200, R"({"access_token":null,"account_id":"1"})"}}) {
        ASSERT_EQ(SelectCharacter("1").code, Code::AUTH_SET_CHARACTER_SUCCESS);
        ASSERT_GT(V3SDKManager::Manager().CharacterToken().size(), 1u);
        Fault(kCharacterToken, c.status, c.body);
        const Result r = SelectCharacter("2");
        EXPECT_EQ(r.code, Code::AUTH_SET_CHARACTER_ERROR) << c.body;
        EXPECT_EQ(r.data.AsText(), c.body);
        EXPECT_EQ(V3SDKManager::Manager().CharacterInfo()->CharacterId, "2");
        EXPECT_EQ(V3SDKManager::Manager().CharacterToken(), "") << c.body;
        EXPECT_FALSE(SDKAuthRefreshManager::Manager().IsRunning()) << c.body;
    }
}

TEST_F(CharacterTest, EmptyCharacterIdIsRefusedAndLeavesRefreshRunning) {
    SignInAndSelect();
    for (auto info : {std::shared_ptr<SDKCharacterInfo>(), std::make_shared<SDKCharacterInfo>()}) {
        Recorder r;
        SDKAuth::SetCharacterInfo(info, r.Callback());
        ASSERT_EQ(r.calls.size(), 1u);  // before it returns
        EXPECT_EQ(r.calls[0].code, Code::AUTH_SET_CHARACTER_ERROR);
        EXPECT_EQ(r.calls[0].message, "ORB SDK Error: SetCharacterInfo character is empty!");
        EXPECT_EQ(r.calls[0].data.AsText(), "");
        EXPECT_TRUE(SDKAuthRefreshManager::Manager().IsRunning());
    }
    EXPECT_EQ(V3SDKManager::Manager().CharacterInfo()->CharacterId, "1");
}

TEST_F(CharacterTest, WithoutAccountTokenTheGatewayIsNotAsked) {
    const Result r = SelectCharacter("1");
    EXPECT_EQ(r.code, Code::AUTH_SET_CHARACTER_ERROR);
    EXPECT_EQ(r.message, "error : Authorization V3SDKManager.Manager.AccountToken is null!");
    EXPECT_EQ(Requests(kCharacterToken), 0u);
}

// ---- the refresh manager on the test clock -----------------------------------------

TEST_F(CharacterTest, StartTwiceKeepsOneCycle) {
    SignInAndSelect();  // started at t0
    AdvanceAndSettle(std::chrono::minutes(30));
    SDKAuthRefreshManager::Start();  // already running: the next tick stays at t0 + 1 h
    AdvanceAndSettle(std::chrono::minutes(30));
    EXPECT_EQ(Ticks(), 1u);
    AdvanceAndSettle(std::chrono::minutes(30));
    EXPECT_EQ(Ticks(), 1u);
    // One quit registration: the quit event's table holds one listener.
    EXPECT_EQ(V3SDKManager::Manager().GetEventNames(), std::vector<std::string>{"OnApplicationQuit"});
}

TEST_F(CharacterTest, StopBeforeStartDoesNothing) {
    SDKAuthRefreshManager::Stop();
    EXPECT_FALSE(SDKAuthRefreshManager::Manager().isInit());
    EXPECT_FALSE(SDKAuthRefreshManager::Manager().IsRunning());
    AdvanceAndSettle(2 * kHour);
    EXPECT_EQ(Ticks(), 0u);
}

TEST_F(CharacterTest, StopThenStartBeginsAFullInterval) {
    SignInAndSelect();
    AdvanceAndSettle(std::chrono::minutes(40));
    SDKAuthRefreshManager::Stop();
    AdvanceAndSettle(kHour);
    EXPECT_EQ(Ticks(), 0u);
    SDKAuthRefreshManager::Start();
    AdvanceAndSettle(std::chrono::minutes(59));
    EXPECT_EQ(Ticks(), 0u);
    AdvanceAndSettle(std::chrono::minutes(1));
    EXPECT_EQ(Ticks(), 1u);
    EXPECT_EQ(Requests(kRefresh), 1u);
}

TEST_F(CharacterTest, QuitEventStopsTheTimerAndStartRevivesIt) {
    SignInAndSelect();
    Engine::Quit();
    EXPECT_FALSE(SDKAuthRefreshManager::Manager().IsRunning());
    AdvanceAndSettle(2 * kHour);
    EXPECT_EQ(Ticks(), 0u);
    ORB::Platform::HttpClient::Start();
    SDKAuthRefreshManager::Start();
    AdvanceAndSettle(kHour);
    EXPECT_EQ(Ticks(), 1u);
    EXPECT_EQ(Requests(kRefresh), 1u);
}

TEST_F(CharacterTest, LogOutV3StopsTheRefresh) {
    for (int form = 0; form < 2; ++form) {
        SignInAndSelect();
        ASSERT_TRUE(SDKAuthRefreshManager::Manager().IsRunning());
        Recorder out;
        if (form == 0)
            SDKAuth::LogOutV3(out.Callback());
        else
            SDKAuthImplement::SharedManager().LogOutV3(Platform::Anonymous, out.Callback(), std::nullopt);
        ASSERT_EQ(out.calls.size(), 1u);
        EXPECT_FALSE(SDKAuthRefreshManager::Manager().IsRunning()) << form;
        log.Clear();
        AdvanceAndSettle(kHour);
        EXPECT_EQ(Ticks(), 0u) << form;
    }
    EXPECT_EQ(Requests(kRefresh), 0u);
}

TEST_F(CharacterTest, TickWithoutSessionOnlyLogsTheMissingToken) {
    SignInAndSelect();
    V3SDKManager::Manager().Logout();  // the records go, the cycle stays
    EXPECT_TRUE(SDKAuthRefreshManager::Manager().IsRunning());
    log.Clear();
    AdvanceAndSettle(kHour);
    EXPECT_EQ(Ticks(), 1u);
    EXPECT_EQ(log.Lines(ORB::Test::LogCapture::Level::Error),
              std::vector<std::string>{"ORBERROR : AccountToken is empty"});
    EXPECT_EQ(Requests(kRefresh), 0u);
}

TEST_F(CharacterTest, TickPostedBeforeStopDoesNotRun) {
    SignInAndSelect();
    time.Advance(kHour);            // the tick fires and posts its work...
    SDKAuthRefreshManager::Stop();  // ...which the stop makes void
    AdvanceAndSettle(std::chrono::milliseconds(0));
    EXPECT_EQ(Ticks(), 0u);
    EXPECT_EQ(Requests(kRefresh), 0u);
}

// ---- what the refresh answer does --------------------------------------------------

struct RefreshCase {
    const char* name;
    // Body of the refresh answer; {jwt} is replaced by a fresh account token, {now} by
    // the whole second of the tick plus the offset.
    std::string body;
    std::int64_t nowOffset;
    bool characterRefreshed;
    const char* errorLine;  // the one error line, or nullptr
    bool jwtStored;         // the answer's "jwt" replaced the account token
    // How far into its second the tick falls: the guard rounds to the nearest second,
    // halves to the even one.
    std::chrono::milliseconds tickFraction{0};
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const RefreshCase& c, std::ostream* os) {
    *os << c.name;
}

const RefreshCase kRefreshCases[] = {
    {"ExpireAtZero", R"({"jwt":"{jwt}","expire_at":0})", 0, true, nullptr, true},
    {"ExpireAtLater", R"({"jwt":"{jwt}","expire_at":{now}})", 3600, true, nullptr, true},
    {"ExpireAtNow", R"({"jwt":"{jwt}","expire_at":{now}})", 0, false, "Account token expire_at {now}!", true},
    {"ExpireAtPast", R"({"jwt":"{jwt}","expire_at":{now}})", -1, false, "Account token expire_at {now}!",
     true},
    // 0.6 s into a second is the next second already.
    {"ExpireAtNextSecondPastHalf", R"({"jwt":"{jwt}","expire_at":{now}})", 1, false,
     "Account token expire_at {now}!", true, std::chrono::milliseconds(600)},
    // Half a second rounds to the even second: down from an even one, up from an odd one.
    {"ExpireAtNextSecondHalfFromEven", R"({"jwt":"{jwt}","expire_at":{now}})", 1, true, nullptr, true,
     std::chrono::milliseconds(500)},
    {"ExpireAtNextSecondHalfFromOdd", R"({"jwt":"{jwt}","expire_at":{now}})", 1, false,
     "Account token expire_at {now}!", true, std::chrono::milliseconds(1500)},
    {"ExpireAtTextNotANumber", R"({"jwt":"{jwt}","expire_at":"soon"})", 0, false, nullptr, true},
    {"OnlyJwt", R"({"jwt":"{jwt}"})", 0, true, nullptr, true},
    // A null where a text is expected ends the refresh before anything is stored.
    {"NullJwt", R"({"jwt":null,"expire_at":0})", 0, false, nullptr, false},
    // Nothing usable in it: the record stays and the character step still runs.
    {"NotJson", "garbage", 0, true, nullptr, false},
};

class RefreshAnswerTest : public CharacterTest, public ::testing::WithParamInterface<RefreshCase> {};

std::string Fill(std::string text, const std::string& jwt, std::int64_t now) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{jwt}", jwt}, {"{now}", std::to_string(now)}}) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), value);
    }
    return text;
}

TEST_P(RefreshAnswerTest, GuardsTheCharacterStep) {
    const RefreshCase& c = GetParam();
    time.Advance(c.tickFraction);  // the cycle starts, and so ticks, this far into a second
    SignInAndSelect();
    const std::string jwtBefore = V3SDKManager::Manager().AccountToken();
    const std::string freshJwt = "refreshed-" + jwtBefore;
    const std::int64_t expireBefore = V3SDKManager::Manager().AuthResultInfo()->expire_at;
    const std::int64_t at = ORB::Platform::GetClock().NowSeconds() + 3600 + c.nowOffset;  // the tick's second
    Fault(kRefresh, 200, Fill(c.body, freshJwt, at));
    sandbox().ResetRequestCounts();
    log.Clear();
    AdvanceAndSettle(kHour);
    EXPECT_EQ(Requests(kRefresh), 1u);
    EXPECT_EQ(Requests(kCharacterToken), c.characterRefreshed ? 1u : 0u);
    const auto errors = log.Lines(ORB::Test::LogCapture::Level::Error);
    if (c.errorLine) {
        EXPECT_EQ(errors, std::vector<std::string>{Fill(c.errorLine, freshJwt, at)});
    } else {
        EXPECT_TRUE(errors.empty()) << errors.front();
    }
    EXPECT_EQ(V3SDKManager::Manager().AccountToken(), c.jwtStored ? freshJwt : jwtBefore);
    if (std::string(c.name) == "OnlyJwt" || std::string(c.name) == "ExpireAtTextNotANumber") {
        EXPECT_EQ(V3SDKManager::Manager().AuthResultInfo()->expire_at, expireBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, RefreshAnswerTest, ::testing::ValuesIn(kRefreshCases),
                         [](const ::testing::TestParamInfo<RefreshCase>& info) { return info.param.name; });

TEST_F(CharacterTest, TickWithoutCurrentCharacterRefreshesOnlyTheAccountToken) {
    SignInAndSelect();
    V3SDKManager::Manager().setCharacterInfo(nullptr);
    sandbox().ResetRequestCounts();
    log.Clear();
    AdvanceAndSettle(kHour);
    EXPECT_EQ(Requests(kRefresh), 1u);
    EXPECT_EQ(Requests(kCharacterToken), 0u);
    EXPECT_EQ(log.Lines(ORB::Test::LogCapture::Level::Error),
              std::vector<std::string>{"characterId is empty!"});
}

TEST_F(CharacterTest, RefreshFailureChangesNothing) {
    SignInAndSelect();
    const std::string account = V3SDKManager::Manager().AccountToken();
    const std::string character = V3SDKManager::Manager().CharacterToken();
    Fault(kRefresh, 401, R"({"error_code":"401"})");
    log.Clear();
    AdvanceAndSettle(kHour);
    EXPECT_EQ(V3SDKManager::Manager().AccountToken(), account);
    EXPECT_EQ(V3SDKManager::Manager().CharacterToken(), character);
    EXPECT_EQ(log.Count(ORB::Test::LogCapture::Level::Error), 0u);
    // The next tick tries again.
    AdvanceAndSettle(kHour);
    EXPECT_EQ(Requests(kRefresh), 2u);
    EXPECT_EQ(Requests(kCharacterToken), 2u);
}

// The tokens live two hours at the services and renewing them needs the account token
// still valid: a refresh that failed in passing is tried again within minutes (30 s,
// doubling), not an hour later, when a second failure would have lost the session. A
// refusal of the credentials waits for the next tick. (Found by the seeded fault runs:
// two failed ticks in a row left every later request "Unauthorized".)
struct RefreshFailure {
    const char* name;
    int status;  // 0: the connection is cut
    bool retried;
};

void PrintTo(const RefreshFailure& failure, std::ostream* os) {
    *os << failure.name;
}

class RefreshRetryTest : public CharacterTest, public ::testing::WithParamInterface<RefreshFailure> {};

TEST_P(RefreshRetryTest, ARefreshThatFailedInPassingIsTriedAgainWithinMinutes) {
    const RefreshFailure& c = GetParam();
    SignInAndSelect();
    Fault(kRefresh, c.status, R"({"error_code":"1006","error_msg":"busy"})", c.status == 0, 2);
    sandbox().ResetRequestCounts();
    AdvanceAndSettle(kHour);  // the tick's refresh fails
    EXPECT_EQ(Requests(kRefresh), 1u);
    AdvanceAndSettle(std::chrono::seconds(30));  // the first retry fails too
    EXPECT_EQ(Requests(kRefresh), c.retried ? 2u : 1u);
    AdvanceAndSettle(std::chrono::seconds(59));
    EXPECT_EQ(Requests(kRefresh), c.retried ? 2u : 1u);
    AdvanceAndSettle(std::chrono::seconds(1));  // the second, a minute later, goes through
    EXPECT_EQ(Requests(kRefresh), c.retried ? 3u : 1u);
    EXPECT_EQ(Requests(kCharacterToken), c.retried ? 1u : 0u);
    // Then the hourly cycle goes on, with no further retries.
    AdvanceAndSettle(std::chrono::minutes(30));
    EXPECT_EQ(Requests(kRefresh), c.retried ? 3u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Failures, RefreshRetryTest,
                         ::testing::Values(RefreshFailure{"busy", 503, true}, RefreshFailure{"cut", 0, true},
                                           RefreshFailure{"refused", 401, false}),
                         [](const ::testing::TestParamInfo<RefreshFailure>& info) {
                             return info.param.name;
                         });

// Seed 7 draws 0.38983, 0.01679, 0.90076: the first refresh 2664408 ms after the
// selection (44.4 min: never past the hour), the next interval 3587912 ms, and the
// refusal's "Retry-After: 5400" read as the one-hour cap spread by 0.90076 to 4248547 ms.
// Either step of the refresh may be the one refused; a refused account step sends no
// character step.
struct RefusedStep {
    const char* name;
    const char* path;
    std::size_t characterRequestsOfTheFirst;
};
const RefusedStep kRefusedSteps[] = {
    {"AccountToken", kRefresh, 0},
    {"CharacterToken", kCharacterToken, 1},
};

void PrintTo(const RefusedStep& step, std::ostream* os) {
    *os << step.name;
}

class RefreshRetryAfterTest : public CharacterTest, public ::testing::WithParamInterface<RefusedStep> {};

TEST_P(RefreshRetryAfterTest, SeededRefreshComesEarlyAndWaitsOutARetryAfter) {
    Core::Retry::SetProcessJitter(Core::Retry::Jitter::Seeded(7));
    SignInAndSelect();
    orb::services::Fault refuse;
    refuse.path = GetParam().path;
    refuse.count = 1;
    refuse.status = 503;
    refuse.body = R"({"error_code":"1006","error_msg":"busy"})";
    refuse.retry_after = "5400";
    sandbox().AddFault(refuse);
    sandbox().ResetRequestCounts();

    AdvanceAndSettle(std::chrono::milliseconds(2664407));
    EXPECT_EQ(Requests(GetParam().path), 0u);
    AdvanceAndSettle(std::chrono::milliseconds(1));
    EXPECT_EQ(Requests(GetParam().path), 1u);  // refused: come back in an hour and a half
    // The timer's next tick (3587912 ms later) falls inside the asked wait: it waits on.
    AdvanceAndSettle(std::chrono::milliseconds(4248546));
    EXPECT_EQ(Ticks(), 2u);
    EXPECT_EQ(Requests(kRefresh), 1u);
    EXPECT_EQ(Requests(kCharacterToken), GetParam().characterRequestsOfTheFirst);
    AdvanceAndSettle(std::chrono::milliseconds(1));
    EXPECT_EQ(Requests(kRefresh), 2u);
    // The second refresh went through, both steps.
    EXPECT_EQ(Requests(kCharacterToken), GetParam().characterRequestsOfTheFirst + 1);
}

INSTANTIATE_TEST_SUITE_P(Steps, RefreshRetryAfterTest, ::testing::ValuesIn(kRefusedSteps),
                         [](const ::testing::TestParamInfo<RefusedStep>& info) { return info.param.name; });

}  // namespace
}  // namespace ORB::AuthTest
