#pragma once
/// @file
/// The login proxy of the anonymous platform: the game supplies account, password and
/// udid itself. The proxy validates them, logs in against the account service, and
/// remembers the last successful login in the preference store (the password only as
/// its SHA-256 digest) so that the next start signs in without a login request.
#include <memory>
#include <optional>
#include <string>

#include <orb/auth/login/Proxy.h>
#include <orb/auth/login/SDKAuthChannelUserInfo.h>
#include <orb/auth/login/SDKAuthInitparameter.h>

namespace ORB {

/// Start-up registration of the anonymous proxy (Engine::Startup() calls it).
void RegisterAMLoginProxy();

/// The anonymous login platform: signs in with an account and password at the
/// account service and remembers the last login in the preferences.
class AMLoginProxy : public Login::Proxy {
  public:
    /// Preference key of the remembered login's user.
    static constexpr const char* PREFS_LAST_KEY_USER = "login_last_key_user";
    /// Preference key of the remembered login's token.
    static constexpr const char* PREFS_LAST_KEY_TOKEN = "login_last_key_token";

    /// Registers itself for its platform.
    explicit AMLoginProxy(Login::Platform _mode);

    /// The record of the last successful login or silent refresh (UserId and Token
    /// only); null after logout.
    const std::shared_ptr<Login::SDKAuthChannelUserInfo>& UserInfo() const { return userInfo_; }
    /// Sets UserInfo().
    void setUserInfo(std::shared_ptr<Login::SDKAuthChannelUserInfo> value) { userInfo_ = std::move(value); }

    /// The engine's init parameters for Anonymous, read at each call; null when none.
    std::shared_ptr<Login::SDKAuthInitparameter> CurrentParam() const;

    void Init(Login::LoginCallBack cb, const std::optional<std::string>& arg0,
              const std::optional<std::string>& arg1, bool debugMode = false) override;
    /// Signs in with the configured account; reports once: OK with the answer, or Error
    /// "HTTP Error" / "ORB Request error" with the response body.
    void Login(Login::LoginCallBack cb, bool force = false,
               const std::string& pers = "public_profile;email") override;
    /// Forgets the remembered login; reports OK once.
    void Logout(Login::LoginCallBack cb) override;
    /// Succeeds when the remembered login matches the configured account; reports once.
    void RefreshAccessToken(Login::LoginCallBack cb, bool force = false) override;

    /// The form a password is remembered in: "" for an empty password, else the SHA-256
    /// digest of its UTF-8 bytes as 64 lower-case hex digits.
    static std::string StoredPasswordForm(const std::string& password);

  private:
    friend void RegisterAMLoginProxy();
    /// Creates and registers the single instance; later calls do nothing.
    static void BootstrapInit();

    std::shared_ptr<Login::SDKAuthChannelUserInfo> userInfo_;
};

}  // namespace ORB
