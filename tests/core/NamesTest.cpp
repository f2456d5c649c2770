// Service discovery: the service list, discovery URLs, the discovery request and its
// retry, URL composition and fallback, the chat server entry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <orb/core/Names.h>
#include <orb/platform/Clock.h>

#include <orb/platform/Settings.h>
#include "platform/settings/SettingKeys.h"
#include "platform/timer/ManualClock.h"
#include "sdk/core/RetryPolicy.h"

#include "CoreFixture.h"

namespace ORB::CoreTest {
namespace {

using Strings = std::vector<std::string>;

// The order matters, because the tests compare whole lists and the joined request field. The chat
// server's name is read from the settings on each call, so a list built here follows the setting
// as it stands at that moment.
Strings BuiltIn() {
    return {"auth2",      "chat",     "translate",
            "gateway",    "gateway2", "message",
            "fileserver", "pay2",     Settings::Instance().Get(SettingKeys::ChatServerKey),
            "mailserver", "chat2"};
}

struct Report {
    bool success;
    std::string message;
};

// Collects every report of one discovery chain (shared: retries outlive a scope).
struct Reports {
    // Copies of this struct and the callbacks made from it share one vector. It lives until the
    // last of them is gone, so a late retry still writes to valid memory after the test body has
    // returned.
    std::shared_ptr<std::vector<Report>> list = std::make_shared<std::vector<Report>>();
    Names::NamesInitCallBack Callback() const {
        // The local copy lets the lambda hold the shared pointer by value. Capturing the member
        // would capture this instead, which dangles once the Reports object leaves its scope.
        auto l = list;
        return [l](bool success, const std::string& message) { l->push_back({success, message}); };
    }
    std::size_t size() const { return list->size(); }
    // There is no bounds check, so a test has to assert the size before it reads a report.
    const Report& operator[](std::size_t i) const { return (*list)[i]; }
};

TEST(NamesServiceList, BuiltInListWhenNoneSet) {
    Names& names = Names::SharedInstance();
    EXPECT_EQ(names.ServersList(), BuiltIn());
    EXPECT_EQ(names.ServersList().size(), 11u);
    EXPECT_EQ(Names::chatserver().size(), 31u);
}

// The game's own names keep their order and come first, then the built-in names not already among
// them. {"x"} gives 1 + 11 = 12 names.
TEST(NamesServiceList, GameNamesFirstThenMissingBuiltIns) {
    Names& names = Names::SharedInstance();
    names.setServersList(Strings{"x"});
    Strings expected{"x"};
    for (const auto& n : BuiltIn()) expected.push_back(n);
    EXPECT_EQ(names.ServersList(), expected);
    // Asking again appends nothing twice.
    EXPECT_EQ(names.ServersList(), expected);

    // Setting a new list replaces the old one, so "x" must be gone. "pay2" is also a built-in
    // name: it keeps the game's first place and is skipped later, which gives 2 + 10 = 12 names.
    names.setServersList(Strings{"pay2", "y"});
    expected = {"pay2", "y"};
    for (const auto& n : BuiltIn())
        if (n != "pay2") expected.push_back(n);
    EXPECT_EQ(names.ServersList(), expected);
}

TEST(NamesDiscoveryUrl, GoldTemplateAndOverrides) {
    Settings& s = Settings::Instance();
    s.Set("discovery_url_gold", "https://locate.test/");
    s.Set("discovery_url_template", "https://locate-{env}.test");
    Names& names = Names::SharedInstance();
    EXPECT_EQ(names.GetNames(""), "https://locate.test");
    EXPECT_EQ(names.GetNames("gold"), "https://locate.test");
    EXPECT_EQ(names.GetNames("beta"), "https://locate-beta.test");
    EXPECT_EQ(names.GetNames("qa"), "https://locate-qa.test");
    // A name never selects an unrelated setting.
    EXPECT_EQ(names.GetNames("template"), "https://locate-template.test");

    ::setenv("ORB_DISCOVERY_URL_DEV", "http://127.0.0.1:9/dev", 1);
    // The environment variable, with the name in upper case, wins over the template. It is looked
    // up on each call: once it is unset, the next call returns to the template.
    EXPECT_EQ(names.GetNames("dev"), "http://127.0.0.1:9/dev");
    ::unsetenv("ORB_DISCOVERY_URL_DEV");
    EXPECT_EQ(names.GetNames("dev"), "https://locate-dev.test");
}

// These answers hold only while neither the gold URL nor the template is overridden in the
// settings.
TEST(NamesDiscoveryUrl, BuiltInDefaults) {
    Names& names = Names::SharedInstance();
    EXPECT_EQ(names.GetNames("gold"), "https://locate.orb.example");
    EXPECT_EQ(names.GetNames("beta"), "https://locate-beta.orb.example");
}

// With no entry for a service, the URL is built from the environment set last and the service
// name. The environment becomes a label in the host, as in api.beta.orb.example, while gold has no
// label. setEnv is enough for this; no Init is needed.
TEST(NamesFallback, BeforeDiscoveryUsesDefaultDomainOfEnv) {
    Names& names = Names::SharedInstance();
    names.setEnv(Names::Env::beta);
    EXPECT_EQ(names.GetServerUrl("auth2"), "https://api.beta.orb.example/orb/auth2");
    names.setEnv(Names::Env::dev);
    EXPECT_EQ(names.GetServerUrl("pay2"), "https://api.dev.orb.example/orb/pay2");
}

TEST(NamesChatServer, DefaultEntryWithoutDiscovery) {
    const auto entry = Names::SharedInstance().GetChatServer();
    ASSERT_TRUE(entry.has_value());
    // Comparing the written text also pins the types: the port is the string "7666", not a number,
    // and the path is present though empty.
    EXPECT_EQ(JsonUtil::Write(*entry),
              "{\"host\":\"chat.orb.example\",\"https_port\":\"7666\",\"path\":\"\",\"schema\":\"tcp\"}");
}

class NamesDiscovery : public CoreFixture {};

TEST_F(NamesDiscovery, RequestShape) {
    // A game name is set first so that the request shows the merged list, not just the built-in
    // one.
    Names::SharedInstance().setServersList(Strings{"x"});
    ASSERT_TRUE(Discover(Json{{"servers", Json::object()}}, Names::Env::beta));
    ASSERT_EQ(discovery.Count(), 1u);
    const Recorded r = discovery.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/batchlocate/");
    // The raw query is checked before decoding: the id and the version are joined by a colon, and
    // that colon is sent unescaped.
    EXPECT_EQ(r.rawQuery, "client_id=kq:0.0.1");
    Strings services{"x"};
    for (const auto& n : BuiltIn()) services.push_back(n);
    std::string joined;
    // The comma goes in only once something is already there, so the text starts "x,auth2,chat"
    // with no leading separator.
    for (const auto& n : services) joined += (joined.empty() ? "" : ",") + n;
    const Params expected{{"client_id", "kq:0.0.1"}, {"services", joined}, {"user", "game:mytype"}};
    EXPECT_EQ(r.form, expected);
    EXPECT_EQ(Names::SharedInstance().env(), Names::Env::beta);
}

// The id holds characters with a meaning in a URL: a bare & would split the parameter and a bare #
// would end the query. After decoding there must be exactly one parameter with the id intact,
// including its two-byte UTF-8 character. The form field has to carry the same value.
TEST_F(NamesDiscovery, ClientIdIsEncodedInTheQuery) {
    Reports reports;
    Names::SharedInstance().Init("a&b=c #%+\xC3\xA9", "1", Names::Env::gold, reports.Callback());
    ASSERT_TRUE(Pump([&] { return reports.size() == 1; }));
    const Recorded r = discovery.Requests().at(0);
    // The colon is not a hex digit, so it ends the \xA9 escape and the version's 1 stays a
    // separate character.
    const Params expected{{"client_id", "a&b=c #%+\xC3\xA9:1"}};
    EXPECT_EQ(r.query, expected);
    EXPECT_EQ(r.form.at(0).second, "a&b=c #%+\xC3\xA9:1");
}

struct UrlCase {
    // Serves as the service's key in the answer, as the last part of the fallback URL and as the
    // label of a failed check, so it must be unique among the cases.
    const char* name;
    Json entry;
    const char* expected;  // nullptr: the fallback
};

TEST_F(NamesDiscovery, ServerUrlCompositionAndFallback) {
    const std::vector<UrlCase> cases = {
        {"full",
         {{"schema", "https"}, {"host", "h"}, {"https_port", 8443}, {"path", "/a"}},
         "https://h:8443/a"},
        {"port443number",
         {{"schema", "https"}, {"host", "h"}, {"https_port", 443}, {"path", "/a"}},
         "https://h/a"},
        {"port443text",
         {{"schema", "https"}, {"host", "h"}, {"https_port", "443"}, {"path", "/a"}},
         "https://h/a"},
        {"portText", {{"schema", "http"}, {"host", "host1"}, {"https_port", "8080"}}, "http://host1:8080"},
        {"emptyPort",
         {{"schema", "https"}, {"host", "host1"}, {"https_port", ""}, {"path", "/v1"}},
         "https://host1/v1"},
        {"trailingSlashKept", {{"schema", "https"}, {"host", "h"}, {"path", "/a/"}}, "https://h/a/"},
        {"schemaOnly", {{"schema", "https"}}, nullptr},
        {"nineChars", {{"schema", "http"}, {"host", "ab"}}, nullptr},
        {"tenChars", {{"schema", "http"}, {"host", "abc"}}, "http://abc"},
        {"nullHost", {{"schema", "https"}, {"host", nullptr}, {"path", "/a/b/c/d"}}, nullptr},
        {"notAnObject", "https://h.example/a", nullptr},
        {"array", Json::array({"https", "h"}), nullptr},
    };
    // All cases travel in one answer, which also shows that a malformed entry does not spoil its
    // neighbours. The extra "other" key must be ignored.
    Json servers = Json::object();
    for (const auto& c : cases) servers[c.name] = c.entry;
    ASSERT_TRUE(Discover(Json{{"servers", servers}, {"other", 1}}, Names::Env::dev));

    Names& names = Names::SharedInstance();
    for (const auto& c : cases) {
        const std::string fallback = std::string("https://api.dev.orb.example/orb/") + c.name;
        EXPECT_EQ(names.GetServerUrl(c.name), c.expected ? c.expected : fallback) << c.name;
    }
    EXPECT_EQ(names.GetServerUrl("missing"), "https://api.dev.orb.example/orb/missing");
}

TEST_F(NamesDiscovery, ServersNotAnObjectCountsAsSuccessAndDropsEntries) {
    Names& names = Names::SharedInstance();
    // An entry has to be in place first; otherwise the fallback below would not show that the
    // second answer removed it.
    ASSERT_TRUE(Discover(Json{{"servers", {{"auth2", {{"schema", "https"}, {"host", "auth.test"}}}}}}));
    EXPECT_EQ(names.GetServerUrl("auth2"), "https://auth.test");

    ASSERT_TRUE(Discover(Json{{"servers", Json::array()}}));
    EXPECT_EQ(names.GetServerUrl("auth2"), "https://api.orb.example/orb/auth2");
}

TEST_F(NamesDiscovery, UnusableAnswerKeepsEarlierEntries) {
    Names& names = Names::SharedInstance();
    ASSERT_TRUE(Discover(Json{{"servers", {{"auth2", {{"schema", "https"}, {"host", "auth.test"}}}}}}));
    // Unlike a "servers" value of the wrong type, a missing "servers" key makes the whole answer a
    // failure, and a failure leaves the stored entries alone.
    EXPECT_FALSE(Discover(Json{{"no_servers", true}}));
    EXPECT_EQ(names.GetServerUrl("auth2"), "https://auth.test");
}

// A service entry nested 15,000 levels deep once overflowed the stack while the
// services dictionary was copied; now the answer is refused like any bad text.
TEST_F(NamesDiscovery, AnAnswerNestedDeeperThanTheBoundIsUnusable) {
    Names& names = Names::SharedInstance();
    ASSERT_TRUE(Discover(Json{{"servers", {{"auth2", {{"schema", "https"}, {"host", "auth.test"}}}}}}));
    // The brackets balance, so the text is well-formed JSON and only its depth can make it
    // unusable. The host differs from the stored one, so the last check would reveal an answer
    // that was accepted after all.
    const std::string deep = R"({"servers":{"auth2":{"schema":"https","host":"deep.test","x":)" +
                             std::string(15000, '[') + std::string(15000, ']') + "}}}";
    discovery.SetResponder([deep](const Recorded&) { return Reply{200, deep}; });
    auto result = std::make_shared<std::optional<bool>>();
    // Only the first report is kept, since a failed attempt is retried and may call back again.
    // The result is shared because that call can come after the test has ended.
    names.Init("kq", "0.0.1", Names::Env::gold, [result](bool success, const std::string&) {
        if (!result->has_value()) *result = success;
    });
    ASSERT_TRUE(Pump([&] { return result->has_value(); }));
    EXPECT_FALSE(result->value());
    EXPECT_EQ(names.GetServerUrl("auth2"), "https://auth.test");
}

TEST_F(NamesDiscovery, ChatServerEntry) {
    const std::string key = Names::chatserver();
    // The entry has neither schema nor path, yet it is returned: GetChatServer does not apply the
    // URL rules that GetServerUrl does.
    ASSERT_TRUE(Discover(Json{{"servers", {{key, {{"host", "c.test"}, {"https_port", 1}}}}}}));
    auto entry = Names::SharedInstance().GetChatServer();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->at("host"), "c.test");

    // An entry that is present but not an object gives no value at all. The default entry is for
    // the case where discovery has supplied nothing.
    ASSERT_TRUE(Discover(Json{{"servers", {{key, "c.test"}}}}));
    EXPECT_FALSE(Names::SharedInstance().GetChatServer().has_value());
}

// What each kind of failed attempt reports, and that each schedules exactly one
// retry 30 s later (on the SDK clock).
struct FailureCase {
    const char* name;
    int status;  // 0: nothing listens
    const char* body;
    bool jsonReply;  // the report is {"message":"Request success","data":body}
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase. Without it, a failing test would print the parameter as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// CoreFixture already brings in the GoogleTest base class, so only the parameter interface is
// added. TestWithParam would bring in that base a second time.
class NamesRetry : public CoreFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NamesRetry, ReportsThenRetriesEveryThirtySeconds) {
    const FailureCase c = GetParam();
    auto clock = std::make_shared<Platform::ManualClock>();
    // The clock must be in place before Init, because the wait for the retry is measured on it.
    Platform::SetClock(clock);
    if (c.status == 0) {
        PointDiscoveryAt("http://127.0.0.1:" + std::to_string(ClosedPort()));
    } else {
        discovery.SetResponder([c](const Recorded&) { return Reply{c.status, c.body, "text/plain"}; });
    }
    Reports reports;
    Names::SharedInstance().Init("kq", "0.0.1", Names::Env::gold, reports.Callback());
    ASSERT_TRUE(Pump([&] { return reports.size() == 1; }));
    EXPECT_FALSE(reports[0].success);
    if (c.jsonReply) {
        EXPECT_EQ(reports[0].message,
                  JsonUtil::Write(Json{{"message", "Request success"}, {"data", c.body}}));
    } else {
        // Failures without a usable reply report plain text, so a game can tell them from the JSON
        // object above.
        EXPECT_FALSE(reports[0].message.empty());
        EXPECT_FALSE(JsonUtil::Parse(reports[0].message).is_object()) << reports[0].message;
    }
    // A refused connection never reaches the test server, so its request count stays at zero.
    const std::size_t firstRequests = c.status == 0 ? 0u : 1u;
    EXPECT_EQ(discovery.Count(), firstRequests);

    // At 29 s nothing may happen; one more second reaches 30 s exactly. Frames are pumped in
    // between so that a retry sent too early would show.
    clock->Advance(std::chrono::seconds(29));
    PumpFrames();
    EXPECT_EQ(reports.size(), 1u);

    clock->Advance(std::chrono::seconds(1));
    ASSERT_TRUE(Pump([&] { return reports.size() == 2; }));
    EXPECT_FALSE(reports[1].success);
    if (c.status != 0) {
        EXPECT_EQ(reports[1].message, reports[0].message);
    } else {
        // rfind with position 0 tests for a prefix; what follows the prefix is left open.
        EXPECT_EQ(reports[1].message.rfind("Request Finished with Error! ", 0), 0u) << reports[1].message;
    }
    if (c.status != 0) {
        EXPECT_EQ(discovery.Count(), 2u);
    }

    // A later success ends the chain: nothing further is scheduled.
    if (c.status != 0) {
        discovery.SetResponder([](const Recorded&) { return Reply{200, "{\"servers\":{}}"}; });
        clock->Advance(std::chrono::seconds(30));
        ASSERT_TRUE(Pump([&] { return reports.size() == 3; }));
        EXPECT_TRUE(reports[2].success);
        // Sixty seconds cover two retry intervals, so a timer left over from the chain would add a
        // report or a request.
        clock->Advance(std::chrono::seconds(60));
        PumpFrames();
        EXPECT_EQ(reports.size(), 3u);
        EXPECT_EQ(discovery.Count(), 3u);
    }
    Platform::SetClock(nullptr);
}

// The 500 case has a body that would count as success with status 200, so there the status alone
// decides. NoServers has the key "server", one letter short. The names become part of the test
// names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Failures, NamesRetry,
                         ::testing::Values(FailureCase{"NotJson", 200, "not json", true},
                                           FailureCase{"NoServers", 200, "{\"server\":{}}", true},
                                           FailureCase{"JsonArray", 200, "[1,2]", true},
                                           FailureCase{"EmptyBody", 200, "", true},
                                           FailureCase{"ServerError", 500, "{\"servers\":{}}", false},
                                           FailureCase{"NotFound", 404, "", false},
                                           FailureCase{"Refused", 0, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NamesDiscovery, EmptyDiscoveryUrlReportsOnceAndRetries) {
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::SetClock(clock);
    // With an empty base the URL is just "/batchlocate/?client_id=kq:0.0.1". The attempt fails
    // without a request, so pumping frames is enough and no network wait is needed.
    PointDiscoveryAt("");
    Reports reports;
    Names::SharedInstance().Init("kq", "0.0.1", Names::Env::gold, reports.Callback());
    PumpFrames();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].success);
    EXPECT_EQ(reports[0].message, "error : url error -> url = /batchlocate/?client_id=kq:0.0.1");
    // The address is corrected without a second Init. The retry succeeds only because each attempt
    // looks the URL up afresh.
    PointDiscoveryAt(discovery.Url());
    discovery.SetResponder([](const Recorded&) { return Reply{200, "{\"servers\":{}}"}; });
    clock->Advance(std::chrono::seconds(30));
    ASSERT_TRUE(Pump([&] { return reports.size() == 2; }));
    EXPECT_TRUE(reports[1].success);
    Platform::SetClock(nullptr);
}

TEST_F(NamesDiscovery, SuccessReplyCarriesMessageAndBody) {
    // The host value contains an escaped quote. The body is embedded as a string in the report, so
    // its quotes and backslashes must be escaped once more.
    const std::string body = "{\"servers\":{\"a\":{\"host\":\"x\\\"y\"}}}";
    discovery.SetResponder([body](const Recorded&) { return Reply{200, body}; });
    Reports reports;
    Names::SharedInstance().Init("kq", "0.0.1", Names::Env::gold, reports.Callback());
    ASSERT_TRUE(Pump([&] { return reports.size() == 1; }));
    EXPECT_TRUE(reports[0].success);
    EXPECT_EQ(reports[0].message, JsonUtil::Write(Json{{"message", "Request success"}, {"data", body}}));
}

TEST_F(NamesDiscovery, ThrowingCallbackDoesNotStopRetries) {
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::SetClock(clock);
    discovery.SetResponder([](const Recorded&) { return Reply{200, "nope"}; });
    auto calls = std::make_shared<int>(0);
    Names::SharedInstance().Init("kq", "0.0.1", Names::Env::gold, [calls](bool, const std::string&) {
        // The count goes up before the throw, so a second call proves that the exception did not
        // cost the chain its retry.
        ++*calls;
        throw std::runtime_error("game bug");
    });
    ASSERT_TRUE(Pump([&] { return *calls == 1; }));
    clock->Advance(std::chrono::seconds(30));
    ASSERT_TRUE(Pump([&] { return *calls == 2; }));
    EXPECT_TRUE(log.AnyLineContains("game bug"));
    Platform::SetClock(nullptr);
}

struct RetryAfterCase {
    const char* name;
    const char* retryAfter;             // the 503's Retry-After
    std::optional<std::uint64_t> seed;  // the game's jitter; none: the plain schedule
    std::int64_t secondAttemptMs;       // when the second request goes out
};

class NamesRetryAfter : public CoreFixture, public ::testing::WithParamInterface<RetryAfterCase> {};

// The game's draws for seed 7 are 0.38983 (the schedule: 28677 ms) and then 0.01679
// (the spread past a Retry-After: 45 s * 1.00336 = 45151 ms).
TEST_P(NamesRetryAfter, NextAttemptWaitsAsAsked) {
    const RetryAfterCase c = GetParam();
    // The jitter has to be set before Init: the first draw goes to the schedule and the second to
    // the spread past the Retry-After, so an earlier draw would shift both.
    if (c.seed) Core::Retry::SetProcessJitter(Core::Retry::Jitter::Seeded(*c.seed));
    auto clock = std::make_shared<Platform::ManualClock>();
    Platform::SetClock(clock);
    discovery.SetResponder([c](const Recorded&) {
        return Reply{503, R"({"error_code":"1006"})", "application/json", {{"Retry-After", c.retryAfter}}};
    });
    Reports reports;
    Names::SharedInstance().Init("kq", "0.0.1", Names::Env::gold, reports.Callback());
    ASSERT_TRUE(Pump([&] { return reports.size() == 1; }));
    EXPECT_FALSE(reports[0].success);
    EXPECT_EQ(discovery.Count(), 1u);

    // Stopping one millisecond short pins the exact moment. For LongerSeeded nothing is sent at
    // 45150 ms, and the second request goes out at 45151 ms.
    clock->Advance(std::chrono::milliseconds(c.secondAttemptMs - 1));
    PumpFrames();
    EXPECT_EQ(discovery.Count(), 1u);
    EXPECT_EQ(reports.size(), 1u);
    clock->Advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(Pump([&] { return reports.size() == 2; }));
    EXPECT_EQ(discovery.Count(), 2u);
    Platform::SetClock(nullptr);
}

// The longer wait wins. Asked for 10 s, the schedule stands at 30000 ms, or 28677 ms with the
// seed. A far date is capped at one hour and then spread to 3612087 ms. Text that is neither
// seconds nor a date counts as no request to wait.
INSTANTIATE_TEST_SUITE_P(Refusals, NamesRetryAfter,
                         ::testing::Values(RetryAfterCase{"LongerPlain", "45", std::nullopt, 45000},
                                           RetryAfterCase{"LongerSeeded", "45", 7, 45151},
                                           RetryAfterCase{"ShorterPlain", "10", std::nullopt, 30000},
                                           RetryAfterCase{"ShorterSeeded", "10", 7, 28677},
                                           RetryAfterCase{"DateSeeded", "Thu, 01 Jan 2099 00:00:00 GMT", 7,
                                                          3612087},
                                           RetryAfterCase{"UnreadablePlain", "soon", std::nullopt, 30000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ORB::CoreTest
