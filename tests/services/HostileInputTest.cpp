// Hostile values over every endpoint and forged tokens over every authorized one.
#include <openssl/hmac.h>

#include <cstring>

#include "RawHttp.h"
#include "SandboxFixture.h"

namespace orb::services::testing {
namespace {

// A character's position is its 6-bit value. Encoding, decoding and the signature variants below
// depend on this order.
const char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Base64url without padding: three bytes give four characters, a remainder of two gives three and
// a remainder of one gives two. For example "a" (0x61) becomes the values 24 and 16, which is
// "YQ".
std::string B64UrlEncode(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                     (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out.push_back(kB64Url[(v >> s) & 63]);
    }
    if (i + 1 == in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += {kB64Url[(v >> 18) & 63], kB64Url[(v >> 12) & 63]};
    } else if (i + 2 == in.size()) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
        out += {kB64Url[(v >> 18) & 63], kB64Url[(v >> 12) & 63], kB64Url[(v >> 6) & 63]};
    }
    return out;
}

// Collects 6 bits per character and emits a byte whenever 8 are there. "YQ" gives 24 and 16, so
// acc is 0x610 with 12 bits; the top 8 are 0x61, "a", and the remaining 4 are dropped.
std::string B64UrlDecode(const std::string& in) {
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : in) {
        const char* p = std::strchr(kB64Url, c);
        // strchr also finds the terminating NUL, so a NUL in the input yields a pointer to the end
        // and not nullptr. The second test catches that. Decoding stops at the first foreign
        // character and keeps what it has.
        if (!p || !*p) break;
        acc = (acc << 6) | static_cast<unsigned>(p - kB64Url);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    return out;
}

std::string Hs256(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
    // The digest is raw binary and may contain zero bytes, so the string is built with the
    // explicit length.
    return std::string(reinterpret_cast<char*>(out), len);
}

struct TokenParts {
    std::string header, body, signature;  // as sent (Base64url text)
};

// Cuts at the first and the last dot, so "aa.bbb.c" gives "aa", "bbb" and "c". It expects a
// well-formed token with two dots and is used here on genuine ones only.
TokenParts Split(const std::string& token) {
    auto d1 = token.find('.'), d2 = token.rfind('.');
    return {token.substr(0, d1), token.substr(d1 + 1, d2 - d1 - 1), token.substr(d2 + 1)};
}

// Endpoints with the credential they need.
enum class Cred { None, Account, Character };
// cred says what the Authorization header must hold. An endpoint that takes its token in the form
// is listed as None.
struct Endpoint {
    const char* method;
    const char* path;
    Cred cred;
};
// New endpoints belong in this table: both tests below walk it, so an entry gets the hostile
// values and, if it needs a credential, the forged tokens as well.
const Endpoint kEndpoints[] = {
    {"POST", "/batchlocate/", Cred::None},
    {"POST", "/dev/batchlocate/", Cred::None},
    {"POST", "/auth2/authorize_anonymous", Cred::None},
    {"POST", "/auth2/authorize", Cred::None},
    {"POST", "/auth2/authorize/anonymous", Cred::None},
    {"GET", "/auth2/refresh/token", Cred::Account},
    {"POST", "/auth2/account_link", Cred::Account},
    {"GET", "/auth2/account/find", Cred::Account},
    {"POST", "/auth2/account/idcard/authentication", Cred::Account},
    {"POST", "/gateway/characters", Cred::Account},
    {"POST", "/gateway/character_create", Cred::Account},
    {"POST", "/gateway/authorize/character", Cred::Account},
    {"POST", "/gateway2/characters", Cred::None},
    {"GET", "/pay2/buylist", Cred::Character},
    {"POST", "/pay2/clientorder/create", Cred::Character},
    {"GET", "/pay2/unpaid/clientorder", Cred::Character},
    {"POST", "/pay2/cancel/clientorder", Cred::Character},
    {"POST", "/pay2/order/honour/ext", Cred::Character},
    {"POST", "/pay2/order/honour/ext/without/paytoken", Cred::Character},
    {"POST", "/pay2/order/exception/upload", Cred::Character},
    {"GET", "/pay2/info", Cred::Character},
    {"GET", "/pay2/status", Cred::Character},
};

class HostileTest : public SandboxTest {
  protected:
    // Builds the state that the tests send: an account, a character token obtained with its jwt,
    // and an order created with that character token. Each step needs the one before it.
    void SetUp() override {
        SandboxConfig c = TestConfig();
        // A copy of the first game under another client id. Tokens issued for it are genuine, yet
        // must not be accepted for the first game.
        GameConfig other = c.games[0];
        other.game_id = "zz";  // client id "zz:9.9.9"
        other.version = "9.9.9";
        c.games.push_back(other);
        StartWith(c);
        acc_ = SignIn("PROBE");
        jwt_ = acc_["jwt"];
        character_ = CharacterToken(jwt_).body["access_token"];
        Answer order = Post("/pay2/clientorder/create",
                            {{"account_id", acc_["account_id_str"]},
                             {"server_id", "1"},
                             {"provider", "gplay"},
                             {"product_id", "kq.gem.60"},
                             {"quantity", "1"},
                             {"character_id", "1"}},
                            character_);
        order_ = order.body.value("order_id", "");
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on
        // order_ being filled.
        ASSERT_FALSE(order_.empty()) << order.text;
    }

    // Every parameter any endpoint reads, with a value that would be accepted.
    Fields ValidFields() {
        // One list serves all endpoints. Because the other values are acceptable, replacing a
        // single one shows how that parameter is handled, instead of stopping at an earlier
        // complaint.
        TestPurchase p;
        p.order_id = order_;
        p.product_id = "kq.gem.60";
        p.purchase_token = "probe-token";
        std::string iap = MakePurchaseJson(p);
        // Signs the same purchase text that goes into payload and iap_info below.
        std::string sig = EscapeStoreSignature(StoreKey().Sign(iap));
        std::string id = acc_["account_id_str"];
        return {{"client_id", kClientId},
                {"client_key", kBetaKey},
                {"user", "anonymous:PROBE"},
                {"password", "580947"},
                {"device_id", "DEVICE"},
                {"udid", "TEST_UDID"},
                {"scope", "auth,pay,message"},
                {"scopes", "auth"},
                {"iso_country_code", "US"},
                {"access_token", acc_["access_token"]},
                {"for_user", "me"},
                {"id_name", "Zhang San"},
                {"id_num", "11010519491231002X"},
                {"account_id", id},
                {"account_name", "anonymous:PROBE"},
                {"server_id", "1"},
                {"meta_info", "meta"},
                {"current_character_id", "1"},
                {"need_character_ids", "true"},
                {"provider", "gplay"},
                {"user_id", "u"},
                {"character_id", "1"},
                {"pay_token", "T"},
                {"product_id", "kq.gem.60"},
                {"cp_product", "kq.gem.60"},
                {"quantity", "1"},
                {"ext_info", "ext"},
                {"order_id", order_},
                {"reason", "r"},
                {"payload", MakeVerificationPayload(order_, id, "1", "kq.gem.60", iap, sig)},
                {"iap_info",
                 "client_order_id=" + order_ + "&for_user=" + id + "&iap_data=" + iap + "&signature=" + sig},
                {"exception_payload", "x"},
                {"services", "auth2,pay2"}};
    }

    httplib::Result Send(const Endpoint& e, const Fields& fields, const std::string& bearer) {
        auto cli = Client();
        httplib::Params params(fields.begin(), fields.end());
        // The correct client id is always in the query, while fields carries one of its own. A
        // hostile client_id therefore meets a valid one and tests the comparison too.
        std::string url = std::string(e.path) + "?client_id=kq:0.0.1";
        if (std::string(e.method) == "GET") {
            // A GET has no form, so the fields follow the client id in the query string.
            return cli.Get((url + "&" + httplib::detail::params_to_query_str(params)).c_str(),
                           Bearer(bearer));
        }
        return cli.Post(url.c_str(), Bearer(bearer), params);
    }

    std::string TokenFor(Cred cred) const {
        // Cred::None gives an empty string, meaning no token.
        return cred == Cred::Account ? jwt_ : cred == Cred::Character ? character_ : std::string();
    }

    Json acc_;
    std::string jwt_, character_, order_;
};

// A refusal is a 4xx with the sandbox's error body; never a 5xx or no answer.
void ExpectSane(const httplib::Result& r, const std::string& what) {
    // The assertion leaves only this function; the caller goes on with the next value.
    ASSERT_TRUE(r) << what << ": no answer";
    EXPECT_TRUE(r->status == 200 || (r->status >= 400 && r->status < 500))
        << what << ": " << r->status << " " << r->body;
    // One of the hostile values contains a line break followed by a Set-Cookie header. Finding
    // that header here would mean the value had been copied into the response head.
    EXPECT_FALSE(r->has_header("Set-Cookie")) << what;
    // With exceptions switched off, invalid JSON gives a discarded value that is not an object, so
    // the check below fails with the body in its message.
    Json body = Json::parse(r->body, nullptr, false);
    EXPECT_TRUE(body.is_object()) << what << ": " << r->body;
    if (r->status >= 400 && body.is_object()) {
        std::string code = body.value("error_code", "");
        EXPECT_EQ(code.size(), 4u) << what << ": " << r->body;
    }
}

// The NUL value needs its explicit length, since the literal alone would end after "a". In the
// UTF-8 row 0xff and 0xfe never occur in valid text, and 0xc3 lacks its continuation byte.
const std::pair<const char*, std::string> kHostileValues[] = {
    {"SQL injection", "1' OR '1'='1'; DROP TABLE accounts; --"},
    {"NUL", std::string("a\0b", 3)},
    {"invalid UTF-8", "\xff\xfe\xc3\x28"},
    {"oversize", std::string(5000, 'A')},
    {"path traversal", "../../../../etc/passwd"},
    {"CRLF", "a\r\nSet-Cookie: injected=1\r\n\r\nHTTP/1.1 200 OK"},
};

TEST_F(HostileTest, HostileValuesInEveryParameterOfEveryEndpointAreRefusedOrStoredLiterally) {
    const Fields valid = ValidFields();
    for (const auto& e : kEndpoints) {
        for (std::size_t i = 0; i < valid.size(); ++i) {
            for (const auto& [name, value] : kHostileValues) {
                // Starts from a fresh copy each time, so one parameter is hostile and the others
                // stay acceptable.
                Fields fields = valid;
                fields[i].second = value;
                ExpectSane(Send(e, fields, TokenFor(e.cred)),
                           std::string(e.method) + " " + e.path + " " + fields[i].first + "=" + name);
            }
        }
        for (const auto& [name, value] : kHostileValues) {
            // As the bearer token too (httplib refuses to send CR LF in a header).
            if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) continue;
            // The fields are all valid here, so only the bearer can cause a refusal.
            ExpectSane(Send(e, valid, value), std::string(e.path) + " bearer=" + name);
        }
    }
    // The build-config collection and the admin endpoint take JSON bodies.
    auto cli = Client();
    for (const auto& [name, value] : kHostileValues) {
        // By default dump() throws on invalid UTF-8. The replace handler substitutes U+FFFD, so
        // the request stays valid JSON.
        std::string text = Json{{"bundle_id", value}, {"sdk", Json::array()}}.dump(
            -1, ' ', false, Json::error_handler_t::replace);
        ExpectSane(cli.Post("/beta/sdk", text, "application/json"), std::string("/beta/sdk ") + name);
        for (const char* admin : {"/admin/faults", "/admin/bans", "/admin/verify_pending", "/admin/clock",
                                  "/admin/token_lifetime"}) {
            // One body holds members for all the admin endpoints listed, with text where count,
            // now and seconds expect numbers.
            Json j{{"path", value},  {"kind", "device"}, {"value", value},
                   {"count", value}, {"now", value},     {"seconds", value}};
            ExpectSane(
                cli.Post(admin, j.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json"),
                std::string(admin) + " " + name);
        }
        Json ban{{"kind", "account"}, {"value", value}};
        ExpectSane(cli.Delete("/admin/bans", ban.dump(-1, ' ', false, Json::error_handler_t::replace),
                              "application/json"),
                   std::string("DELETE /admin/bans ") + name);
        // Encoded so that the value stays one path segment; a raw slash or line break would change
        // the request itself.
        std::string id = httplib::detail::encode_query_param(value);
        ExpectSane(cli.Get(("/admin/orders/" + id).c_str()), std::string("/admin/orders ") + name);
    }
    for (const char* path : {"/admin/faults", "/admin/counters"}) ExpectSane(cli.Delete(path), path);
    for (const char* path : {"/admin/counters", "/admin/clock"}) ExpectSane(cli.Get(path), path);
    // Request targets aimed elsewhere.
    for (const char* target :
         {"/../../etc/passwd", "/auth2/../admin/faults", "/%2e%2e/%2e%2e/etc/passwd", "/auth2/authorize%00",
          "/auth2/authorize%0d%0aX-Injected:%201", "/admin/orders/..%2f..%2fetc%2fpasswd",
          "/beta/sdk/../../admin/counters", "/gateway/characters/\xff\xfe"}) {
        // A raw connection sends the target byte for byte, so dot segments, escapes and invalid
        // bytes arrive as written.
        RawConnection conn(sb().Port());
        ASSERT_TRUE(conn.Send(std::string("POST ") + target + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
        RawAnswer a = conn.Read();
        EXPECT_GE(a.status, 400) << target;
        EXPECT_LT(a.status, 500) << target;
        // The encoded line break in one target must not come back as a header of its own.
        EXPECT_EQ(a.head.find("X-Injected"), std::string::npos) << target;
    }
    // Nothing was dropped or broken on the way.
    EXPECT_TRUE(sb().Running());
    // Signing in to the same account id shows that the accounts table and this record outlived the
    // SQL text sent above.
    EXPECT_EQ(Authorize("PROBE").body.value("account_id_str", ""), acc_["account_id_str"]);
    EXPECT_EQ(Get("/auth2/account/find", {{"account_id", acc_["account_id_str"]}}, jwt_).status, 200);
}

TEST_F(HostileTest, ForgedTokensAreRefusedByEveryAuthorizedEndpoint) {
    // The other game's tokens: a valid signature for another client.
    Answer other_login = Post("/auth2/authorize?client_id=zz:9.9.9",
                              {{"client_id", "zz:9.9.9"},
                               {"user", "anonymous:PROBE"},
                               {"password", "580947"},
                               {"scope", "auth,pay,message"}},
                              "", false);
    ASSERT_EQ(other_login.status, 200) << other_login.text;
    std::string other_jwt = other_login.body["jwt"];
    Answer other_char = Post(
        "/gateway/authorize/character?client_id=zz:9.9.9",
        {{"client_id", "zz:9.9.9"}, {"current_character_id", "1"}, {"scope", "auth,pay"}}, other_jwt, false);
    ASSERT_EQ(other_char.status, 200) << other_char.text;
    std::string other_character = other_char.body["access_token"];
    Json second = SignIn("SECOND");

    // Where the token goes: the bearer, or a form field ("access_token").
    struct Target {
        // endpoint.cred is what the header needs, while kind is the token that belongs in the slot
        // under test. The two differ for targets that use a form field.
        Endpoint endpoint;
        const char* field;  // nullptr: the Authorization header
        Cred kind;
    };
    // Endpoints with a credential are tested through the header. The three added by hand read a
    // token from a field, and two of those need a valid bearer besides.
    std::vector<Target> targets;
    for (const auto& e : kEndpoints) {
        if (e.cred != Cred::None) targets.push_back({e, nullptr, e.cred});
    }
    targets.push_back({{"POST", "/gateway2/characters", Cred::None}, "access_token", Cred::Account});
    targets.push_back({{"GET", "/auth2/refresh/token", Cred::Account}, "access_token", Cred::None});
    targets.push_back(
        {{"POST", "/auth2/account/idcard/authentication", Cred::Account}, "access_token", Cred::None});

    const Fields valid = ValidFields();
    // Replaces exactly one token. For a field target the bearer stays genuine, and for a header
    // target the fields do, so a refusal can be traced to the token being tried.
    auto send = [&](const Target& t, const std::string& token) {
        Fields fields = valid;
        std::string bearer = TokenFor(t.endpoint.cred);
        if (t.field) {
            for (auto& [k, v] : fields) {
                if (k == t.field) v = token;
            }
        } else {
            bearer = token;
        }
        return Send(t.endpoint, fields, bearer);
    };

    for (const auto& t : targets) {
        // Cred::None on a field target: the account access token.
        std::string good = t.kind == Cred::Account     ? jwt_
                           : t.kind == Cred::Character ? character_
                                                       : acc_["access_token"].get<std::string>();
        // A genuine, correctly signed token of the sandbox that does not belong in this slot; the
        // signature alone must not be enough.
        std::string wrong_kind = t.kind == Cred::Character ? jwt_ : character_;
        std::string other_client = t.kind == Cred::Character ? other_character : other_jwt;
        TokenParts p = Split(good);
        Json claims = Json::parse(B64UrlDecode(p.body));
        Json tampered = claims;
        // Points the token at another existing account. The old signature covers the old body and
        // so no longer matches.
        tampered["sub"] = second["account_id_str"];
        std::string tampered_body = B64UrlEncode(tampered.dump());
        std::string none_header = B64UrlEncode(R"({"alg":"none","typ":"JWT"})");
        std::string hs256_header = B64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
        // A 32-byte signature takes 43 characters, and the last one carries 4 real bits and 2
        // unused ones. Flipping only the lowest two bits, as in 16 "Q" to 17 "R", 18 "S" or 19
        // "T", spells the same bytes differently. The three variants must still be refused.
        std::size_t last = std::strchr(kB64Url, p.signature.back()) - kB64Url;

        // The rows change one thing at a time: the algorithm in the header, the signing key, the
        // claims, the kind of token, the client, the spelling of the signature or the number of
        // parts.
        const std::pair<std::string, std::string> forged[] = {
            {"alg none", none_header + "." + p.body + "."},
            {"alg none, no signature part", none_header + "." + p.body},
            {"alg none, real signature", none_header + "." + p.body + "." + p.signature},
            {"another key",
             p.header + "." + p.body + "." + B64UrlEncode(Hs256("another key", p.header + "." + p.body))},
            {"empty key", p.header + "." + p.body + "." + B64UrlEncode(Hs256("", p.header + "." + p.body))},
            {"tampered claims", p.header + "." + tampered_body + "." + p.signature},
            {"tampered claims, own header", hs256_header + "." + tampered_body + "." + p.signature},
            {"other kind", wrong_kind},
            {"other client", other_client},
            {"signature spelled with other unused bits 1", p.header + "." + p.body + "." +
                                                               p.signature.substr(0, p.signature.size() - 1) +
                                                               kB64Url[last ^ 1]},
            {"signature spelled with other unused bits 2", p.header + "." + p.body + "." +
                                                               p.signature.substr(0, p.signature.size() - 1) +
                                                               kB64Url[last ^ 2]},
            {"signature spelled with other unused bits 3", p.header + "." + p.body + "." +
                                                               p.signature.substr(0, p.signature.size() - 1) +
                                                               kB64Url[last ^ 3]},
            {"padded signature", good + "="},
            {"standard Base64 signature", p.header + "." + p.body + "." + p.signature + "+/"},
            {"no signature", p.header + "." + p.body + "."},
            {"four parts", good + ".x"},
            {"garbage", "not.a.token"},
        };
        std::string name =
            std::string(t.endpoint.method) + " " + t.endpoint.path + (t.field ? " (field)" : "");
        auto control = send(t, good);
        ASSERT_TRUE(control) << name;
        // The control run: if the genuine token were refused as well, the refusals below would say
        // nothing. Other 4xx answers are allowed, because an endpoint may still object to the
        // request itself.
        EXPECT_NE(control->status, 401) << name << ": the genuine token is refused: " << control->body;
        for (const auto& [what, token] : forged) {
            auto r = send(t, token);
            ASSERT_TRUE(r) << name << " " << what;
            // 403: a genuine token of another game's account, where no client id is checked.
            EXPECT_TRUE(r->status == 401 || r->status == 403) << name << " " << what << ": " << r->body;
            std::string code = Json::parse(r->body, nullptr, false).value("error_code", "");
            // The code must be one of the token errors, so that a refusal for an unrelated
            // parameter does not pass as success.
            EXPECT_TRUE(code == "2001" || code == "2003" || code == "2004" || code == "3003")
                << name << " " << what << ": " << code;
        }
    }
    // Expired: every genuine token once its lifetime has passed.
    sb().AdvanceClock(std::chrono::seconds(7201));
    for (const auto& t : targets) {
        if (t.kind == Cred::None) continue;  // the access token lives for 30 days
        // The clock now stands 7201 seconds further on, one past the default lifetime. It is moved
        // last, since the loop above needs these tokens alive. The code must be 2002, because the
        // signatures are still good and only the time has run out.
        auto r = send(t, t.kind == Cred::Account ? jwt_ : character_);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << t.endpoint.path;
        EXPECT_EQ(Json::parse(r->body, nullptr, false).value("error_code", ""), "2002") << t.endpoint.path;
    }
}

}  // namespace
}  // namespace orb::services::testing
