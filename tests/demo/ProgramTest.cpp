// orb-demo as a program: the scripted session's output and exit status, and a
// screenshot of the window under Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "console/Png.h"
#include "demo/DemoTestSupport.h"

namespace {

using DemoTest::Quote;
using DemoTest::RunCommand;
using DemoTest::RunResult;

class ProgramTest : public ::testing::Test {
  protected:
    // orb-demo with its files in a scratch folder and no discovery override
    // from the calling environment.
    std::string Demo(const std::string& environment, const std::string& args) const {
        return "env -u ORB_DISCOVERY_URL_DEV -u ORB_DISCOVERY_URL_BETA -u ORB_SETTINGS_FILE ORB_DATA_DIR=" +
               Quote(dir_.path()) + " " + environment + " " + Quote(ORB_DEMO_BINARY) + " " + args;
    }

    // The demo pay token the runs keep in the data folder ("" before the first run).
    std::string PayToken() const {
        std::ifstream in(dir_.path() + "/console_pay_token");
        std::string token;
        std::getline(in, token);
        return token;
    }

    DemoTest::ScratchDir dir_;
};

constexpr const char* kPurchaseScript = "--script init,login,character,payinit,buy";

// The order ids of the verdict lines with this code, in order.
std::vector<std::string> Verdicts(const std::string& output, const std::string& code) {
    std::vector<std::string> orders;
    const std::regex line("^OnPayOrderVerified order_id = (\\S+) product_id = kq\\.gem\\.60 code = " + code +
                          " message = .*$");
    for (const std::string& l : DemoTest::SplitLines(output)) {
        std::smatch m;
        if (std::regex_match(l, m, line)) orders.push_back(m[1]);
    }
    return orders;
}

void ExpectNoSecret(const std::string& output, const std::string& payToken) {
    ASSERT_EQ(payToken.size(), 384u);
    for (const std::string& secret :
         {payToken, std::string("580947"), std::string("tB8xRk2NvJ"), std::string("Hq4Lm7ZpWc")}) {
        EXPECT_EQ(output.find(secret), std::string::npos) << secret.substr(0, 12);
    }
}

bool HasLine(const std::string& output, const std::string& line) {
    for (const std::string& l : DemoTest::SplitLines(output)) {
        if (l == line) return true;
    }
    return false;
}

}  // namespace

TEST_F(ProgramTest, ScriptedSessionPrintsTheSignInAndExitsZero) {
    const RunResult run = RunCommand(Demo("", "--script init,login,character"));
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"RespondsSDKInitButton", "初始化环境", "RespondsLoginButton", "开始登录",
                             "登录成功！", "AccountToken = ***", "RespondsSetCharacterButton",
                             "获取JWTToken 成功!", "orb-demo: every step succeeded"}) {
        EXPECT_TRUE(HasLine(run.output, line)) << line << "\n" << run.output;
    }
    for (const char* secret : {"580947", "tB8xRk2NvJ", "Hq4Lm7ZpWc"}) {
        EXPECT_EQ(run.output.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ProgramTest, FailingStepsExitNonZeroNamingTheStep) {
    struct Case {
        const char* name;
        std::string environment;
        std::string args;
        const char* step;
        const char* logged;  // the console's failure line
    };
    const Case cases[] = {
        {"character before login", "", "--script character", "character", "获取JWTToken 失败!"},
        {"refused client key", "ORB_CONSOLE_CLIENT_KEY=NotTheKey1", "--script init,login,character", "login",
         "登录失败！"},
        {"discovery refuses connections", "", "--discovery http://127.0.0.1:9 --script init,login", "init",
         "初始化环境回调 success = False message =  data = "},
        // The environment's discovery URL replaces the sandbox just as --discovery does.
        {"discovery from the environment", "ORB_DISCOVERY_URL_BETA=http://127.0.0.1:9", "--script init",
         "init", "初始化环境回调 success = False message =  data = "},
    };
    for (const Case& c : cases) {
        const RunResult run = RunCommand(Demo(c.environment, c.args));
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(std::string("orb-demo: step \"") + c.step + "\" failed"), std::string::npos)
            << c.name << "\n"
            << run.output;
        EXPECT_TRUE(HasLine(run.output, c.logged)) << c.name << "\n" << run.output;
        EXPECT_EQ(run.output.find("NotTheKey1"), std::string::npos) << c.name;
    }
}

TEST_F(ProgramTest, BadCommandLineIsAUsageError) {
    const RunResult run = RunCommand(Demo("", "--script init,fly"));
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("unknown script step \"fly\""), std::string::npos) << run.output;
}

TEST_F(ProgramTest, WindowScreenshotUnderXvfbIsNotBlank) {
    if (RunCommand("command -v xvfb-run").status != 0)
        GTEST_SKIP() << "xvfb-run is not installed (scripts/deps.sh gui)";
    const std::string png = dir_.path() + "/console.png";
    const RunResult run = RunCommand("xvfb-run -a -s '-screen 0 1280x800x24' " +
                                     Demo("", "--gui --script init --screenshot " + Quote(png)));
    ASSERT_EQ(run.status, 0) << run.output;

    ORB::Demo::RgbaImage image;
    ASSERT_TRUE(ORB::Demo::ReadPng(png, &image)) << run.output;
    EXPECT_GE(image.width, 640);
    EXPECT_GE(image.height, 480);
    // Text and controls on the dark background: many colours, and a fair share of
    // bright (text) pixels besides the background's.
    std::set<std::uint32_t> colours;
    std::size_t bright = 0;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = &image.pixels[i * 4];
        colours.insert((std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2]);
        if (p[0] + p[1] + p[2] > 3 * 160) ++bright;
    }
    EXPECT_GT(colours.size(), 20u);
    EXPECT_GT(bright, pixels / 1000);
}

TEST_F(ProgramTest, ThreeRunsOnOneDataFolderEachBuyAndAreVerified) {
    std::set<std::string> orders;
    std::string token;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const RunResult result = RunCommand(Demo("", kPurchaseScript));
        EXPECT_EQ(result.status, 0) << result.output;
        for (const char* line : {"支付初始化成功!", "获取商品列表成功！", "商店购买单选择 = Buy",
                                 "支付成功！", "支付验证成功!", "orb-demo: every step succeeded"}) {
            EXPECT_TRUE(HasLine(result.output, line)) << line << "\n" << result.output;
        }
        const std::vector<std::string> verified = Verdicts(result.output, "0");
        ASSERT_EQ(verified.size(), 1u) << result.output;
        orders.insert(verified[0]);
        // The token is made once and kept.
        if (run == 1) token = PayToken();
        EXPECT_EQ(PayToken(), token);
        ExpectNoSecret(result.output, token);
    }
    EXPECT_EQ(orders.size(), 3u);
}

TEST_F(ProgramTest, StoreSheetChoiceDecidesTheExitStatus) {
    struct Case {
        const char* choice;
        int status;
        const char* line;
    };
    const Case cases[] = {
        {"cancel", 1, "orb-demo: step \"buy\" failed: IAS_ERROR_PAYMENT_IS_CANCEL"},
        {"pending", 0, "orb-demo: every step succeeded"},
        {"approve", 0, "orb-demo: every step succeeded"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunCommand(Demo("ORB_CONSOLE_STORE_PENDING_SECONDS=1",
                                              std::string(kPurchaseScript) + " --store " + c.choice));
        EXPECT_EQ(run.status, c.status) << c.choice << "\n" << run.output;
        EXPECT_TRUE(HasLine(run.output, c.line)) << c.choice << "\n" << run.output;
        ExpectNoSecret(run.output, PayToken());
    }
}

// The "-1" verdict end to end; PaySandboxTest.AVerificationWithoutAnAnswerIsReportedAsMinusOneThenTheAnswer
// is its SDK-level twin.
TEST_F(ProgramTest, DroppedVerificationFailsTheBuyAndTheNextRunVerifiesIt) {
    const std::string config = dir_.path() + "/drop.json";
    std::ofstream(config)
        << R"({"faults":[{"path":"/beta/pay2/order/honour/ext","count":1,"drop_connection":true}]})";
    const RunResult first = RunCommand(Demo("ORB_CONSOLE_SANDBOX_CONFIG=" + Quote(config), kPurchaseScript));
    EXPECT_EQ(first.status, 1) << first.output;
    EXPECT_TRUE(HasLine(first.output, "支付成功！")) << first.output;
    EXPECT_TRUE(HasLine(first.output, "支付验证失败!")) << first.output;
    EXPECT_NE(first.output.find("orb-demo: step \"buy\" failed: verification answered -1"), std::string::npos)
        << first.output;
    const std::vector<std::string> failed = Verdicts(first.output, "-1");
    ASSERT_EQ(failed.size(), 1u) << first.output;

    // The same data folder and database, the sandbox without the fault: the purchase the
    // first run left unverified is accepted, and then a new one is bought. Its re-send
    // waits out the first backoff step (15 s, spread to at most 22.5 s) and then the next
    // heartbeat (at most 18 s), longer than the console's default step time.
    const RunResult second = RunCommand(Demo("ORB_CONSOLE_STEP_TIMEOUT=60", kPurchaseScript));
    EXPECT_EQ(second.status, 0) << second.output;
    const std::vector<std::string> verified = Verdicts(second.output, "0");
    ASSERT_EQ(verified.size(), 2u) << second.output;
    EXPECT_EQ(verified[0], failed[0]);
    EXPECT_NE(verified[1], failed[0]);
    ExpectNoSecret(first.output + second.output, PayToken());
}

TEST_F(ProgramTest, WindowScreenshotShowsTheStoreSheet) {
    if (RunCommand("command -v xvfb-run").status != 0)
        GTEST_SKIP() << "xvfb-run is not installed (scripts/deps.sh gui)";
    const std::string png = dir_.path() + "/sheet.png";
    const RunResult run = RunCommand(
        "xvfb-run -a -s '-screen 0 1280x800x24' " +
        Demo("", std::string("--gui ") + kPurchaseScript + " --store hold --screenshot " + Quote(png)));
    ASSERT_EQ(run.status, 0) << run.output;
    // The sheet was closed with the window: its purchase is cancelled, nothing was paid,
    // and the log says so with the SDK's code and the step's failure line.
    EXPECT_NE(run.output.find("商店购买单关闭"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("支付回调 =IAS_ERROR_PAYMENT_IS_CANCEL, message= "), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("支付失败！"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("支付成功！"), std::string::npos) << run.output;

    ORB::Demo::RgbaImage image;
    ASSERT_TRUE(ORB::Demo::ReadPng(png, &image)) << run.output;
    // The sheet's own opaque background (33, 36, 43) covers a box in the middle of the
    // window; nothing else on the console is painted in it.
    std::size_t sheet = 0;
    std::size_t bright = 0;
    for (int y = image.height / 4; y < image.height * 3 / 4; ++y) {
        for (int x = image.width / 4; x < image.width * 3 / 4; ++x) {
            const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            if (p[0] == 33 && p[1] == 36 && p[2] == 43) ++sheet;
            if (p[0] + p[1] + p[2] > 3 * 160) ++bright;
        }
    }
    EXPECT_GT(sheet, 20000u);
    EXPECT_GT(bright, 500u);
}
