// Body and header limits, slow and idle clients, sign-ins beside other requests,
// character id range and count.
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RawHttp.h"
#include "SandboxFixture.h"

namespace orb::services::testing {
namespace {

using namespace std::chrono_literals;

// Makes the whole stream in one call. The output buffer is sized with deflateBound, so a single
// deflate with Z_FINISH has room to end the stream. Adding 16 to the window bits selects the gzip
// wrapper; plain 15 gives the zlib wrapper, which is what HTTP means by "deflate".
std::string Compress(const std::string& data, bool gzip) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 9, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's settings, so it is asked for after deflateInit2. It is an
    // upper limit, and the string is cut to total_out afterwards.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// Frames a body for chunked transfer: a hexadecimal size line, the bytes, a line end, and a zero
// chunk to finish. A 26-byte body with chunk 7 becomes pieces of 7, 7, 7 and 5. An empty body
// yields just the zero chunk. The chunk size must not be 0, or the loop would never advance.
std::string Chunked(const std::string& body, std::size_t chunk) {
    std::string out;
    char size[32];
    for (std::size_t i = 0; i < body.size(); i += chunk) {
        std::size_t n = std::min(chunk, body.size() - i);
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size + body.substr(i, n) + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// The caller supplies the framing headers, each ending in CRLF, and nothing is checked against the
// body. That lets the tests send missing, false or contradictory lengths.
std::string SdkPost(const std::string& headers, const std::string& body) {
    return "POST /beta/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
           "\r\n" + body;
}

// Takes the body as it goes over the wire, so a compressed body must be passed in compressed form.
std::string WithLength(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n";
}

// Runs each test against a sandbox with a 64 KiB body limit, small enough that a 1 MiB body is
// clearly past it.
class LimitsTest : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxConfig c = TestConfig();
        c.max_body_bytes = 64 * 1024;
        StartWith(c);
    }

    // Opens a new connection for each request, so bytes left over from a refused one cannot be
    // taken for the start of the next. With no complete answer in 10 seconds the status is 0,
    // which matches none of the expected ones.
    RawAnswer Exchange(const std::string& request) {
        RawConnection conn(sb().Port());
        EXPECT_TRUE(conn.ok());
        conn.Send(request);  // the sandbox may stop reading part-way
        return conn.Read(10s);
    }
};

TEST_F(LimitsTest, BodyLimitHoldsForTheDecodedBodyWhateverTheEncoding) {
    const std::string report = R"({"bundle_id":"b","sdk":[]})";
    const std::string big =
        R"({"pad":")" + std::string(1 << 20, 'a') + R"("})";  // 1 MiB, compresses to ~1 KiB
    // Far below 64 KiB on the wire, so a 413 for it can only come from counting decoded bytes.
    const std::string gz_big = Compress(big, true);
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // Some refusals have to come before the body does. The chunk size 40000000 is hexadecimal for
    // 1 GiB but only 4096 bytes follow, and the 100 MiB Content-Length is followed by nothing. A
    // server waiting for the rest would give no answer in time.
    const Case cases[] = {
        {"chunked within the limit", SdkPost(chunked, Chunked(report, 7)), 200},
        {"chunked past the limit", SdkPost(chunked, Chunked(big, 16384)), 413},
        {"one chunk claiming 1 GiB", SdkPost(chunked, "40000000\r\n" + std::string(4096, 'a')), 413},
        {"gzip within the limit",
         SdkPost("Content-Encoding: gzip\r\n" + WithLength(Compress(report, true)), Compress(report, true)),
         200},
        {"gzip expanding past the limit", SdkPost("Content-Encoding: gzip\r\n" + WithLength(gz_big), gz_big),
         413},
        {"deflate expanding past the limit",
         SdkPost("Content-Encoding: deflate\r\n" + WithLength(Compress(big, false)), Compress(big, false)),
         413},
        {"gzip in chunks expanding past the limit",
         SdkPost("Content-Encoding: gzip\r\n" + chunked, Chunked(gz_big, 100)), 413},
        {"corrupt gzip", SdkPost("Content-Encoding: gzip\r\n" + WithLength("not gzip"), "not gzip"), 400},
        {"unsupported content encoding", SdkPost("Content-Encoding: br\r\n" + WithLength(report), report),
         415},
        {"content length past the limit", SdkPost("Content-Length: 104857600\r\n", ""), 413},
        {"both framings", SdkPost(chunked + WithLength(report), Chunked(report, 4)), 400},
        {"bad chunk size", SdkPost(chunked, "zz\r\nabc\r\n0\r\n\r\n"), 400},
    };
    for (const auto& c : cases) {
        RawAnswer a = Exchange(c.request);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.head << a.body;
        // Refusals must also carry the JSON error field, not just a bare status.
        if (c.status != 200) {
            EXPECT_NE(a.body.find("\"error_code\""), std::string::npos) << c.name;
        }
    }
    // Only the two bodies within the limit were stored, decoded.
    EXPECT_EQ(sb().BuildReports(), (std::vector<std::string>{report, report}));
}

TEST_F(LimitsTest, HeaderCountAndSizeAreLimited) {
    // The Host line comes on top of the count, so 101 probe headers make 102 header lines and 90
    // make 91.
    auto with_headers = [](int count, std::size_t value_size) {
        std::string h;
        for (int i = 0; i < count; ++i)
            h += "X-Probe-" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
        return "GET /pay2/status?client_id=kq:0.0.1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + h + "\r\n";
    };
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"50,000 header lines", with_headers(50000, 1), 431},
        {"more headers than allowed", with_headers(101, 1), 431},
        {"one 20 KiB header", with_headers(1, 20 * 1024), 431},
        {"a 10 KiB request line", "GET /pay2/status?x=" + std::string(10 * 1024, 'x') + " HTTP/1.1\r\n\r\n",
         414},
        {"90 small headers", with_headers(90, 8), 401},  // read in full; refused for want of a token
        {"header without a colon", "GET /pay2/status HTTP/1.1\r\nnot a header\r\n\r\n", 400},
        {"folded header line", "GET /pay2/status HTTP/1.1\r\nX-A: 1\r\n  folded\r\n\r\n", 400},
        {"unsupported transfer encoding", SdkPost("Transfer-Encoding: gzip, chunked\r\n", ""), 501},
    };
    for (const auto& c : cases) {
        RawAnswer a = Exchange(c.request);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.head;
    }
    // After all the refusals the sandbox must still serve an ordinary sign-in.
    EXPECT_EQ(AnonymousLogin().status, 200);
}

TEST_F(LimitsTest, KeptAliveConnectionsServeRequestAfterRequest) {
    RawConnection conn(sb().Port());
    const std::string status = "GET /pay2/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // Two requests in one write (pipelined), then one more.
    ASSERT_TRUE(conn.Send(status + status));
    // Both answers may arrive in one receive. Read takes the first by its Content-Length and keeps
    // the rest buffered for the next call.
    EXPECT_EQ(conn.Read().status, 401);
    EXPECT_EQ(conn.Read().status, 401);
    // The body goes out along with the head, without waiting for the interim answer. If a 100 does
    // come, Read skips it and returns the final status.
    ASSERT_TRUE(conn.Send(SdkPost("Expect: 100-continue\r\n" + WithLength("{}"), "{}")));
    EXPECT_EQ(conn.Read().status, 200);
    ASSERT_TRUE(conn.Send("GET /pay2/status HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(conn.Read().status, 401);
    EXPECT_TRUE(conn.ClosedWithin(5s));
}

const std::string kDiscovery =
    FormPost("/batchlocate/?client_id=kq:0.0.1", "client_id=kq%3A0.0.1&services=auth2");

// Liveness checks: the bounds are generous, what matters is an answer at all.
TEST(SlowClientTest, IdleAndSlowConnectionsDoNotStopOtherRequests) {
    // Declared first so that it is destroyed last: the old limit comes back after the sockets and
    // the sandbox are gone.
    RaisedFileLimit files;  // 550 sockets each side
    Sandbox sb(TestConfig());
    sb.Start();
    // RawConnection can only be moved, and a move empties the source's descriptor, so growing
    // these vectors does not close any socket.
    std::vector<RawConnection> idle, slow;
    for (int i = 0; i < 500; ++i) {
        idle.emplace_back(sb.Port());
        ASSERT_TRUE(idle.back().ok()) << i;
    }
    for (int i = 0; i < 50; ++i) {
        slow.emplace_back(sb.Port());
        ASSERT_TRUE(slow.back().Send("P"));  // one byte of a request head, the rest never comes
    }
    std::this_thread::sleep_for(200ms);  // let the sandbox accept them all
    for (int round = 0; round < 3; ++round) {
        RawConnection normal(sb.Port());
        ASSERT_TRUE(normal.Send(kDiscovery));
        RawAnswer a = normal.Read(5s);
        EXPECT_EQ(a.status, 200) << "round " << round;
        // Each round adds one byte to every unfinished request, so these connections are recently
        // active rather than idle when the next round starts.
        for (auto& s : slow) s.Send("O");  // still sending, slowly
    }
}

// A byte goes out at least about every 200 ms, so a timeout restarted by each byte would not fire.
// The 408 has to come from a limit of one second on the request as a whole.
TEST(SlowClientTest, ARequestTrickledSlowlyIsCutOffAtItsDeadline) {
    SandboxConfig config = TestConfig();
    config.request_timeout_seconds = 1;
    Sandbox sb(config);
    sb.Start();
    RawConnection conn(sb.Port());
    ASSERT_TRUE(conn.Send("GET /pay2/status HTTP/1.1\r\n"));
    RawAnswer a;
    auto until = std::chrono::steady_clock::now() + 8s;
    while (a.status == 0 && !a.closed && std::chrono::steady_clock::now() < until) {
        if (!conn.Send("X")) break;  // a header that never ends, one byte at a time
        // Also sets the pace: without an answer it returns after 200 ms with status 0. Part of an
        // answer stays in the connection's buffer for a later call.
        a = conn.Read(200ms);
    }
    // A failed Send leaves the loop before reading, while the 408 may still be waiting in the
    // socket.
    if (a.status == 0 && !a.closed) a = conn.Read(2s);
    EXPECT_EQ(a.status, 408);
}

// The 40 idle connections and the new one make 41 against a cap of 16, so the new request depends
// on older connections being closed.
TEST(SlowClientTest, ConnectionsPastTheCapMakeRoomByClosingIdleOnes) {
    SandboxConfig config = TestConfig();
    config.max_connections = 16;
    Sandbox sb(config);
    sb.Start();
    std::vector<RawConnection> idle;
    for (int i = 0; i < 40; ++i) idle.emplace_back(sb.Port());
    RawConnection normal(sb.Port());
    ASSERT_TRUE(normal.Send(kDiscovery));
    EXPECT_EQ(normal.Read(5s).status, 200);
    EXPECT_TRUE(idle.front().ClosedWithin(5s));  // the longest idle went first

    // Connections all part-way through a request: the oldest of them makes room.
    std::vector<RawConnection> partial;
    for (int i = 0; i < 40; ++i) {
        partial.emplace_back(sb.Port());
        partial.back().Send("GET /pay2/status HTTP/1.1\r\n");
        std::this_thread::sleep_for(2ms);  // accepted in order
    }
    RawConnection again(sb.Port());
    ASSERT_TRUE(again.Send(kDiscovery));
    EXPECT_EQ(again.Read(5s).status, 200);
}

TEST(SignInConcurrencyTest, OtherRequestsAreAnsweredWhileAPasswordIsHashed) {
    // The process id keeps test processes running at the same time out of each other's database.
    std::string dir = ::testing::TempDir() + "orb_signin_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    SandboxConfig config = TestConfig();
    config.db_path = dir + "/state.db";
    std::string jwt, account;
    {
        // Signs in while hashing is still quick, to get a token for the second sandbox. The inner
        // scope ends this one before the other opens the same database.
        Sandbox first(config);
        first.Start();
        httplib::Client cli("127.0.0.1", first.Port());
        httplib::Params form{{"client_id", kClientId}, {"client_key", kBetaKey}, {"user", "anonymous:FAST"},
                             {"password", "pw"},       {"scope", "auth"},        {"udid", "U"}};
        auto r = cli.Post("/auth2/authorize?client_id=kq:0.0.1", form);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        Json body = Json::parse(r->body);
        jwt = body["jwt"];
        account = body["account_id_str"];
    }
    // A new identity's hash now takes seconds; the same database and signing secret.
    config.password_hash_iterations = 8'000'000;
    Sandbox sb(config);
    sb.Start();
    std::atomic<bool> signed_in{false};
    std::thread slow([&] {
        httplib::Client cli("127.0.0.1", sb.Port());
        cli.set_read_timeout(120, 0);
        httplib::Params form{{"client_id", kClientId},
                             {"client_key", kBetaKey},
                             {"user", "SLOW"},
                             {"password", "pw"},
                             {"udid", "U"},
                             {"scope", "auth"}};
        cli.Post("/auth2/authorize_anonymous?client_id=kq:0.0.1", form);
        signed_in = true;
    });
    while (sb.RequestCount("/auth2/authorize_anonymous") == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // into the hashing
    httplib::Client cli("127.0.0.1", sb.Port());
    // If the hashing held up other requests, this one would time out after two seconds and leave
    // an empty result.
    cli.set_read_timeout(2, 0);
    httplib::Headers bearer{{"Authorization", "Bearer " + jwt}};
    httplib::Params form{{"client_id", kClientId}, {"account_id", account}};
    auto r = cli.Post("/gateway/characters?client_id=kq:0.0.1", bearer, form);
    // Read before the join, since afterwards the flag is true in every case.
    bool answered_during_hash = !signed_in.load();
    slow.join();
    // Checked only after the join: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_TRUE(answered_during_hash);
    sb.Stop();
    std::filesystem::remove_all(dir);
}

class CharacterLimitsTest : public SandboxTest {};

TEST_F(CharacterLimitsTest, IdsPastTheLargestAreRefused) {
    Json acc = SignIn();
    const std::string jwt = acc["jwt"], id = acc["account_id_str"];
    // 2^63 - 1, the largest signed 64-bit value. Once it is taken, character_create has no higher
    // number to hand out and must refuse.
    ASSERT_EQ(CharacterToken(jwt, "9223372036854775807").status, 200);
    Answer next = Post("/gateway/character_create", {{"account_id", id}, {"server_id", "1"}}, jwt);
    EXPECT_EQ(next.status, 400) << next.text;
    EXPECT_EQ(next.body.value("error_code", ""), "6003");
    // The first is 2^63, which would turn negative in a signed 64-bit integer, and the second is
    // 2^64, which would wrap to 0 in an unsigned one. The third is longer still.
    for (const char* past : {"9223372036854775808", "18446744073709551616", "99999999999999999999999"}) {
        Answer a = CharacterToken(jwt, past);
        EXPECT_EQ(a.status, 400) << past;
        EXPECT_EQ(a.body.value("error_code", ""), "6003") << past;
    }
    // Non-numeric ids and the largest itself are still fine.
    EXPECT_EQ(CharacterToken(jwt, "hero").status, 200);
    EXPECT_EQ(CharacterToken(jwt, "0009223372036854775807").status, 200);
    // The three are the largest id, "hero" and the zero-padded id, which counts as a character of
    // its own. The refused attempts added nothing.
    EXPECT_EQ(Post("/gateway/characters", {{"account_id", id}}, jwt).body["characters"].size(), 3u);
}

TEST_F(CharacterLimitsTest, TheCapHoldsForEveryPathThatCreatesCharacters) {
    Json acc = SignIn();
    const std::string jwt = acc["jwt"], id = acc["account_id_str"];
    // Signing in with an unknown id creates the character, so these 60 and the 40 from
    // character_create fill one shared cap of 100.
    for (int i = 1; i <= 60; ++i) ASSERT_EQ(CharacterToken(jwt, "auto" + std::to_string(i)).status, 200) << i;
    for (int i = 61; i <= 100; ++i) {
        ASSERT_EQ(Post("/gateway/character_create", {{"account_id", id}, {"server_id", "1"}}, jwt).status,
                  200)
            << i;
    }
    Answer by_token = CharacterToken(jwt, "one-too-many");
    EXPECT_EQ(by_token.status, 409);
    EXPECT_EQ(by_token.body.value("error_code", ""), "6002");
    Answer by_create = Post("/gateway/character_create", {{"account_id", id}, {"server_id", "1"}}, jwt);
    EXPECT_EQ(by_create.status, 409);
    EXPECT_EQ(by_create.body.value("error_code", ""), "6002");
    EXPECT_EQ(CharacterToken(jwt, "auto1").status, 200);  // existing ones still sign in
    // Still exactly 100: neither refused attempt left a character behind, and signing in again as
    // "auto1" did not add one.
    EXPECT_EQ(Post("/gateway/characters", {{"account_id", id}}, jwt).body["characters"].size(), 100u);
}

}  // namespace
}  // namespace orb::services::testing
