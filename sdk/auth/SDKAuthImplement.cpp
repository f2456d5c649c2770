// The auth engine's state and its sign-in, refresh and logout flows.
#include <orb/auth/SDKAuthImplement.h>

#include <orb/auth/SDKAuthRefreshManager.h>
#include <orb/auth/login/Proxy.h>
#include <orb/auth/login/SDKLogin.h>
#include <orb/core/V3SDKManager.h>

#include "platform/Callbacks.h"
#include "platform/ProcessWide.h"
#include "sdk/auth/AuthLogText.h"
#include "sdk/auth/AuthText.h"

namespace ORB {

using Login::ResultCode;
using Login::SDKLogin;
using Code = SDKAuth::AuthV3CallbackCode;

namespace {

// The flows below end in one of these two overloads, chosen by the type of the callback: this one
// carries a code for the V3 flows, the other a bool for the legacy chain and the authorize step.
void Report(const SDKAuth::AuthCallBack& cb, Code code, const std::string& message, const AuthData& data) {
    Platform::CallIfSet(cb, code, message, data);
}

void Report(const SDKAuth::AuthLoginCallBack& cb, bool success, const std::string& message,
            const AuthData& data) {
    Platform::CallIfSet(cb, success, message, data);
}

// A platform login refusal: "user canceled", or a service answer naming a ban.
void ReportLoginFailure(const SDKAuth::AuthCallBack& cb, const std::string& msg,
                        const std::optional<std::string>& data) {
    // A cancel is recognised by this exact text alone, so a channel that words it differently is
    // reported as an unknown error. It is tested first, since a cancel needs no look at the data.
    if (msg == "user canceled") {
        Report(cb, Code::AUTH_USER_CANCEL, msg, data);
        return;
    }
    // Both keys must be present before the body is taken as a service answer. An exception while
    // it is read ends at the unknown error below, so the caller still gets a result.
    try {
        const Json body = JsonUtil::Parse(data.value_or(""));
        if (JsonUtil::IsPresent(body) && body.is_object() && body.contains("error_code") &&
            body.contains("error_msg")) {
            // Going through text lets a code sent as 9006 or as "9006" be read alike. Text that is
            // no decimal number gives an empty result, which the tests below let pass by.
            const auto number = AuthText::ParseDecimal<std::int32_t>(JsonUtil::ToText(body["error_code"]));
            const std::string m = JsonUtil::ToText(body["error_msg"]);
            // 9006 is reported as a device ban and 9011 as an account ban, each with the service's
            // own "error_msg" in place of msg. Another number, such as 9007, falls through to the
            // unknown error with msg.
            if (number && *number == 9006) {
                Report(cb, Code::AUTH_DEVICE_BANNED_ERROR, m, data);
                return;
            }
            if (number && *number == 9011) {
                Report(cb, Code::AUTH_ACCOUNT_BANNED_ERROR, m, data);
                return;
            }
        }
    } catch (const std::exception&) {
        // Unreadable failure data is an unknown error like any other.
    }
    Report(cb, Code::AUTH_UNKNOWN_ERROR, msg, data);
}

// The proxy's result is ignored where a logout is only passed on.
void IgnoreResult(ResultCode, const std::string&, const std::optional<std::string>&) {}

}  // namespace

// Callbacks in the flows below reach the engine through this call instead of capturing "this".
SDKAuthImplement& SDKAuthImplement::SharedManager() {
    // Lives for the rest of the process; never destroyed so that late callbacks stay safe.
    static ORB::Platform::Internal::ProcessWide<SDKAuthImplement> instance(
        [] { return new SDKAuthImplement(); });
    return instance.Get();
}

// Null when nothing has been recorded yet or the platform has no entry, so callers test the
// result. The shared pointer keeps the parameter alive even if InitV3 puts another in its place
// meanwhile.
std::shared_ptr<SDKAuthInitparameter> SDKAuthImplement::InitParameter(Login::Platform platform) const {
    if (!mInitializeed_) return nullptr;
    auto it = mInitializeed_->find(platform);
    return it == mInitializeed_->end() ? nullptr : it->second;
}

// Empty while V3SDKManager has no app info. BindAuthorize then stops with "param error", as it
// does for an empty ClientKey().
std::string SDKAuthImplement::ClientID() const {
    auto info = V3SDKManager::Manager().appInfo();
    return info ? info->ClientId() : std::string();
}

std::string SDKAuthImplement::ClientKey() const {
    auto info = V3SDKManager::Manager().appInfo();
    return info ? info->ClientKey : std::string();
}

// Account of the parameter recorded for Anonymous by InitV3; empty if there is none or it names no
// account.
std::string SDKAuthImplement::AnonymousUserID() const {
    auto p = InitParameter(Login::Platform::Anonymous);
    return p ? p->Account().value_or("") : std::string();
}

std::string SDKAuthImplement::AnonymousPassword() const {
    auto p = InitParameter(Login::Platform::Anonymous);
    return p ? p->Password().value_or("") : std::string();
}

// Read from V3SDKManager's record at each call; the engine keeps no copy that could go stale after
// a logout or a new authorize.
std::string SDKAuthImplement::CurrentAccessToken() const {
    return V3SDKManager::Manager().AuthResultInfo()->access_token;
}

std::string SDKAuthImplement::CurrentAccountID() const {
    return V3SDKManager::Manager().AccountId();
}

// Joins without blanks: "a" and "b" become "a,b". An empty list gives an empty string, which
// BindAuthorize refuses.
std::string SDKAuthImplement::JoinedDefaultScope() const {
    std::string joined;
    for (std::size_t i = 0; i < DefaultScope.size(); ++i) {
        if (i) joined += ",";
        joined += DefaultScope[i];
    }
    return joined;
}

std::string SDKAuthImplement::SafeGetString(const Json* dict, const std::string& key) {
    return JsonUtil::MemberTextOrEmpty(dict, key);
}

// Initializes a channel from a full parameter object and records it under its platform, where
// InitParameter finds it for the udid, country code and anonymous account. The recording happens
// before the channel answers; InitSuccess and currentPlatform_ change only when it answers OK.
void SDKAuthImplement::InitV3(std::shared_ptr<SDKAuthInitparameter> param, AuthCallBack callBack) {
    if (!param) return;
    const Login::Platform platform = param->Platform();
    SDKAuth::D::Log("start InitAndLoginV3, platform = " + Login::ToString(platform));
    if (!mInitializeed_) mInitializeed_.emplace();
    auto it = mInitializeed_->find(platform);
    if (it != mInitializeed_->end()) {
        const auto& entry = it->second;
        // A channel that is already initialized is not set up twice: a second call for Facebook
        // reports success at once, and the first parameter stays recorded. Anonymous is excluded,
        // so each call for it records the new parameter, which may hold another account and
        // password, and runs Init again.
        if (entry && entry->Platform() != Login::Platform::Anonymous && entry->InitSuccess) {
            SDKAuth::D::Log("start init platform = " + Login::ToString(platform) + ", already init");
            Report(callBack, Code::AUTH_SUCCESS, "success", std::string());
            return;
        }
        // Replaces an entry that is Anonymous or has not been initialized successfully. A failed
        // Init does not set InitSuccess, so the next call comes here and tries again.
        it->second = param;
    } else {
        mInitializeed_->emplace(platform, param);
    }
    // Kept for PrivateInit of the legacy chain: the permissions for Facebook, the app key for
    // other platforms. The last call that gets this far decides the value.
    extension_ = platform == Login::Platform::Facebook ? param->Permissions() : param->AppKey();
    SDKAuth::D::Log("平台部内部初始化 SDK , platform = " + Login::ToString(platform));
    SDKLogin::Init(platform, [param, callBack](ResultCode code, const std::string& msg,
                                               const std::optional<std::string>& data) {
        if (code == ResultCode::OK) {
            auto& self = SharedManager();
            self.currentPlatform_ = param->Platform();
            param->InitSuccess = true;
            // The answer may arrive after another call has recorded a different parameter for this
            // platform, so the one that was really initialized is stored again.
            if (!self.mInitializeed_) self.mInitializeed_.emplace();
            (*self.mInitializeed_)[param->Platform()] = param;
            Report(callBack, Code::AUTH_SUCCESS, msg, data);
        } else {
            Report(callBack, Code::AUTH_UNKNOWN_ERROR, msg, data);
        }
    });
}

// Initializes a channel by platform alone. No parameter is recorded, so InitParameter gives what
// it gave before, possibly null, and the udid and country code have no source here.
void SDKAuthImplement::InitV3(Login::Platform platform, AuthCallBack Callback,
                              const std::optional<std::string>& Extension) {
    SDKLogin::Init(
        platform,
        [platform, Callback](ResultCode code, const std::string& msg,
                             const std::optional<std::string>& data) {
            if (code == ResultCode::OK) {
                SharedManager().currentPlatform_ = platform;
                Report(Callback, Code::AUTH_SUCCESS, msg, data);
            } else {
                Report(Callback, Code::AUTH_UNKNOWN_ERROR, msg, data);
            }
        },
        Extension.value_or(""));
}

// Full sign-in in three stages: the channel's login, PrivateAuthorize, which exchanges the channel
// identity for account tokens, and the character check. Each stage starts in the callback of the
// one before, and the first failure goes to CallBack. Only the first stage tells cancels and bans
// apart.
void SDKAuthImplement::LoginV3(Login::Platform platform, AuthCallBack CallBack,
                               const std::optional<std::string>& Extension) {
    const std::string name = Login::ToString(platform);
    SDKAuth::D::Log("平台部内部方法 LoginV3 Platform = " + name);
    SDKLogin::Login(
        platform,
        [platform, name, CallBack](ResultCode code, const std::string& msg,
                                   const std::optional<std::string>& data) {
            auto& self = SharedManager();
            if (code != ResultCode::OK) {
                SDKAuth::D::Log("平台部内部方法 LoginV3 Platform = " + name + ", Failure! Start Callback!");
                ReportLoginFailure(CallBack, msg, data);
                return;
            }
            // Set as soon as the channel has signed in, before the authorize answer. If that
            // fails, the channel is still signed in, and LogOutV3 for this platform will reach it.
            self.currentPlatform_ = platform;
            SDKAuth::D::Log("平台部内部方法 LoginV3 Platform = " + name + ", Success! Start ORB Authorize!");
            self.PrivateAuthorize(platform, [platform, CallBack](bool success, const std::string& message,
                                                                 const AuthData& result) {
                if (!success) {
                    SDKAuth::D::Log("ORB Authoreze Failure, Start Callback!");
                    Report(CallBack, Code::AUTH_UNKNOWN_ERROR, message, result);
                    return;
                }
                SDKAuth::D::Log("ORB Authoreze Success, Start Callback!");
                // An anonymous sign-in ends here without a look at the characters. On other
                // platforms the check gives the final code, so AUTH_EMPTY_CHARACTER can arrive
                // although the account is signed in and its tokens are stored.
                if (platform == Login::Platform::Anonymous) {
                    Report(CallBack, Code::AUTH_SUCCESS, message, result);
                } else {
                    // CurrentAccountID() must be read at this point: PrivateAuthorize has just
                    // stored the new account, and a value taken before the login would belong to
                    // the previous one.
                    auto& engine = SharedManager();
                    engine.CheckTheAccountHasCharacter(engine.CurrentAccountID(), CallBack);
                }
            });
        },
        false, Extension.value_or(""));
}

// Renews the channel's token and then exchanges it for new account tokens. It makes no character
// check and leaves currentPlatform_ as it is.
void SDKAuthImplement::RefreshTokenV3(Login::Platform platform, AuthCallBack CallBack,
                                      const std::optional<std::string>& Extension) {
    // Extension is only logged, in masked form; it has no effect on the refresh.
    SDKAuth::D::Log("平台部内部方法 RefreshTokenV3 platform = " + Login::ToString(platform) +
                    " extension(兼容参数) = " + AuthLogText::Masked(Extension));
    SDKLogin::RefreshAccessToken(
        platform,
        [platform, CallBack](ResultCode code, const std::string& msg,
                             const std::optional<std::string>& data) {
            if (code != ResultCode::OK) {
                SDKAuth::D::Log("平台部内部方法 RefreshTokenV3 Failure! code = " + Login::ToString(code) +
                                " message = " + msg + " data = " + AuthLogText::Payload(data));
                // Only a cancel is told apart here; the ban codes that LoginV3 reads from the data
                // are not looked for.
                Report(CallBack, msg == "user canceled" ? Code::AUTH_USER_CANCEL : Code::AUTH_UNKNOWN_ERROR,
                       msg, data);
                return;
            }
            SDKAuth::D::Log("平台部内部方法 RefreshTokenV3 Success! Start ORB Authorize!");
            // Has to wait for the refresh to succeed: GetPassword takes the token from SDKLogin,
            // and an earlier call would send the old one.
            SharedManager().PrivateAuthorize(
                platform, [CallBack](bool success, const std::string& message, const AuthData& result) {
                    if (success) {
                        SDKAuth::D::Log("ORB Authorize Success! Start Callback!");
                        Report(CallBack, Code::AUTH_SUCCESS, message, result);
                    } else {
                        SDKAuth::D::Log("ORB Authorize failure! Start Callback!");
                        Report(CallBack, Code::AUTH_UNKNOWN_ERROR, message, result);
                    }
                });
        },
        false);
}

bool SDKAuthImplement::LogOut(Login::Platform platform) {
    V3SDKManager::Manager().Logout();
    if (platform == currentPlatform_) SDKLogin::Logout(platform, IgnoreResult);
    // Works on a copy of the map, so a logout that changes the set of proxies cannot disturb the
    // loop.
    const Login::Proxy::ProxyMap proxies = Login::Proxy::Proxies();
    for (const auto& entry : proxies) SDKLogin::Logout(entry.first, IgnoreResult);
    return false;
}

// Signs out of the account and of every channel that has a proxy. Their answers are ignored, so
// the success reported at the end says that the account record was cleared, not that each channel
// confirmed.
void SDKAuthImplement::LogOutV3(AuthCallBack CallBack, const std::optional<std::string>&) {
    // No token is left to refresh.
    SDKAuthRefreshManager::Stop();
    V3SDKManager::Manager().Logout();
    const Login::Proxy::ProxyMap proxies = Login::Proxy::Proxies();
    for (const auto& entry : proxies) SDKLogin::Logout(entry.first, IgnoreResult);
    Report(CallBack, Code::AUTH_SUCCESS, "success", std::string());
}

// Ends the account session whichever platform is named, while the channel itself is signed out
// only if it is the current one. CallBack then gets that channel's own result, unlike the overload
// above.
void SDKAuthImplement::LogOutV3(Login::Platform platform, AuthCallBack CallBack,
                                const std::optional<std::string>&) {
    SDKAuthRefreshManager::Stop();
    V3SDKManager::Manager().Logout();
    if (platform != currentPlatform_) return;
    SDKLogin::Logout(platform, [CallBack](ResultCode code, const std::string& msg,
                                          const std::optional<std::string>& data) {
        Report(CallBack, code == ResultCode::OK ? Code::AUTH_SUCCESS : Code::AUTH_UNKNOWN_ERROR, msg, data);
    });
}

// Passes the question on to the channel. The account tokens and currentPlatform_ are not touched.
void SDKAuthImplement::GetUserInfoWithThirdChannel(Login::Platform platform, AuthCallBack Callback,
                                                   const std::optional<std::string>& Extension) {
    SDKLogin::GetUserInfoWithThirdChannel(
        platform,
        [Callback](ResultCode code, const std::string& msg, const std::optional<std::string>& data) {
            Report(Callback, code == ResultCode::Error ? Code::AUTH_UNKNOWN_ERROR : Code::AUTH_SUCCESS, msg,
                   data);
        },
        Extension);
}

// ---- legacy chain -----------------------------------------------------------

void SDKAuthImplement::Init_V3(Login::Platform platform, AuthLoginCallBack callBack) {
    // Start of the older flow, which reports a bool instead of a code: init, then a token refresh,
    // then PrivateAuthorize. If the refresh fails, a full login takes its place before the
    // authorize. The same callBack is handed from step to step and is called by the step that ends
    // the flow.
    PrivateInit(platform,
                [platform, callBack](bool success, const std::string& message, const AuthData& data) {
                    if (!success) {
                        Report(callBack, false, message, data);
                        return;
                    }
                    SharedManager().RefreshAccessToken_V3(platform, callBack);
                });
}

// Uses the extension_ that InitV3 took from its parameter, so without that call an empty string is
// passed. On failure the channel's message is replaced by a fixed text that asks for a login
// implementation to be added.
void SDKAuthImplement::PrivateInit(Login::Platform platform, AuthLoginCallBack callBack) {
    SDKLogin::Init(
        platform,
        [platform, callBack](ResultCode code, const std::string&, const std::optional<std::string>& data) {
            if (code == ResultCode::OK)
                Report(callBack, true, "success", data);
            else
                Report(callBack, false, "请添加登录实现: " + Login::ToString(platform), data);
        },
        extension_.value_or(""));
}

// A failed refresh is not reported: it only means that the stored channel token cannot be used,
// and the flow falls back to Login_V3. The player is therefore asked to sign in only when the
// renewal did not work.
void SDKAuthImplement::RefreshAccessToken_V3(Login::Platform platform, AuthLoginCallBack callBack) {
    PrivateRefreshToken(platform, [platform, callBack](bool success, const std::string&, const AuthData&) {
        if (success)
            SharedManager().PrivateAuthorize(platform, callBack);
        else
            SharedManager().Login_V3(platform, callBack);
    });
}

// Turns the channel's result code into the bool that the legacy steps expect; a failure keeps the
// channel's message.
void SDKAuthImplement::PrivateRefreshToken(Login::Platform platform, AuthLoginCallBack callBack) {
    SDKLogin::RefreshAccessToken(
        platform,
        [callBack](ResultCode code, const std::string& msg, const std::optional<std::string>& data) {
            Report(callBack, code == ResultCode::OK, code == ResultCode::OK ? std::string("success") : msg,
                   data);
        },
        false);
}

// Last way to get a channel token in this flow, so a failure here goes to callBack instead of to
// another attempt.
void SDKAuthImplement::Login_V3(Login::Platform platform, AuthLoginCallBack callBack) {
    PrivateLogin(platform,
                 [platform, callBack](bool success, const std::string& message, const AuthData& data) {
                     if (success)
                         SharedManager().PrivateAuthorize(platform, callBack);
                     else
                         Report(callBack, false, message, data);
                 });
}

// Makes no difference between a cancel, a ban and other failures, as the bool callback has no code
// for them. The channel's message is placed inside a longer text instead, so callers cannot
// compare it with "user canceled" as ReportLoginFailure does.
void SDKAuthImplement::PrivateLogin(Login::Platform platform, AuthLoginCallBack callBack) {
    SDKLogin::Login(
        platform,
        [platform, callBack](ResultCode code, const std::string& msg,
                             const std::optional<std::string>& data) {
            if (code == ResultCode::OK) {
                Report(callBack, true, msg, data);
            } else {
                Report(callBack, false,
                       Login::ToString(platform) + " login error : \n message -> " + msg + " \n data -> " +
                           data.value_or(""),
                       data);
            }
        },
        false, "");
}

}  // namespace ORB
