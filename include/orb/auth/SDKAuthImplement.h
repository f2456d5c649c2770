#pragma once
/// @file
/// The engine behind SDKAuth: the module's state (init parameters per platform, the
/// current platform, the extension value, the device id, the default scopes) and the
/// sign-in flows that join a platform proxy to the account authorization. One
/// instance; main thread only.
#include <cstdint>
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

/// The auth engine behind SDKAuth: the per-platform init parameters, the sign-in,
/// refresh, binding, lookup and certification flows. One process-wide instance; main
/// thread only. Games normally call SDKAuth instead.
class SDKAuthImplement {
  public:
    /// SDKAuth::AuthCallBack.
    using AuthCallBack = SDKAuth::AuthCallBack;
    /// SDKAuth::AuthLoginCallBack.
    using AuthLoginCallBack = SDKAuth::AuthLoginCallBack;
    /// Platform to its init parameters.
    using InitMap = std::map<Login::Platform, std::shared_ptr<SDKAuthInitparameter>>;

    /// The one engine, created on first use.
    static SDKAuthImplement& SharedManager();
    /// The same as SharedManager().
    static SDKAuthImplement& Instance() { return SharedManager(); }

    SDKAuthImplement(const SDKAuthImplement&) = delete;
    SDKAuthImplement& operator=(const SDKAuthImplement&) = delete;

    // ---- state ----------------------------------------------------------------
    /// The extension value: the last init's Permissions (Facebook) or AppKey (others).
    const std::optional<std::string>& Extension() const { return extension_; }
    /// Sets Extension().
    void setExtension(std::optional<std::string> value) { extension_ = std::move(value); }
    /// Device id given to SDKAuth::InitV3.
    const std::optional<std::string>& Udid() const { return udid_; }
    /// Sets Udid().
    void setUdid(std::optional<std::string> value) { udid_ = std::move(value); }
    /// Scopes of the account service; joined with "," where they are sent.
    std::vector<std::string> DefaultScope{"auth", "pay", "message"};
    /// Platform of the last successful init or login; 0 (no member) at start.
    Login::Platform CurrentPlatform() const { return currentPlatform_; }
    /// Sets CurrentPlatform().
    void setCurrentPlatform(Login::Platform value) { currentPlatform_ = value; }
    /// Init parameters of every platform ever initialised; absent before the first
    /// InitV3(param, ...). Entries are never removed.
    const std::optional<InitMap>& mInitializeed() const { return mInitializeed_; }
    /// The parameters registered for a platform, or null.
    std::shared_ptr<SDKAuthInitparameter> InitParameter(Login::Platform platform) const;

    /// Derived from the app identity and the anonymous parameters.
    std::string ClientID() const;
    /// The app identity's client key.
    std::string ClientKey() const;
    /// The anonymous platform's configured account.
    std::string AnonymousUserID() const;
    /// The anonymous platform's password, or the fallback password setting.
    std::string AnonymousPassword() const;
    /// The account token of the session (V3SDKManager::AccountToken()).
    std::string CurrentAccessToken() const;
    /// The account id of the session (V3SDKManager::AccountId()).
    std::string CurrentAccountID() const;
    /// DefaultScope joined with ",".
    std::string JoinedDefaultScope() const;

    /// The text form of dict[key]; "" when absent, not an object, missing or null.
    static std::string SafeGetString(const Json* dict, const std::string& key);

    // ---- flows ----------------------------------------------------------------
    /// Registers param for its platform and initialises its proxy. Anonymous is
    /// initialised again on every call; other platforms once per run.
    void InitV3(std::shared_ptr<SDKAuthInitparameter> param, AuthCallBack callBack);
    /// Initialises a proxy without registering parameters.
    void InitV3(Login::Platform platform, AuthCallBack Callback,
                const std::optional<std::string>& Extension = {});
    /// Full platform login, then the account authorization (then, for platforms other
    /// than Anonymous, the character check).
    void LoginV3(Login::Platform platform, AuthCallBack CallBack,
                 const std::optional<std::string>& Extension);
    /// Silent platform refresh, then the account authorization.
    void RefreshTokenV3(Login::Platform platform, AuthCallBack CallBack,
                        const std::optional<std::string>& Extension);
    /// Drops the session records and logs every platform out; no report; returns false.
    bool LogOut(Login::Platform platform);
    /// Signs out of every platform and drops the session; reports AUTH_SUCCESS once.
    void LogOutV3(AuthCallBack CallBack = {}, const std::optional<std::string>& Extension = {});
    /// Logs one platform out; no report unless it is the current platform.
    void LogOutV3(Login::Platform platform, AuthCallBack CallBack,
                  const std::optional<std::string>& Extension);
    /// What the platform knows of its user; one report.
    void GetUserInfoWithThirdChannel(Login::Platform platform, AuthCallBack Callback,
                                     const std::optional<std::string>& Extension);

    /// The legacy chain of the retired SDKAuth::Login: init, silent refresh or login,
    /// authorization.
    void Init_V3(Login::Platform platform, AuthLoginCallBack callBack);
    /// Initialises the platform's proxy with its registered parameters (the retired
    /// Login chain).
    void PrivateInit(Login::Platform platform, AuthLoginCallBack callBack);

    // ---- account authorization -------------------------------------------------
    /// Fills the account record from an authorize answer; true when an account token
    /// of more than one character is held afterwards.
    bool SetAuth2Info(const std::optional<std::string>& content);
    /// Reports AUTH_EMPTY_CHARACTER / AUTH_SUCCESS by the account's character list.
    void CheckTheAccountHasCharacter(const std::string& AccountID, AuthCallBack CallBack);
    /// Retired: sign-in authorizes through SDKAuth::LoginV3; binding through BindAuthorize.
    void PublicAuthorize(const std::string& ClientID, const std::string& User, const std::string& Password,
                         const std::string& UDID, Login::Platform platform, AuthLoginCallBack callBack,
                         const std::optional<std::string>& Scope = {}) = delete;

    // ---- account binding ---------------------------------------------------------
    /// The whole chain: channel init (Extension goes to it), then BindAccountV3's steps.
    void BindAccount(Login::Platform platform, AuthCallBack Callback,
                     const std::optional<std::string>& Extension = {});
    /// The chain without the channel init (InitV3 did it).
    void BindAccountV3(std::shared_ptr<SDKAuthInitparameter> Param, AuthCallBack Callback);
    /// Authorizes a channel identity: (true, "success", answer) when the answer names an
    /// "account_id"; "param error" without sending when a value is missing. callBack is
    /// required. The answer is not stored in the account result record.
    void BindAuthorize(const std::string& ClientID, const std::string& User, const std::string& Password,
                       const std::string& UDID, Login::Platform platform, AuthLoginCallBack callBack,
                       const std::optional<std::string>& Scope = {});

    // ---- account lookup and certification --------------------------------------------
    /// Looks up the channel identities attached to the signed-in account; one report.
    void AccountFind(AuthCallBack CallBack);
    /// The identity certification of SDKAuth::makeCertification.
    void MakeCertification(const std::string& name, const std::string& IDcard, AuthCallBack CallBack);
    /// The anti-addiction fields of the session as they stand.
    AntiAddictionInfo GetCertificationInfo() const;

  private:
    SDKAuthImplement() = default;

    void PrivateAuthorize(Login::Platform platform, AuthLoginCallBack callBack);
    std::string GetUser(Login::Platform platform) const;
    std::string GetPassword(Login::Platform platform) const;
    void RefreshAccessToken_V3(Login::Platform platform, AuthLoginCallBack callBack);
    void Login_V3(Login::Platform platform, AuthLoginCallBack callBack);
    void PrivateRefreshToken(Login::Platform platform, AuthLoginCallBack callBack);
    void PrivateLogin(Login::Platform platform, AuthLoginCallBack callBack);

    /// One binding chain: its own channel identity and account values, so that a chain
    /// started meanwhile cannot change what this one sends; and its single report.
    struct BindChain;
    using BindChainPtr = std::shared_ptr<BindChain>;
    BindChainPtr StartBindChain(AuthCallBack Callback);
    void RespodnsBindAccountLogin(const BindChainPtr& chain, Login::Platform platform);
    void RespondsBindAccountAuthorize(const BindChainPtr& chain, Login::Platform platform);
    void RespondsBindAccountGetCharacterList(const BindChainPtr& chain, const std::string& data);
    void RespondsBindAccountCheckCharacterList(const BindChainPtr& chain,
                                               const std::optional<std::string>& data);
    void RespondsBindAccount(const BindChainPtr& chain);
    void RespondsBindAccountResult(const BindChainPtr& chain, const std::optional<std::string>& data);
    void ReportBind(const BindChainPtr& chain, SDKAuth::AuthV3CallbackCode code, const std::string& message,
                    const AuthData& data);

    std::optional<std::string> extension_;
    std::optional<std::string> udid_;
    Login::Platform currentPlatform_ = static_cast<Login::Platform>(0);
    std::optional<InitMap> mInitializeed_;

    /// Account binding state of the latest chain (each chain keeps its own copy).
    std::string _bindUser;
    std::string _bindPassword;
    std::string _bindAccountId;
    std::string _bindAccountJWTToken;
    Login::Platform _bindPlatform = Login::Platform::Anonymous;
    std::uint64_t bindGeneration_ = 0;

    friend class SDKAuth;
    friend struct SDKAuthImplementInternal;
};

}  // namespace ORB
