// orb-demo as a program: the scripted session's output and exit status, and a
// screenshot of the window under Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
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

    DemoTest::ScratchDir dir_;
};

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
