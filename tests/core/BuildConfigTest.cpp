// The build-config reporter against a loopback collection endpoint.
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <orb/core/BuildConfigWarder.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/Settings.h>

#include "CoreTestServer.h"
#include "support/LogCapture.h"

namespace ORB::CoreTest {
namespace {

// Records SDK names and versions in the process-wide BuildConfigWarder, posts them as one JSON
// document and checks both what a local server received and what the warder reported. The fixture
// points build_config_url at that server, and Callback() appends each outcome to posted. Refusals
// for missing records or a missing config are reported inside PostSDKBuild(), while answers from
// the network arrive only as Pump() runs frames.
struct Posted {
    bool success = false;
    std::string message;
    std::optional<std::string> content;
    std::optional<BuildConfigSDKInfo> doc;
};

class BuildConfig : public ::testing::Test {
  protected:
    void SetUp() override { Settings::Instance().Set("build_config_url", collector.Url() + "/beta/sdk"); }

    std::shared_ptr<std::vector<Posted>> posted = std::make_shared<std::vector<Posted>>();
    BuildConfigWarder::PostBuildConfigCallBack Callback() {
        // The callback holds its own share of the list, so an answer that comes after the fixture
        // is gone still has somewhere to write.
        auto p = posted;
        return [p](bool s, const std::string& m, const std::optional<std::string>& c,
                   const std::optional<BuildConfigSDKInfo>& d) {
            p->push_back({s, m, c, d});
        };
    }

    ORB::Test::LogCapture log{false};
    RecordingServer collector;
    BuildConfigWarder& warder = BuildConfigWarder::Instance();
};

TEST_F(BuildConfig, SingleInstanceUnderConcurrentFirstUse) {
    // (This process has touched Instance() in the fixture already; the lock still
    // makes every caller see the one object.)
    std::vector<BuildConfigWarder*> seen(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &BuildConfigWarder::Instance(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, &warder);
}

TEST_F(BuildConfig, BookKeepsFirstRecordOfAName) {
    // The warder outlives a single test, so this holds only while nothing in the process has kept
    // a record yet.
    EXPECT_FALSE(warder.SDKBooks().has_value());
    warder.KeepSDK("", BuildConfigUpm("x", "1", 1, 1));
    warder.KeepSDK("core", std::nullopt);
    // Neither call above adds a record, and the book then stays absent instead of turning into an
    // empty list.
    EXPECT_FALSE(warder.SDKBooks().has_value());

    warder.KeepSDK("core", BuildConfigUpm("core", "1.0", 10, 100));
    // The second record of "core" is dropped as a whole: name, code and build time all remain
    // those of 1.0.
    warder.KeepSDK("core", BuildConfigUpm("core", "2.0", 20, 200));
    ASSERT_TRUE(warder.SDKBooks().has_value());
    ASSERT_EQ(warder.SDKBooks()->size(), 1u);
    const BuildConfigUpm& kept = warder.SDKBooks()->at(0).second;
    EXPECT_EQ(kept.VersionName(), "1.0");
    EXPECT_EQ(kept.VersionCode(), 10);
    EXPECT_EQ(kept.BuildTime(), 100);
}

TEST_F(BuildConfig, PayOut) {
    const BuildConfigSDKInfo empty = warder.PayOut();
    EXPECT_FALSE(empty.bundle_id || empty.env || empty.client_version || empty.udid || empty.device_id);
    EXPECT_FALSE(empty.sdk.has_value());

    warder.KeepSDK("auth", BuildConfigUpm("auth", "3.1", 31, 0));
    const BuildConfigSDKInfo doc = warder.PayOut();
    ASSERT_TRUE(doc.sdk.has_value());
    EXPECT_EQ(*doc.sdk, std::vector<BuildConfigSDKInfo::EachSDK>{BuildConfigSDKInfo::EachSDK("auth", "3.1")});
    // PayOut() fills in the SDK list alone; bundle_id stays unset even when there are records.
    EXPECT_FALSE(doc.bundle_id.has_value());
}

TEST_F(BuildConfig, RefusalsSendNothing) {
    warder.PostSDKBuild(PostBuildConfig(), Callback());
    // Read without pumping, because this refusal is delivered before PostSDKBuild() returns.
    ASSERT_EQ(posted->size(), 1u);
    EXPECT_FALSE(posted->at(0).success);
    EXPECT_EQ(posted->at(0).message, "no sdk books");
    EXPECT_EQ(posted->at(0).content, std::optional<std::string>(""));
    EXPECT_FALSE(posted->at(0).doc.has_value());

    // With a record kept, the first refusal no longer applies and the missing config is what stops
    // the post.
    warder.KeepSDK("core", BuildConfigUpm("core", "1.0", 1, 1));
    warder.PostSDKBuild(std::nullopt, Callback());
    ASSERT_EQ(posted->size(), 2u);
    EXPECT_EQ(posted->at(1).message, "postBuildConfig is empty");
    EXPECT_FALSE(posted->at(1).doc.has_value());

    warder.PostSDKBuild(std::nullopt, nullptr);  // no callback: still nothing sent, no crash
    // Gives a request sent by mistake the chance to reach the server before the count is taken.
    PumpFrames(10);
    EXPECT_EQ(collector.Count(), 0u);
}

TEST_F(BuildConfig, PostsTheDocumentAndKeepsTheAnswer) {
    collector.SetResponder([](const Recorded&) { return Reply{200, "{\"code\":0}"}; });
    warder.KeepSDK("core", BuildConfigUpm("core", "21.5.13", 1, 1));
    warder.KeepSDK("auth", BuildConfigUpm("auth", "2.0", 2, 2));
    PostBuildConfig cfg;
    cfg.BundleID = "com.example.kq";
    cfg.ClientVersion = "0.0.1";
    // The quote tests JSON escaping: u"1 has to appear as u\"1 in the body.
    cfg.Udid = "u\"1";
    warder.PostSDKBuild(cfg, Callback());
    ASSERT_TRUE(Pump([&] { return posted->size() == 1; }));

    // The SDK entries follow the order of the KeepSDK() calls, and device_id is written although
    // cfg does not set it.
    const std::string expected =
        "{\"bundle_id\":\"com.example.kq\",\"env\":\"gold\",\"client_version\":\"0.0.1\",\"udid\":\"u\\\"1\","
        "\"device_id\":\"\",\"sdk\":[{\"name\":\"core\",\"version\":\"21.5.13\"},{\"name\":\"auth\","
        "\"version\":"
        "\"2.0\"}]}";
    ASSERT_EQ(collector.Count(), 1u);
    const Recorded r = collector.Requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/beta/sdk");
    EXPECT_EQ(r.body, expected);

    const Posted& p = posted->at(0);
    EXPECT_TRUE(p.success);
    EXPECT_EQ(p.message, "Request success");
    EXPECT_EQ(p.content, std::optional<std::string>("{\"code\":0}"));
    ASSERT_TRUE(p.doc.has_value());
    // The callback gets the same document that went over the wire, and PostSDKReq() keeps it for
    // later reading.
    EXPECT_EQ(p.doc->ToJsonText(), expected);
    EXPECT_EQ(warder.PostSDKResult(), std::optional<std::string>("{\"code\":0}"));
    ASSERT_TRUE(warder.PostSDKReq().has_value());
    EXPECT_EQ(warder.PostSDKReq()->ToJsonText(), expected);
}

TEST_F(BuildConfig, EnvComesFromTheAppIdentityElseTheFacade) {
    auto& manager = V3SDKManager::Manager();
    // The manager is shared by the whole process, so its identity and Env are saved here and put
    // back below.
    const auto savedInfo = manager.appInfo();
    const Names::Env savedEnv = manager.Env;
    warder.KeepSDK("core", BuildConfigUpm("core", "1", 1, 1));

    // Init(info, ...) keeps the environment in the app identity only.
    for (Names::Env env : {Names::Env::beta, Names::Env::dev}) {
        auto info = std::make_shared<SDKAppInfo>();
        info->Env = env;
        manager.setAppInfo(info);
        // Set to a value that neither identity uses, so a post that took the facade's Env would
        // show up as "gold".
        manager.Env = Names::Env::gold;
        warder.PostSDKBuild(PostBuildConfig(), Callback());
    }
    // Without an app identity (the other Init form) the facade's own Env.
    manager.setAppInfo(nullptr);
    manager.Env = Names::Env::dev;
    warder.PostSDKBuild(PostBuildConfig(), Callback());
    // Restored before the ASSERT below, which leaves the test when it fails. The posts may still
    // be under way at this point, so the expected values also require PostSDKBuild() to read the
    // environment during the call.
    manager.setAppInfo(savedInfo);
    manager.Env = savedEnv;

    ASSERT_TRUE(Pump([&] { return posted->size() == 3; }));
    // The three posts travel at once and may arrive in any order.
    std::vector<std::string> envs;
    for (const auto& post : *posted) envs.push_back(post.doc->env.value_or("(none)"));
    std::sort(envs.begin(), envs.end());
    // beta and one dev come from the two identities, the other dev from the facade. Sorting makes
    // the comparison independent of arrival order.
    EXPECT_EQ(envs, (std::vector<std::string>{"beta", "dev", "dev"}));
}

TEST_F(BuildConfig, FailuresReachTheCallback) {
    warder.KeepSDK("core", BuildConfigUpm("core", "1", 1, 1));

    collector.SetResponder([](const Recorded&) { return Reply{500, "down"}; });
    warder.PostSDKBuild(PostBuildConfig(), Callback());
    ASSERT_TRUE(Pump([&] { return posted->size() == 1; }));
    EXPECT_FALSE(posted->at(0).success);
    // An HTTP error still has a body, which reaches the callback and is kept as the last result.
    EXPECT_EQ(posted->at(0).content, std::optional<std::string>("down"));
    EXPECT_EQ(warder.PostSDKResult(), std::optional<std::string>("down"));

    Settings::Instance().Set("build_config_url",
                             "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/beta/sdk");
    warder.PostSDKBuild(PostBuildConfig(), Callback());
    ASSERT_TRUE(Pump([&] { return posted->size() == 2; }));
    EXPECT_FALSE(posted->at(1).success);
    // Without any HTTP answer the content is absent, and the "down" kept from the previous post
    // must be cleared instead of passing for this one's result. The document is still handed over.
    EXPECT_FALSE(posted->at(1).content.has_value());
    EXPECT_FALSE(warder.PostSDKResult().has_value());
    ASSERT_TRUE(posted->at(1).doc.has_value());

    Settings::Instance().Set("build_config_url", "");
    warder.PostSDKBuild(PostBuildConfig(), Callback());
    // A few frames are enough here, as an unusable address is reported without waiting for a
    // server.
    PumpFrames(5);
    ASSERT_EQ(posted->size(), 3u);
    EXPECT_EQ(posted->at(2).message, "error : url error -> url = ");
}

}  // namespace
}  // namespace ORB::CoreTest
