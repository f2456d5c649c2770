// What a request's end looks like through Http2: the completion mapping for every
// final state, against a real loopback server, and the URL rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orb/core/Http2.h>

#include "HttpTestSupport.h"
#include "platform/http/HttpClient.h"
#include "sdk/core/Http2Internal.h"
#include "support/LoopbackServer.h"
#include "support/Pump.h"

namespace ORB::Test {
namespace {

using Platform::HttpClient::InFlight;

class Http2Completion : public ::testing::Test {
  protected:
    // GoogleTest runs TearDown before it destroys the fixture's members, so the client is shut
    // down while the server is still there. The other order would stop the server with client
    // connections still open.
    void TearDown() override { Platform::HttpClient::Shutdown(); }

    // The lambda captures this because server may still be under construction when the routes are
    // registered. The stall handler is the one that reaches back to server, and it does so when a
    // request arrives, not during setup.
    LoopbackServer server{[this](httplib::Server& s) {
        s.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        s.Post("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("posted", "text/plain");
        });
        s.Get("/no-content", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        s.Get("/not-modified", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(R"({"error":"no such thing"})", "application/json");
        });
        s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("server trouble", "text/plain");
        });
        // Promises 1000 bytes, sends 100, then drops the connection.
        s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            // The first call has offset 0 and writes 100 bytes; the next has offset 100 and
            // returns false, which makes httplib give up the response. The client is then 900
            // bytes short of the announced length, so it ends in an error although a status line
            // arrived.
            res.set_content_provider(1000, "text/plain",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset > 0) return false;
                                         sink.write(std::string(100, 'x').data(), 100);
                                         return true;
                                     });
        });
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            server.StallUntilStopped();
            res.set_content("late", "text/plain");
        });
    }};
};

// One row of the GET table. A row sets either message or messagePrefix and leaves the other null,
// which switches off that check. In content, nullopt means that no response was handed over, while
// an empty string means a response without a body, as for 204 and 304.
struct CompletionCase {
    const char* name;
    const char* path;  // on the loopback server; nullptr: a refused port
    bool success;
    const char* message;  // exact text; nullptr when only the prefix below is fixed
    const char* messagePrefix;
    std::optional<std::string> content;
};

TEST_F(Http2Completion, MapsEveryFinalStateOfAGet) {
    RefusingPort refused;
    const std::vector<CompletionCase> cases = {
        {"200", "/ok", true, "Request success", nullptr, std::string("hello")},
        {"204", "/no-content", true, "Request success", nullptr, std::string()},
        {"304 counts as success", "/not-modified", true, "Request success", nullptr, std::string()},
        {"404 hands over the JSON body", "/missing", false, "Not Found", nullptr,
         std::string(R"({"error":"no such thing"})")},
        {"500", "/broken", false, "Internal Server Error", nullptr, std::string("server trouble")},
        {"connection refused", nullptr, false, nullptr, "Request Finished with Error! ", std::nullopt},
        {"closed mid-response", "/cut", false, nullptr, "Request Finished with Error! ", std::nullopt},
    };
    // The rows run one after the other. The callback writes through a pointer to reply, so the
    // request must be finished before reply leaves scope at the end of the pass; the assertion on
    // the pump checks that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply reply;
        Http2::Get(c.path ? server.Url(c.path) : refused.Url("/x"), reply.Callback());
        ASSERT_TRUE(PumpUntilIdle());
        EXPECT_EQ(reply.calls, 1);
        EXPECT_EQ(reply.success, c.success);
        if (c.message) {
            EXPECT_EQ(reply.message, c.message);
        }
        if (c.messagePrefix) {
            // With start position 0, rfind can match only at the front, so 0 means the message
            // starts with the prefix and npos means it does not.
            EXPECT_EQ(reply.message.rfind(c.messagePrefix, 0), 0u) << reply.message;
            // The recorded cause follows: libcurl's message, "\n", then where it came from.
            EXPECT_NE(reply.message.find('\n'), std::string::npos) << reply.message;
            // This text is what the mapping yields for an error with no recorded exception, as the
            // mapping test below shows. A transport failure must bring its cause along instead.
            EXPECT_NE(reply.message, "Request Finished with Error! No Exception");
        }
        EXPECT_EQ(reply.content, c.content);
    }
}

TEST_F(Http2Completion, PostReportsStatusMessageAndBody) {
    Reply ok, missing;
    Http2::Post(server.Url("/ok"), StringMap{{"a", "1"}}, ok.Callback());
    Http2::Post(server.Url("/missing"), StringMap{{"a", "1"}}, missing.Callback());
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(ok.calls, 1);
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.message, "Request success");
    EXPECT_EQ(ok.content, std::string("posted"));
    // httplib has no POST route for /missing: its own 404 page.
    EXPECT_EQ(missing.calls, 1);
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.message, "Not Found");
    EXPECT_TRUE(missing.content.has_value());
}

TEST_F(Http2Completion, AbortedRequestReportsAbortedOnce) {
    Reply reply;
    auto request = Http2::CreateRequest(server.Url("/stall"), Platform::HttpMethod::Get, reply.Callback());
    ASSERT_NE(request, nullptr);
    request->Send();
    // Aborting straight after Send could hit a request that has not started. Waiting for
    // Processing makes sure that the abort interrupts a request under way.
    ASSERT_TRUE(PumpUntil([&] { return request->State() == Platform::HttpRequestState::Processing; }));
    request->Abort();
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 1);
    EXPECT_FALSE(reply.success);
    EXPECT_EQ(reply.message, "Request Aborted!");
    EXPECT_EQ(reply.content, std::nullopt);
    EXPECT_EQ(request->State(), Platform::HttpRequestState::Aborted);
    request->Abort();  // after completion: nothing more
    request->Send();
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 1);
}

TEST_F(Http2Completion, RequestCreatedButNeverSentReportsNothing) {
    Reply reply;
    {
        // The inner block drops the test's handle before the pump runs. Letting go of a request
        // that was never sent must not count as an ending, so calls stays 0.
        auto request = Http2::CreateRequest(server.Url("/ok"), Platform::HttpMethod::Get, reply.Callback());
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(request->State(), Platform::HttpRequestState::Initial);
    }
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(reply.calls, 0);
}

// With a response that is not a success, the download form moves the body into the message and
// hands over no bytes. For /missing that gives the JSON text and nullopt, where the text form
// gives "Not Found" and the JSON as content.
TEST_F(Http2Completion, GetWithDownloadDataHandsOverBytesOrTheBodyAsMessage) {
    DataReply ok, missing, refused;
    RefusingPort port;
    Http2::GetWithDownloadData(server.Url("/ok"), ok.Callback(), nullptr, nullptr, {});
    Http2::GetWithDownloadData(server.Url("/missing"), missing.Callback(), nullptr, nullptr, {});
    Http2::GetWithDownloadData(port.Url("/"), refused.Callback(), nullptr, nullptr, {});
    ASSERT_TRUE(PumpUntilIdle());

    EXPECT_EQ(ok.calls, 1);
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.message, "Request success");
    EXPECT_EQ(ok.data, (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));

    EXPECT_EQ(missing.calls, 1);
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.message, R"({"error":"no such thing"})");
    EXPECT_EQ(missing.data, std::nullopt);

    EXPECT_EQ(refused.calls, 1);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message.rfind("Request Finished with Error! ", 0), 0u);
    EXPECT_EQ(refused.data, std::nullopt);
}

TEST_F(Http2Completion, NoCallbackStillSendsTheRequest) {
    // Declared before counter, so it outlives the server whose handler increments it.
    int hits = 0;
    LoopbackServer counter([&](httplib::Server& s) {
        s.Post("/count", [&](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content("ok", "text/plain");
        });
    });
    // With no callback the client side shows nothing, so the server's count is the evidence that
    // the request went out.
    Http2::Post(counter.Url("/count"), StringMap{{"a", "1"}}, nullptr);
    ASSERT_TRUE(PumpUntilIdle());
    EXPECT_EQ(hits, 1);
    // TearDown would come too late here, because counter is a local and is destroyed when the test
    // body returns. TearDown then calls Shutdown a second time.
    Platform::HttpClient::Shutdown();  // closes the kept-alive connection before the server stops
}

// States the loopback peer cannot produce on demand, through the mapping itself.
class StateOnlyRequest : public Platform::HttpRequest {
  public:
    // Fixes the state and the exception for the object's lifetime. The setters, Send and Abort do
    // nothing, so a test can present a state such as TimedOut to the mapping without a transfer or
    // a wait.
    StateOnlyRequest(Platform::HttpRequestState state, std::optional<Platform::HttpException> exception)
        : state_(state), exception_(std::move(exception)) {}
    void AddField(const std::string&, const std::string&) override {}
    void SetHeader(const std::string&, const std::string&) override {}
    void AddHeader(const std::string&, const std::string&) override {}
    void SetRawData(std::vector<std::uint8_t>) override {}
    void SetDownloadProgress(OnProgress) override {}
    void SetUploadProgress(OnProgress) override {}
    void SetStreamFragment(OnFragment) override {}
    void Send() override {}
    void Abort() override {}
    const std::string& Url() const override { return url_; }
    Platform::HttpMethod Method() const override { return Platform::HttpMethod::Get; }
    Platform::HttpRequestState State() const override { return state_; }
    // Points into this object, so the result is valid only while the request lives. Null stands
    // for an error without a recorded cause.
    const Platform::HttpException* Exception() const override { return exception_ ? &*exception_ : nullptr; }

  private:
    std::string url_ = "http://unused";
    Platform::HttpRequestState state_;
    std::optional<Platform::HttpException> exception_;
};

TEST(Http2Mapping, StatesWithoutAResponse) {
    using S = Platform::HttpRequestState;
    struct Case {
        S state;
        std::optional<Platform::HttpException> exception;
        const char* message;
    };
    // An exception's two parts are joined by a line break: "boom" and "at here" become "boom\nat
    // here" after the prefix. Initial and Processing are not endings, so the mapping answers them
    // with its fallback text.
    const std::vector<Case> cases = {
        {S::Error, std::nullopt, "Request Finished with Error! No Exception"},
        {S::Error, Platform::HttpException{"boom", "at here"}, "Request Finished with Error! boom\nat here"},
        {S::Aborted, std::nullopt, "Request Aborted!"},
        {S::ConnectionTimedOut, std::nullopt, "Connection Timed Out!"},
        {S::TimedOut, std::nullopt, "Processing the request Timed Out!"},
        {S::Initial, std::nullopt, "http2 unknown error!"},
        {S::Processing, std::nullopt, "http2 unknown error!"},
    };
    for (const auto& c : cases) {
        StateOnlyRequest request(c.state, c.exception);
        const auto text = Internal::MapCompletion(request, nullptr);
        EXPECT_FALSE(text.success);
        EXPECT_EQ(text.message, c.message);
        EXPECT_EQ(text.content, std::nullopt);
        const auto data = Internal::MapDownloadCompletion(request, nullptr);
        EXPECT_FALSE(data.success);
        EXPECT_EQ(data.message, c.message);
        EXPECT_EQ(data.data, std::nullopt);
    }
}

TEST(Http2Mapping, FinishedResponsesByStatus) {
    // A finished request's outcome per status: success with "Request success", else
    // the reason phrase (text form) or the body (download form) as the message.
    struct Case {
        int status;
        bool success;
        const char* textMessage;
        const char* dataMessage;
    };
    // The rows sit on both sides of each limit: 199 fails and 200 passes, 299 passes and 300
    // fails. 304 is the one success outside 200 to 299, with 303 and 305 beside it as failures.
    // Status 0 is a failure too.
    const std::vector<Case> cases = {
        {100, false, "Reason", "body"},
        {199, false, "Reason", "body"},
        {200, true, "Request success", "Request success"},
        {201, true, "Request success", "Request success"},
        {204, true, "Request success", "Request success"},
        {299, true, "Request success", "Request success"},
        {300, false, "Reason", "body"},
        {301, false, "Reason", "body"},
        {303, false, "Reason", "body"},
        {304, true, "Request success", "Request success"},
        {305, false, "Reason", "body"},
        {400, false, "Reason", "body"},
        {404, false, "Reason", "body"},
        {500, false, "Reason", "body"},
        {503, false, "Reason", "body"},
        {0, false, "Reason", "body"},
    };
    StateOnlyRequest finished(Platform::HttpRequestState::Finished, std::nullopt);
    Platform::HttpResponse response;
    // Phrase and body differ so that a mix-up shows: for 404 the text form must say "Reason" and
    // the download form "body".
    response.Message = "Reason";
    response.Data = {'b', 'o', 'd', 'y'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        response.StatusCode = c.status;
        const auto text = Internal::MapCompletion(finished, &response);
        EXPECT_EQ(text.success, c.success);
        EXPECT_EQ(text.message, c.textMessage);
        EXPECT_EQ(text.content, std::optional<std::string>("body"));  // the body either way
        const auto data = Internal::MapDownloadCompletion(finished, &response);
        EXPECT_EQ(data.success, c.success);
        EXPECT_EQ(data.message, c.dataMessage);
        // On failure the bytes have become the message, so they are not handed over a second time
        // as data.
        if (c.success)
            EXPECT_EQ(data.data, (std::optional<std::vector<std::uint8_t>>({'b', 'o', 'd', 'y'})));
        else
            EXPECT_EQ(data.data, std::nullopt);
    }
}

// ---- URL rules -------------------------------------------------------------------------

TEST(Http2Url, RejectedUrlsAreReportedAtOnceAndNothingIsSent) {
    // Starting with "http" is not enough, as "http:/bad" and "httpx" show, and neither is a scheme
    // without a host. The uppercase scheme is refused here although HttpRequest::Create takes it
    // in the next test, so Http2 is stricter than the client beneath it.
    const std::vector<std::string> urls = {
        "", "HTTP://127.0.0.1/x", "ftp://127.0.0.1/x", "http:/bad", "httpx", "http://"};
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        const std::string expected = "error : url error -> url = " + url;
        Reply post, get, create;
        DataReply download;
        Http2::Post(url, StringMap{{"a", "1"}}, post.Callback());
        Http2::Get(url, get.Callback());
        Http2::GetWithDownloadData(url, download.Callback(), nullptr, nullptr, {});
        // A caller of CreateRequest learns of the rejection twice, through the null result and
        // through the callback, so the result must be checked before Send.
        EXPECT_EQ(Http2::CreateRequest(url, Platform::HttpMethod::Put, create.Callback()), nullptr);
        // Before returning, on this thread.
        for (Reply* r : {&post, &get, &create}) {
            EXPECT_EQ(r->calls, 1);
            EXPECT_FALSE(r->success);
            EXPECT_EQ(r->message, expected);
            EXPECT_EQ(r->content, std::nullopt);
            EXPECT_EQ(r->thread, std::this_thread::get_id());
        }
        EXPECT_EQ(download.calls, 1);
        EXPECT_EQ(download.message, expected);
        EXPECT_EQ(download.data, std::nullopt);
        // No frame has run since the calls, so a request that had been queued would still be
        // counted here.
        EXPECT_EQ(InFlight(), 0u);
    }
}

TEST(Http2Url, TheClientTakesOnlyAbsoluteHttpUrls) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:1/x", true},
        {"https://example.org/a?b=c", true},
        {"HTTP://example.org/", true},
        {"http:/bad", false},
        {"http://", false},
        {"http//host/x", false},
        {"ftp://host/x", false},
        {"http://bad host/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Create checks the URL without sending, so the hosts in the accepted rows are not
        // contacted. A null callback is no ground for refusal.
        const auto request = Platform::HttpRequest::Create(c.url, Platform::HttpMethod::Get, nullptr);
        EXPECT_EQ(request != nullptr, c.accepted) << c.url;
    }
}

}  // namespace
}  // namespace ORB::Test
