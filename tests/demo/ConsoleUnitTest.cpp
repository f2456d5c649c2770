// The console's pieces that need no service: masking, the app identity and the
// drop-down, the start-up wiring, the command line, the PNG writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orb/platform/Settings.h>

#include "console/ConsoleHost.h"
#include "console/LogMask.h"
#include "console/Main.h"
#include "console/Options.h"
#include "console/Png.h"
#include "console/Screen.h"
#include "demo/DemoTestSupport.h"

using namespace ORB::Demo;

TEST(LogMaskTest, ReplacesEveryOccurrenceOfEverySecret) {
    struct Case {
        const char* name;
        std::vector<std::string> secrets;
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", {"s3cret"}, "token=s3cret", "token=***"},
        {"every occurrence", {"abc"}, "abc abc-abcabc", "*** ***-******"},
        {"several secrets", {"580947", "Hq4Lm7ZpWc"}, "pw 580947 key Hq4Lm7ZpWc", "pw *** key ***"},
        // A token that contains the password is masked whole, not around it.
        {"longer first", {"580947", "xx580947yy"}, "jwt xx580947yy pw 580947", "jwt *** pw ***"},
        {"empty secret ignored", {"", "k"}, "a k b", "a *** b"},
        {"no secret", {}, "nothing to hide", "nothing to hide"},
        {"in JSON data", {"eyJ.a.b"}, R"({"jwt":"eyJ.a.b","x":1})", R"({"jwt":"***","x":1})"},
        {"secret of asterisks", {"*"}, "a*b", "a***b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogMask(c.secrets).Apply(c.line), c.expected) << c.name;
    }
}

TEST(LogMaskTest, MaskValueShowsWhetherASecretIsHeld) {
    EXPECT_EQ(MaskValue("token"), "***");
    EXPECT_EQ(MaskValue(""), "");
}

TEST(ConsoleIdentityTest, DropdownIndexChoosesEnvironmentAndClientKey) {
    struct Case {
        std::optional<int> index;  // absent: the drop-down left untouched
        ORB::Names::Env env;
        const char* key;
        const char* shown;
    };
    const Case cases[] = {
        {std::nullopt, ORB::Names::Env::beta, "Hq4Lm7ZpWc",
         "GameId=kq GameVersion=0.0.1 ClientKey=*** Env=beta"},
        {0, ORB::Names::Env::dev, "tB8xRk2NvJ", "GameId=kq GameVersion=0.0.1 ClientKey=*** Env=dev"},
        {1, ORB::Names::Env::beta, "Hq4Lm7ZpWc", "GameId=kq GameVersion=0.0.1 ClientKey=*** Env=beta"},
        {7, ORB::Names::Env::beta, "Hq4Lm7ZpWc", "GameId=kq GameVersion=0.0.1 ClientKey=*** Env=beta"},
    };
    for (const Case& c : cases) {
        Screen screen = Screen::ConsoleLayout();
        Main main(screen);
        main.Start();
        Main::_envDropdownIndex = 1;
        if (c.index) screen.SDKInitDropdown->Select(*c.index);
        const ORB::SDKAppInfo info = main._appInfo();
        EXPECT_EQ(info.GameId, "kq");
        EXPECT_EQ(info.GameVersion, "0.0.1");
        EXPECT_EQ(info.ClientKey, c.key);
        EXPECT_EQ(info.Env, c.env);
        EXPECT_EQ(screen.text->text, c.shown);
    }
}

TEST(ConsoleIdentityTest, StartsOnBetaAndReadsTheConsoleSettings) {
    EXPECT_EQ(Main::_envDropdownIndex, 1);
    ORB::Settings::Instance().Set("console_game_id", "zz");
    ORB::Settings::Instance().Set("console_game_version", "9.9");
    ORB::Settings::Instance().Set("console_client_key", "OtherKey");
    ORB::Settings::Instance().Set("console_character_id", "42");
    Screen screen = Screen::ConsoleLayout();
    Main main(screen);
    const ORB::SDKAppInfo info = main._appInfo();
    EXPECT_EQ(info.ClientId(), "zz:9.9");
    EXPECT_EQ(info.ClientKey, "OtherKey");
    EXPECT_EQ(main.characterId, "42");
    EXPECT_EQ(main.serverId, "1");
    EXPECT_EQ(screen.text->text, "GameId=zz GameVersion=9.9 ClientKey=*** Env=beta");
    const std::vector<std::string> secrets = Main::Secrets();
    for (const char* value : {"OtherKey", "tB8xRk2NvJ", "580947"}) {
        EXPECT_NE(std::find(secrets.begin(), secrets.end(), value), secrets.end()) << value;
    }
}

TEST(ConsoleWiringTest, MissingControlsAreSkippedAndTheRestIsWired) {
    Screen screen = Screen::ConsoleLayout();
    screen.SDKInitDropdown.reset();
    screen.LoginButton.reset();
    screen.text.reset();
    Main main(screen);
    main.Start();
    EXPECT_EQ(main.SDKInitDropdown, nullptr);
    EXPECT_EQ(main.LoginButton, nullptr);
    ASSERT_NE(main.SDKInitButton, nullptr);
    ASSERT_NE(main.SetCharacterButton, nullptr);
    EXPECT_TRUE(static_cast<bool>(screen.SDKInitButton->onClick));
    EXPECT_TRUE(static_cast<bool>(screen.SetCharacterButton->onClick));
    EXPECT_TRUE(screen.neverSleep);
    // Without an identity line the identity is still built.
    EXPECT_EQ(main._appInfo().Env, ORB::Names::Env::beta);
}

TEST(ConsoleWiringTest, DropdownChangeIsLoggedAndStoredOnly) {
    DemoTest::ScratchDir dir;
    auto host = std::make_shared<ConsoleHost>(std::make_shared<ORB::Platform::DesktopHost>(dir.path()));
    host->SetEcho([](ORB::Platform::LogLevel, const std::string&) {});
    ORB::Platform::SetHost(host);
    Screen screen = Screen::ConsoleLayout();
    Main main(screen);
    main.Start();
    screen.SDKInitDropdown->Select(0);
    EXPECT_EQ(Main::_envDropdownIndex, 0);
    screen.SDKInitDropdown->Select(0);  // no change, no event
    const std::vector<LogLine> lines = host->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "RespondsDropdownValueChange value = 0");
    // The identity line changes only when the identity is next built.
    EXPECT_EQ(screen.text->text, "");
}

TEST(ConsoleOptionsTest, ParsesTheCommandLine) {
    std::string error;
    auto options =
        ParseOptions({"--script", "init,login,character", "--env", "0", "--discovery", "http://x:1"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_FALSE(options->Windowed());
    EXPECT_EQ(options->script,
              (std::vector<ScriptStep>{ScriptStep::Init, ScriptStep::Login, ScriptStep::Character}));
    EXPECT_EQ(options->envIndex, 0);
    EXPECT_EQ(options->discoveryUrl, "http://x:1");

    options =
        ParseOptions({"--gui", "--script", "init", "--screenshot", "a.png", "--timeout", "2.5"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_TRUE(options->Windowed());
    EXPECT_EQ(options->screenshot, "a.png");
    EXPECT_EQ(options->timeoutSeconds, 2.5);

    options = ParseOptions({}, &error);
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->Windowed());
}

TEST(ConsoleOptionsTest, RejectsBadCommandLines) {
    const std::vector<std::vector<std::string>> bad = {
        {"--script", "init,pay"},
        {"--script", "init,,login"},
        {"--script", "init,"},
        {"--script"},
        {"--env", "x"},
        {"--env", "-1"},
        {"--timeout", "0"},
        {"--frobnicate"},
        {"--script", "init", "--screenshot", "a.png"},
        {"--discovery"},
    };
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(ParseOptions(args, &error)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_FALSE(error.empty());
    }
}

TEST(ConsolePngTest, EncodesWhatItDecodesAndRejectsDamage) {
    RgbaImage image;
    image.width = 3;
    image.height = 2;
    for (int i = 0; i < 6; ++i) {
        image.pixels.insert(image.pixels.end(),
                            {static_cast<std::uint8_t>(i * 40), 7, static_cast<std::uint8_t>(255 - i), 255});
    }
    std::vector<std::uint8_t> bytes = EncodePng(image);
    ASSERT_FALSE(bytes.empty());
    RgbaImage back;
    ASSERT_TRUE(DecodePng(bytes, &back));
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.pixels, image.pixels);

    bytes[bytes.size() / 2] ^= 0x5a;  // inside IDAT: its checksum no longer matches
    EXPECT_FALSE(DecodePng(bytes, &back));
    image.pixels.pop_back();
    EXPECT_TRUE(EncodePng(image).empty());

    DemoTest::ScratchDir dir;
    image.pixels.push_back(255);
    const std::string path = dir.path() + "/shot.png";
    ASSERT_TRUE(WritePng(path, image));
    ASSERT_TRUE(ReadPng(path, &back));
    EXPECT_EQ(back.pixels, image.pixels);
    EXPECT_FALSE(WritePng(dir.path() + "/missing/dir/shot.png", image));
}
