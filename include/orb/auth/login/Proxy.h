#pragma once
/// @file
/// Base of every login platform proxy, the static registry of proxies by platform,
/// and the user fields the proxies share.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orb/auth/login/Platform.h>
#include <orb/auth/login/ResultCode.h>
#include <orb/platform/Json.h>

namespace ORB::Login {

/// How every proxy operation reports: at most once per operation. data is a text (often
/// a service answer holding JSON) or absent. An empty function means "report nothing".
using LoginCallBack =
    std::function<void(ResultCode code, const std::string& msg, const std::optional<std::string>& data)>;

/// A login platform: a proxy per Platform, registered at start-up, driven by SDKLogin.
/// The virtual operations have empty bodies on purpose, so a proxy overrides only what
/// its platform has; an operation it does not override never reports. Main thread.
class Proxy {
  public:
    /// Insertion-ordered: logout visits the proxies in registration order.
    using ProxyMap = std::vector<std::pair<ORB::Login::Platform, Proxy*>>;

    virtual ~Proxy() = default;
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;

    /// The platform this proxy serves.
    ORB::Login::Platform mode() const { return mode_; }

    /// Every registered proxy. Entries are never removed.
    static const ProxyMap& Proxies();
    /// The proxy registered under the platform, or nullptr.
    static Proxy* P(ORB::Login::Platform _mode);

    /// The platform operations. The base class does nothing and never reports.
    virtual void Init(LoginCallBack cb, const std::optional<std::string>& arg0,
                      const std::optional<std::string>& arg1, bool debugMode = false);
    /// Signs in; reports once through cb when overridden.
    virtual void Login(LoginCallBack cb, bool force, const std::string& pers);
    /// Signs out; reports once through cb when overridden.
    virtual void Logout(LoginCallBack cb);
    /// Refreshes the sign-in silently; reports once through cb when overridden.
    virtual void RefreshAccessToken(LoginCallBack cb, bool force);
    /// The platform's user information; reports once through cb when overridden.
    virtual void GetUserInfoWithThirdChannel(LoginCallBack cb,
                                             const std::optional<std::string>& Extension = {});

    /// What the last proxy that signed a user in (or out) wrote. One set for all platforms.
    /// "" while absent; a proxy may leave the token absent (TokenPresent() false).
    static const std::string& Token();
    /// True when the shared token is set (it may be empty).
    static bool TokenPresent() { return Fields().mToken.has_value(); }
    /// The shared user fields, written by the proxy that signed in last.
    ///@{
    static const std::string& IdToken() { return Fields().mIdToken; }
    static const std::string& ServerAuthCode() { return Fields().mServerAuthCode; }
    static const std::string& ExpiresTime() { return Fields().mExpiresTime; }
    static const std::string& RefreshToken() { return Fields().mRefreshToken; }
    /// Absent until a proxy writes it.
    static const std::optional<std::string>& AppLinkUrl() { return Fields().mAppLinkUrl; }
    static const std::string& Email() { return Fields().mEmail; }
    static const std::string& UserName() { return Fields().mUserName; }
    static const std::string& UserId() { return Fields().mUserId; }
    static const std::string& AvatarURL() { return Fields().mAvatarURL; }
    static const std::string& UserSex() { return Fields().mUserSex; }
    static const std::string& UserProfile() { return Fields().mUserProfile; }
    ///@}

    /// The text form of map[key]; "" when the map is absent, not an object, lacks the
    /// key, or holds null under it.
    static std::string SafeGetString(const Json* dict, const std::string& key);

  protected:
    /// A proxy for platform _mode (register it with Register()).
    explicit Proxy(ORB::Login::Platform _mode) : mode_(_mode) {}

    /// Adds p under its platform; a second proxy for a platform is refused
    /// (std::logic_error) and changes nothing.
    static void Register(Proxy* p);

    /// The user fields every proxy shares.
    struct SharedFields {
        /// One field per user property; Token() and the others read them.
        ///@{
        std::optional<std::string> mToken = std::string();
        std::string mIdToken;
        std::string mServerAuthCode;
        std::string mExpiresTime;
        std::string mRefreshToken;
        std::optional<std::string> mAppLinkUrl;
        std::string mEmail;
        std::string mUserName;
        std::string mUserId;
        std::string mAvatarURL;
        std::string mUserSex;
        std::string mUserProfile;
        ///@}
    };
    /// Written by the proxies only, on the main thread.
    static SharedFields& Fields();

  private:
    static ProxyMap& Registry();
    ORB::Login::Platform mode_;
};

}  // namespace ORB::Login
