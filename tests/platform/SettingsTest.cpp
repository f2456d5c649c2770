// Settings: built-in defaults < settings file < environment < Set().
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <orb/platform/Settings.h>

#include "platform/settings/SettingKeys.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using ORB::SettingKey;
using ORB::Settings;
namespace Keys = ORB::SettingKeys;

// Checks the layered lookup behind Settings by writing small JSON files, setting environment
// variables and calling Set and Unset, then reading keys back through Get. Settings::Instance() is
// shared by the whole process and a loaded file stays in use until another one loads, so the order
// of steps inside a test matters. The tests of the first use therefore run in a child process and
// report back through its exit code.
void WriteText(const std::string& path, const std::string& text) {
    // Truncation lets a test write the same name again, as the loop over bad.json does. The stream
    // closes on return, so the text is in the file before LoadFile opens it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(Settings, BuiltInDefaults) {
    // Values are compared as text, numbers included: json_max_depth reads back as "128".
    const struct {
        SettingKey key;
        const char* name;
        const char* value;
    } cases[] = {
        {Keys::DiscoveryUrlGold, "discovery_url_gold", "https://locate.orb.example"},
        {Keys::DiscoveryUrlTemplate, "discovery_url_template", "https://locate-{env}.orb.example"},
        {Keys::DefaultApiDomainGold, "default_api_domain_gold", "orb.example"},
        {Keys::DefaultApiDomainBeta, "default_api_domain_beta", "beta.orb.example"},
        {Keys::DefaultApiDomainDev, "default_api_domain_dev", "dev.orb.example"},
        {Keys::ChatServerAddress, "chat_server_address", "chat.orb.example"},
        {Keys::BuildConfigUrl, "build_config_url", "https://collect.orb.example/beta/sdk"},
        {Keys::AnonymousFallbackPassword, "anonymous_fallback_password", "580947"},
        {Keys::CaBundle, "ca_bundle", ""},
        {Keys::JsonMaxDepth, "json_max_depth", "128"},
        {Keys::HttpMaxResponseBytes, "http_max_response_bytes", "8388608"},
        {Keys::SandboxStorePackageName, "sandbox_store_package_name", "com.orb.demo"},
        {Keys::SandboxStoreOutcome, "sandbox_store_outcome", "approve"},
        {Keys::SandboxStorePendingSeconds, "sandbox_store_pending_seconds", "10"},
    };
    for (const auto& c : cases) {
        // Both sides are C strings: EXPECT_STREQ compares their characters, where EXPECT_EQ would
        // compare pointers.
        EXPECT_STREQ(c.key.key, c.name);  // the name the README, the file and ORB_* use
        EXPECT_EQ(Settings::Instance().Get(c.key), c.value) << c.name;
    }
    // The chat server key is a 31-character service key.
    EXPECT_EQ(Settings::Instance().Get(Keys::ChatServerKey).size(), 31u);
    // A key of the game's own: its default until something sets it.
    EXPECT_EQ(Settings::Instance().Get(SettingKey{"no_such_key", ""}), "");
    // The same name with another default gives that default, so the fallback comes from the
    // SettingKey passed in and not from the earlier lookup.
    EXPECT_EQ(Settings::Instance().Get(SettingKey{"no_such_key", "fallback"}), "fallback");
}

// Other tests build their variable names with EnvName, so the mapping is pinned to literals here:
// upper case, with ORB_ in front.
TEST(Settings, EnvironmentNames) {
    EXPECT_EQ(Settings::EnvName("discovery_url_beta"), "ORB_DISCOVERY_URL_BETA");
    EXPECT_EQ(Settings::EnvName("ca_bundle"), "ORB_CA_BUNDLE");
}

// Climbs through the layers and then removes them from the top, which shows that a higher layer
// hides a lower value and does not overwrite it.
TEST(Settings, EachLayerOverridesTheOneBelow) {
    ORB::Test::TempDir dir;
    Settings& s = Settings::Instance();
    const SettingKey key = Keys::BuildConfigUrl;
    const SettingKey extra{"extra_key", ""};
    const std::string env = Settings::EnvName(key.key);
    ::unsetenv(env.c_str());
    // With the unsetenv above, this clears the two upper layers. A leftover in either would hide
    // both the default and the file value.
    s.Unset(key.key);

    EXPECT_EQ(s.Get(key), "https://collect.orb.example/beta/sdk");  // default
    WriteText(dir.File("settings.json"),
              R"({"build_config_url":"http://file.test/sdk","extra_key":"from file"})");
    ASSERT_TRUE(s.LoadFile(dir.File("settings.json")));
    EXPECT_EQ(s.Get(key), "http://file.test/sdk");  // file over default
    EXPECT_EQ(s.Get(extra), "from file");           // a key without a default

    ::setenv(env.c_str(), "http://env.test/sdk", 1);
    EXPECT_EQ(s.Get(key), "http://env.test/sdk");  // environment over file

    s.Set(key.key, "http://set.test/sdk");
    EXPECT_EQ(s.Get(key), "http://set.test/sdk");  // Set over environment

    s.Unset(key.key);
    // Unset drops just the value given to Set; the variable is still there and shows through
    // again.
    EXPECT_EQ(s.Get(key), "http://env.test/sdk");
    ::unsetenv(env.c_str());
    // Nothing is reloaded after unsetenv, so Get must notice the changed environment by itself.
    EXPECT_EQ(s.Get(key), "http://file.test/sdk");

    // A later file replaces the earlier one's values.
    WriteText(dir.File("second.json"), R"({"discovery_url_gold":"http://second.test"})");
    ASSERT_TRUE(s.LoadFile(dir.File("second.json")));
    // second.json does not name this key, so the default answers again: files are not merged.
    EXPECT_EQ(s.Get(key), "https://collect.orb.example/beta/sdk");
    EXPECT_EQ(s.Get(Keys::DiscoveryUrlGold), "http://second.test");
    EXPECT_EQ(s.Get(extra), "");
}

// The environment outranks a file, so a file left loaded by an earlier test cannot change the
// result.
TEST(Settings, DiscoveryUrlPerEnvironmentFromTheEnvironment) {
    Settings& s = Settings::Instance();
    const std::pair<SettingKey, const char*> keys[] = {
        {Keys::DiscoveryUrlGold, "gold"}, {Keys::DiscoveryUrlBeta, "beta"}, {Keys::DiscoveryUrlDev, "dev"}};
    for (const auto& [key, envKey] : keys) {
        EXPECT_EQ(std::string(key.key), std::string("discovery_url_") + envKey);
        // Each URL ends in its own environment name, so reading the wrong key would show up as a
        // mismatch.
        const std::string url = std::string("http://127.0.0.1:9/") + envKey;
        ::setenv(Settings::EnvName(key.key).c_str(), url.c_str(), 1);
        EXPECT_EQ(s.Get(key), url);
        ::unsetenv(Settings::EnvName(key.key).c_str());
    }
}

// A good file is loaded first so that a failed load which cleared the values would be noticed: the
// address would fall back to chat.orb.example.
TEST(Settings, ABadFileKeepsTheValuesInUse) {
    ORB::Test::TempDir dir;
    Settings& s = Settings::Instance();
    WriteText(dir.File("good.json"), R"({"chat_server_address":"chat.file.test"})");
    ASSERT_TRUE(s.LoadFile(dir.File("good.json")));

    // Broken JSON, two valid documents whose top level is not an object, and a file with no
    // content must all be refused.
    const std::string bad[] = {"{not json", "[\"an\",\"array\"]", "\"text\"", ""};
    for (const auto& text : bad) {
        WriteText(dir.File("bad.json"), text);
        EXPECT_FALSE(s.LoadFile(dir.File("bad.json"))) << text;
        EXPECT_EQ(s.Get(Keys::ChatServerAddress), "chat.file.test") << text;
    }
    EXPECT_FALSE(s.LoadFile(dir.File("missing.json")));
    EXPECT_EQ(s.Get(Keys::ChatServerAddress), "chat.file.test");
    EXPECT_EQ(s.Get(Keys::BuildConfigUrl), "https://collect.orb.example/beta/sdk");
}

// The file named by $ORB_SETTINGS_FILE is read at the first use of the settings, so
// these run in a fresh process of their own (a death-test child).
class SettingsFirstUse : public ::testing::Test {
  protected:
    // The threadsafe style starts the test binary again for the child, which repeats the test up
    // to EXPECT_EXIT. A plain fork would inherit a Settings object that earlier tests had already
    // used.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SettingsFirstUse, ReadsTheFileNamedByTheEnvironment) {
    ORB::Test::TempDir dir;
    WriteText(dir.File("s.json"), R"({"default_api_domain_beta":"beta.file.test","console_env":"dev"})");
    // A failed EXPECT in the child would not reach the parent, so the checks are folded into the
    // exit code: 0 if all hold, otherwise 1.
    EXPECT_EXIT(
        {
            ::setenv("ORB_SETTINGS_FILE", dir.File("s.json").c_str(), 1);
            const bool ok = Settings::Instance().Get(Keys::DefaultApiDomainBeta) == "beta.file.test" &&
                            Settings::Instance().Get(SettingKey{"console_env", ""}) == "dev" &&
                            Settings::Instance().Get(Keys::DefaultApiDomainGold) == "orb.example";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SettingsFirstUse, ABadFileFromTheEnvironmentKeepsDefaultsAndWarns) {
    ORB::Test::TempDir dir;
    WriteText(dir.File("s.json"), "{\"default_api_domain_beta\": ");
    // The capture is set up before the first use of Settings, because the warning is logged during
    // that use.
    EXPECT_EXIT(
        {
            ORB::Test::LogCapture log(false);
            ::setenv("ORB_SETTINGS_FILE", dir.File("s.json").c_str(), 1);
            const bool ok = Settings::Instance().Get(Keys::DefaultApiDomainBeta) == "beta.orb.example" &&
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
            // Each thread writes a key of its own, so it must read back exactly what it wrote. The
            // default read below is the lookup all four threads share.
            const std::string key = "concurrent_" + std::to_string(t);
            for (int i = 0; i < 500; ++i) {
                s.Set(key, std::to_string(i));
                EXPECT_EQ(s.Get(SettingKey{key.c_str(), ""}), std::to_string(i));
                EXPECT_EQ(s.Get(Keys::AnonymousFallbackPassword), "580947");
            }
            // Removes the key from the shared object so that later tests do not find it.
            s.Unset(key);
        });
    }
    for (auto& th : threads) th.join();
}

}  // namespace
