// The client's transport behaviour: redirects, the one GET retry, the two time-outs,
// large bodies, callbacks on the pumping thread, sending from other threads, and
// shutting down with requests in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/Http2.h>
#include <orb/engine/Engine.h>

#include "HttpTestSupport.h"
#include "platform/http/HttpClient.h"
#include "support/LoopbackServer.h"
#include "support/Pump.h"

namespace ORB::Test {
namespace {

using namespace std::chrono_literals;
using Platform::HttpClient::InFlight;

std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

class Transport : public ::testing::Test {
  protected:
    void TearDown() override { Platform::HttpClient::Shutdown(); }

    // A request sent now is answered once, with its body: nothing earlier left the client stuck.
    void ExpectAPlainGetIsServed() {
        Reply after;
        Http2::Get(server.Url("/ok"), after.Callback());
        ASSERT_TRUE(PumpUntilIdle());
        EXPECT_EQ(after.calls, 1);
        EXPECT_TRUE(after.success) << after.message;
        EXPECT_EQ(after.content, std::string("ok"));
    }

    const std::string big = Pattern(1 << 20);
    std::atomic<int> stalled{0};
    std::mutex arrivalsMutex;
    std::vector<int> arrivals;  // the "i" of each /n request, in the order they came
    LoopbackServer server{[this](httplib::Server& s) {
        s.Get("/hop1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hop2"); });
        s.Get("/hop2",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 301); });
        s.Get("/final", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("landed", "text/plain");
        });
        s.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(big, "text/plain");
        });
        s.Post("/size", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(
                std::to_string(req.body.size()) + ":" + std::to_string(std::hash<std::string>{}(req.body)),
                "text/plain");
        });
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            ++stalled;
            server.StallUntilStopped();
            res.set_content("late", "text/plain");
        });
        s.Get("/ok",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        s.Get("/n", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string i = req.get_param_value("i");
            {
                std::lock_guard<std::mutex> lock(arrivalsMutex);
                arrivals.push_back(std::stoi(i));
            }
            res.set_content(i, "text/plain");
        });
        s.Post("/ok",
               [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    }};
};

TEST_F(Transport, FollowsRedirects) {
    Reply reply;
    Http2::Get(server.Url("/hop1"), reply.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 1);
    EXPECT_TRUE(reply.success) << reply.message;
    EXPECT_EQ(reply.content, std::string("landed"));
}

// A peer that drops its first connection after reading the request, before any
// byte of an answer, and answers every later one.
class DropsFirstConnection {
  public:
    RawServer raw{[](RawServer& self, int fd, int index) {
        self.ReadRequest(fd);
        if (index > 0) RawServer::WriteAll(fd, RawServer::OkResponse("second time lucky"));
    }};
};

TEST_F(Transport, GetIsRetriedOnceWhenTheConnectionFailsBeforeAnyResponse) {
    DropsFirstConnection peer;
    Reply reply;
    Http2::Get(peer.raw.Url("/once"), reply.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 1);
    EXPECT_TRUE(reply.success) << reply.message;
    EXPECT_EQ(reply.content, std::string("second time lucky"));
    EXPECT_EQ(peer.raw.Connections(), 2);
}

TEST_F(Transport, PostIsNotRetried) {
    DropsFirstConnection peer;
    Reply reply;
    Http2::Post(peer.raw.Url("/once"), StringMap{{"a", "1"}}, reply.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 1);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.message.rfind("Request Finished with Error! ", 0), 0u) << reply.message;
    EXPECT_EQ(peer.raw.Connections(), 1);
}

TEST_F(Transport, GetIsRetriedOnlyOnce) {
    RawServer alwaysDrops{[](RawServer& self, int fd, int) { self.ReadRequest(fd); }};
    Reply reply;
    Http2::Get(alwaysDrops.Url("/never"), reply.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 1);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(alwaysDrops.Connections(), 2);
}

TEST_F(Transport, ConnectionThatNeverCompletesIsAConnectionTimeOut) {
    ShortTimeouts limits(300ms, 5s);
    UnacceptingListener peer;
    Reply reply;
    Http2::Get(peer.Url("/x"), reply.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 1);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.message, "Connection Timed Out!");
    EXPECT_EQ(reply.content, std::nullopt);
}

TEST_F(Transport, ServerThatNeverAnswersIsARequestTimeOut) {
    ShortTimeouts limits(2s, 400ms);
    Reply reply;
    Http2::Get(server.Url("/stall"), reply.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 1);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.message, "Processing the request Timed Out!");
}

TEST_F(Transport, RequestWaitingForAConnectionSlotTimesOutAsAConnectionTimeOut) {
    // Six connections per host: the seventh request waits for a slot that does not free
    // before its connection deadline. The six hold theirs until the whole-request limit,
    // well past the seventh's deadline even when the six are slow to reach the server
    // (a sanitizer build on a busy machine).
    ShortTimeouts limits(250ms, 3000ms);
    std::vector<Reply> replies(7);
    for (int i = 0; i < 6; ++i) Http2::Get(server.Url("/stall"), replies[i].Callback());
    ASSERT_TRUE(PumpUntil([&] { return stalled.load() == 6; }));
    Http2::Get(server.Url("/stall"), replies[6].Callback());
    ASSERT_TRUE(PumpUntilIdle());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(replies[i].calls, 1);
        EXPECT_EQ(replies[i].message, "Processing the request Timed Out!") << i;
    }
    EXPECT_EQ(replies[6].calls, 1);
    EXPECT_EQ(replies[6].message, "Connection Timed Out!");
    EXPECT_EQ(stalled.load(), 6);  // the seventh never reached the server
}

TEST_F(Transport, CarriesAOneMebibyteBodyEachWay) {
    Reply download, upload;
    Http2::Get(server.Url("/big"), download.Callback());
    std::vector<std::uint8_t> bytes(big.begin(), big.end());
    Http2::Post(server.Url("/size"), bytes, upload.Callback(),
                StringMap{{"Content-Type", "application/octet-stream"}}, nullptr);
    ASSERT_TRUE(PumpUntilIdle(30s));
    EXPECT_EQ(download.calls, 1);
    ASSERT_TRUE(download.success) << download.message;
    EXPECT_TRUE(download.content == big);
    EXPECT_EQ(upload.calls, 1);
    ASSERT_TRUE(upload.success) << upload.message;
    EXPECT_EQ(upload.content,
              std::to_string(big.size()) + ":" + std::to_string(std::hash<std::string>{}(big)));
}

TEST_F(Transport, ProgressAndFragmentsArriveOnThePumpingThread) {
    const auto main = std::this_thread::get_id();
    bool otherThread = false;
    std::string streamed;
    std::int64_t lastDone = -1, lastTotal = -1, lastUp = -1, lastUpTotal = -1;
    Reply down, up;
    Http2::Get(
        server.Url("/big"), down.Callback(),
        [&](std::int64_t done, std::int64_t total) {
            otherThread |= std::this_thread::get_id() != main;
            EXPECT_GE(done, lastDone);
            lastDone = done;
            lastTotal = total;
        },
        [&](const std::uint8_t* data, std::int32_t length) {
            otherThread |= std::this_thread::get_id() != main;
            streamed.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        },
        StringMap{});
    std::vector<std::uint8_t> bytes(big.begin(), big.end());
    Http2::Post(server.Url("/size"), bytes, up.Callback(), StringMap{},
                [&](std::int64_t done, std::int64_t total) {
                    otherThread |= std::this_thread::get_id() != main;
                    lastUp = done;
                    lastUpTotal = total;
                });
    ASSERT_TRUE(PumpUntilIdle(30s));
    EXPECT_FALSE(otherThread);
    EXPECT_TRUE(down.success) << down.message;
    EXPECT_EQ(down.thread, main);
    EXPECT_TRUE(streamed == big) << streamed.size();
    EXPECT_EQ(lastDone, static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(lastTotal, static_cast<std::int64_t>(big.size()));
    EXPECT_TRUE(up.success) << up.message;
    EXPECT_EQ(lastUp, static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(lastUpTotal, static_cast<std::int64_t>(big.size()));
}

TEST_F(Transport, RequestsSentFromOtherThreadsCompleteOnThePumpingThread) {
    constexpr int kThreads = 4, kEach = 10;
    std::vector<Reply> replies(kThreads * kEach);
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Reply& reply = replies[t * kEach + i];
                if (i % 2) {
                    Http2::Post(server.Url("/ok"), StringMap{{"i", std::to_string(i)}}, reply.Callback());
                } else {
                    Http2::Get(server.Url("/ok"), reply.Callback());
                }
                ++sent;
            }
        });
    }
    // Pump while they send, as a game's frame would.
    ASSERT_TRUE(PumpUntil([&] { return sent.load() == kThreads * kEach && InFlight() == 0; }, 30s));
    for (auto& t : senders) t.join();
    ASSERT_TRUE(PumpUntilIdle());
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.calls, 1);
        EXPECT_TRUE(reply.success) << reply.message;
        EXPECT_EQ(reply.thread, std::this_thread::get_id());
    }
}

TEST_F(Transport, ShutdownAbortsEveryRequestInFlightOnceAndTheClientComesBack) {
    std::vector<Reply> replies(4);
    for (int i = 0; i < 3; ++i) Http2::Get(server.Url("/stall"), replies[i].Callback());
    ASSERT_TRUE(PumpUntil([&] { return stalled.load() == 3; }));
    Http2::Get(server.Url("/stall"), replies[3].Callback());  // queued, never pumped
    EXPECT_EQ(InFlight(), 4u);

    Platform::HttpClient::Shutdown();
    // Delivered by Shutdown itself.
    EXPECT_EQ(InFlight(), 0u);
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.calls, 1);
        EXPECT_EQ(reply.message, "Request Aborted!");
        EXPECT_EQ(reply.content, std::nullopt);
    }
    ASSERT_TRUE(PumpUntilIdle());
    for (const auto& reply : replies) EXPECT_EQ(reply.calls, 1);

    ExpectAPlainGetIsServed();
}

// A shutdown while every connection slot of a host is taken frees the slots with the
// transfers: the revived client sends to that host at once.
TEST_F(Transport, AHostWhoseSlotsWereAllTakenAtShutdownIsServedAfterwards) {
    std::vector<Reply> stalls(6);
    for (auto& reply : stalls) Http2::Get(server.Url("/stall"), reply.Callback());
    ASSERT_TRUE(PumpUntil([&] { return stalled.load() == 6; }));
    Platform::HttpClient::Shutdown();
    for (const auto& reply : stalls) EXPECT_EQ(reply.calls, 1);

    ExpectAPlainGetIsServed();
}

// Requests over a host's six connections wait for their turn in the client: an abort of
// a waiting one reports at once, the rest go when a slot frees, and a shutdown reports
// every one still waiting.
TEST_F(Transport, RequestsWaitingForTheirTurnAbortGoLaterAndShutDownOnce) {
    std::vector<Reply> stalls(6), waiting(10);
    for (auto& reply : stalls) Http2::Get(server.Url("/stall"), reply.Callback());
    ASSERT_TRUE(PumpUntil([&] { return stalled.load() == 6; }));
    std::vector<std::shared_ptr<Platform::HttpRequest>> requests;
    for (auto& reply : waiting) {
        requests.push_back(
            Http2::CreateRequest(server.Url("/stall"), Platform::HttpMethod::Get, reply.Callback()));
        requests.back()->Send();
    }
    (void)PumpUntil([] { return false; }, 100ms);  // pump a while: nothing may start
    EXPECT_EQ(stalled.load(), 6);                  // no slot free: none of the ten reached the server

    requests[7]->Abort();
    ASSERT_TRUE(PumpUntil([&] { return waiting[7].calls == 1; }));
    EXPECT_EQ(waiting[7].message, "Request Aborted!");
    EXPECT_EQ(InFlight(), 15u);

    Platform::HttpClient::Shutdown();
    EXPECT_EQ(InFlight(), 0u);
    for (const auto& reply : stalls) EXPECT_EQ(reply.calls, 1);
    for (const auto& reply : waiting) {
        EXPECT_EQ(reply.calls, 1);
        EXPECT_EQ(reply.message, "Request Aborted!");
    }
}

// A burst much larger than the connections of its hosts (two spellings of loopback, six
// connections each): every request is answered, once, and each host's requests reach
// the server in about the order they were sent.
TEST_F(Transport, ABurstOfRequestsIsAnsweredOnceEachInTheOrderSent) {
    constexpr int kBurst = 200;
    const std::string other = "http://localhost:" + std::to_string(server.Port());
    std::vector<Reply> replies(kBurst);
    for (int i = 0; i < kBurst; ++i) {
        const std::string path = "/n?i=" + std::to_string(i);
        Http2::Get(i % 2 ? other + path : server.Url(path), replies[i].Callback());
    }
    ASSERT_TRUE(PumpUntilIdle(30s));
    for (int i = 0; i < kBurst; ++i) {
        EXPECT_EQ(replies[i].calls, 1) << i;
        ASSERT_TRUE(replies[i].success) << replies[i].message;
        EXPECT_EQ(replies[i].content, std::to_string(i));
    }
    std::lock_guard<std::mutex> lock(arrivalsMutex);
    ASSERT_EQ(arrivals.size(), static_cast<std::size_t>(kBurst));
    // Per host, six at a time: the k-th arrival of a host was among the first k + 6 sent to it.
    int seen[2] = {0, 0};
    for (const int i : arrivals) {
        const int host = i % 2, k = seen[host]++;
        EXPECT_LT(i / 2, k + 6) << "host " << host << ", arrival " << k;
    }
}

TEST_F(Transport, CallbacksMaySendAbortAndShutDownFromInsideThePump) {
    Reply second, stalledReply;
    auto stalledRequest =
        Http2::CreateRequest(server.Url("/stall"), Platform::HttpMethod::Get, stalledReply.Callback());
    stalledRequest->Send();
    ASSERT_TRUE(PumpUntil([&] { return stalled.load() == 1; }));
    bool shutDownFromCallback = false;
    Http2::Get(server.Url("/ok"), [&](bool, const std::string&, const std::optional<std::string>&) {
        Http2::Get(server.Url("/ok"), second.Callback());  // sending from a completion
        Platform::HttpClient::Shutdown();                  // and quitting from one
        shutDownFromCallback = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return shutDownFromCallback; }));
    EXPECT_EQ(stalledReply.calls, 1);
    EXPECT_EQ(stalledReply.message, "Request Aborted!");
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.message, "Request Aborted!");
    EXPECT_EQ(InFlight(), 0u);
}

TEST_F(Transport, AGameCallbackThatThrowsDoesNotStopThePump) {
    Reply after;
    Http2::Get(server.Url("/ok"), [](bool, const std::string&, const std::optional<std::string>&) {
        throw std::runtime_error("game bug");
    });
    Http2::Get(server.Url("/ok"), after.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(after.calls, 1);
    EXPECT_TRUE(after.success);
}

}  // namespace
}  // namespace ORB::Test
