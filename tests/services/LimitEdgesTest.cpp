// Each request limit at its exact edge, seen from a client: the header-line count at
// and past its bound, exactly one connection past the cap, a trickle that never stops,
// and a gzip bomb. They hold whatever reads the requests, so they are written against
// the wire only.
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "RawHttp.h"
#include "SandboxFixture.h"

namespace orb::services::testing {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string kDiscovery =
    FormPost("/batchlocate/?client_id=kq:0.0.1", "client_id=kq%3A0.0.1&services=auth2");

// A request with exactly `lines` header lines (Host included).
std::string WithHeaderLines(int lines) {
    std::string h = "Host: 127.0.0.1\r\n";
    for (int i = 1; i < lines; ++i) h += "X-Probe-" + std::to_string(i) + ": v\r\n";
    return "GET /pay2/status?client_id=kq:0.0.1 HTTP/1.1\r\n" + h + "\r\n";
}

// `size` zero bytes as one gzip stream, made a slice at a time (the bytes never exist).
std::string GzipOfZeros(std::size_t size) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::string zeros(64 * 1024, '\0');
    std::string out;
    char buf[16384];
    for (std::size_t left = size; left > 0 || zs.avail_in > 0;) {
        std::size_t n = std::min(left, zeros.size());
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(n);
        left -= n;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&zs);
    return out;
}

// The process's peak resident size so far (VmHWM), in bytes. The kernel's resident
// counters are kept per thread and summed lazily, so two readings may go down by a
// few pages although the true peak never does.
std::size_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

class LimitEdgesTest : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxConfig c = TestConfig();
        c.max_body_bytes = 256 * 1024;
        c.max_header_count = 100;
        StartWith(c);
    }

    RawAnswer Exchange(const std::string& request) {
        RawConnection conn(sb().Port());
        EXPECT_TRUE(conn.ok());
        conn.Send(request);  // the sandbox may stop reading part-way
        return conn.Read(10s);
    }
};

// Sole guard: the header-line count at its edge.
TEST_F(LimitEdgesTest, TheHeaderLineLimitAdmitsExactlyItsCount) {
    struct Case {
        int lines;
        int status;
    };
    // 401: read in full, then refused for want of a token.
    const Case cases[] = {{99, 401}, {100, 401}, {101, 431}, {102, 431}};
    for (const auto& c : cases) {
        RawAnswer a = Exchange(WithHeaderLines(c.lines));
        EXPECT_EQ(a.status, c.status) << c.lines << " header lines: " << a.head;
    }
}

// Form bodies are bounded by the body limit alone, whatever their length below it.
TEST_F(LimitEdgesTest, FormBodiesUpToTheBodyLimitAreRead) {
    const std::string fields = "client_id=kq%3A0.0.1&services=auth2&pad=";
    auto form_of = [&](std::size_t size) { return fields + std::string(size - fields.size(), 'p'); };
    struct Case {
        std::size_t size;
        int status;
    };
    const Case cases[] = {
        {8 * 1024, 200}, {8 * 1024 + 1, 200}, {64 * 1024, 200}, {256 * 1024, 200}, {256 * 1024 + 1, 413}};
    for (const auto& c : cases) {
        RawAnswer a = Exchange(FormPost("/batchlocate/?client_id=kq:0.0.1", form_of(c.size)));
        EXPECT_EQ(a.status, c.status) << c.size << " bytes: " << a.head << a.body;
        if (c.status == 200) {
            EXPECT_NE(a.body.find("\"auth2\""), std::string::npos) << c.size << " bytes: " << a.body;
        }
    }
    // A multipart form near the limit too.
    const std::string boundary = "----orbprobe";
    auto part = [&](const std::string& name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value +
               "\r\n";
    };
    const std::string multipart = part("client_id", "kq:0.0.1") + part("services", "auth2") +
                                  part("pad", std::string(200 * 1024, 'p')) + "--" + boundary + "--\r\n";
    RawAnswer a = Exchange(
        "POST /batchlocate/?client_id=kq:0.0.1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: multipart/form-data; boundary=" +
        boundary + "\r\nContent-Length: " + std::to_string(multipart.size()) + "\r\n\r\n" + multipart);
    EXPECT_EQ(a.status, 200) << a.head << a.body;
    EXPECT_NE(a.body.find("\"auth2\""), std::string::npos) << a.body;
}

// 250 MiB of zeros in less than the body limit: refused without reaching the
// build-config handler, and without the process ever holding more than a small part of it.
// Sole guard: the decoded-body bound (the body as sent passes the limit).
TEST_F(LimitEdgesTest, AGzipBombNeverReachesItsHandlerNorInflatesInMemory) {
    const std::string bomb = GzipOfZeros(std::size_t{250} << 20);
    ASSERT_LT(bomb.size(), 256u * 1024);  // passes the limit as sent
    const std::size_t peakBefore = PeakResidentBytes();
    ASSERT_GT(peakBefore, 0u);
    RawAnswer a = Exchange(
        "POST /beta/sdk HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Encoding: gzip\r\nContent-Length: " +
        std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
    EXPECT_EQ(a.status, 413) << a.head << a.body;
    EXPECT_EQ(sb().RequestCount("/beta/sdk"), 0u);
    EXPECT_TRUE(sb().BuildReports().empty());
    // Far below the 250 MiB a decoder without its bound would fill.
    const std::size_t peakAfter = PeakResidentBytes();
    const std::size_t grown = peakAfter > peakBefore ? peakAfter - peakBefore : 0;
    EXPECT_LT(grown, std::size_t{64} << 20) << "peak resident size grew by " << (grown >> 20) << " MiB";
    // The sandbox goes on serving.
    EXPECT_EQ(Exchange(kDiscovery).status, 200);
}

// A client sending one byte every 200 ms, for longer than the deadline: the deadline
// runs from the request's first byte, however often bytes keep coming.
// Sole guard: the only test whose client keeps sending past the deadline.
TEST(RequestDeadlineTest, ATrickleThatGoesOnIsCutOffWithinTheDeadlineOfItsFirstByte) {
    SandboxConfig config = TestConfig();
    config.request_timeout_seconds = 1;
    Sandbox sb(config);
    sb.Start();
    RawConnection conn(sb.Port());
    const auto first = SteadyClock::now();
    ASSERT_TRUE(conn.Send("GET /pay2/status HTTP/1.1\r\n"));
    RawAnswer a;
    bool refused = false;  // the sandbox stopped taking bytes
    while (SteadyClock::now() < first + 6s) {
        if (!conn.Send("X")) {  // a header that never ends
            refused = true;
            break;
        }
        a = conn.Read(200ms);
        if (a.status != 0 || a.closed) break;
    }
    const auto ended_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - first).count();
    EXPECT_TRUE(a.status == 408 || a.closed || refused) << "still open after 6 s: " << a.head;
    if (a.status != 0) {
        EXPECT_EQ(a.status, 408);
    }
    // The deadline of 1 s, and a margin for a loaded machine.
    EXPECT_LT(ended_ms, 2500);
}

// Exactly the cap of idle connections stays open; exactly one more closes the one idle
// longest and is served.
// Sole guard: the connection cap at its edge.
TEST(ConnectionCapTest, OneConnectionPastTheCapClosesTheLongestIdle) {
    constexpr int kCap = 16;
    SandboxConfig config = TestConfig();
    config.max_connections = kCap;
    Sandbox sb(config);
    sb.Start();
    std::vector<RawConnection> idle;
    for (int i = 0; i < kCap; ++i) {
        idle.emplace_back(sb.Port());
        ASSERT_TRUE(idle.back().ok()) << i;
        std::this_thread::sleep_for(2ms);  // accepted in order
    }
    std::this_thread::sleep_for(100ms);
    // At the cap, nothing was closed to make room.
    EXPECT_FALSE(idle.front().ClosedWithin(300ms));
    EXPECT_FALSE(idle.back().ClosedWithin(50ms));

    RawConnection one_more(sb.Port());
    ASSERT_TRUE(one_more.Send(kDiscovery));
    EXPECT_EQ(one_more.Read(5s).status, 200);
    EXPECT_TRUE(idle[0].ClosedWithin(5s));
    // Only the one.
    EXPECT_FALSE(idle[1].ClosedWithin(300ms));
    for (int i = 2; i < kCap; ++i) EXPECT_FALSE(idle[i].ClosedWithin(10ms)) << i;
}

}  // namespace
}  // namespace orb::services::testing
