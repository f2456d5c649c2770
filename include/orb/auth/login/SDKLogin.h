#pragma once
/// @file
/// Static dispatcher from a platform to its proxy. For a platform without a proxy every
/// operation reports Error with "no login proxy for <Platform>" before it returns.
#include <optional>
#include <string>

#include <orb/auth/login/Platform.h>
#include <orb/auth/login/Proxy.h>
#include <orb/auth/login/ResultCode.h>

namespace ORB::Login {

/// The login platform layer: forwards each operation to the proxy registered for the
/// platform. A platform without a proxy reports Error "no login proxy for <platform>"
/// at once. Main thread.
class SDKLogin {
  public:
    /// Login::LoginCallBack.
    using LoginCallBack = ORB::Login::LoginCallBack;

    SDKLogin() = default;

    /// Initialises the platform's proxy; one report.
    static void Init(ORB::Login::Platform platform, LoginCallBack cb,
                     const std::optional<std::string>& arg0 = {},
                     const std::optional<std::string>& arg1 = {});
    /// Signs in with the platform's proxy; one report.
    static void Login(ORB::Login::Platform platform, LoginCallBack cb, bool force = false,
                      const std::string& pers = "");
    /// Extension is accepted and not passed on.
    static void Logout(ORB::Login::Platform platform, LoginCallBack cb = {},
                       const std::optional<std::string>& Extension = {});
    /// extension is accepted and not passed on.
    static void RefreshAccessToken(ORB::Login::Platform platform, LoginCallBack cb, bool force = false,
                                   const std::optional<std::string>& extension = {});
    /// The platform's user information; one report.
    static void GetUserInfoWithThirdChannel(ORB::Login::Platform platform, LoginCallBack cb,
                                            const std::optional<std::string>& Extension);

    /// The shared user fields of Proxy (Proxy::UserId() and the others), as the proxy that signed in last
    /// wrote them.
    ///@{
    static const std::string& UserId() { return Proxy::UserId(); }
    static const std::string& Token() { return Proxy::Token(); }
    static const std::string& IdToken() { return Proxy::IdToken(); }
    static const std::string& ServerAuthCode() { return Proxy::ServerAuthCode(); }
    static const std::string& ExpiresTime() { return Proxy::ExpiresTime(); }
    static const std::string& RefreshToken() { return Proxy::RefreshToken(); }
    static const std::optional<std::string>& AppLinkUrl() { return Proxy::AppLinkUrl(); }
    static const std::string& Email() { return Proxy::Email(); }
    static const std::string& UserName() { return Proxy::UserName(); }
    static const std::string& AvatarURL() { return Proxy::AvatarURL(); }
    static const std::string& UserSex() { return Proxy::UserSex(); }
    static const std::string& UserProfile() { return Proxy::UserProfile(); }
    ///@}
};

}  // namespace ORB::Login

namespace ORB {
using Login::SDKLogin;
}  // namespace ORB
