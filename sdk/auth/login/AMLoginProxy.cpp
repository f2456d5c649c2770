/*
 * Anonymous login with the account and password from the configured parameters. Init checks that
 * the settings are complete, and Login posts them to the auth2 server and, once accepted, keeps
 * the user in memory and in the preferences. RefreshAccessToken later restores that user without a
 * request, by comparing the preferences with the current parameters, and Logout clears both
 * places. The token this proxy keeps is the password itself; the service's access_token reaches
 * the caller only inside the answer's content.
 */
#include <orb/auth/login/AMLoginProxy.h>

#include <openssl/evp.h>

#include <orb/auth/SDKAuthImplement.h>
#include <orb/core/Http2.h>
#include <orb/core/Names.h>
#include <orb/core/V3SDKManager.h>
#include <orb/platform/Host.h>
#include <orb/platform/Log.h>
#include <orb/platform/UrlEncoding.h>
#include "platform/Callbacks.h"
#include "platform/Hex.h"
#include "platform/ProcessWide.h"
#include "sdk/core/Http2Internal.h"

namespace ORB {

using Login::LoginCallBack;
using Login::ResultCode;

namespace {

const char* const kMissing = "AUTH_MISSING_PARAMTERS";
const char* const kNoParam = "匿名登录: 账号登录参数没有配置";

// Absent and empty settings are treated alike in the checks of Init.
bool Empty(const std::optional<std::string>& text) {
    return !text || text->empty();
}

void Report(const LoginCallBack& cb, ResultCode code, const std::string& msg,
            const std::optional<std::string>& data) {
    Platform::CallIfSet(cb, code, msg, data);
}

}  // namespace

void RegisterAMLoginProxy() {
    AMLoginProxy::BootstrapInit();
}

void AMLoginProxy::BootstrapInit() {
    // The proxy lives for the whole run; the registry keeps a plain pointer to it. A
    // process-state reset makes a new one with the new registry.
    static Platform::Internal::ProcessWide<AMLoginProxy> inst(
        [] { return new AMLoginProxy(Login::Platform::Anonymous); });
    // The returned proxy is not needed here: its construction is what enters it in the registry.
    inst.Get();
}

AMLoginProxy::AMLoginProxy(Login::Platform _mode) : Proxy(_mode) {
    Register(this);
}

// Fetched anew on each call, so changed parameters count from the next operation on. The result
// can be null, which every user has to check first.
std::shared_ptr<Login::SDKAuthInitparameter> AMLoginProxy::CurrentParam() const {
    return SDKAuthImplement::SharedManager().InitParameter(Login::Platform::Anonymous);
}

// The form in which a password is written to the preferences: 32 digest bytes as 64 lowercase hex
// digits, so "abc" becomes a text starting with ba7816bf. An empty password stays empty, the same
// value a missing preference reads as. Login and RefreshAccessToken must both use this function,
// or a saved login would no longer match.
std::string AMLoginProxy::StoredPasswordForm(const std::string& password) {
    if (password.empty()) return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(password.data(), password.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return Platform::HexLower(digest, length);
}

void AMLoginProxy::Init(LoginCallBack cb, const std::optional<std::string>&,
                        const std::optional<std::string>&, bool) {
    ORB::Log::Info("[AMLoginProxy] : init");
    const auto p = CurrentParam();
    const auto app = V3SDKManager::Manager().appInfo();
    const char* error = nullptr;
    // The order matters: the first two tests guard the later uses of p and app against null. The
    // first failing test picks the log text, while the caller gets the same message for every one
    // of them.
    if (!p)
        error = kNoParam;
    else if (Empty(p->Account()))
        error = "匿名登录: 账号不能为空";
    else if (Empty(p->Password()))
        error = "匿名登录: 密码不能为空";
    else if (!app || app->GameId.empty())
        error = "匿名登录: GameId 不能为空, 请先初始化 V3SDKManager";
    else if (app->GameVersion.empty())
        error = "匿名登录: GameVersion 不能为空, 请先初始化 V3SDKManager";
    else if (app->ClientKey.empty())
        error = "匿名登录: ClientKey 不能为空";
    else if (Empty(p->Udid()))
        error = "匿名登录: Udid 不能为空";
    if (error) {
        Report(cb, ResultCode::Error, kMissing, std::string());
        ORB::Log::Error(error);
        return;
    }
    Report(cb, ResultCode::OK, "", std::string());
}

void AMLoginProxy::Login(LoginCallBack cb, bool, const std::string&) {
    const auto p = CurrentParam();
    if (!p) {
        Report(cb, ResultCode::Error, kMissing, std::string());
        ORB::Log::Error(kNoParam);
        return;
    }
    // Init does not set this flag itself; it only reports its result through the callback. Until
    // the flag is true, no request is sent.
    if (!p->InitSuccess) {
        Report(cb, ResultCode::Error, kMissing, std::string());
        ORB::Log::Error("匿名登录: 没有初始化");
        return;
    }
    const auto app = V3SDKManager::Manager().appInfo();
    if (!app) {
        // The app identity was dropped after the init checked it.
        Report(cb, ResultCode::Error, kMissing, std::string());
        ORB::Log::Error("匿名登录: GameId 不能为空, 请先初始化 V3SDKManager");
        return;
    }
    // The completion uses these even if the parameters change meanwhile.
    const std::string account = p->Account().value_or("");
    const std::string password = p->Password().value_or("");
    const std::string clientId = app->ClientId();
    ORB::Log::Info("[sdkauth] " + clientId);
    // client_id travels twice, here encoded for the query and below as a plain form field.
    const std::string url = Names::SharedInstance().GetServerUrl("auth2") +
                            "/authorize_anonymous?client_id=" + EncodeQueryComponent(clientId);
    StringMap fields;
    fields.Set("client_id", clientId);
    fields.Set("client_key", app->ClientKey);
    fields.Set("device_id", ORB::Platform::GetHost().DeviceUniqueIdentifier());
    fields.Set("user", account);
    // The service gets the password as configured; the hashed form is for the preferences.
    fields.Set("password", password);
    fields.Set("scope", "auth,pay,message");
    fields.Set("udid", p->Udid().value_or(""));
    Http2::Post(url, fields,
                [this, cb, account, password](bool success, const std::string&,
                                              const std::optional<std::string>& content) {
                    if (!success) {
                        // "HTTP Error" is all the text says; without a body to pass on,
                        // the data says what failed ({"network":"Connect"}).
                        std::optional<std::string> data = content;
                        // Describes the request whose completion is running, so it has to be read
                        // inside this callback and not later. An answer that has a body is passed
                        // on unchanged.
                        const Internal::CompletionDetail* detail = Internal::CurrentCompletion();
                        if (!data && detail && detail->kind != Internal::CompletionDetail::Kind::None) {
                            Json facts = Json::object();
                            facts["network"] = Internal::KindName(detail->kind);
                            data = JsonUtil::Write(facts);
                        }
                        Report(cb, ResultCode::Error, "HTTP Error", data);
                        return;
                    }
                    const Json body = JsonUtil::Parse(content.value_or(""));
                    // A successful request is not yet a login: the body must be an object with a
                    // non-empty access_token. {"access_token":""} ends here, with the body handed
                    // to the caller.
                    if (!JsonUtil::IsPresent(body) || !body.is_object() ||
                        JsonUtil::MemberTextOrEmpty(body, "access_token").empty()) {
                        Report(cb, ResultCode::Error, "ORB Request error", content);
                        return;
                    }
                    // Nothing is stored before this point, so a failed attempt leaves an earlier
                    // login as it was.
                    Fields().mUserId = account;
                    Fields().mToken = password;
                    auto info = std::make_shared<Login::SDKAuthChannelUserInfo>();
                    info->setUserId(account);
                    info->setToken(password);
                    userInfo_ = std::move(info);
                    auto& host = ORB::Platform::GetHost();
                    // User and password form belong together, since RefreshAccessToken accepts
                    // them only as a pair. They are saved before the caller hears of the success.
                    host.SetPreference(PREFS_LAST_KEY_USER, account);
                    host.SetPreference(PREFS_LAST_KEY_TOKEN, StoredPasswordForm(password));
                    host.SavePreferences();
                    Report(cb, ResultCode::OK, "success", content);
                });
}

void AMLoginProxy::RefreshAccessToken(LoginCallBack cb, bool) {
    auto& host = ORB::Platform::GetHost();
    Fields().mUserId = host.GetPreference(PREFS_LAST_KEY_USER, "");
    const std::string storedPassword = host.GetPreference(PREFS_LAST_KEY_TOKEN, "");
    // Emptied first, so that no token from before remains when one of the checks below fails.
    Fields().mToken = std::string();
    const auto p = CurrentParam();
    if (!p) {
        Report(cb, ResultCode::Error, kMissing, std::string());
        ORB::Log::Error(kNoParam);
        return;
    }
    const std::string password = p->Password().value_or("");
    // Both parts must agree. With "u1" and the hash of "abc" saved, a configured password "abd"
    // gives another hash and the refresh ends in an error with an empty message.
    const bool match =
        Fields().mUserId == p->Account().value_or("") && storedPassword == StoredPasswordForm(password);
    if (!match) {
        Report(cb, ResultCode::Error, "", std::string());
        return;
    }
    // The saved hash cannot be turned back into the password, so the token comes from the
    // parameters that have just matched it.
    Fields().mToken = password;
    auto info = std::make_shared<Login::SDKAuthChannelUserInfo>();
    info->setUserId(Fields().mUserId);
    info->setToken(password);
    userInfo_ = std::move(info);
    Report(cb, ResultCode::OK, "", std::string());
}

// Works locally, with no request to the service. The preferences are overwritten with empty texts,
// so a later refresh with a configured account no longer matches and a new Login is needed.
void AMLoginProxy::Logout(LoginCallBack cb) {
    Fields().mUserId.clear();
    Fields().mToken = std::string();
    userInfo_.reset();
    auto& host = ORB::Platform::GetHost();
    host.SetPreference(PREFS_LAST_KEY_USER, "");
    host.SetPreference(PREFS_LAST_KEY_TOKEN, "");
    host.SavePreferences();
    Report(cb, ResultCode::OK, "", std::nullopt);
}

}  // namespace ORB
