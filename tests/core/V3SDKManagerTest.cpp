// The facade: Init and what the game's callback sees per discovery attempt, the
// second Init form, the User-Agent, and the session state.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <orb/core/Http2.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/Clock.h>
#include "platform/timer/ManualClock.h"

#include "CoreFixture.h"
#include "sdk/core/UserAgent.h"

namespace ORB::CoreTest {
namespace {

// One call of the game's callback. `data` is a plain string here, so a missing body and an empty
// one look the same.
struct InitReport {
    bool success;
    std::string message;
    std::string data;
};

struct InitReports {
    std::shared_ptr<std::vector<InitReport>> list = std::make_shared<std::vector<InitReport>>();
    V3SDKManager::ManagerCallback Callback() const {
        // Init reports later, from pumped frames, and may report more than once; the captured
        // reference keeps the list alive for as long as the manager holds the callback.
        auto l = list;
        return [l](bool success, const std::string& message, const std::string& data) {
            l->push_back({success, message, data});
        };
    }
    std::size_t size() const { return list->size(); }
    const InitReport& operator[](std::size_t i) const { return (*list)[i]; }
};

// Id and version form the "kq:0.0.1" seen in the User-Agent, and the key is a distinctive text
// that can be searched for in output.
SDKAppInfo KqInfo() {
    SDKAppInfo info;
    info.GameId = "kq";
    info.GameVersion = "0.0.1";
    info.ClientKey = "client-key-secret";
    info.Env = Names::Env::gold;
    return info;
}

TEST(V3SDKManagerBasics, VersionAndAbsentIdentity) {
    EXPECT_EQ(V3SDKManager::Version, "v21.5.13");
    // Holds as long as nothing has set an identity on the process-wide manager, since there is
    // just one instance, as the address comparison below shows.
    EXPECT_EQ(V3SDKManager::Manager().appInfo(), nullptr);
    EXPECT_EQ(&V3SDKManager::Manager(), &V3SDKManager::Manager());
    // Init also accepts an SDKAppInfo by value, so the null has to be typed as a shared_ptr. It is
    // refused by throwing, not through the callback.
    EXPECT_THROW(V3SDKManager::Manager().Init(std::shared_ptr<SDKAppInfo>(), nullptr), std::invalid_argument);
}

TEST(V3SDKManagerBasics, AppInfoTextMasksClientKey) {
    const std::string text = KqInfo().ToString();
    // Two checks are needed: the first alone would pass if the line were left out, the second
    // alone if the key also appeared elsewhere in the text.
    EXPECT_EQ(text.find("client-key-secret"), std::string::npos);
    EXPECT_NE(text.find("ClientKey = ***\n"), std::string::npos);
}

// One discovery answer and the report it must cause. `message` and `success` are independent: a
// 200 reply without usable servers gives "Request success" as the message but false as the result.
struct InitCase {
    const char* name;
    int status;  // 0: nothing listens
    const char* body;
    bool success;
    const char* message;
    // True where the raw body is handed to the game. For a failed status it is false: the 404 row
    // has a body with its own message and data, and neither reaches the report.
    bool dataIsBody;
};

// gtest finds this by argument lookup and prints the case name; without it, a failing parameter
// would be shown as raw bytes.
void PrintTo(const InitCase& c, std::ostream* os) {
    *os << c.name;
}

class V3SDKManagerInit : public CoreFixture, public ::testing::WithParamInterface<InitCase> {};

TEST_P(V3SDKManagerInit, ReportPerAttempt) {
    // A copy, because the responder below captures the case by value and may be called after this
    // statement.
    const InitCase c = GetParam();
    if (c.status == 0)
        PointDiscoveryAt("http://127.0.0.1:" + std::to_string(ClosedPort()));
    else
        discovery.SetResponder([c](const Recorded&) { return Reply{c.status, c.body}; });
    InitReports reports;
    auto info = std::make_shared<SDKAppInfo>(KqInfo());
    V3SDKManager::Manager().Init(info, reports.Callback());
    // The identity is in place at once, whatever discovery will report.
    EXPECT_EQ(V3SDKManager::Manager().appInfo(), info);
    // Covers the first attempt alone. A failed discovery is tried again later, which the
    // thirty-second test further down drives with a manual clock.
    ASSERT_TRUE(Pump([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports[0].success, c.success);
    EXPECT_EQ(reports[0].message, c.message);
    EXPECT_EQ(reports[0].data, c.dataIsBody ? c.body : "");
    // Gives a duplicate report for the same attempt time to appear.
    PumpFrames(5);
    EXPECT_EQ(reports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, V3SDKManagerInit,
    ::testing::Values(InitCase{"Usable", 200, "{\"servers\":{\"auth2\":{}}}", true, "Request success", true},
                      InitCase{"NoServers", 200, "{\"result\":0}", false, "Request success", true},
                      InitCase{"NotJson", 200, "<html>", false, "Request success", true},
                      InitCase{"Status404", 404, "{\"message\":\"m\",\"data\":\"d\"}", false, "", false},
                      InitCase{"Status500", 500, "", false, "", false},
                      InitCase{"Refused", 0, "", false, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

class V3SDKManagerDiscovery : public CoreFixture {};

TEST_F(V3SDKManagerDiscovery, UnusableAnswerIsReportedAgainThirtySecondsLater) {
    auto clock = std::make_shared<Platform::ManualClock>();
    // Installed before Init, so that the wait for the next attempt is measured on this clock and
    // the test need not wait in real time.
    Platform::SetClock(clock);
    discovery.SetResponder([](const Recorded&) { return Reply{200, "{\"nothing\":1}"}; });
    InitReports reports;
    V3SDKManager::Manager().Init(KqInfo(), reports.Callback());
    ASSERT_TRUE(Pump([&] { return reports.size() == 1; }));
    EXPECT_FALSE(reports[0].success);
    EXPECT_EQ(reports[0].message, "Request success");
    EXPECT_EQ(reports[0].data, "{\"nothing\":1}");
    // Moves straight to the retry. The second report must come from a new request, hence the
    // discovery count of 2, and not from a replay of the first answer.
    clock->Advance(std::chrono::seconds(30));
    ASSERT_TRUE(Pump([&] { return reports.size() == 2; }));
    EXPECT_EQ(discovery.Count(), 2u);
    EXPECT_EQ(reports[1].data, "{\"nothing\":1}");
    Platform::SetClock(nullptr);
}

TEST_F(V3SDKManagerDiscovery, ThrowingGameCallbackGetsInitException) {
    // An empty `servers` object is enough for success; it is the key that makes an answer usable,
    // not its entries.
    discovery.SetResponder([](const Recorded&) { return Reply{200, "{\"servers\":{}}"}; });
    auto reports = std::make_shared<std::vector<InitReport>>();
    V3SDKManager::Manager().Init(
        KqInfo(), [reports](bool success, const std::string& message, const std::string& data) {
            reports->push_back({success, message, data});
            // Throws on the success report alone, so that the failure report caused by the
            // exception can be recorded without throwing again. The game thus sees true first and
            // then false for a single attempt.
            if (success) throw std::runtime_error("game failed here");
        });
    ASSERT_TRUE(Pump([&] { return reports->size() == 2; }));
    EXPECT_TRUE((*reports)[0].success);
    EXPECT_FALSE((*reports)[1].success);
    EXPECT_EQ((*reports)[1].message, "Init Exception!");
    // The data names the exception type, then a colon and its what() text.
    EXPECT_EQ((*reports)[1].data, "std::runtime_error: game failed here");
}

TEST_F(V3SDKManagerDiscovery, SecondFormReportsRawReplyAndLeavesAppInfo) {
    discovery.SetResponder([](const Recorded&) { return Reply{200, "{\"servers\":{}}"}; });
    V3SDKManager& m = V3SDKManager::Manager();
    auto reports = std::make_shared<std::vector<std::pair<bool, std::string>>>();
    // This form takes the identity as separate values and a callback with two arguments. It stores
    // them in the manager's own fields, not in an SDKAppInfo, which is why appInfo stays null.
    m.Init(
        "game7", "key-secret", "2.0",
        [reports](bool s, const std::string& msg) { reports->emplace_back(s, msg); }, Names::Env::beta);
    // Set as soon as Init returns, before discovery has answered, so it does not mean that the
    // servers are known.
    EXPECT_TRUE(m.IsInit);
    EXPECT_EQ(m.ClientID(), "game7");
    EXPECT_EQ(m.ClientKey(), "key-secret");
    EXPECT_EQ(m.ClientVersion(), "2.0");
    EXPECT_EQ(m.Env, Names::Env::beta);
    EXPECT_EQ(m.appInfo(), nullptr);
    ASSERT_TRUE(Pump([&] { return reports->size() == 1; }));
    EXPECT_TRUE(reports->at(0).first);
    // With no third argument, message and body are packed into one JSON text. The body goes in as
    // a string, so its quotes are escaped and a reader has to parse twice.
    EXPECT_EQ(reports->at(0).second, "{\"message\":\"Request success\",\"data\":\"{\\\"servers\\\":{}}\"}");
    // The client id comes from the values just passed, "game7" and "2.0", although there is no app
    // info.
    EXPECT_EQ(discovery.Requests().at(0).rawQuery, "client_id=game7:2.0");
}

TEST_F(V3SDKManagerDiscovery, UserAgentBeforeAndAfterInit) {
    // Makes sure that the manager exists before the first request, without giving it an identity;
    // the agent text therefore has no game part yet.
    V3SDKManager::Manager();
    bool done = false;
    Http2::Get(discovery.Url() + "/ua",
               [&](bool, const std::string&, const std::optional<std::string>&) { done = true; });
    ASSERT_TRUE(Pump([&] { return done; }));
    EXPECT_EQ(Core::UserAgent(), "ORB (SDKCore:v21.5.13)Android ");
    // The wire form: a server reads a header value without its trailing blank.
    EXPECT_EQ(discovery.Requests().at(0).Header("User-Agent"), "ORB (SDKCore:v21.5.13)Android");

    InitReports reports;
    V3SDKManager::Manager().Init(KqInfo(), reports.Callback());
    ASSERT_TRUE(Pump([&] { return reports.size() == 1; }));
    EXPECT_EQ(Core::UserAgent(), "ORB (SDKCore:v21.5.13)kq:0.0.1 Android ");
    // Request 1 is the discovery call made by Init itself. It already carries the game part, so
    // the agent must be updated before discovery is sent.
    EXPECT_EQ(discovery.Requests().at(1).Header("User-Agent"), "ORB (SDKCore:v21.5.13)kq:0.0.1 Android");
    // A request that sets its own User-Agent keeps it.
    done = false;
    Http2::Get(discovery.Url() + "/own",
               [&](bool, const std::string&, const std::optional<std::string>&) { done = true; },
               {{"User-Agent", "Game/1"}});
    ASSERT_TRUE(Pump([&] { return done; }));
    EXPECT_EQ(discovery.Requests().at(2).Header("User-Agent"), "Game/1");
}

TEST(V3SDKManagerSession, LazyRecordsAndTokens) {
    V3SDKManager& m = V3SDKManager::Manager();
    // Reading a token from an absent record gives an empty string, while reading the record itself
    // creates one.
    EXPECT_EQ(m.AccountToken(), "");
    auto auth = m.AuthResultInfo();
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(m.AuthResultInfo(), auth);  // the record read first stays in place

    // Setting null drops the record. The token then reads as empty, and the next read of the
    // record makes a new one, so callers need no null check.
    m.setGateWayResultInfo(nullptr);
    EXPECT_EQ(m.CharacterToken(), "");
    EXPECT_NE(m.GateWayResultInfo(), nullptr);

    // Writes through the returned pointer change the manager's own record. The account token is
    // read from `jwt`, not from the auth record's access_token.
    auth->jwt = "account-jwt";
    auth->account_id_str = "77";
    m.GateWayResultInfo()->access_token = "char-token";
    EXPECT_EQ(m.AccountToken(), "account-jwt");
    EXPECT_EQ(m.AccountId(), "77");
    EXPECT_EQ(m.CharacterToken(), "char-token");
}

TEST(V3SDKManagerSession, LogoutDropsRecordsOnly) {
    V3SDKManager& m = V3SDKManager::Manager();
    auto info = std::make_shared<SDKAppInfo>(KqInfo());
    m.setAppInfo(info);
    m.AuthResultInfo()->account_id_str = "42";
    m.CharacterInfo()->CharacterId = "c1";
    // Holding the old record keeps its address in use, so the later inequality proves a new object
    // and cannot fail because the memory was reused.
    auto oldCharacter = m.CharacterInfo();
    bool fired = false;
    m.RegisterEvent(
        "E", [&](const std::optional<V3EventArgs>&) { fired = true; }, &fired);

    // Account and character records go, but the app identity and the event registrations stay, so
    // a game can sign in again without repeating its setup.
    m.Logout();
    EXPECT_EQ(m.AccountId(), "");
    EXPECT_EQ(m.CharacterInfo()->CharacterId, "");
    EXPECT_NE(m.CharacterInfo(), oldCharacter);
    EXPECT_EQ(m.appInfo(), info);
    m.FireEvent("E");
    EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace ORB::CoreTest
