#include <orb/auth/SDKAuth.h>
#include <orb/auth/login/SDKLogin.h>

namespace ORB::Login {

namespace {
Proxy* Find(const char* what, ORB::Login::Platform platform) {
    SDKAuth::D::Log(std::string("SDKLogin(ORB) ") + what + ", platform = " + ToString(platform));
    return Proxy::P(platform);
}
}  // namespace

void SDKLogin::Init(ORB::Login::Platform platform, LoginCallBack cb, const std::optional<std::string>& arg0,
                    const std::optional<std::string>& arg1) {
    if (Proxy* p = Find("init", platform)) p->Init(std::move(cb), arg0, arg1, false);
}

void SDKLogin::Login(ORB::Login::Platform platform, LoginCallBack cb, bool force, const std::string& pers) {
    if (Proxy* p = Find("Login", platform)) p->Login(std::move(cb), force, pers);
}

void SDKLogin::Logout(ORB::Login::Platform platform, LoginCallBack cb, const std::optional<std::string>&) {
    if (Proxy* p = Find("Logout", platform)) p->Logout(std::move(cb));
}

void SDKLogin::RefreshAccessToken(ORB::Login::Platform platform, LoginCallBack cb, bool force,
                                  const std::optional<std::string>&) {
    if (Proxy* p = Find("RefreshAccessToken", platform)) p->RefreshAccessToken(std::move(cb), force);
}

void SDKLogin::GetUserInfoWithThirdChannel(ORB::Login::Platform platform, LoginCallBack cb,
                                           const std::optional<std::string>& Extension) {
    if (Proxy* p = Find("GetUserInfoWithThirdChannel", platform))
        p->GetUserInfoWithThirdChannel(std::move(cb), Extension);
}

}  // namespace ORB::Login
