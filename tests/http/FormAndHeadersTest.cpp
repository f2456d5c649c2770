// What goes on the wire: form encodings as a real server parses them, raw bodies,
// headers and the SDK's User-Agent.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <orb/core/Http2.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/UrlEncoding.h>

#include "HttpTestSupport.h"
#include "platform/http/HttpClient.h"
#include "support/LoopbackServer.h"

namespace ORB::Test {
namespace {

// What the server saw of the last request.
struct Seen {
    // The handler runs on a server thread and fills the fields before its answer goes out, so a
    // test reads them once its request has finished.
    std::mutex mutex;
    std::string method, body, contentType;
    bool multipart = false;
    // httplib keeps fields and parts in maps, so the order here isn't the order on the wire. Tests
    // of the order look at the body or at the raw request instead.
    std::vector<std::pair<std::string, std::string>> params;  // urlencoded fields or multipart parts
    httplib::Headers headers;
};

std::string FirstValue(const httplib::Headers& headers, const std::string& name) {
    const auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
}

class FormAndHeaders : public ::testing::Test {
  protected:
    // Runs before the members are destroyed, so the client is stopped while the server and seen
    // still exist.
    void TearDown() override { Platform::HttpClient::Shutdown(); }

    LoopbackServer server{[this](httplib::Server& s) {
        auto record = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.method = req.method;
            seen.body = req.body;
            seen.contentType = req.get_header_value("Content-Type");
            seen.multipart = req.is_multipart_form_data();
            // One test can send several requests, and fields of the last one would otherwise stay
            // and satisfy ParamOf.
            seen.params.clear();
            if (seen.multipart) {
                for (const auto& file : req.files) seen.params.emplace_back(file.first, file.second.content);
            } else {
                // httplib also puts URL query parameters in params; /echo is requested without a
                // query, so these are the form's fields alone.
                for (const auto& p : req.params) seen.params.emplace_back(p.first, p.second);
            }
            seen.headers = req.headers;
            res.set_content("ok", "text/plain");
        };
        s.Post("/echo", record);
        s.Get("/echo", record);
    }};
    Seen seen;

    // Sends the form and pumps until the reply is in, which also keeps the local reply alive for
    // its callback. An ASSERT that fails here leaves only this helper: the test goes on, and its
    // own checks then see what an earlier request left in seen.
    void PostForm(const StringMap& form) {
        Reply reply;
        Http2::Post(server.Url("/echo"), form, reply.Callback());
        ASSERT_TRUE(PumpUntilIdle());
        ASSERT_EQ(reply.calls, 1);
        ASSERT_TRUE(reply.success) << reply.message;
    }
    // "<missing>" keeps an absent field apart from one with an empty value.
    std::string ParamOf(const std::string& name) {
        for (const auto& p : seen.params)
            if (p.first == name) return p.second;
        return "<missing>";
    }
};

TEST_F(FormAndHeaders, UrlEncodedFieldsSurviveEveryReservedCharacter) {
    const StringMap form{{"plain", "abc-._~123"}, {"amp", "a&b"},         {"eq", "x=y"},
                         {"hash", "#frag"},       {"pct", "100%"},        {"plus", "1+1"},
                         {"space", "two words"},  {"utf8", "héllo 日本"}, {"k&=#", "name too"}};
    PostForm(form);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.contentType, "application/x-www-form-urlencoded");
    EXPECT_FALSE(seen.multipart);
    // The server's decoder must give back each name and value, including the name that itself
    // holds "&", "=" and "#". The check after this one pins the encoded text too: a space is %20,
    // not "+", and "-._~" stay as they are.
    for (const auto& field : form) EXPECT_EQ(ParamOf(field.first), field.second) << field.first;
    // Pairs joined by "&" in the order they were added.
    EXPECT_EQ(
        seen.body.rfind(
            "plain=abc-._~123&amp=a%26b&eq=x%3Dy&hash=%23frag&pct=100%25&plus=1%2B1&space=two%20words&", 0),
        0u)
        << seen.body;
}

TEST_F(FormAndHeaders, AValueLongerThan256CharactersMakesTheFormMultipart) {
    struct Case {
        const char* name;
        std::string longValue;
        bool multipart;
    };
    // The limit counts characters, not bytes: 256 of these take 512 bytes and stay urlencoded,
    // while one more, 514 bytes, makes the form multipart.
    std::string twoByteChars;
    for (int i = 0; i < 256; ++i) twoByteChars += "é";  // 256 characters, 512 bytes
    const std::vector<Case> cases = {
        {"256 characters", std::string(256, 'v'), false},
        {"257 characters", std::string(257, 'v'), true},
        {"256 two-byte characters", twoByteChars, false},
        {"257 two-byte characters", twoByteChars + "é", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One long value changes the encoding of the whole form, so short fields stand on both
        // sides of it. "a&b c" needs escaping in one encoding and none in the other, and must
        // arrive the same in both.
        PostForm(StringMap{{"first", "a&b c"}, {"long", c.longValue}, {"last", "z"}});
        EXPECT_EQ(seen.multipart, c.multipart);
        if (c.multipart) {
            // The boundary itself may differ from request to request, so only the text before it
            // is compared.
            EXPECT_EQ(seen.contentType.rfind("multipart/form-data; boundary=", 0), 0u) << seen.contentType;
        } else {
            EXPECT_EQ(seen.contentType, "application/x-www-form-urlencoded");
        }
        EXPECT_EQ(ParamOf("first"), "a&b c");
        EXPECT_EQ(ParamOf("long"), c.longValue);
        EXPECT_EQ(ParamOf("last"), "z");
    }
}

TEST(FormOnTheWire, MultipartPartsKeepTheFieldOrder) {
    std::string request;
    // A raw server, because httplib would hand the parts over sorted by name and hide the order in
    // which they were sent.
    RawServer raw([&](RawServer& self, int fd, int) {
        request = self.ReadRequest(fd);
        RawServer::WriteAll(fd, RawServer::OkResponse("ok"));
    });
    Reply reply;
    // The 300 characters push the form over the 256 limit into multipart. The names are added in
    // an order that isn't alphabetical, so sorting them anywhere on the way would show.
    Http2::Post(raw.Url("/form"), StringMap{{"zeta", "1"}, {"alpha", std::string(300, 'x')}, {"mid", "3"}},
                reply.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    ASSERT_TRUE(reply.success) << reply.message;
    const auto zeta = request.find("name=\"zeta\"");
    const auto alpha = request.find("name=\"alpha\"");
    const auto mid = request.find("name=\"mid\"");
    // npos is the largest size_t, so without these checks a missing "mid" would still pass as
    // coming after "alpha".
    ASSERT_NE(zeta, std::string::npos);
    ASSERT_NE(alpha, std::string::npos);
    ASSERT_NE(mid, std::string::npos);
    EXPECT_LT(zeta, alpha);
    EXPECT_LT(alpha, mid);
    Platform::HttpClient::Shutdown();
}

TEST_F(FormAndHeaders, EmptyFormPostsWithoutABody) {
    PostForm(StringMap{});
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "");
    EXPECT_TRUE(seen.params.empty());
}

TEST_F(FormAndHeaders, RawBodyGoesOutAsGivenWithTheCallersHeaders) {
    Reply withType, withoutType;
    // The text holds characters that form encoding would change, so an equal body shows that none
    // was applied. Being a std::string and not a StringMap, it selects the raw-body overload.
    const std::string json = R"({"a":1,"text":"ü & ="})";
    Http2::Post(server.Url("/echo"), json, withType.Callback(),
                StringMap{{"Content-Type", "application/json"}, {"X-Trace", "t-1"}});
    ASSERT_TRUE(PumpUntilIdle());
    ASSERT_TRUE(withType.success) << withType.message;
    EXPECT_EQ(seen.body, json);
    EXPECT_EQ(seen.contentType, "application/json");
    EXPECT_EQ(FirstValue(seen.headers, "X-Trace"), std::string("t-1"));

    // No content type of its own for a raw body.
    Http2::Post(server.Url("/echo"), std::string("raw bytes"), withoutType.Callback(), StringMap{});
    ASSERT_TRUE(PumpUntilIdle());
    ASSERT_TRUE(withoutType.success) << withoutType.message;
    EXPECT_EQ(seen.body, "raw bytes");
    // libcurl adds a form Content-Type to POST data by itself unless told not to, so its absence
    // has to be arranged by the client.
    EXPECT_EQ(seen.headers.count("Content-Type"), 0u);
}

TEST_F(FormAndHeaders, GetCarriesHeadersAndAHeaderLineBreakIsRefused) {
    Reply reply;
    // CreateRequest sends nothing yet; headers can be set until Send.
    auto request = Http2::CreateRequest(server.Url("/echo"), Platform::HttpMethod::Get, reply.Callback());
    ASSERT_NE(request, nullptr);
    request->SetHeader("X-One", "first");
    // SetHeader replaces the earlier value, so X-One arrives once, while AddHeader below keeps
    // both and X-Two arrives twice.
    request->SetHeader("X-One", "replaced");
    request->AddHeader("X-Two", "a");
    request->AddHeader("X-Two", "b");
    // Written as given, this value would end its line and start a second header, X-Injected. The
    // whole header is left out, not just the part after the break, and the request still succeeds.
    request->SetHeader("X-Evil", "v\r\nX-Injected: yes");
    request->Send();
    ASSERT_TRUE(PumpUntilIdle());
    ASSERT_TRUE(reply.success) << reply.message;
    EXPECT_EQ(seen.headers.count("X-One"), 1u);
    EXPECT_EQ(FirstValue(seen.headers, "X-One"), std::string("replaced"));
    EXPECT_EQ(seen.headers.count("X-Two"), 2u);
    EXPECT_EQ(seen.headers.count("X-Evil"), 0u);
    EXPECT_EQ(seen.headers.count("X-Injected"), 0u);
}

// ---- User-Agent -----------------------------------------------------------------------

std::string HeaderLine(const std::string& request, const std::string& name) {
    // The line break in front ties the match to the start of a line, so a longer header name
    // ending in the same text isn't taken. The name's case must match exactly, unlike in HTTP
    // itself.
    const auto at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<none>";
    // Steps over the line break (2), the name and ": " (2): for "User-Agent" the value starts 14
    // characters after at.
    const auto start = at + 2 + name.size() + 2;
    return request.substr(start, request.find("\r\n", start) - start);
}

TEST(UserAgent, BuiltWhenTheHeadersAreWrittenWithTheAppIdentityOfThatMoment) {
    RawServer raw([](RawServer& self, int fd, int) {
        self.ReadRequest(fd);
        RawServer::WriteAll(fd, RawServer::OkResponse("ok"));
    });
    // The app identity is process-wide, so one set by an earlier test is cleared before the first
    // request.
    V3SDKManager::Manager().setAppInfo(nullptr);
    Reply before;
    Http2::Get(raw.Url("/a"), before.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    ASSERT_TRUE(before.success) << before.message;

    // Sent before the identity is set, written after: the identity is in it.
    Reply queued;
    Http2::Get(raw.Url("/b"), queued.Callback());
    auto info = std::make_shared<SDKAppInfo>();
    info->GameId = "kq";
    info->GameVersion = "0.0.1";
    // Set after Get but before any pumping. Had Get built the User-Agent at once, the second
    // request would carry the same text as the first.
    V3SDKManager::Manager().setAppInfo(info);
    ASSERT_TRUE(PumpUntilIdle());
    ASSERT_TRUE(queued.success) << queued.message;

    // A caller's own User-Agent wins.
    Reply own;
    Http2::Get(raw.Url("/c"), own.Callback(), StringMap{{"User-Agent", "MyGame/1"}});
    ASSERT_TRUE(PumpUntilIdle());

    const auto seen = raw.Requests();
    // Each request was pumped to its end before the next was sent, so the list is in the order /a,
    // /b, /c.
    ASSERT_EQ(seen.size(), 3u);
    // The value ends with a space, and HeaderLine doesn't trim. Without an identity nothing stands
    // between the bracket and "Android"; with one, "kq:0.0.1 " does.
    EXPECT_EQ(HeaderLine(seen[0], "User-Agent"), "ORB (SDKCore:v21.5.13)Android ");
    EXPECT_EQ(HeaderLine(seen[1], "User-Agent"), "ORB (SDKCore:v21.5.13)kq:0.0.1 Android ");
    EXPECT_EQ(HeaderLine(seen[2], "User-Agent"), "MyGame/1");
    // Cleared again so that later tests in the process don't send this identity.
    V3SDKManager::Manager().setAppInfo(nullptr);
    Platform::HttpClient::Shutdown();
}

TEST(QueryEncoding, KeepsUnreservedAndColonAtSlashEncodesTheRest) {
    EXPECT_EQ(EncodeQueryComponent("kq:0.0.1"), "kq:0.0.1");
    EXPECT_EQ(EncodeQueryComponent("a-b_c.d~e/f@g"), "a-b_c.d~e/f@g");
    // A literal "+" must become %2B, since form decoders read a bare one as a space; the space
    // itself becomes %20.
    EXPECT_EQ(EncodeQueryComponent("a&b=c#d%e+f g"), "a%26b%3Dc%23d%25e%2Bf%20g");
    // Encoding works on UTF-8 bytes, so "é" gives two escapes, with uppercase hex digits.
    EXPECT_EQ(EncodeQueryComponent("é?"), "%C3%A9%3F");
    EXPECT_EQ(EncodeQueryComponent(""), "");
}

}  // namespace
}  // namespace ORB::Test
