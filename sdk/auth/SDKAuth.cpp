// The game-facing account API: argument checks and chaining over the engine.
#include <orb/auth/SDKAuth.h>

#include <orb/auth/SDKAuthImplement.h>
#include <orb/auth/login/SDKLogin.h>

#include "platform/Callbacks.h"
#include "sdk/auth/AuthLogText.h"
#include "sdk/auth/AuthText.h"

namespace ORB {

using Code = SDKAuth::AuthV3CallbackCode;

// Builds the parameter object from loose arguments and hands it to the engine. The two unnamed
// arguments are ignored. A missing udid, or a missing user or password for Anonymous, is answered
// through Callback before this returns, and the engine's init is then not started.
void SDKAuth::InitV3(Login::Platform platform, AuthCallBack Callback, const std::optional<std::string>&,
                     const std::optional<std::string>&, const std::optional<std::string>& Extension,
                     const std::optional<std::string>& user, const std::optional<std::string>& password,
                     const std::optional<std::string>& udid) {
    // Captures Callback by reference, which works because it is called only inside this function
    // and before Callback is moved into the engine at the end.
    auto missing = [&Callback](const char* what) {
        if (Callback)
            Callback(Code::AUTH_MISSING_PARAMTERS, std::string("missing paramter : ") + what, std::string());
    };
    if (AuthText::IsEmpty(udid)) {
        missing("udid");
        return;
    }
    auto& engine = SDKAuthImplement::SharedManager();
    // Stored before the account checks, so an Anonymous call refused for a missing user or
    // password has still replaced the engine's udid.
    engine.setUdid(udid);
    if (platform == Login::Platform::Anonymous) {
        if (AuthText::IsEmpty(user)) {
            missing("user");
            return;
        }
        if (AuthText::IsEmpty(password)) {
            missing("password");
            return;
        }
    }
    // Kept on the engine as well as in the parameter object: LoginV3 without an extension argument
    // reads it back from there.
    engine.setExtension(Extension);
    auto param = std::make_shared<SDKAuthInitparameter>(platform);
    param->setUdid(udid);
    // The meaning of Extension depends on the platform: permissions for Facebook, the app key for
    // GooglePlusV3. For other platforms it reaches only the engine, and Anonymous takes the
    // account and password instead.
    if (platform == Login::Platform::Facebook) {
        param->setPermissions(Extension);
    } else if (platform == Login::Platform::GooglePlusV3) {
        param->setAppKey(Extension);
    } else if (platform == Login::Platform::Anonymous) {
        param->setAccount(user);
        param->setPassword(password);
    }
    engine.InitV3(std::move(param), std::move(Callback));
}

void SDKAuth::InitV3(std::shared_ptr<SDKAuthInitparameter> Param, AuthCallBack CallBack) {
    SDKAuthImplement::SharedManager().InitV3(std::move(Param), std::move(CallBack));
}

// Chains init and login so that the game gets one callback for both. A failed init is passed on
// with its own code, message and data; a successful one is only logged, and CallBack then travels
// on to the login, which reports the outcome.
void SDKAuth::InitAndLoginV3(std::shared_ptr<SDKAuthInitparameter> Param, AuthCallBack CallBack) {
    // A null Param ends the call here without a callback.
    if (!Param) return;
    // Read before Param is moved into the engine, since the pointer is empty afterwards; the
    // lambda keeps its own copy of the platform.
    const Login::Platform platform = Param->Platform();
    D::Log("start InitAndLoginV3, platform = " + Login::ToString(platform));
    SDKAuthImplement::SharedManager().InitV3(
        std::move(Param),
        [platform, CallBack](Code InitCode, const std::string& InitMessage, const AuthData& InitData) {
            D::Log("end InitAndLoginV3(init), call back initcode = " + ToString(InitCode) +
                   ", InitMessage = " + InitMessage + " InitData = " + AuthLogText::Payload(InitData));
            if (InitCode != Code::AUTH_SUCCESS) {
                D::Log("start InitAndLoginV3(Init) failure! return callback");
                Platform::CallIfSet(CallBack, InitCode, InitMessage, InitData);
                return;
            }
            D::Log("start InitAndLoginV3(Init) success, start Login");
            // The overload without an extension, so this login tries a token refresh first.
            LoginV3(platform, CallBack);
        });
}

// Tries to refresh the existing login and falls back to a full login when that fails. The refresh
// error is only a reason to go on: its code and message are dropped, and the game hears the result
// of the full login instead.
void SDKAuth::LoginV3(Login::Platform platform, AuthCallBack CallBack) {
    auto& engine = SDKAuthImplement::SharedManager();
    // Copied once, so the refresh and the fallback login use the same extension even if another
    // init changes the engine's value while the refresh is running.
    const std::optional<std::string> extension = engine.Extension();
    D::Log("start LoginV3(内部优先Refresn) platform = " + Login::ToString(platform) +
           " extension(兼容参数) = " + AuthLogText::Masked(extension));
    engine.RefreshTokenV3(
        platform,
        [platform, CallBack, extension](Code code, const std::string& message, const AuthData& data) {
            if (code != Code::AUTH_SUCCESS) {
                D::Log("start LoginV3(内部优先Refresn) Failure! Start Loign(内部登录方法)!");
                SDKAuthImplement::SharedManager().LoginV3(platform, CallBack, extension);
                return;
            }
            D::Log("start LoginV3(内部优先Refresn) Success! Start Callback!");
            Platform::CallIfSet(CallBack, Code::AUTH_SUCCESS, message, data);
        },
        extension);
}

// Goes straight to the engine's login with the given extension, without the refresh attempt of the
// overload above.
void SDKAuth::LoginV3(Login::Platform platform, AuthCallBack Callback,
                      const std::optional<std::string>& Extension) {
    SDKAuthImplement::SharedManager().LoginV3(platform, std::move(Callback), Extension);
}

void SDKAuth::RefreshTokenV3(Login::Platform platform, AuthCallBack Callback,
                             const std::optional<std::string>& Extension) {
    SDKAuthImplement::SharedManager().RefreshTokenV3(platform, std::move(Callback), Extension);
}

// Platform and extension are ignored: both overloads start the same engine logout.
void SDKAuth::LogOutV3(Login::Platform, AuthCallBack Callback, const std::optional<std::string>&) {
    SDKAuthImplement::SharedManager().LogOutV3(std::move(Callback));
}

void SDKAuth::LogOutV3(AuthCallBack CallBack) {
    SDKAuthImplement::SharedManager().LogOutV3(std::move(CallBack));
}

void SDKAuth::GetChannelUserInfo(Login::Platform platform, AuthCallBack Callback,
                                 const std::optional<std::string>& Extension) {
    SDKAuthImplement::SharedManager().GetUserInfoWithThirdChannel(platform, std::move(Callback), Extension);
}

bool SDKAuth::LogOut(Login::Platform platform) {
    SDKAuthImplement::SharedManager().LogOut(platform);
    // The result is false in every case, so a caller cannot read the outcome from it.
    return false;
}

// Returns a copy; editing it changes nothing in the engine until it is given back through
// setDefaultScope.
std::vector<std::string> SDKAuth::DefaultScope() {
    return SDKAuthImplement::SharedManager().DefaultScope;
}
void SDKAuth::setDefaultScope(std::vector<std::string> value) {
    SDKAuthImplement::SharedManager().DefaultScope = std::move(value);
}

// This getter and the ones down to UserProfile read from SDKLogin, not from the engine that the
// calls above go through.
std::string SDKAuth::Token() {
    return Login::SDKLogin::Token();
}
std::string SDKAuth::IdToken() {
    return Login::SDKLogin::IdToken();
}
std::string SDKAuth::ServerAuthCode() {
    return Login::SDKLogin::ServerAuthCode();
}
std::string SDKAuth::ExpiresTime() {
    return Login::SDKLogin::ExpiresTime();
}
std::string SDKAuth::RefreshToken() {
    return Login::SDKLogin::RefreshToken();
}
std::optional<std::string> SDKAuth::AppLinkUrl() {
    return Login::SDKLogin::AppLinkUrl();
}
std::string SDKAuth::Email() {
    return Login::SDKLogin::Email();
}
std::string SDKAuth::UserName() {
    return Login::SDKLogin::UserName();
}
std::string SDKAuth::UserId() {
    return Login::SDKLogin::UserId();
}
std::string SDKAuth::AvatarURL() {
    return Login::SDKLogin::AvatarURL();
}
std::string SDKAuth::UserSex() {
    return Login::SDKLogin::UserSex();
}
std::string SDKAuth::UserProfile() {
    return Login::SDKLogin::UserProfile();
}

void SDKAuth::BindAccount(Login::Platform platform, AuthCallBack Callback,
                          const std::optional<std::string>& Extension) {
    SDKAuthImplement::SharedManager().BindAccount(platform, std::move(Callback), Extension);
}

// Runs the same engine call as BindAccount, despite the V3 name; only the overload taking a
// parameter object reaches the engine's BindAccountV3.
void SDKAuth::BindAccountV3(Login::Platform platform, AuthCallBack Callback,
                            const std::optional<std::string>& Extension) {
    SDKAuthImplement::SharedManager().BindAccount(platform, std::move(Callback), Extension);
}

void SDKAuth::BindAccountV3(std::shared_ptr<SDKAuthInitparameter> Param, AuthCallBack CallBack) {
    // A bind the game waits for must answer, even one it asked for without parameters.
    if (!Param) {
        if (CallBack) CallBack(Code::AUTH_MISSING_PARAMTERS, "missing paramter : Param", std::string());
        return;
    }
    // Init has to succeed before the bind starts. Param is copied, not moved, because the bind
    // needs the same object again after init; the lambda keeps it alive until then. An init
    // failure goes to CallBack unchanged and no bind is made.
    InitV3(Param, [Param, CallBack](Code code, const std::string& message, const AuthData& data) {
        if (code != Code::AUTH_SUCCESS) {
            if (CallBack) CallBack(code, message, data);
            return;
        }
        SDKAuthImplement::SharedManager().BindAccountV3(Param, CallBack);
    });
}

void SDKAuth::AccountFind(AuthCallBack CallBack) {
    SDKAuthImplement::SharedManager().AccountFind(std::move(CallBack));
}

void SDKAuth::makeCertification(const std::string& name, const std::string& IDcard, AuthCallBack CallBack) {
    SDKAuthImplement::SharedManager().MakeCertification(name, IDcard, std::move(CallBack));
}

AntiAddictionInfo SDKAuth::GetCertificationInfo() {
    return SDKAuthImplement::SharedManager().GetCertificationInfo();
}

std::string SDKAuth::AccessToken() {
    return "";
}

}  // namespace ORB
