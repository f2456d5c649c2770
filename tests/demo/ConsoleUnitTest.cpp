// The console's pieces that need no service: masking, the app identity and the
// drop-down, the start-up wiring, the command line, the PNG writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <orb/platform/Settings.h>

#include "console/ConsoleHost.h"
#include "console/LogMask.h"
#include "console/Main.h"
#include "console/Options.h"
#include "console/PayToken.h"
#include "console/Png.h"
#include "console/Screen.h"
#include "console/StoreSheet.h"
#include "demo/DemoTestSupport.h"

using namespace ORB::Demo;

// Drives the console's classes inside the test process and compares what they return, store or
// show. The identity and wiring tests build a Screen, hand it to a Main and read back both; the
// others call a parser, encoder, token function or StoreSheet directly. Main's drop-down index and
// pay token are static and Settings is one shared object, so a value set in one test outlives that
// test's own objects. Tests that expect the starting index 1 therefore depend on the state being
// reset before each test.
TEST(LogMaskTest, ReplacesEveryOccurrenceOfEverySecret) {
    struct Case {
        const char* name;
        std::vector<std::string> secrets;
        std::string line;
        std::string expected;
    };
    // A hit becomes three asterisks whatever the secret's length, and neighbouring hits are not
    // merged: abcabc gives six. The empty secret has to be dropped because an empty string is
    // found at every position. In the last case the mask itself contains the secret, so replaced
    // text must not be searched again, or the line would keep growing.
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
    // The mask has a fixed width, so it gives away neither the value nor its length, only that
    // there is one.
    EXPECT_EQ(MaskValue("token"), "***");
    EXPECT_EQ(MaskValue(""), "");
}

TEST(ConsoleIdentityTest, DropdownIndexChoosesEnvironmentAndClientKey) {
    struct Case {
        // With no value the control is not touched, which checks the index Main holds by itself.
        std::optional<int> index;  // absent: the drop-down left untouched
        ORB::Names::Env env;
        const char* key;
        const char* shown;
    };
    // Index 0 is the one that gives dev. Index 7 ends on beta just as 1 does, so a value beyond
    // the two environments must not fail or produce an empty identity.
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
        // The index is static and keeps the 0 of the dev case when the next Main is built.
        // Selecting the value a control already has raises no event, so the selection below cannot
        // be relied on to overwrite a leftover.
        Main::_envDropdownIndex = 1;
        // The choice goes through the control, so the case also covers the change handler that
        // copies the value into Main.
        if (c.index) screen.SDKInitDropdown->Select(*c.index);
        // Building the identity also writes the identity line to the screen, which is why the text
        // is compared only after this call.
        const ORB::SDKAppInfo info = main._appInfo();
        EXPECT_EQ(info.GameId, "kq");
        EXPECT_EQ(info.GameVersion, "0.0.1");
        EXPECT_EQ(info.ClientKey, c.key);
        EXPECT_EQ(info.Env, c.env);
        // The real key is in info, while the line on the screen carries the mask in its place.
        EXPECT_EQ(screen.text->text, c.shown);
    }
}

TEST(ConsoleIdentityTest, StartsOnBetaAndReadsTheConsoleSettings) {
    // Holds only because the index is put back to 1 before each test; the test above ends with
    // whatever its last case left.
    EXPECT_EQ(Main::_envDropdownIndex, 1);
    // The settings are written before Main is constructed, so the test does not depend on whether
    // they are read then or when the identity is built.
    ORB::Settings::Instance().Set("console_game_id", "zz");
    ORB::Settings::Instance().Set("console_game_version", "9.9");
    ORB::Settings::Instance().Set("console_client_key", "OtherKey");
    ORB::Settings::Instance().Set("console_character_id", "42");
    Screen screen = Screen::ConsoleLayout();
    Main main(screen);
    const ORB::SDKAppInfo info = main._appInfo();
    // The client id is the game id and the version joined by a colon.
    EXPECT_EQ(info.ClientId(), "zz:9.9");
    EXPECT_EQ(info.ClientKey, "OtherKey");
    EXPECT_EQ(main.characterId, "42");
    // No setting was given for the server, so this is the default beside the configured character.
    EXPECT_EQ(main.serverId, "1");
    EXPECT_EQ(screen.text->text, "GameId=zz GameVersion=9.9 ClientKey=*** Env=beta");
    const std::vector<std::string> secrets = Main::Secrets();
    // The secrets are not limited to what is in use: the dev key is listed although the
    // environment is beta and a configured key has replaced the built-in one.
    for (const char* value : {"OtherKey", "tB8xRk2NvJ", "580947"}) {
        EXPECT_NE(std::find(secrets.begin(), secrets.end(), value), secrets.end()) << value;
    }
}

TEST(ConsoleWiringTest, MissingControlsAreSkippedAndTheRestIsWired) {
    Screen screen = Screen::ConsoleLayout();
    // The controls are removed before Main sees the screen, so it has to cope with null pointers
    // both when it takes them over and when it attaches handlers.
    screen.SDKInitDropdown.reset();
    screen.LoginButton.reset();
    screen.BuyItemButton.reset();
    screen.text.reset();
    Main main(screen);
    main.Start();
    EXPECT_EQ(main.SDKInitDropdown, nullptr);
    EXPECT_EQ(main.LoginButton, nullptr);
    EXPECT_EQ(main.BuyItemButton, nullptr);
    ASSERT_NE(main.SDKInitButton, nullptr);
    ASSERT_NE(main.SetCharacterButton, nullptr);
    // The handlers are tested for being set and are not called, since a click would start real SDK
    // work.
    EXPECT_TRUE(static_cast<bool>(screen.SDKInitButton->onClick));
    EXPECT_TRUE(static_cast<bool>(screen.SetCharacterButton->onClick));
    EXPECT_TRUE(static_cast<bool>(screen.PayInitButton->onClick));
    EXPECT_TRUE(screen.neverSleep);
    // Without an identity line the identity is still built.
    EXPECT_EQ(main._appInfo().Env, ORB::Names::Env::beta);
}

TEST(ConsoleWiringTest, DropdownChangeIsLoggedAndStoredOnly) {
    DemoTest::ScratchDir dir;
    // ConsoleHost wraps the desktop host and records the log lines; the scratch folder keeps the
    // files of this host out of the user's data.
    auto host = std::make_shared<ConsoleHost>(std::make_shared<ORB::Platform::DesktopHost>(dir.path()));
    // An empty echo keeps the lines off the test's output. They are still recorded, as the check
    // on Lines below needs.
    host->SetEcho([](ORB::Platform::LogLevel, const std::string&) {});
    // The host has to be in place before Main starts, or the lines it logs would go elsewhere and
    // the count below would prove nothing.
    ORB::Platform::SetHost(host);
    Screen screen = Screen::ConsoleLayout();
    Main main(screen);
    main.Start();
    screen.SDKInitDropdown->Select(0);
    EXPECT_EQ(Main::_envDropdownIndex, 0);
    screen.SDKInitDropdown->Select(0);  // no change, no event
    const std::vector<LogLine> lines = host->Lines();
    // One line after a start and two selections means that the start logs nothing here and the
    // repeated selection is silent.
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
    // A script without --gui runs with no window.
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
    // 2.5 has an exact binary form, so comparing with plain equality is sound.
    EXPECT_EQ(options->timeoutSeconds, 2.5);

    options = ParseOptions({"--script", "init,login,character,payinit,buy", "--store", "pending"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->script,
              (std::vector<ScriptStep>{ScriptStep::Init, ScriptStep::Login, ScriptStep::Character,
                                       ScriptStep::PayInit, ScriptStep::Buy}));
    EXPECT_EQ(options->store, StoreChoice::Pending);
    // The same hold choice is refused without --gui, as the table of bad command lines shows.
    options = ParseOptions({"--gui", "--script", "buy", "--store", "hold", "--screenshot", "s.png"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->store, StoreChoice::Hold);

    options = ParseOptions({}, &error);
    ASSERT_TRUE(options);
    // With no arguments at all the console opens its window.
    EXPECT_TRUE(options->Windowed());
}

TEST(ConsoleOptionsTest, RejectsBadCommandLines) {
    // Each entry is one whole command line. Empty steps are refused in the middle and at the end
    // of a script, a missing value is refused for each option tried, and a screenshot needs --gui
    // because there is otherwise no window to capture.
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
        {"--script", "buy", "--store", "maybe"},
        {"--script", "buy", "--store"},
        // Held open with no window to answer it, the sheet would only time the step out.
        {"--script", "buy", "--store", "hold"},
    };
    for (const auto& args : bad) {
        std::string error;
        // The message reads args[0] without a check, so an entry added to the table must hold at
        // least one argument.
        EXPECT_FALSE(ParseOptions(args, &error)) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        // A refusal without a text would leave the user with no reason, so the error has to be
        // filled in as well.
        EXPECT_FALSE(error.empty());
    }
}

TEST(ConsolePngTest, EncodesWhatItDecodesAndRejectsDamage) {
    RgbaImage image;
    image.width = 3;
    image.height = 2;
    // Six pixels of four bytes make the 24 bytes a 3 by 2 image needs. The red values run from 0
    // to 200 and the blue ones from 255 down to 250, so both fit a byte and no two pixels are
    // equal; a swapped row or channel would show.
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
    // 23 bytes no longer match 3 by 2 pixels, and the encoder answers with an empty result instead
    // of reading past the end.
    image.pixels.pop_back();
    EXPECT_TRUE(EncodePng(image).empty());

    DemoTest::ScratchDir dir;
    // Puts back the alpha byte removed above, so the image is whole again for the file round trip.
    image.pixels.push_back(255);
    const std::string path = dir.path() + "/shot.png";
    ASSERT_TRUE(WritePng(path, image));
    ASSERT_TRUE(ReadPng(path, &back));
    EXPECT_EQ(back.pixels, image.pixels);
    // Missing parent folders are not created; the write reports failure.
    EXPECT_FALSE(WritePng(dir.path() + "/missing/dir/shot.png", image));
}

TEST(ConsolePayTokenTest, MadeOnceKeptPrivateAndReplacedWhenDamaged) {
    DemoTest::ScratchDir dir;
    const std::string path = dir.path() + "/console_pay_token";
    std::string error;
    const auto first = LoadOrCreatePayToken(dir.path(), &error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(first->size(), 384u);
    EXPECT_TRUE(IsPayTokenText(*first));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask keeps the permission bits and drops the file type. 0600 lets the owner alone read
    // and write the token.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The second call has to find the stored file and return the same token, not make another.
    EXPECT_EQ(LoadOrCreatePayToken(dir.path(), &error), first);

    // A file that is not a token is moved aside (kept, not shown) and a new token made.
    std::ofstream(path, std::ios::trunc) << "not a token\n";
    const auto second = LoadOrCreatePayToken(dir.path(), &error);
    ASSERT_TRUE(second) << error;
    EXPECT_TRUE(IsPayTokenText(*second));
    EXPECT_NE(second, first);
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // rfind with position 0 is a starts-with test; the rest of the name varies, so only the
        // prefix is compared.
        if (entry.path().filename().string().rfind("console_pay_token.bad-", 0) == 0) ++aside;
    }
    EXPECT_EQ(aside, 1);

    // Length and alphabet are both checked: 383 and 385 characters fail, and at the right length a
    // plus is accepted while an equals sign or a hyphen is not.
    const struct {
        std::string text;
        bool token;
    } texts[] = {{std::string(384, 'A'), true},       {std::string(383, 'A'), false},
                 {std::string(385, 'A'), false},      {std::string(383, 'A') + "=", false},
                 {std::string(383, 'A') + "+", true}, {std::string(383, 'A') + "-", false}};
    for (const auto& t : texts) EXPECT_EQ(IsPayTokenText(t.text), t.token) << t.text.size();
}

TEST(ConsolePayTokenTest, TheSettingWinsAndIsASecret) {
    Screen screen = Screen::ConsoleLayout();
    Main main(screen);
    Main::SetPayToken(std::string(384, 'Q'));
    EXPECT_EQ(main.GetPayToken(), std::string(384, 'Q'));
    // The stored token has already been handed out once, so this also shows that the setting is
    // looked up on each call and not remembered from the first.
    ORB::Settings::Instance().Set("console_pay_token", "configured-token");
    EXPECT_EQ(main.GetPayToken(), "configured-token");
    const std::vector<std::string> secrets = Main::Secrets();
    // Both tokens have to be masked, although only the configured one is now in use.
    for (const std::string& value : {std::string(384, 'Q'), std::string("configured-token")}) {
        // A failure prints four characters, enough to tell the two values apart without writing a
        // whole token to the log.
        EXPECT_NE(std::find(secrets.begin(), secrets.end(), value), secrets.end()) << value.substr(0, 4);
    }
}

namespace {

// What a sheet answered, as the store sees it.
struct Answers {
    // Guards outcomes, since an answer may come from another thread. The tests index outcomes
    // directly only after Count has shown that the answer is there.
    std::mutex mutex;
    std::vector<ORB::Platform::Billing::SandboxOutcome> outcomes;
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return outcomes.size();
    }
};

// Title, price and account are the same for every product, so the product id is what tells two
// sheets apart.
ORB::Platform::Billing::SandboxPurchaseSheet SheetOf(const std::string& product) {
    return {product, "60 Gems", "$0.99", "10***01"};
}

}  // namespace

TEST(ConsoleStoreSheetTest, ScriptedChoicesAnswerAtOnce) {
    using Kind = ORB::Platform::Billing::SandboxOutcome::Kind;
    const struct {
        StoreChoice choice;
        Kind kind;
    } cases[] = {{StoreChoice::Approve, Kind::Approve},
                 {StoreChoice::Cancel, Kind::Cancel},
                 {StoreChoice::Pending, Kind::Pending}};
    for (const auto& c : cases) {
        StoreSheet sheet(std::chrono::milliseconds(2500));
        sheet.SetScripted(c.choice);
        Answers answers;
        sheet.Hook()(SheetOf("kq.gem.60"), [&answers](const ORB::Platform::Billing::SandboxOutcome& o) {
            std::lock_guard<std::mutex> lock(answers.mutex);
            answers.outcomes.push_back(o);
        });
        // Counted straight after the hook returns, with no waiting: a scripted answer has to come
        // inside the call.
        ASSERT_EQ(answers.Count(), 1u) << StoreChoiceName(c.choice);
        EXPECT_EQ(answers.outcomes[0].kind, c.kind);
        if (c.kind == Kind::Pending) {
            // The delay given to the constructor travels with a pending answer and tells the store
            // how long to wait.
            EXPECT_EQ(answers.outcomes[0].pendingFor, std::chrono::milliseconds(2500));
        }
        EXPECT_FALSE(sheet.Current());
    }
}

TEST(ConsoleStoreSheetTest, PlayerAnswersTheOldestSheetOnceAndClosingCancels) {
    using Kind = ORB::Platform::Billing::SandboxOutcome::Kind;
    // Held by pointer so that it can be destroyed before the test ends while the hook lives on.
    auto sheet = std::make_unique<StoreSheet>(std::chrono::milliseconds(1000));
    // Hold keeps each sheet waiting for the player, so the two requests below queue up unanswered.
    sheet->SetScripted(StoreChoice::Hold);
    Answers answers;
    auto record = [&answers](const ORB::Platform::Billing::SandboxOutcome& o) {
        std::lock_guard<std::mutex> lock(answers.mutex);
        answers.outcomes.push_back(o);
    };
    auto hook = sheet->Hook();
    hook(SheetOf("kq.gem.60"), record);
    hook(SheetOf("kq.gem.300"), record);
    EXPECT_EQ(answers.Count(), 0u);
    auto shown = sheet->Current();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->sheet.productId, "kq.gem.60");
    EXPECT_EQ(shown->sheet.maskedAccount, "10***01");

    sheet->Answer(shown->id, StoreSheet::Button::Buy);
    // The id ties a press to one sheet. Without it a second press would cancel the purchase of 300
    // gems, which has just become the oldest.
    sheet->Answer(shown->id, StoreSheet::Button::Cancel);  // already answered: nothing
    ASSERT_EQ(answers.Count(), 1u);
    EXPECT_EQ(answers.outcomes[0].kind, Kind::Approve);
    ASSERT_TRUE(sheet->Current());
    EXPECT_EQ(sheet->Current()->sheet.productId, "kq.gem.300");

    // Returns how many sheets it closed: only the second was still waiting.
    EXPECT_EQ(sheet->CloseAll(), 1u);
    ASSERT_EQ(answers.Count(), 2u);
    EXPECT_EQ(answers.outcomes[1].kind, Kind::Cancel);
    EXPECT_FALSE(sheet->Current());

    // A store that asks after the console is gone is told "cancelled", not left waiting.
    sheet.reset();
    hook(SheetOf("kq.gem.60"), record);
    ASSERT_EQ(answers.Count(), 3u);
    EXPECT_EQ(answers.outcomes[2].kind, Kind::Cancel);
}
