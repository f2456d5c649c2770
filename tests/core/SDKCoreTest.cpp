// The authorized request layer against a loopback service that parses what it gets.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <orb/core/SDKCore.h>
#include <orb/core/V3SDKManager.h>

#include "CoreFixture.h"

namespace ORB::CoreTest {
namespace {

using Method = SDKCore::Method;

// What one callback call delivered. `data` stays optional so that a report without a body
// (nullopt) can be told from one with an empty body.
struct Outcome {
    bool success = false;
    std::string message;
    std::optional<std::string> data;
};

// Collects callback reports in order. The list is shared, so a callback that outlives this object
// still writes to a live vector, and a copy of Outcomes sees the same reports.
struct Outcomes {
    std::shared_ptr<std::vector<Outcome>> list = std::make_shared<std::vector<Outcome>>();
    SDKCore::NamesRequestCallBack Callback() const {
        // The lambda takes its own reference to the list instead of `this`; a report that arrives
        // after the Outcomes object is gone therefore does no harm.
        auto l = list;
        return [l](bool s, const std::string& m, const std::optional<std::string>& d) {
            l->push_back({s, m, d});
        };
    }
    std::size_t size() const { return list->size(); }
    const Outcome& operator[](std::size_t i) const { return (*list)[i]; }
};

class SDKCoreTest : public CoreFixture {
  protected:
    // Puts the manager in a signed-in state: three discovered servers, an app identity and both
    // tokens. Tests that need a missing piece take it away themselves.
    void SetUp() override {
        CoreFixture::SetUp();
        service.SetResponder([](const Recorded&) { return Reply{200, "{\"ok\":1}"}; });
        // The assertion ends SetUp on failure, and gtest then skips the test body, so no test runs
        // against unresolved names. The "ftp" entry resolves like the others but has a scheme that
        // the request layer refuses.
        ASSERT_TRUE(Discover(Json{{"servers",
                                   {{"auth2", Entry(service, "/svc")},
                                    {"pay2", Entry(service, "/pay")},
                                    {"ftp", {{"schema", "ftp"}, {"host", "files.test"}}}}}}));
        SDKAppInfo info;
        // Id and version are joined with a colon into the client id that the requests carry, here
        // "kq:0.0.1".
        info.GameId = "kq";
        info.GameVersion = "0.0.1";
        V3SDKManager::Manager().setAppInfo(std::make_shared<SDKAppInfo>(info));
        // The account variant sends `jwt` of the auth record; the character variant and Request
        // send `access_token` of the gateway record. Different values show which one was used.
        V3SDKManager::Manager().AuthResultInfo()->jwt = "acc-token";
        V3SDKManager::Manager().GateWayResultInfo()->access_token = "char-token";
    }

    // Sends through `send`, waits for the one outcome and returns what the service saw.
    Recorded Exchange(const std::function<void(SDKCore::NamesRequestCallBack)>& send,
                      Outcome* outcome = nullptr) {
        // This method returns a value, so the fatal ASSERT macros cannot be used in it. The checks
        // are EXPECTs, and the code after them has to cope with a failed one.
        Outcomes outcomes;
        // Taken before sending, so that a test may call Exchange several times and each call still
        // proves that exactly one request was added.
        const std::size_t before = service.Count();
        send(outcomes.Callback());
        EXPECT_TRUE(Pump([&] { return outcomes.size() == 1; }));
        // The wait ends at the first report. The extra frames give a wrong second report the
        // chance to arrive before the size is checked again.
        PumpFrames(3);
        EXPECT_EQ(outcomes.size(), 1u);
        if (outcome && outcomes.size() > 0) *outcome = outcomes[0];
        const auto requests = service.Requests();
        EXPECT_EQ(requests.size(), before + 1);
        // With no request recorded, an empty Recorded comes back instead of calling back() on an
        // empty vector; the caller's comparisons then fail in the ordinary way.
        return requests.empty() ? Recorded() : requests.back();
    }

    RecordingServer service;
};

TEST(SDKCoreBasics, JwtToken) {
    EXPECT_EQ(SDKCore::JWTTokenKey, "Authorization");
    // An empty token still yields the prefix with its trailing blank. CreateJWTToken does not
    // reject it, so the check for a missing token has to happen elsewhere.
    EXPECT_EQ(SDKCore::CreateJWTToken(""), "Bearer ");
    EXPECT_EQ(SDKCore::CreateJWTToken("t"), "Bearer t");
}

enum class Variant { Request, ORBResuest, Account, Character };

// One call and the request expected from it. `rawQuery` is compared undecoded, so it also fixes
// the order of parameters and the colon that stays unescaped; `form` holds the decoded body pairs.
struct ShapeCase {
    const char* name;
    Variant variant;
    Method method;
    const char* path;
    StringMap param;
    StringMap header;
    const char* httpMethod;
    const char* expectedPath;
    const char* rawQuery;
    Params form;
    // Expected Authorization values in sending order; an empty list means that the header must be
    // absent.
    std::vector<std::string> authorization;
};

// The four entry points take the same arguments, so a row of the table can switch between them by
// its variant alone.
void Send(const ShapeCase& c, SDKCore::NamesRequestCallBack cb) {
    switch (c.variant) {
        case Variant::Request:
            SDKCore::Request("auth2", c.path, c.method, c.param, cb, c.header);
            break;
        case Variant::ORBResuest:
            SDKCore::ORBResuest("auth2", c.path, c.method, c.param, cb, c.header);
            break;
        case Variant::Account:
            SDKCore::ORBAccountRequest("auth2", c.path, c.method, c.param, cb, c.header);
            break;
        case Variant::Character:
            SDKCore::ORBCharacterRequest("auth2", c.path, c.method, c.param, cb, c.header);
            break;
    }
}

TEST_F(SDKCoreTest, UrlQueryFormAndHeaders) {
    // Get puts the parameters in the query. Post, Put and Patch put them in the form, with
    // client_id in both places: {a=1} gives query "client_id=kq:0.0.1" and form a, client_id.
    // Delete repeats all parameters in both. A caller's own client_id is overwritten where it
    // stands, so {client_id=mine, b=2} keeps client_id ahead of b. Request also removes an
    // access_token parameter, since its token travels in the header.
    const ShapeCase cases[] = {
        {"AccountGet",
         Variant::Account,
         Method::Get,
         "/refresh/token",
         {{"a", "1"}},
         {},
         "GET",
         "/svc/refresh/token",
         "a=1&client_id=kq:0.0.1",
         {},
         {"Bearer acc-token"}},
        {"AccountPost",
         Variant::Account,
         Method::Post,
         "/refresh/token",
         {{"a", "1"}},
         {},
         "POST",
         "/svc/refresh/token",
         "client_id=kq:0.0.1",
         {{"a", "1"}, {"client_id", "kq:0.0.1"}},
         {"Bearer acc-token"}},
        {"PostPathWithQuery",
         Variant::Account,
         Method::Post,
         "/p?x=1",
         {},
         {},
         "POST",
         "/svc/p",
         "x=1&client_id=kq:0.0.1",
         {{"client_id", "kq:0.0.1"}},
         {"Bearer acc-token"}},
        {"ClientIdOverwrittenInPlace",
         Variant::ORBResuest,
         Method::Post,
         "/o",
         {{"client_id", "mine"}, {"b", "2"}},
         {{"X-Extra", "e"}},
         "POST",
         "/svc/o",
         "client_id=kq:0.0.1",
         {{"client_id", "kq:0.0.1"}, {"b", "2"}},
         {}},
        {"DeleteInQueryAndForm",
         Variant::ORBResuest,
         Method::Delete,
         "/d",
         {{"k", "v"}},
         {},
         "DELETE",
         "/svc/d",
         "k=v&client_id=kq:0.0.1",
         {{"k", "v"}, {"client_id", "kq:0.0.1"}},
         {}},
        {"CharacterPut",
         Variant::Character,
         Method::Put,
         "/c",
         {{"k", "v"}},
         {},
         "PUT",
         "/svc/c",
         "client_id=kq:0.0.1",
         {{"k", "v"}, {"client_id", "kq:0.0.1"}},
         {"Bearer char-token"}},
        {"CallerAuthorizationOnly",
         Variant::ORBResuest,
         Method::Get,
         "/g",
         {},
         {{"Authorization", "Bearer mine"}},
         "GET",
         "/svc/g",
         "client_id=kq:0.0.1",
         {},
         {"Bearer mine"}},
        {"RequestGetDropsAccessToken",
         Variant::Request,
         Method::Get,
         "/r",
         {{"access_token", "leak"}, {"q", "1"}},
         {},
         "GET",
         "/svc/r",
         "q=1&client_id=kq:0.0.1",
         {},
         {"Bearer char-token"}},
        {"RequestPatchDropsAccessToken",
         Variant::Request,
         Method::Patch,
         "/r",
         {{"access_token", "leak"}},
         {},
         "PATCH",
         "/svc/r",
         "client_id=kq:0.0.1",
         {{"client_id", "kq:0.0.1"}},
         {"Bearer char-token"}},
        {"RequestAddsTokenAfterCallerValue",
         Variant::Request,
         Method::Post,
         "/r",
         {},
         {{"Authorization", "Custom c"}},
         "POST",
         "/svc/r",
         "client_id=kq:0.0.1",
         {{"client_id", "kq:0.0.1"}},
         {"Custom c", "Bearer char-token"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        const Recorded r =
            Exchange([&c](SDKCore::NamesRequestCallBack cb) { Send(c, std::move(cb)); }, &outcome);
        EXPECT_TRUE(outcome.success);
        EXPECT_EQ(outcome.message, "Request success");
        EXPECT_EQ(outcome.data, std::optional<std::string>("{\"ok\":1}"));
        EXPECT_EQ(r.method, c.httpMethod);
        EXPECT_EQ(r.path, c.expectedPath);
        EXPECT_EQ(r.rawQuery, c.rawQuery);
        EXPECT_EQ(r.form, c.form);
        // Where no form is expected, the body must be empty to the last byte, not merely free of
        // form pairs.
        if (c.form.empty()) {
            EXPECT_EQ(r.body, "");
        }
        // One header line may carry several comma-separated values.
        std::string auth;
        for (const auto& v : r.HeaderValues("Authorization")) auth += (auth.empty() ? "" : ", ") + v;
        // Both sides are joined the same way, so two header lines and one combined line compare
        // equal while the order still counts: RequestAddsTokenAfterCallerValue expects "Custom c,
        // Bearer char-token".
        std::string expectedAuth;
        for (const auto& v : c.authorization) expectedAuth += (expectedAuth.empty() ? "" : ", ") + v;
        EXPECT_EQ(auth, expectedAuth);
        // Authorization is left out because it was compared as a whole above, where Request may
        // have added a second value to the caller's.
        for (const auto& [key, value] : c.header)
            if (key != "Authorization") {
                EXPECT_EQ(r.Header(key), value);
            }
        // "leak" is the value of the access_token parameter in the two DropsAccessToken rows. The
        // search covers the raw text, so it would also be found under another parameter name.
        EXPECT_EQ(r.rawQuery.find("leak"), std::string::npos);
        EXPECT_EQ(r.body.find("leak"), std::string::npos);
    }
}

TEST_F(SDKCoreTest, QueryValuesArriveIntactAndAddNoParameter) {
    // Holds the separators of a URL, a percent sign, plus, blank and non-ASCII UTF-8 bytes. It
    // serves as key and as value, since both need escaping.
    const std::string tricky = "a&b=c#d%e+f g/h:i@j?\xE4\xB8\xAD\xC3\xA9";
    const Recorded r = Exchange([&](SDKCore::NamesRequestCallBack cb) {
        SDKCore::ORBAccountRequest("auth2", "/q", Method::Get, {{tricky, tricky}, {"n", "1"}}, cb);
    });
    // Exactly three pairs: an unescaped "&" in the text would split it into more, and an unescaped
    // "#" would cut off what follows, client_id included.
    const Params expected{{tricky, tricky}, {"n", "1"}, {"client_id", "kq:0.0.1"}};
    EXPECT_EQ(r.query, expected);

    // The client id itself, in the query of a form request.
    SDKAppInfo info;
    // GameId and GameVersion give "g&x=1#:1 +". The new identity applies to the next request, and
    // its client id has to be escaped separately for the query and for the form.
    info.GameId = "g&x=1#";
    info.GameVersion = "1 +";
    V3SDKManager::Manager().setAppInfo(std::make_shared<SDKAppInfo>(info));
    const Recorded post = Exchange([](SDKCore::NamesRequestCallBack cb) {
        SDKCore::ORBResuest("auth2", "/p", Method::Post, {{"v", "x&y"}}, cb);
    });
    const Params expectedQuery{{"client_id", "g&x=1#:1 +"}};
    EXPECT_EQ(post.query, expectedQuery);
    const Params expectedForm{{"v", "x&y"}, {"client_id", "g&x=1#:1 +"}};
    EXPECT_EQ(post.form, expectedForm);
}

TEST_F(SDKCoreTest, NoAppInfoSendsEmptyClientId) {
    // Without an identity the parameter is still sent, with an empty value; the request is neither
    // refused nor shortened.
    V3SDKManager::Manager().setAppInfo(nullptr);
    const Recorded r = Exchange(
        [](SDKCore::NamesRequestCallBack cb) { SDKCore::ORBResuest("auth2", "/g", Method::Get, {}, cb); });
    EXPECT_EQ(r.rawQuery, "client_id=");
}

TEST_F(SDKCoreTest, MissingTokensReportOnceAndSendNothing) {
    struct Case {
        const char* name;
        bool dropAccount;
        std::function<void(SDKCore::NamesRequestCallBack)> send;
        // Compared exactly: the character text ends in a blank after the exclamation mark, the
        // account text does not.
        const char* message;
    };
    const Case cases[] = {
        {"Account", true,
         [](SDKCore::NamesRequestCallBack cb) {
             SDKCore::ORBAccountRequest("auth2", "/a", Method::Get, {}, cb);
         },
         "error : Authorization V3SDKManager.Manager.AccountToken is null!"},
        {"Character", false,
         [](SDKCore::NamesRequestCallBack cb) {
             SDKCore::ORBCharacterRequest("pay2", "/c", Method::Post, {}, cb);
         },
         "error : Authorization V3SDKManager.Manager.CharacterToken is null! "},
        {"Request", false,
         [](SDKCore::NamesRequestCallBack cb) { SDKCore::Request("pay2", "/r", Method::Post, {}, cb); },
         "error : Authorization V3SDKManager.Manager.CharacterToken is null! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two ways to lose a token: the account row removes the whole record, the others empty the
        // token inside a record that still exists. Both must give the same kind of report.
        if (c.dropAccount)
            V3SDKManager::Manager().setAuthResultInfo(nullptr);
        else
            V3SDKManager::Manager().GateWayResultInfo()->access_token.clear();
        Outcomes outcomes;
        c.send(outcomes.Callback());
        ASSERT_EQ(outcomes.size(), 1u);  // before the call returns
        EXPECT_FALSE(outcomes[0].success);
        EXPECT_EQ(outcomes[0].message, c.message);
        EXPECT_FALSE(outcomes[0].data.has_value());
        PumpFrames(10);
        EXPECT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(service.Count(), 0u);
    }
}

TEST_F(SDKCoreTest, CallerAuthorizationWithTokenVariantIsRefused) {
    // The token variants set this header themselves, so a caller's value is a usage error and is
    // thrown from the call, not reported. Both tokens are present here, which rules out the
    // missing-token path. Request differs: it sends both values.
    EXPECT_THROW(
        SDKCore::ORBAccountRequest("auth2", "/a", Method::Get, {}, nullptr, {{"Authorization", "x"}}),
        std::invalid_argument);
    EXPECT_THROW(
        SDKCore::ORBCharacterRequest("auth2", "/a", Method::Get, {}, nullptr, {{"Authorization", "x"}}),
        std::invalid_argument);
    PumpFrames(10);
    EXPECT_EQ(service.Count(), 0u);
}

TEST_F(SDKCoreTest, IgnoredAndNonHttpMethods) {
    // Request drops these three methods without any report, so a caller waiting for its callback
    // would wait forever.
    Outcomes outcomes;
    for (Method m : {Method::Options, Method::TCP, Method::UDP})
        SDKCore::Request("auth2", "/x", m, {}, outcomes.Callback());
    PumpFrames(10);
    EXPECT_EQ(outcomes.size(), 0u);

    // ORBResuest, given the same TCP method, does report a failure, and does so before the call
    // returns.
    SDKCore::ORBResuest("auth2", "/x", Method::TCP, {}, outcomes.Callback());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].success);
    PumpFrames(10);
    EXPECT_EQ(service.Count(), 0u);
}

TEST_F(SDKCoreTest, RejectedUrlIsReportedOnce) {
    Outcomes outcomes;
    // The name resolves and the URL is fully built, client_id included, before its scheme is
    // refused; that is why the message shows the complete URL.
    SDKCore::ORBAccountRequest("ftp", "/f", Method::Get, {}, outcomes.Callback());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].success);
    EXPECT_EQ(outcomes[0].message, "error : url error -> url = ftp://files.test/f?client_id=kq:0.0.1");
    EXPECT_FALSE(outcomes[0].data.has_value());
    // The token check of Request comes after the URL check: still one report.
    SDKCore::Request("ftp", "/f", Method::Post, {}, outcomes.Callback());
    PumpFrames(10);
    // One report from each of the two calls; the frames pumped before would have brought out a
    // repeated one.
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].message, "error : url error -> url = ftp://files.test/f?client_id=kq:0.0.1");
}

TEST_F(SDKCoreTest, ErrorStatusHandsOverBody) {
    // The service's error details are in the body, so a failed status must still pass it on as
    // data, while the message is the reason phrase of the status, "Not Found" for 404.
    service.SetResponder([](const Recorded&) { return Reply{404, "{\"error_code\":\"5004\"}"}; });
    Outcome outcome;
    Exchange(
        [](SDKCore::NamesRequestCallBack cb) {
            SDKCore::ORBCharacterRequest("pay2", "/x", Method::Post, {}, cb);
        },
        &outcome);
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message, "Not Found");
    EXPECT_EQ(outcome.data, std::optional<std::string>("{\"error_code\":\"5004\"}"));
}

TEST_F(SDKCoreTest, AbsentCallbackStillSends) {
    SDKCore::ORBAccountRequest("auth2", "/nocb", Method::Post, {{"a", "1"}}, nullptr);
    // With no callback to wait for, the arrival at the service is the signal. The frames after it
    // let the reply be handled, which must work with a null callback.
    ASSERT_TRUE(Pump([&] { return service.Count() == 1; }));
    PumpFrames(5);
}

}  // namespace
}  // namespace ORB::CoreTest
