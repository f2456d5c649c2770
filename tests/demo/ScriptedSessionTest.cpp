// The console's scripted session in this process, against the in-process
// services sandbox (or a discovery address that does not answer).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <orb/core/V3SDKManager.h>
#include <orb/platform/Settings.h>

#include "console/ScriptRunner.h"
#include "console/Session.h"
#include "demo/DemoTestSupport.h"

using namespace ORB::Demo;

namespace {

class ScriptedSessionTest : public ::testing::Test {
  protected:
    void SetUp() override { ORB::Settings::Instance().Set("data_dir", dir_.path()); }

    // Starts a console session and plays `steps`; true when every step succeeded.
    bool Play(const std::vector<ScriptStep>& steps, Options options = {}) {
        options.hasScript = true;
        options.script = steps;
        if (!options.timeoutSeconds) options.timeoutSeconds = 60;
        session_ = std::make_unique<Session>(options);
        std::string error;
        if (!session_->Start(&error)) {
            ADD_FAILURE() << error;
            return false;
        }
        runner_ = std::make_unique<ScriptRunner>(session_->main(), steps, session_->StepTimeout(),
                                                 options.envIndex);
        const bool ok = runner_->RunBlocking();
        // What the SDK holds when the script ends, before the application quits.
        accountToken_ = ORB::V3SDKManager::Manager().AccountToken();
        characterToken_ = ORB::V3SDKManager::Manager().CharacterToken();
        accessToken_ = ORB::V3SDKManager::Manager().AuthResultInfo()->access_token;
        lines_.clear();
        // The desktop store's start-up line is not the console's.
        for (const LogLine& line : session_->host().Lines())
            if (line.text.rfind("sandbox store: ", 0) != 0) lines_.push_back(line.text);
        return ok;
    }

    bool Logged(const std::string& text) const {
        return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
    }
    bool LoggedPrefix(const std::string& prefix) const {
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }
    std::string Dump() const {
        std::string all;
        for (const std::string& line : lines_) all += line + "\n";
        return all;
    }

    DemoTest::ScratchDir dir_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<ScriptRunner> runner_;
    std::vector<std::string> lines_;
    std::string accountToken_;
    std::string characterToken_;
    std::string accessToken_;
};

// A listening socket that never accepts: connections are made and then nothing answers.
class SilentListener {
  public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            listen(fd_, 16) == 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
            port_ = ntohs(addr.sin_port);
        }
    }
    ~SilentListener() {
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port nobody listens on.
int ClosedPort() {
    SilentListener listener;
    return listener.port();  // closed again when the listener goes
}

}  // namespace

TEST_F(ScriptedSessionTest, SignsInAndSelectsTheCharacterWithNoSecretInAnyLine) {
    ASSERT_TRUE(Play({ScriptStep::Init, ScriptStep::Login, ScriptStep::Character}))
        << runner_->Failure() << "\n"
        << Dump();
    EXPECT_TRUE(Logged("RespondsSDKInitButton"));
    EXPECT_TRUE(Logged("初始化环境"));
    EXPECT_TRUE(LoggedPrefix("初始化环境回调 success = True message = Request success data = {")) << Dump();
    EXPECT_TRUE(Logged("RespondsLoginButton"));
    EXPECT_TRUE(Logged("开始登录"));
    EXPECT_TRUE(LoggedPrefix("登录回调 code = AUTH_SUCCESS message = ")) << Dump();
    EXPECT_TRUE(Logged("登录成功！"));
    EXPECT_TRUE(Logged("AccountId = " + ORB::V3SDKManager::Manager().AccountId()));
    EXPECT_FALSE(ORB::V3SDKManager::Manager().AccountId().empty());
    EXPECT_TRUE(Logged("AccountToken = ***"));
    EXPECT_TRUE(Logged("RespondsSetCharacterButton"));
    EXPECT_TRUE(LoggedPrefix("SetCharacterInfo code = AUTH_SET_CHARACTER_SUCCESS message = ")) << Dump();
    EXPECT_TRUE(Logged("获取JWTToken 成功!"));
    EXPECT_EQ(session_->screen().text->text, "GameId=kq GameVersion=0.0.1 ClientKey=*** Env=beta");

    // The tokens were handed out, and none of the secrets is in any line.
    ASSERT_GT(accountToken_.size(), 8u);
    ASSERT_GT(characterToken_.size(), 8u);
    ASSERT_GT(accessToken_.size(), 8u);
    const std::string secrets[] = {accountToken_, characterToken_, accessToken_,
                                   "580947",      "tB8xRk2NvJ",    "Hq4Lm7ZpWc"};
    for (const std::string& line : lines_) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in: " << line;
        }
    }
}

TEST_F(ScriptedSessionTest, DropdownIndexZeroSignsInOnDev) {
    Options options;
    options.envIndex = 0;
    ASSERT_TRUE(Play({ScriptStep::Init, ScriptStep::Login}, options)) << runner_->Failure() << "\n" << Dump();
    EXPECT_EQ(lines_.front(), "RespondsDropdownValueChange value = 0");
    EXPECT_EQ(session_->screen().text->text, "GameId=kq GameVersion=0.0.1 ClientKey=*** Env=dev");
    EXPECT_TRUE(Logged("登录成功！"));
}

TEST_F(ScriptedSessionTest, CharacterBeforeLoginFailsThatStep) {
    EXPECT_FALSE(Play({ScriptStep::Init, ScriptStep::Character}));
    EXPECT_EQ(runner_->FailedStep(), "character");
    EXPECT_TRUE(LoggedPrefix("SetCharacterInfo code = AUTH_SET_CHARACTER_ERROR message = ")) << Dump();
    EXPECT_TRUE(Logged("获取JWTToken 失败!"));
    EXPECT_FALSE(Logged("获取JWTToken 成功!"));
}

TEST_F(ScriptedSessionTest, RefusedClientKeyFailsTheLogin) {
    ORB::Settings::Instance().Set("console_client_key", "NotTheKey1");
    EXPECT_FALSE(Play({ScriptStep::Init, ScriptStep::Login, ScriptStep::Character}));
    EXPECT_EQ(runner_->FailedStep(), "login");
    ASSERT_TRUE(LoggedPrefix("登录回调 code = ")) << Dump();
    EXPECT_FALSE(LoggedPrefix("登录回调 code = AUTH_SUCCESS "));
    EXPECT_TRUE(Logged("登录失败！"));
    EXPECT_FALSE(Logged("登录成功！"));
    // The refused key itself is masked too.
    for (const std::string& line : lines_) EXPECT_EQ(line.find("NotTheKey1"), std::string::npos) << line;
}

TEST_F(ScriptedSessionTest, DiscoveryThatRefusesConnectionsFailsTheInit) {
    Options options;
    options.discoveryUrl = "http://127.0.0.1:" + std::to_string(ClosedPort());
    EXPECT_FALSE(Play({ScriptStep::Init, ScriptStep::Login}, options));
    EXPECT_EQ(runner_->FailedStep(), "init");
    EXPECT_TRUE(Logged("初始化环境回调 success = False message =  data = ")) << Dump();
    EXPECT_FALSE(Logged("RespondsLoginButton"));
}

TEST_F(ScriptedSessionTest, DiscoveryThatNeverAnswersTimesTheStepOut) {
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    Options options;
    options.discoveryUrl = "http://127.0.0.1:" + std::to_string(silent.port());
    options.timeoutSeconds = 1;
    EXPECT_FALSE(Play({ScriptStep::Init}, options));
    EXPECT_EQ(runner_->FailedStep(), "init");
    EXPECT_NE(runner_->Failure().find("no callback"), std::string::npos) << runner_->Failure();
    // Quitting aborts the request still waiting; nothing is left to crash on.
    session_->Stop();
}
