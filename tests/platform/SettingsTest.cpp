// Settings: built-in defaults < settings file < environment < Set().
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <orb/platform/Settings.h>

#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using ORB::Settings;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(Settings, BuiltInDefaults) {
    const struct {
        const char* key;
        const char* value;
    } cases[] = {
        {"discovery_url_gold", "https://locate.orb.example"},
        {"discovery_url_template", "https://locate-{env}.orb.example"},
        {"default_api_domain_gold", "orb.example"},
        {"default_api_domain_beta", "beta.orb.example"},
        {"default_api_domain_dev", "dev.orb.example"},
        {"chat_server_address", "chat.orb.example"},
        {"build_config_url", "https://collect.orb.example/beta/sdk"},
        {"anonymous_fallback_password", "580947"},
        {"ca_bundle", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Settings::Instance().Get(c.key), c.value) << c.key;
    // The chat server key is a 31-character service key.
    EXPECT_EQ(Settings::Instance().Get("chat_server_key").size(), 31u);
    EXPECT_EQ(Settings::Instance().Get("no_such_key"), "");
    EXPECT_EQ(Settings::Instance().Get("no_such_key", "fallback"), "fallback");
    EXPECT_EQ(Settings::Instance().Get("anonymous_fallback_password", "fallback"), "580947");
}

TEST(Settings, EnvironmentNames) {
    EXPECT_EQ(Settings::EnvName("discovery_url_beta"), "ORB_DISCOVERY_URL_BETA");
    EXPECT_EQ(Settings::EnvName("ca_bundle"), "ORB_CA_BUNDLE");
}

TEST(Settings, EachLayerOverridesTheOneBelow) {
    ORB::Test::TempDir dir;
    Settings& s = Settings::Instance();
    const std::string key = "build_config_url";
    const std::string env = Settings::EnvName(key);
    ::unsetenv(env.c_str());
    s.Unset(key);

    EXPECT_EQ(s.Get(key), "https://collect.orb.example/beta/sdk");  // default
    WriteText(dir.File("settings.json"),
              R"({"build_config_url":"http://file.test/sdk","extra_key":"from file"})");
    ASSERT_TRUE(s.LoadFile(dir.File("settings.json")));
    EXPECT_EQ(s.Get(key), "http://file.test/sdk");  // file over default
    EXPECT_EQ(s.Get("extra_key"), "from file");     // a key without a default

    ::setenv(env.c_str(), "http://env.test/sdk", 1);
    EXPECT_EQ(s.Get(key), "http://env.test/sdk");  // environment over file

    s.Set(key, "http://set.test/sdk");
    EXPECT_EQ(s.Get(key), "http://set.test/sdk");  // Set over environment

    s.Unset(key);
    EXPECT_EQ(s.Get(key), "http://env.test/sdk");
    ::unsetenv(env.c_str());
    EXPECT_EQ(s.Get(key), "http://file.test/sdk");

    // A later file replaces the earlier one's values.
    WriteText(dir.File("second.json"), R"({"discovery_url_gold":"http://second.test"})");
    ASSERT_TRUE(s.LoadFile(dir.File("second.json")));
    EXPECT_EQ(s.Get(key), "https://collect.orb.example/beta/sdk");
    EXPECT_EQ(s.Get("discovery_url_gold"), "http://second.test");
    EXPECT_EQ(s.Get("extra_key"), "");
}

TEST(Settings, DiscoveryUrlPerEnvironmentFromTheEnvironment) {
    Settings& s = Settings::Instance();
    for (const char* envKey : {"gold", "beta", "dev"}) {
        const std::string key = std::string("discovery_url_") + envKey;
        const std::string url = std::string("http://127.0.0.1:9/") + envKey;
        ::setenv(Settings::EnvName(key).c_str(), url.c_str(), 1);
        EXPECT_EQ(s.Get(key), url);
        ::unsetenv(Settings::EnvName(key).c_str());
    }
}

TEST(Settings, ABadFileKeepsTheValuesInUse) {
    ORB::Test::TempDir dir;
    Settings& s = Settings::Instance();
    WriteText(dir.File("good.json"), R"({"chat_server_address":"chat.file.test"})");
    ASSERT_TRUE(s.LoadFile(dir.File("good.json")));

    const std::string bad[] = {"{not json", "[\"an\",\"array\"]", "\"text\"", ""};
    for (const auto& text : bad) {
        WriteText(dir.File("bad.json"), text);
        EXPECT_FALSE(s.LoadFile(dir.File("bad.json"))) << text;
        EXPECT_EQ(s.Get("chat_server_address"), "chat.file.test") << text;
    }
    EXPECT_FALSE(s.LoadFile(dir.File("missing.json")));
    EXPECT_EQ(s.Get("chat_server_address"), "chat.file.test");
    EXPECT_EQ(s.Get("build_config_url"), "https://collect.orb.example/beta/sdk");
}

// The file named by $ORB_SETTINGS_FILE is read at the first use of the settings, so
// these run in a fresh process of their own (a death-test child).
class SettingsFirstUse : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SettingsFirstUse, ReadsTheFileNamedByTheEnvironment) {
    ORB::Test::TempDir dir;
    WriteText(dir.File("s.json"), R"({"default_api_domain_beta":"beta.file.test","console_env":"dev"})");
    EXPECT_EXIT(
        {
            ::setenv("ORB_SETTINGS_FILE", dir.File("s.json").c_str(), 1);
            const bool ok = Settings::Instance().Get("default_api_domain_beta") == "beta.file.test" &&
                            Settings::Instance().Get("console_env") == "dev" &&
                            Settings::Instance().Get("default_api_domain_gold") == "orb.example";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SettingsFirstUse, ABadFileFromTheEnvironmentKeepsDefaultsAndWarns) {
    ORB::Test::TempDir dir;
    WriteText(dir.File("s.json"), "{\"default_api_domain_beta\": ");
    EXPECT_EXIT(
        {
            ORB::Test::LogCapture log(false);
            ::setenv("ORB_SETTINGS_FILE", dir.File("s.json").c_str(), 1);
            const bool ok = Settings::Instance().Get("default_api_domain_beta") == "beta.orb.example" &&
                            log.AnyLineContains("settings file", ORB::Platform::LogLevel::Warning);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Settings, ConcurrentUseIsSafe) {
    Settings& s = Settings::Instance();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&s, t] {
            const std::string key = "concurrent_" + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                s.Set(key, std::to_string(i));
                EXPECT_EQ(s.Get(key), std::to_string(i));
                EXPECT_EQ(s.Get("anonymous_fallback_password"), "580947");
            }
            s.Unset(key);
        });
    }
    for (auto& th : threads) th.join();
}

}  // namespace
