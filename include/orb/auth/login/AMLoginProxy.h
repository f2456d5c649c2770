#pragma once
// The login proxy of the anonymous platform: the game supplies account, password and
// udid itself. The proxy validates them, logs in against the account service, and
// remembers the last successful login in the preference store (the password only as
// its SHA-256 digest) so that the next start signs in without a login request.
#include <memory>
#include <optional>
#include <string>

#include <orb/auth/login/Proxy.h>
#include <orb/auth/login/SDKAuthChannelUserInfo.h>
#include <orb/auth/login/SDKAuthInitparameter.h>

namespace ORB {

void RegisterAMLoginProxy();

class AMLoginProxy : public Login::Proxy {
  public:
    static constexpr const char* PREFS_LAST_KEY_USER = "login_last_key_user";
    static constexpr const char* PREFS_LAST_KEY_TOKEN = "login_last_key_token";

    // Registers itself for its platform.
    explicit AMLoginProxy(Login::Platform _mode);

    // The record of the last successful login or silent refresh (UserId and Token
    // only); null after logout.
    const std::shared_ptr<Login::SDKAuthChannelUserInfo>& UserInfo() const { return userInfo_; }
    void setUserInfo(std::shared_ptr<Login::SDKAuthChannelUserInfo> value) { userInfo_ = std::move(value); }

    // The engine's init parameters for Anonymous, read at each call; null when none.
    std::shared_ptr<Login::SDKAuthInitparameter> CurrentParam() const;

    void Init(Login::LoginCallBack cb, const std::optional<std::string>& arg0,
              const std::optional<std::string>& arg1, bool debugMode = false) override;
    void Login(Login::LoginCallBack cb, bool force = false,
               const std::string& pers = "public_profile;email") override;
    void Logout(Login::LoginCallBack cb) override;
    void RefreshAccessToken(Login::LoginCallBack cb, bool force = false) override;

    // The form a password is remembered in: "" for an empty password, else the SHA-256
    // digest of its UTF-8 bytes as 64 lower-case hex digits.
    static std::string StoredPasswordForm(const std::string& password);

  private:
    friend void RegisterAMLoginProxy();
    // Creates and registers the single instance; later calls do nothing.
    static void BootstrapInit();

    std::shared_ptr<Login::SDKAuthChannelUserInfo> userInfo_;
};

}  // namespace ORB
