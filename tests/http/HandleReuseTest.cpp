// A finished transfer's easy handle serves the next request, and its connection stays
// open for it: nothing of the last request's set-up (method, body, headers, callbacks)
// may travel with the handle, and a handle whose transfer timed out or was aborted
// serves the next request like a new one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/Http2.h>

#include "HttpTestSupport.h"
#include "platform/http/HttpClient.h"
#include "support/LoopbackServer.h"
#include "support/Pump.h"

namespace ORB::Test {
namespace {

using namespace std::chrono_literals;
using Platform::HttpClient::Handles;

// What the server saw of one request.
struct Arrival {
    std::string method, body;
    httplib::Headers headers;
    int remotePort = 0;  // tells the connections apart
};

class HandleReuse : public ::testing::Test {
  protected:
    void TearDown() override { Platform::HttpClient::Shutdown(); }

    std::vector<Arrival> Arrivals() {
        std::lock_guard<std::mutex> lock(mutex);
        return arrivals;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Arrival> arrivals;
    int held = 0;  // requests waiting in /hold
    LoopbackServer server{[this](httplib::Server& s) {
                              auto record = [this](const httplib::Request& req, httplib::Response& res) {
                                  std::lock_guard<std::mutex> lock(mutex);
                                  arrivals.push_back({req.method, req.body, req.headers, req.remote_port});
                                  res.set_content("ok", "text/plain");
                              };
                              for (const char* path : {"/echo", "/ok"}) {
                                  s.Get(path, record);
                                  s.Post(path, record);
                                  s.Put(path, record);
                                  s.Delete(path, record);
                              }
                              s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
                                  server.StallUntilStopped();
                                  res.set_content("late", "text/plain");
                              });
                              // Once six requests are in at the same time (or after 5 s), answers
                              // them one after the other, so each transfer ends on its own.
                              s.Get("/hold",
                                    [this, record](const httplib::Request& req, httplib::Response& res) {
                                        std::unique_lock<std::mutex> lock(mutex);
                                        const int turn = held++ % 6;
                                        changed.notify_all();
                                        changed.wait_for(lock, 5s, [this] { return held % 6 == 0; });
                                        lock.unlock();
                                        std::this_thread::sleep_for(turn * 50ms);
                                        record(req, res);
                                    });
                          },
                          LoopbackServer::KeepAlive::On};
};

// The first request of each case sets up what a reused handle could carry over.
struct CarryOverCase {
    const char* name;
    std::function<std::shared_ptr<Platform::HttpRequest>(const std::string& url, Reply& reply)> first;
};

const CarryOverCase kCarryOverCases[] = {
    {"raw POST with headers and upload progress",
     [](const std::string& url, Reply& reply) {
         auto request = Http2::CreateRequest(url, Platform::HttpMethod::Post, reply.Callback());
         request->SetRawData({'{', '"', 'a', '"', ':', '1', '}'});
         request->SetHeader("X-Carry", "secret");
         request->SetHeader("Content-Type", "application/json");
         request->SetUploadProgress([](std::int64_t, std::int64_t) {});
         return request;
     }},
    {"PUT form",
     [](const std::string& url, Reply& reply) {
         auto request = Http2::CreateRequest(url, Platform::HttpMethod::Put, reply.Callback());
         request->AddField("field", "value");
         request->SetHeader("X-Carry", "secret");
         return request;
     }},
    {"DELETE without a body",
     [](const std::string& url, Reply& reply) {
         auto request = Http2::CreateRequest(url, Platform::HttpMethod::Delete, reply.Callback());
         request->SetHeader("X-Carry", "secret");
         return request;
     }},
    {"streamed GET with download progress",
     [](const std::string& url, Reply& reply) {
         auto request = Http2::CreateRequest(url, Platform::HttpMethod::Get, reply.Callback());
         request->SetHeader("X-Carry", "secret");
         request->SetDownloadProgress([](std::int64_t, std::int64_t) {});
         request->SetStreamFragment([](const std::uint8_t*, std::int32_t) {});
         return request;
     }},
};

TEST_F(HandleReuse, TheNextRequestOnAReusedHandleCarriesNothingOfTheLastOne) {
    for (const auto& c : kCarryOverCases) {
        SCOPED_TRACE(c.name);
        Reply first, second;
        c.first(server.Url("/echo"), first)->Send();
        ASSERT_TRUE(PumpUntilIdle());
        ASSERT_EQ(first.calls, 1);
        const std::size_t made = Handles().made;
        ASSERT_EQ(Handles().idle, 1u);

        Http2::Get(server.Url("/echo"), second.Callback());
        ASSERT_TRUE(PumpUntilIdle());
        ASSERT_EQ(second.calls, 1);
        EXPECT_TRUE(second.success) << second.message;
        EXPECT_EQ(second.content, std::string("ok"));  // buffered, not streamed away
        EXPECT_EQ(Handles().made, made);               // the same handle served it

        const std::vector<Arrival> seen = Arrivals();
        ASSERT_GE(seen.size(), 2u);
        const Arrival& clean = seen.back();
        EXPECT_EQ(clean.method, "GET");
        EXPECT_EQ(clean.body, "");
        EXPECT_EQ(clean.headers.count("X-Carry"), 0u);
        EXPECT_EQ(clean.headers.count("Content-Type"), 0u);
        EXPECT_EQ(clean.headers.count("Content-Length"), 0u);
    }
}

// A transfer that ended early (its connection given up) leaves a handle that serves the
// next request.
TEST_F(HandleReuse, ARequestAfterOneThatTimedOutOrWasAbortedSucceeds) {
    const struct {
        const char* name;
        bool abort;
        const char* message;
    } cases[] = {{"timed out", false, "Processing the request Timed Out!"},
                 {"aborted", true, "Request Aborted!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply ended, after;
        {
            ShortTimeouts limits(5s, c.abort ? 10s : 300ms);
            auto request =
                Http2::CreateRequest(server.Url("/stall"), Platform::HttpMethod::Get, ended.Callback());
            request->Send();
            if (c.abort) {
                (void)PumpUntil([] { return false; }, 100ms);  // on the wire first
                request->Abort();
            }
            ASSERT_TRUE(PumpUntilIdle());
        }
        ASSERT_EQ(ended.calls, 1);
        EXPECT_EQ(ended.message, c.message);
        const std::size_t made = Handles().made;

        Http2::Post(server.Url("/ok"), StringMap{{"after", c.name}}, after.Callback());
        ASSERT_TRUE(PumpUntilIdle());
        ASSERT_EQ(after.calls, 1);
        EXPECT_TRUE(after.success) << after.message;
        EXPECT_EQ(after.content, std::string("ok"));
        EXPECT_EQ(Handles().made, made);
    }
}

// Six requests at a time to one host, ending one by one, twice: the second six find the
// first six's connections still open (libcurl by default keeps four connections per
// transfer on its multi handle, so the last of the six to end would close one).
TEST_F(HandleReuse, ABurstAfterABurstFindsItsHostsConnectionsOpen) {
    for (int burst = 0; burst < 2; ++burst) {
        std::vector<Reply> replies(6);
        for (auto& reply : replies) Http2::Get(server.Url("/hold"), reply.Callback());
        ASSERT_TRUE(PumpUntilIdle(20s));
        for (const auto& reply : replies) EXPECT_TRUE(reply.success) << reply.message;
    }
    std::set<int> connections;
    for (const auto& arrival : Arrivals()) connections.insert(arrival.remotePort);
    EXPECT_EQ(Arrivals().size(), 12u);
    EXPECT_EQ(connections.size(), 6u);
    EXPECT_LE(Handles().idle, 8u);
}

}  // namespace
}  // namespace ORB::Test
