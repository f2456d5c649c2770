#pragma once
/// @file
/// The game-facing account API: configure a login platform, sign the player in,
/// refresh and end the sign-in, select the character, link further login channels to
/// the account, look up the account's channel identities and certify the player's
/// identity. Every operation returns at once and reports exactly once through its
/// callback (an empty callback drops the report, not the work); callbacks run on the
/// main thread. A platform without a registered login proxy is reported at once with
/// AUTH_UNKNOWN_ERROR and "no login proxy for <Platform>". The retired Login is
/// deleted: call InitV3 and then LoginV3.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <orb/auth/AccountRecords.h>
#include <orb/auth/AuthData.h>
#include <orb/auth/login/Platform.h>
#include <orb/auth/login/SDKAuthInitparameter.h>
#include <orb/core/SessionRecords.h>

namespace ORB {

/// The game-facing account API: initialise a login platform, sign in, refresh, sign
/// out, bind further channels, look up accounts, certify identities and select the
/// character. All static; call on the main thread; every callback runs on the main
/// thread, once per call (argument errors before the call returns). See the guide pages
/// "Result codes" and "Threading and callback counts".
class SDKAuth {
  public:
    /// The text form of a code is its member name (ToString below).
    enum class AuthV3CallbackCode : std::int32_t {
        /// The operation succeeded.
        AUTH_SUCCESS = 0,
        /// Any failure without a code of its own (init, login, refresh or authorization failed; an unreadable
        /// answer; no login proxy); the message says which.
        AUTH_UNKNOWN_ERROR = 1,
        /// A required argument is missing (InitV3, AccountFind).
        AUTH_MISSING_PARAMTERS = 2,
        /// A sign-in on a platform other than Anonymous succeeded and the account has no character.
        AUTH_EMPTY_CHARACTER = 3,
        /// Defined; no operation reports it.
        AUTH_HAS_CHARACTER = 4,
        /// The platform reported "user canceled".
        AUTH_USER_CANCEL = 5,
        /// SetCharacterInfo succeeded.
        AUTH_SET_CHARACTER_SUCCESS = 6,
        /// SetCharacterInfo failed.
        AUTH_SET_CHARACTER_ERROR = 7,
        /// The login failed with "error_code" 9006: the device is banned.
        AUTH_DEVICE_BANNED_ERROR = 9006,
        /// The login failed with "error_code" 9011: the account is banned.
        AUTH_ACCOUNT_BANNED_ERROR = 9011,
        /// Binding: the channel could not be initialised.
        AUTH_BIND_ACCOUNT_THIRD_CHANNEL_INIT_ERROR = 100,
        /// Binding: the channel sign-in failed.
        AUTH_BIND_ACCOUNT_THIRD_CHANNEL_LOGIN_ERROR = 101,
        /// Binding: the channel gave no user id or token.
        AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_PARAMETER_ERROR = 102,
        /// Binding: the account service refused the channel identity.
        AUTH_BIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_ERROR = 103,
        /// Binding: the authorize answer was not a JSON object.
        AUTHBIND_ACCOUNT_THIRD_CHANNEL_AUTHORIZE_JSON_ERROR = 104,
        /// Binding: the authorize answer lacked "jwt" or "account_id_str".
        AUTHBIND_ACCOUNT_THIRD_CHANNEL_JWT_ERROR = 105,
        /// Binding: the identity's character list could not be read.
        AUTH_BIND_ACCOUNT_THIRD_CHANNEL_GET_CHARACTER_LIST_ERROR = 106,
        /// Binding: the identity's own account has characters; not linked.
        AUTH_BIND_ACCOUNT_THIRD_CHANNEL_HAS_CHARACTERS = 107,
        /// Binding: the link request failed or its answer had no "success".
        AUTH_BIND_ACCOUNT_THIRD_CHANNEL_BIND_ERROR = 108,
    };
    /// The member name, or the decimal value when it names no member.
    static std::string ToString(AuthV3CallbackCode code);

    /// Result of every current operation: a code, a message and a payload.
    using AuthCallBack =
        std::function<void(AuthV3CallbackCode code, const std::string& message, const AuthData& data)>;
    /// Result of the retired Login and of the engine's internal steps.
    using AuthLoginCallBack =
        std::function<void(bool success, const std::string& message, const AuthData& data)>;
    /// Result of GetJWTToken.
    using AuthBindCallBack =
        std::function<void(bool success, const std::string& message, const AuthData& data)>;

    /// The account module's debug log: lines "[SDKAuth] : ..." only while isDebug is on.
    class D {
      public:
        /// Switches the "[SDKAuth] : " debug lines on; off at start. The game may set it.
        static inline std::atomic<bool> isDebug{false};
        /// Writes "[SDKAuth] : " + message at information level while isDebug is on.
        static void Log(const std::string& message);
        /// Writes "[SDKAuth] : " + message at error level while isDebug is on.
        static void Error(const std::string& message);
    };

    SDKAuth() = default;

    /// clientID and clientKey are accepted and ignored: they come from the app identity.
    /// Anonymous needs user and password; every platform needs udid.
    static void InitV3(Login::Platform platform, AuthCallBack Callback,
                       const std::optional<std::string>& clientID,
                       const std::optional<std::string>& clientKey,
                       const std::optional<std::string>& Extension = std::nullopt,
                       const std::optional<std::string>& user = std::nullopt,
                       const std::optional<std::string>& password = std::nullopt,
                       const std::optional<std::string>& udid = std::nullopt);
    /// Registers Param for its platform (the engine keeps the object) and initialises
    /// the platform's proxy. A null Param does nothing.
    static void InitV3(std::shared_ptr<SDKAuthInitparameter> Param, AuthCallBack CallBack);
    /// InitV3(Param), then LoginV3(Param->Platform(), CallBack).
    static void InitAndLoginV3(std::shared_ptr<SDKAuthInitparameter> Param, AuthCallBack CallBack);
    /// Silent refresh first (for Anonymous: the remembered login), the full login when
    /// the refresh fails.
    static void LoginV3(Login::Platform platform, AuthCallBack CallBack);
    /// The full platform login only.
    static void LoginV3(Login::Platform platform, AuthCallBack Callback,
                        const std::optional<std::string>& Extension);
    /// Refreshes the platform's sign-in silently and authorizes it again; one report:
    /// AUTH_SUCCESS, or AUTH_UNKNOWN_ERROR with the reason.
    static void RefreshTokenV3(Login::Platform platform, AuthCallBack Callback,
                               const std::optional<std::string>& Extension = std::nullopt);
    /// platform and Extension are ignored: every platform is logged out.
    static void LogOutV3(Login::Platform platform, AuthCallBack Callback,
                         const std::optional<std::string>& Extension);
    /// Signs out of every platform and drops the session; reports AUTH_SUCCESS, "success",
    /// "" once.
    static void LogOutV3(AuthCallBack CallBack);
    /// What the platform knows of its user (name, avatar, ...); one report; a platform
    /// without a proxy reports AUTH_UNKNOWN_ERROR "no login proxy for <platform>".
    static void GetChannelUserInfo(Login::Platform platform, AuthCallBack Callback,
                                   const std::optional<std::string>& Extension = std::nullopt);
    /// Logs out without a report; returns false.
    static bool LogOut(Login::Platform platform);

    /// The scopes requested at authorization; initially "auth", "pay", "message".
    static std::vector<std::string> DefaultScope();
    /// Sets DefaultScope().
    static void setDefaultScope(std::vector<std::string> value);

    /// What the platform knows about the signed-in user (the proxies' shared fields).
    static std::string Token();
    /// The signed-in channel's id token.
    static std::string IdToken();
    /// The signed-in channel's server auth code.
    static std::string ServerAuthCode();
    /// When the channel's token expires, as the channel gave it.
    static std::string ExpiresTime();
    /// The channel's refresh token.
    static std::string RefreshToken();
    /// The channel's app link URL, when it has one.
    static std::optional<std::string> AppLinkUrl();
    /// The channel user's e-mail address.
    static std::string Email();
    /// The channel user's name.
    static std::string UserName();
    /// The channel user's id.
    static std::string UserId();
    /// The channel user's avatar URL.
    static std::string AvatarURL();
    /// The channel user's sex, as the channel gave it.
    static std::string UserSex();
    /// The channel user's profile text.
    static std::string UserProfile();

    /// Character selection: records info as the current character (the object itself),
    /// fetches its character token and, on success, starts the hourly token refresh.
    /// Reports AUTH_SET_CHARACTER_SUCCESS or AUTH_SET_CHARACTER_ERROR.
    static void SetCharacterInfo(std::shared_ptr<SDKCharacterInfo> info, AuthCallBack callBack);
    /// Fetches a character token for CharacterID and stores it as the SDK's character token.
    static void GetJWTToken(const std::string& CharacterID, AuthBindCallBack CallBack);

    // ---- account binding ---------------------------------------------------------
    /// Links the identity a login channel gives the player to the signed-in account:
    /// initialises the channel (Extension goes to its init), signs in to it afresh,
    /// authorizes the channel identity, refuses when its own account already has
    /// characters, then links it. Reports AUTH_SUCCESS with "BIND_SUCCESS!" or one of
    /// the AUTH_BIND_... codes 100 to 108.
    static void BindAccount(Login::Platform platform, AuthCallBack Callback,
                            const std::optional<std::string>& Extension = std::nullopt);
    /// Binds the login channel platform to the signed-in account (initialises the
    /// channel first). One report: AUTH_SUCCESS "BIND_SUCCESS!", or code 100 to 108 for
    /// the step that stopped it (see "Result codes"). A channel without a login proxy
    /// reports 100 "<platform> init error: no login proxy for <platform>". After a sign-in
    /// through parameters the signed-in device id is used.
    static void BindAccountV3(Login::Platform platform, AuthCallBack Callback,
                              const std::optional<std::string>& Extension = std::nullopt);
    /// InitV3(Param) first; its failure is reported unchanged. A null Param does nothing.
    static void BindAccountV3(std::shared_ptr<SDKAuthInitparameter> Param, AuthCallBack CallBack);

    // ---- account lookup and identity certification ----------------------------------
    /// The channel identities of the signed-in account: data.ChannelAccounts() on
    /// AUTH_SUCCESS (an empty list on failures); AUTH_MISSING_PARAMTERS with
    /// "Missing AccountId!" before sign-in.
    static void AccountFind(AuthCallBack CallBack);
    /// Submits the name and number of an identity card; on AUTH_SUCCESS the account's
    /// anti-addiction state is updated and data.AntiAddiction() holds it. The name and
    /// number travel only in the request body: they are never logged or kept.
    static void makeCertification(const std::string& name, const std::string& IDcard, AuthCallBack CallBack);
    /// A snapshot of the account's anti-addiction state; defaults before sign-in.
    static AntiAddictionInfo GetCertificationInfo();

    /// Retired: call InitV3 and then LoginV3(platform, callback) instead.
    static void Login(Login::Platform platform, AuthLoginCallBack callBack,
                      const std::optional<std::string>& clientID = {},
                      const std::optional<std::string>& clientKey = {},
                      const std::optional<std::string>& user = {},
                      const std::optional<std::string>& password = {},
                      const std::optional<std::string>& udid = {},
                      const std::optional<std::string>& extension = {}) = delete;
    /// Retired: always "". Account tokens are JWTs now (V3SDKManager::AccountToken()).
    [[deprecated("该方法已经废弃, SDK 内部已经全部使用 JWTToken")]] static std::string AccessToken();
};

}  // namespace ORB
