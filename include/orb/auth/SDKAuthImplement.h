#pragma once
// The engine behind SDKAuth: the module's state (init parameters per platform, the
// current platform, the extension value, the device id, the default scopes) and the
// sign-in flows that join a platform proxy to the account authorization. One
// instance; main thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orb/auth/AuthData.h>
#include <orb/auth/SDKAuth.h>
#include <orb/auth/login/Platform.h>
#include <orb/auth/login/ResultCode.h>
#include <orb/auth/login/SDKAuthInitparameter.h>
#include <orb/platform/Json.h>

namespace ORB {

class SDKAuthImplement {
  public:
    using AuthCallBack = SDKAuth::AuthCallBack;
    using AuthLoginCallBack = SDKAuth::AuthLoginCallBack;
    using InitMap = std::map<Login::Platform, std::shared_ptr<SDKAuthInitparameter>>;

    static SDKAuthImplement& SharedManager();
    static SDKAuthImplement& Instance() { return SharedManager(); }

    SDKAuthImplement(const SDKAuthImplement&) = delete;
    SDKAuthImplement& operator=(const SDKAuthImplement&) = delete;

    // ---- state ----------------------------------------------------------------
    // The extension value: the last init's Permissions (Facebook) or AppKey (others).
    const std::optional<std::string>& Extension() const { return extension_; }
    void setExtension(std::optional<std::string> value) { extension_ = std::move(value); }
    // Device id given to SDKAuth::InitV3.
    const std::optional<std::string>& Udid() const { return udid_; }
    void setUdid(std::optional<std::string> value) { udid_ = std::move(value); }
    // Scopes of the account service; joined with "," where they are sent.
    std::vector<std::string> DefaultScope{"auth", "pay", "message"};
    // Platform of the last successful init or login; 0 (no member) at start.
    Login::Platform CurrentPlatform() const { return currentPlatform_; }
    void setCurrentPlatform(Login::Platform value) { currentPlatform_ = value; }
    // Init parameters of every platform ever initialised; absent before the first
    // InitV3(param, ...). Entries are never removed.
    const std::optional<InitMap>& mInitializeed() const { return mInitializeed_; }
    // The parameters registered for a platform, or null.
    std::shared_ptr<SDKAuthInitparameter> InitParameter(Login::Platform platform) const;

    // Derived from the app identity and the anonymous parameters.
    std::string ClientID() const;
    std::string ClientKey() const;
    std::string AnonymousUserID() const;
    std::string AnonymousPassword() const;
    std::string CurrentAccessToken() const;
    std::string CurrentAccountID() const;
    // DefaultScope joined with ",".
    std::string JoinedDefaultScope() const;

    // The text form of dict[key]; "" when absent, not an object, missing or null.
    static std::string SafeGetString(const Json* dict, const std::string& key);

    // ---- flows ----------------------------------------------------------------
    // Registers param for its platform and initialises its proxy. Anonymous is
    // initialised again on every call; other platforms once per run.
    void InitV3(std::shared_ptr<SDKAuthInitparameter> param, AuthCallBack callBack);
    // Initialises a proxy without registering parameters.
    void InitV3(Login::Platform platform, AuthCallBack Callback,
                const std::optional<std::string>& Extension = {});
    // Full platform login, then the account authorization (then, for platforms other
    // than Anonymous, the character check).
    void LoginV3(Login::Platform platform, AuthCallBack CallBack,
                 const std::optional<std::string>& Extension);
    // Silent platform refresh, then the account authorization.
    void RefreshTokenV3(Login::Platform platform, AuthCallBack CallBack,
                        const std::optional<std::string>& Extension);
    // Drops the session records and logs every platform out; no report; returns false.
    bool LogOut(Login::Platform platform);
    void LogOutV3(AuthCallBack CallBack = {}, const std::optional<std::string>& Extension = {});
    // Logs one platform out; no report unless it is the current platform.
    void LogOutV3(Login::Platform platform, AuthCallBack CallBack,
                  const std::optional<std::string>& Extension);
    void GetUserInfoWithThirdChannel(Login::Platform platform, AuthCallBack Callback,
                                     const std::optional<std::string>& Extension);

    // The legacy chain of the retired SDKAuth::Login: init, silent refresh or login,
    // authorization.
    void Init_V3(Login::Platform platform, AuthLoginCallBack callBack);
    void PrivateInit(Login::Platform platform, AuthLoginCallBack callBack);

    // ---- account authorization -------------------------------------------------
    // Fills the account record from an authorize answer; true when an account token
    // of more than one character is held afterwards.
    bool SetAuth2Info(const std::optional<std::string>& content);
    // Reports AUTH_EMPTY_CHARACTER / AUTH_SUCCESS by the account's character list.
    void CheckTheAccountHasCharacter(const std::string& AccountID, AuthCallBack CallBack);
    [[deprecated("该方法将在后续的版本中彻底移除，登录认证将统一为 SDKAuth 内部方法。")]] void
    PublicAuthorize(const std::string& ClientID, const std::string& User, const std::string& Password,
                    const std::string& UDID, Login::Platform platform, AuthLoginCallBack callBack,
                    const std::optional<std::string>& Scope = {});

  private:
    SDKAuthImplement() = default;

    void PrivateAuthorize(Login::Platform platform, AuthLoginCallBack callBack);
    std::string GetUser(Login::Platform platform) const;
    std::string GetPassword(Login::Platform platform) const;
    void RefreshAccessToken_V3(Login::Platform platform, AuthLoginCallBack callBack);
    void Login_V3(Login::Platform platform, AuthLoginCallBack callBack);
    void PrivateRefreshToken(Login::Platform platform, AuthLoginCallBack callBack);
    void PrivateLogin(Login::Platform platform, AuthLoginCallBack callBack);

    std::optional<std::string> extension_;
    std::optional<std::string> udid_;
    Login::Platform currentPlatform_ = static_cast<Login::Platform>(0);
    std::optional<InitMap> mInitializeed_;

    // Account binding state. Binding, account lookup and certification are not built
    // yet; their flows will join this class and use these fields.
    std::string _bindUser;
    std::string _bindPassword;
    std::string _bindAccountId;
    std::string _bindAccountJWTToken;
    Login::Platform _bindPlatform = Login::Platform::Anonymous;

    friend class SDKAuth;
};

}  // namespace ORB
