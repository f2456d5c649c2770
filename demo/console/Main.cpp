#include "console/Main.h"

#include <orb/auth/SDKAuth.h>
#include <orb/platform/Log.h>

#include "console/ConsoleSettings.h"
#include "console/LogMask.h"

namespace ORB::Demo {

std::int32_t Main::_envDropdownIndex = 1;

namespace {

// The console's fixed texts, in one place for the glyph ranges of the window font.
constexpr const char* kInitLine = "初始化环境";
constexpr const char* kInitCallback = "初始化环境回调 success = ";
constexpr const char* kLoginStart = "开始登录";
constexpr const char* kLoginCallback = "登录回调 code = ";
constexpr const char* kLoginSuccess = "登录成功！";
constexpr const char* kLoginFailure = "登录失败！";
constexpr const char* kTokenSuccess = "获取JWTToken 成功!";
constexpr const char* kTokenFailure = "获取JWTToken 失败!";

}  // namespace

Main::Main(Screen& screen)
    : SDKInitDropdown(screen.SDKInitDropdown.get()),
      SDKInitButton(screen.SDKInitButton.get()),
      LoginButton(screen.LoginButton.get()),
      SetCharacterButton(screen.SetCharacterButton.get()),
      text(screen.text.get()),
      characterId(ConsoleSettings::Get(ConsoleSettings::CharacterId)),
      serverId(ConsoleSettings::Get(ConsoleSettings::ServerId)),
      screen_(screen),
      self_(std::make_shared<Main*>(this)) {}

Main::~Main() = default;

void Main::Start() {
    if (SDKInitDropdown) {
        SDKInitDropdown->onValueChanged = [this](int value) { RespondsDropdownValueChange(value); };
    }
    if (SDKInitButton) SDKInitButton->onClick = [this] { RespondsSDKInitButton(); };
    if (LoginButton) LoginButton->onClick = [this] { RespondsLoginButton(); };
    if (SetCharacterButton) SetCharacterButton->onClick = [this] { RespondsSetCharacterButton(); };
    screen_.neverSleep = true;
}

void Main::RespondsDropdownValueChange(int value) {
    Log("RespondsDropdownValueChange value = " + std::to_string(value));
    _envDropdownIndex = value;
}

SDKAppInfo Main::_appInfo() {
    SDKAppInfo info;
    info.GameId = ConsoleSettings::Get(ConsoleSettings::GameId);
    info.GameVersion = ConsoleSettings::Get(ConsoleSettings::GameVersion);
    if (_envDropdownIndex == 0) {
        info.ClientKey = ConsoleSettings::Get(ConsoleSettings::ClientKeyDev);
        info.Env = Names::Env::dev;
    } else {
        info.ClientKey = ConsoleSettings::Get(ConsoleSettings::ClientKey);
        info.Env = Names::Env::beta;
    }
    if (text) {
        text->text = "GameId=" + info.GameId + " GameVersion=" + info.GameVersion +
                     " ClientKey=" + MaskValue(info.ClientKey) +
                     " Env=" + (_envDropdownIndex == 0 ? "dev" : "beta");
    }
    return info;
}

void Main::RespondsSDKInitButton() {
    Log("RespondsSDKInitButton");
    Log(kInitLine);
    const std::uint64_t press = ++press_;
    std::weak_ptr<Main*> weak = self_;
    V3SDKManager::Manager().Init(
        _appInfo(), [weak, press](bool success, const std::string& message, const std::string& data) {
            const auto self = weak.lock();
            if (!self) return;
            Main& main = **self;
            main.Log(std::string(kInitCallback) + (success ? "True" : "False") + " message = " + message +
                     " data = " + data);
            main.Report({"init", press, success, success ? "True" : "False"});
        });
}

void Main::RespondsLoginButton() {
    Log("RespondsLoginButton");
    auto parameter = std::make_shared<SDKAuthInitparameter>(Login::Platform::Anonymous);
    parameter->setAppKey(std::string());
    parameter->setAccount(ConsoleSettings::Get(ConsoleSettings::TestAccount));
    parameter->setPassword(ConsoleSettings::Get(ConsoleSettings::TestPassword));
    parameter->setUdid(ConsoleSettings::Get(ConsoleSettings::Udid));
    Log(kLoginStart);
    const std::uint64_t press = ++press_;
    std::weak_ptr<Main*> weak = self_;
    SDKAuth::InitAndLoginV3(parameter, [weak, press](SDKAuth::AuthV3CallbackCode code,
                                                     const std::string& message, const AuthData& data) {
        const auto self = weak.lock();
        if (!self) return;
        Main& main = **self;
        const std::string name = SDKAuth::ToString(code);
        main.Log(std::string(kLoginCallback) + name + " message = " + message + " data = " + data.AsText());
        const bool success = code == SDKAuth::AuthV3CallbackCode::AUTH_SUCCESS;
        if (!success) {
            main.Log(kLoginFailure);
        } else {
            main.Log(kLoginSuccess);
            main.Log("AccountId = " + V3SDKManager::Manager().AccountId());
            main.Log("AccountToken = " + MaskValue(V3SDKManager::Manager().AccountToken()));
        }
        main.Report({"login", press, success, name});
    });
}

void Main::RespondsSetCharacterButton() {
    Log("RespondsSetCharacterButton");
    auto info = std::make_shared<SDKCharacterInfo>();
    info->CharacterId = characterId;
    info->ServerId = serverId;
    info->NickName = "demo_nick_name";
    info->IconUrl = "IconUrl";
    const std::uint64_t press = ++press_;
    std::weak_ptr<Main*> weak = self_;
    SDKAuth::SetCharacterInfo(info, [weak, press](SDKAuth::AuthV3CallbackCode code,
                                                  const std::string& message, const AuthData& data) {
        const auto self = weak.lock();
        if (!self) return;
        Main& main = **self;
        const std::string name = SDKAuth::ToString(code);
        main.Log("SetCharacterInfo code = " + name + " message = " + message + " data = " + data.AsText());
        const bool success = code == SDKAuth::AuthV3CallbackCode::AUTH_SET_CHARACTER_SUCCESS;
        main.Log(success ? kTokenSuccess : kTokenFailure);
        main.Report({"character", press, success, name});
    });
}

std::vector<std::string> Main::Secrets() {
    V3SDKManager& sdk = V3SDKManager::Manager();
    return {
        sdk.AccountToken(), sdk.CharacterToken(), ConsoleSettings::Get(ConsoleSettings::TestPassword),
        ConsoleSettings::Get(ConsoleSettings::ClientKeyDev), ConsoleSettings::Get(ConsoleSettings::ClientKey),
        // The sign-in answer's access token and the login platform's own tokens
        // are credentials as well.
        sdk.AuthResultInfo()->access_token, SDKAuth::Token(), SDKAuth::RefreshToken(), SDKAuth::IdToken()};
}

std::vector<std::string> Main::Texts() {
    return {kInitLine,     kInitCallback, kLoginStart,   kLoginCallback, kLoginSuccess,
            kLoginFailure, kTokenSuccess, kTokenFailure, "环境"};
}

void Main::Log(const std::string& line) const {
    ORB::Log::Info(LogMask(Secrets()).Apply(line));
}

void Main::Report(StepResult result) const {
    if (listener_) listener_(result);
}

}  // namespace ORB::Demo
