/*
 * Checks the sandbox's means of provoking trouble: injected faults, bans, pending verifications
 * and a clock that can be set, both through the C++ object and through the /admin endpoints. A
 * typical test arms one of them, sends ordinary requests to see its effect, then checks that
 * normal answers return. The later tests leave the fixture aside and cover how a configuration is
 * read from JSON and how a Sandbox starts, stops and holds its store key.
 */
#include <chrono>
#include <thread>

#include "SandboxFixture.h"

namespace orb::services::testing {
namespace {

// Only names the suite; set-up comes from the fixture.
class FaultTest : public SandboxTest {};

TEST_F(FaultTest, StatusAndBodyForTheNextNRequestsOnly) {
    // The members are path, count, status and body. With a count of 2 the first two logins get the
    // 503 and the third is answered normally.
    sb().AddFault({"/auth2/authorize_anonymous", 2, 503, R"({"error":"busy"})"});
    for (int i = 0; i < 2; ++i) {
        Answer a = AnonymousLogin();
        EXPECT_EQ(a.status, 503);
        EXPECT_EQ(a.text, R"({"error":"busy"})");
    }
    EXPECT_EQ(AnonymousLogin().status, 200);
    // Requests answered by a fault are counted too: two faulted and one normal make 3.
    EXPECT_EQ(sb().RequestCount("/auth2/authorize_anonymous"), 3u);
    // Counters belong to the whole path, so /auth2/authorize does not pick up requests to the
    // longer /auth2/authorize_anonymous.
    EXPECT_EQ(sb().RequestCount("/auth2/authorize"), 0u);
    // Other paths are untouched.
    sb().AddFault({"/pay2/status", -1, 500, "x"});
    EXPECT_EQ(Authorize().status, 200);
    sb().ClearFaults();
    sb().ResetRequestCounts();
    EXPECT_TRUE(sb().RequestCounts().empty());
}

TEST_F(FaultTest, DelayedRequestsStillAnswerAndDroppedOnesFail) {
    Fault delay;
    delay.path = "/auth2/authorize_anonymous";
    // With only a delay set, the request is still handled as usual afterwards, so the login ends
    // in 200.
    delay.delay_ms = 50;
    sb().AddFault(delay);
    EXPECT_EQ(AnonymousLogin().status, 200);

    Fault drop;
    drop.path = "/auth2/authorize";
    drop.drop_connection = true;
    sb().AddFault(drop);
    // Only one request is dropped when no count is given, which is why the second Authorize()
    // succeeds.
    Answer dropped = Authorize();
    EXPECT_EQ(dropped.status, 0);  // no complete response
    EXPECT_EQ(Authorize().status, 200);
    // The dropped request had already been counted, so the total is 2.
    EXPECT_EQ(sb().RequestCount("/auth2/authorize"), 2u);
}

TEST_F(FaultTest, StopDoesNotWaitForALongDelay) {
    Fault delay;
    delay.path = "/pay2/status";
    delay.delay_ms = 30000;
    sb().AddFault(delay);
    // The request blocks for the length of the delay, so it needs its own thread while the test
    // calls Stop(). Its result is ignored.
    std::thread client([this] {
        auto cli = Client();
        cli.Get("/pay2/status");  // answered or cut off by the stop; either is fine
    });
    while (sb().RequestCount("/pay2/status") == 0) std::this_thread::yield();
    // Timing starts only after the counter shows that the request has arrived. Otherwise Stop()
    // could run before there was a delay to interrupt, and the test would prove nothing.
    auto started = std::chrono::steady_clock::now();
    sb().Stop();
    auto took_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    // A std::thread that is still joinable when destroyed ends the program, so the join comes
    // before the checks.
    client.join();
    EXPECT_FALSE(sb().Running());
    // Stop() wakes the delayed request rather than sitting out its delay.
    EXPECT_LT(took_ms, delay.delay_ms / 2);
}

TEST_F(FaultTest, BansAnswer9006And9011WithAMessage) {
    Json acc = SignIn();
    struct Case {
        const char* name;
        Ban ban;
        std::string error_code;
    };
    // A device ban matches either the udid or the device id, and an account ban either the bare
    // user name or the account id. The account therefore has to exist before the table is built.
    const Case cases[] = {
        {"device by udid", {BanKind::Device, "TEST_UDID", "device banned"}, "9006"},
        {"device by device id", {BanKind::Device, "DEVICE", "device banned"}, "9006"},
        {"account by name", {BanKind::Account, "ORB_TEST_ACCOUNT", "account banned"}, "9011"},
        {"account by id", {BanKind::Account, acc["account_id_str"], "account banned"}, "9011"},
    };
    for (const auto& c : cases) {
        sb().AddBan(c.ban);
        Answer a = AnonymousLogin();
        EXPECT_EQ(a.status, 403) << c.name;
        EXPECT_EQ(a.body.value("error_code", ""), c.error_code) << c.name;
        EXPECT_EQ(a.body.value("error_msg", ""), c.ban.error_msg) << c.name;
        EXPECT_FALSE(a.body.contains("access_token"));
        // Lifted again so that the next row is refused by its own ban and not by this one; the
        // login below confirms it.
        sb().RemoveBan(c.ban.kind, c.ban.value);
        EXPECT_EQ(AnonymousLogin().status, 200) << c.name;
    }
    // Bans from the configuration.
    SandboxConfig config = TestConfig();
    config.bans.push_back({BanKind::Device, "TEST_UDID", "bye"});
    // Starts a new sandbox, so this ban can only have come from the configuration.
    StartWith(config);
    EXPECT_EQ(AnonymousLogin().body.value("error_code", ""), "9006");
}

TEST_F(FaultTest, VerificationAnswers5004NTimes) {
    Json acc = SignIn();
    std::string token = CharacterToken(acc["jwt"]).body["access_token"];
    Answer order = Post("/pay2/clientorder/create",
                        {{"account_id", acc["account_id_str"]},
                         {"server_id", "1"},
                         {"provider", "gplay"},
                         {"product_id", "kq.gem.60"},
                         {"quantity", "1"},
                         {"character_id", "1"}},
                        token);
    std::string id = order.body.at("order_id");
    TestPurchase p;
    p.order_id = id;
    p.product_id = "kq.gem.60";
    p.purchase_token = "tok-5004";
    std::string json = MakePurchaseJson(p);
    // The signature covers the exact text of json, so the string that is signed and the one placed
    // in the payload must be the same.
    std::string payload = MakeVerificationPayload(id, acc["account_id_str"], "1", "kq.gem.60", json,
                                                  EscapeStoreSignature(StoreKey().Sign(json)));
    // Armed after the order exists. The same payload is then posted three times: two answers are
    // held back with 5004 and the third goes through.
    sb().SetVerifyPending(2);
    std::vector<std::string> codes;
    for (int i = 0; i < 3; ++i) {
        codes.push_back(Post("/pay2/order/honour/ext", {{"provider", "gplay"}, {"payload", payload}}, token)
                            .body.value("error_code", ""));
    }
    // Success is reported as error code "0" and not by leaving the member out.
    EXPECT_EQ(codes, (std::vector<std::string>{"5004", "5004", "0"}));
}

TEST_F(FaultTest, AdminEndpointOffersTheSameOperations) {
    auto cli = Client();
    auto r = cli.Post("/admin/faults", R"({"path":"/pay2/info","count":1,"status":418,"body":"{}"})",
                      "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    // The fault has a count of 1, so it is used up by this call and the next one reaches the real
    // handler.
    EXPECT_EQ(cli.Get("/pay2/info")->status, 418);
    EXPECT_EQ(cli.Get("/pay2/info")->status, 401);  // back to normal: no token

    r = cli.Post("/admin/bans", R"({"kind":"device","value":"TEST_UDID","error_msg":"no"})",
                 "application/json");
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(AnonymousLogin().body.value("error_code", ""), "9006");
    EXPECT_EQ(
        cli.Delete("/admin/bans", R"({"kind":"device","value":"TEST_UDID"})", "application/json")->status,
        200);
    EXPECT_EQ(AnonymousLogin().status, 200);

    r = cli.Post("/admin/clock", R"({"now":1700000000})", "application/json");
    EXPECT_EQ(Json::parse(r->body).at("now"), 1700000000);
    // The endpoint and the C++ object act on the same clock.
    EXPECT_EQ(sb().Now(), 1700000000);
    r = cli.Post("/admin/token_lifetime", R"({"seconds":30})", "application/json");
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Authorize().body.at("expire_at"), 1700000030);

    r = cli.Get("/admin/counters");
    // Both calls to /pay2/info count, the faulted one included.
    EXPECT_EQ(Json::parse(r->body).at("/pay2/info"), 2);
    EXPECT_EQ(cli.Post("/admin/faults", R"({"path":"nope"})", "application/json")->status, 400);
    EXPECT_EQ(cli.Post("/admin/faults", "{", "application/json")->status, 400);
    // Numbers are taken only as integers in range, never cast.
    for (const auto& [path, body] : std::vector<std::pair<const char*, const char*>>{
             {"/admin/clock", R"({"now":4.4e124})"},
             {"/admin/clock", R"({"advance":1.5})"},
             {"/admin/verify_pending", R"({"count":4294967297})"},
             {"/admin/token_lifetime", R"({"seconds":18446744073709551615})"}}) {
        // In a 32-bit cast 4294967297 would turn into 1, and 18446744073709551615 would become -1
        // as a signed 64-bit number. Both must answer 400 instead.
        EXPECT_EQ(cli.Post(path, body, "application/json")->status, 400) << path << " " << body;
    }
    // The refused clock requests must not have moved the time, not even by part of a second.
    EXPECT_EQ(sb().Now(), 1700000000);
}

TEST(SandboxConfigTest, ReadsTheFileFormatAndRefusesBadOnes) {
    SandboxConfig c = SandboxConfig::FromJson(R"({
    "port": 0, "token_lifetime_seconds": 600,
    "games": [{"game_id": "g", "version": "1", "client_keys": {"gold": "k"},
               "products": [{"product_id": "p1", "price": "1.00"}]}],
    "faults": [{"path": "/auth2/authorize", "count": 1, "status": 500}],
    "bans": [{"kind": "account", "value": "bad", "error_msg": "m"}]})");
    EXPECT_EQ(c.token_lifetime.count(), 600);
    ASSERT_EQ(c.games.size(), 1u);
    EXPECT_EQ(c.games[0].ClientId(), "g:1");
    // A product without its own cp_product takes over the product_id.
    EXPECT_EQ(c.games[0].products[0].cp_product, "p1");
    EXPECT_EQ(c.faults.size(), 1u);
    EXPECT_EQ(c.bans[0].kind, BanKind::Account);
    // An empty object is valid and yields the default game.
    EXPECT_EQ(SandboxConfig::FromJson("{}").games[0].ClientId(), "kq:0.0.1");
    SandboxConfig limits = SandboxConfig::FromJson(
        R"({"request_timeout_seconds": 3, "max_connections": 50, "max_header_bytes": 4096,
            "max_header_count": 20, "sign_in_threads": 2, "worker_threads": 4})");
    EXPECT_EQ(limits.request_timeout_seconds, 3);
    EXPECT_EQ(limits.max_connections, 50u);
    EXPECT_EQ(limits.max_header_bytes, 4096u);
    EXPECT_EQ(limits.max_header_count, 20u);
    EXPECT_EQ(limits.sign_in_threads, 2);
    EXPECT_EQ(limits.worker_threads, 4);
    for (const char* bad :
         {"[]", "{\"port\": 70000}", "{\"games\": [{\"game_id\": \"g\"}]}",
          "{\"bans\": [{\"kind\": \"x\", \"value\": \"v\"}]}", "not json", "{\"request_timeout_seconds\": 0}",
          "{\"sign_in_threads\": -1}", "{\"max_connections\": 0}", "{\"max_header_bytes\": 10}",
          // numbers that a cast would turn into something else
          "{\"token_lifetime_seconds\": 4.4e124}", "{\"port\": 8080.5}", "{\"worker_threads\": 4294967300}",
          "{\"max_header_bytes\": -1}", "{\"max_connections\": 1e300}"}) {
        // Range and type errors must throw while reading. 70000 is above the highest port 65535,
        // and 4294967300 would shrink to 4 in a 32-bit cast.
        EXPECT_THROW(SandboxConfig::FromJson(bad), ConfigError) << bad;
    }
}

TEST(SandboxLifecycleTest, StartsOnAGivenPortAndRestarts) {
    Sandbox probe(TestConfig());
    probe.Start();
    int port = probe.Port();
    // Frees the port so that the next sandbox can bind it.
    probe.Stop();
    SandboxConfig config = TestConfig();
    config.port = port;
    Sandbox sb(config);
    sb.Start();
    EXPECT_EQ(sb.Port(), port);
    EXPECT_EQ(sb.BaseUrl(), "http://127.0.0.1:" + std::to_string(port));
    Sandbox clash(config);
    // The port is still held by sb, and a start that cannot bind must throw instead of moving to
    // another port.
    EXPECT_THROW(clash.Start(), std::runtime_error);
    sb.Stop();
    sb.Stop();  // idempotent
    sb.Start();
    EXPECT_TRUE(sb.Running());
}

TEST(SandboxLifecycleTest, GeneratedStoreKeyIsKeptAndUsable) {
    SandboxConfig config = SandboxConfig::Default();
    Sandbox sb(config);
    // The pair is available only once the sandbox has started.
    EXPECT_THROW(sb.StoreKey(), std::logic_error);
    sb.Start();
    TestStoreKey key = sb.StoreKey();
    EXPECT_NE(key.PublicKeyPem().find("BEGIN PUBLIC KEY"), std::string::npos);
    EXPECT_FALSE(key.PublicKeyBase64().empty());
    // From here on the store key comes from outside, so there is no generated pair to hand out and
    // StoreKey() throws again.
    sb.SetStorePublicKey(StoreKey().PublicKeyBase64());
    EXPECT_THROW(sb.StoreKey(), std::logic_error);
    EXPECT_THROW(sb.SetStorePublicKey("garbage"), std::runtime_error);
}

}  // namespace
}  // namespace orb::services::testing
