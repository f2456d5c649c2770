// The pump under load and at its edges: a thousand requests in flight, a request sent
// from a completion callback going out in the same frame, and the response size bound.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/Http2.h>
#include <orb/engine/Engine.h>
#include <orb/platform/HttpRequest.h>
#include <orb/platform/Settings.h>

#include "HttpTestSupport.h"
#include "platform/http/HttpClient.h"
#include "support/LoopbackServer.h"
#include "support/Pump.h"

namespace ORB::Test {
namespace {

using namespace std::chrono_literals;

class PumpScale : public ::testing::Test {
  protected:
    void TearDown() override {
        Platform::HttpClient::Shutdown();
        Settings::Instance().Unset("http_max_response_bytes");
    }
};

TEST_F(PumpScale, AThousandRequestsInFlightEachCompleteOnceWithTheirOwnAnswer) {
    LoopbackServer server(
        [](httplib::Server& s) {
            // Head and body go out as two writes; without this a delayed ACK stalls each answer.
            s.set_tcp_nodelay(true);
            s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
                res.set_content(req.get_param_value("n"), "text/plain");
            });
        },
        LoopbackServer::KeepAlive::On);
    constexpr int kRequests = 1000;
    std::vector<Reply> replies(kRequests);
    for (int i = 0; i < kRequests; ++i)
        Http2::Get(server.Url("/echo?n=" + std::to_string(i)),
                   replies[static_cast<std::size_t>(i)].Callback());
    EXPECT_EQ(Platform::HttpClient::InFlight(), static_cast<std::size_t>(kRequests));
    ASSERT_TRUE(PumpUntilIdle(60s));
    int wrong = 0;
    for (int i = 0; i < kRequests; ++i) {
        const Reply& r = replies[static_cast<std::size_t>(i)];
        if (r.calls != 1 || !r.success || r.content != std::to_string(i)) {
            if (++wrong <= 5)
                ADD_FAILURE() << "request " << i << ": calls " << r.calls << ", success " << r.success << ", "
                              << r.message;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(PumpScale, ARequestSentFromACompletionCallbackGoesOutInTheSameFrame) {
    // The frame counter is read by the server when the second request arrives.
    std::atomic<int> frame{0};
    std::atomic<int> secondArrivedInFrame{-1};
    LoopbackServer server(
        [&](httplib::Server& s) {
            s.Get("/first", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("1", "text/plain");
            });
            s.Get("/second", [&](const httplib::Request&, httplib::Response& res) {
                secondArrivedInFrame = frame.load();
                res.set_content("2", "text/plain");
            });
        },
        LoopbackServer::KeepAlive::On);

    int firstDoneInFrame = -1;
    Reply second;
    Http2::Get(server.Url("/first"), [&](bool, const std::string&, const std::optional<std::string>&) {
        firstDoneInFrame = frame.load();
        Http2::Get(server.Url("/second"), second.Callback());
    });
    ASSERT_TRUE(PumpUntil([&] {
        if (firstDoneInFrame >= 0) return true;
        ++frame;
        return false;
    }));
    // No further frame runs until the server has seen the second request. The wait
    // only keeps a pump that holds the request back from hanging the test.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (secondArrivedInFrame.load() < 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(secondArrivedInFrame.load(), firstDoneInFrame);

    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.content, std::string("2"));
}

// What a request for a body of `size` bytes ends in under a given bound.
struct SizeCase {
    const char* name;
    const char* bound;  // the setting's text; nullptr leaves the default (8 MiB)
    std::size_t size;
    bool chunked;  // no Content-Length: the bound is met while the body arrives
    bool refused;
    const char* message = nullptr;  // part of the error text when refused
};

class ResponseBound : public PumpScale, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ResponseBound, BodiesOverTheBoundEndInAnErrorThatSaysSo) {
    const SizeCase& c = GetParam();
    if (c.bound) Settings::Instance().Set("http_max_response_bytes", c.bound);
    LoopbackServer server([&](httplib::Server& s) {
        s.Get("/body", [&](const httplib::Request&, httplib::Response& res) {
            auto body = std::make_shared<std::string>(c.size, 'x');
            if (!c.chunked) {
                res.set_content(*body, "application/octet-stream");
                return;
            }
            res.set_chunked_content_provider(
                "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
                    const std::size_t piece = std::min<std::size_t>(64 * 1024, body->size() - offset);
                    if (piece > 0) sink.write(body->data() + offset, piece);
                    if (offset + piece >= body->size()) sink.done();
                    return true;
                });
        });
    });
    int calls = 0;
    Platform::HttpRequestState state = Platform::HttpRequestState::Initial;
    std::string error;
    std::size_t received = 0;
    auto request =
        Platform::HttpRequest::Create(server.Url("/body"), Platform::HttpMethod::Get,
                                      [&](Platform::HttpRequest& r, const Platform::HttpResponse* response) {
                                          ++calls;
                                          state = r.State();
                                          if (r.Exception()) error = r.Exception()->Message;
                                          if (response) received = response->Data.size();
                                      });
    ASSERT_NE(request, nullptr);
    request->Send();
    ASSERT_TRUE(PumpUntilIdle(30s));
    EXPECT_EQ(calls, 1);
    if (c.refused) {
        EXPECT_EQ(state, Platform::HttpRequestState::Error);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    } else {
        EXPECT_EQ(state, Platform::HttpRequestState::Finished) << error;
        EXPECT_EQ(received, c.size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseBound,
    ::testing::Values(SizeCase{"AtTheBound", "1000", 1000, false, false},
                      SizeCase{"OneOverTheBound", "1000", 1001, false, true, "larger than 1000 bytes"},
                      SizeCase{"ChunkedAtTheBound", "1000", 1000, true, false},
                      SizeCase{"ChunkedOverTheBound", "1000", 200000, true, true, "larger than 1000 bytes"},
                      SizeCase{"DefaultAtEightMiB", nullptr, 8u << 20, false, false},
                      SizeCase{"DefaultOverEightMiB", nullptr, (8u << 20) + 1, true, true,
                               "larger than 8388608 bytes"},
                      SizeCase{"UnreadableSettingKeepsTheDefault", "lots", 9u << 20, false, true,
                               "larger than 8388608 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ORB::Test
