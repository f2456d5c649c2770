#pragma once
// Common set-up of the core tests: a capturing log host and discovery pointed at a
// loopback server.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <orb/core/Names.h>
#include <orb/platform/Json.h>
#include <orb/platform/Settings.h>

#include "CoreTestServer.h"
#include "support/LogCapture.h"

namespace ORB::CoreTest {

class CoreFixture : public ::testing::Test {
  protected:
    void SetUp() override { PointDiscoveryAt(discovery.Url()); }

    static void PointDiscoveryAt(const std::string& url) {
        for (const char* env : {"gold", "beta", "dev"})
            Settings::Instance().Set(std::string("discovery_url_") + env, url);
    }

    // Serves `answer` to discovery, runs Names::Init and waits for its one report.
    bool Discover(const Json& answer, Names::Env env = Names::Env::gold) {
        discovery.SetResponder([text = JsonUtil::Write(answer)](const Recorded&) {
            return Reply{200, text};
        });
        auto result = std::make_shared<std::optional<bool>>();
        Names::SharedInstance().Init("kq", "0.0.1", env, [result](bool success, const std::string&) {
            if (!result->has_value()) *result = success;
        });
        EXPECT_TRUE(Pump([&] { return result->has_value(); }));
        return result->value_or(false);
    }

    // One service entry pointing at a loopback server.
    static Json Entry(const RecordingServer& server, const std::string& path) {
        return Json{{"schema", "http"}, {"host", "127.0.0.1"}, {"https_port", server.Port()}, {"path", path}};
    }

    ORB::Test::LogCapture log{false};
    RecordingServer discovery;
};

}  // namespace ORB::CoreTest
