// The sandbox overloaded on purpose: past its bound of requests worked on at once, a
// request is answered 503 with the configured Retry-After and does nothing.
#include <chrono>
#include <thread>

#include "SandboxFixture.h"

namespace orb::services::testing {
namespace {

class OverloadTest : public SandboxTest {
  protected:
    // Holds the one slot with a request that the sandbox delays; returns its thread.
    std::thread HoldOneSlot(int holdMs) {
        Fault hold;
        hold.path = "/pay2/status";
        hold.delay_ms = holdMs;
        sb().AddFault(hold);
        std::thread held([this] {
            auto cli = Client();
            held_status_ = Wrap(cli.Get("/pay2/status?client_id=kq:0.0.1")).status;
        });
        for (int i = 0; i < 10000 && sb().RequestsInFlight() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(sb().RequestsInFlight(), 1);
        return held;
    }
    int held_status_ = 0;
};

TEST_F(OverloadTest, PastTheBoundRequestsAreRefusedWithRetryAfter) {
    auto config = TestConfig();
    config.max_concurrent_requests = 1;
    config.overload_retry_after_seconds = 7;
    StartWith(std::move(config));
    std::thread held = HoldOneSlot(1500);

    auto cli = Client();
    httplib::Params form{{"client_id", kClientId}, {"services", "auth2"}, {"user", "game:mytype"}};
    auto discovery = cli.Post("/batchlocate/?client_id=kq:0.0.1", form);
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->status, 503);
    EXPECT_EQ(discovery->get_header_value("Retry-After"), "7");
    EXPECT_EQ(Json::parse(discovery->body).value("error_code", ""), "1006");
    Answer login = AnonymousLogin();
    EXPECT_EQ(login.status, 503);
    EXPECT_EQ(sb().OverloadRefusals(), 2u);
    // The refused sign-in did nothing: no account was made for it.
    EXPECT_EQ(sb().RequestCount("/auth2/authorize_anonymous"), 1u);
    // The admin endpoint is control, not load: it still answers.
    auto counters = cli.Get("/admin/counters");
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->status, 200);

    held.join();
    EXPECT_EQ(held_status_, 401);  // worked on (and refused for want of a token), not 503
    EXPECT_EQ(sb().RequestsInFlight(), 0);
    EXPECT_EQ(AnonymousLogin().status, 200);  // room again
    EXPECT_EQ(sb().OverloadRefusals(), 2u);
}

TEST_F(OverloadTest, AdminSetsTheBoundAtRunTimeAndZeroLiftsIt) {
    auto cli = Client();
    auto set = cli.Post("/admin/overload", R"({"max_concurrent_requests": 1, "retry_after_seconds": 45})",
                        "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200);
    std::thread held = HoldOneSlot(800);
    auto refused = Client().Get("/pay2/info?client_id=kq:0.0.1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "45");
    sb().SetOverload(0, 45);  // no bound: served even while the slot is held
    EXPECT_EQ(AnonymousLogin().status, 200);
    held.join();
    EXPECT_EQ(sb().OverloadRefusals(), 1u);
}

TEST_F(OverloadTest, ConfigRejectsANegativeBound) {
    EXPECT_THROW(SandboxConfig::FromJson(Json{{"max_concurrent_requests", -1}}.dump()), std::exception);
    EXPECT_THROW(SandboxConfig::FromJson(Json{{"overload_retry_after_seconds", -1}}.dump()), std::exception);
    SandboxConfig c = SandboxConfig::FromJson(
        Json{{"max_concurrent_requests", 8}, {"overload_retry_after_seconds", 12}}.dump());
    EXPECT_EQ(c.max_concurrent_requests, 8);
    EXPECT_EQ(c.overload_retry_after_seconds, 12);
}

}  // namespace
}  // namespace orb::services::testing
