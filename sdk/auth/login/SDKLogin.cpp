/*
 * Forwards each login operation to the proxy registered for the requested platform. Every call
 * goes the same way: Find logs the operation and looks the platform up, then either the proxy
 * receives the callback and arguments or NoProxy reports an error before the call returns. Nothing
 * is remembered between calls, so a proxy has to be registered before the operation that needs it.
 */
#include <orb/auth/SDKAuth.h>
#include <orb/auth/login/SDKLogin.h>

namespace ORB::Login {

namespace {

Proxy* Find(const char* what, ORB::Login::Platform platform) {
    SDKAuth::D::Log(std::string("SDKLogin(ORB) ") + what + ", platform = " + ToString(platform));
    return Proxy::P(platform);
}

// A platform nobody registered a proxy for still answers, so that no flow waits
// forever for a report that cannot come.
void NoProxy(const LoginCallBack& cb, ORB::Login::Platform platform) {
    // An empty callback is skipped, since calling an empty std::function throws.
    if (cb) cb(ResultCode::Error, "no login proxy for " + ToString(platform), std::nullopt);
}

}  // namespace

void SDKLogin::Init(ORB::Login::Platform platform, LoginCallBack cb, const std::optional<std::string>& arg0,
                    const std::optional<std::string>& arg1) {
    // cb is moved in the found branch alone, so NoProxy still has a usable callback in the other.
    // The same holds for the operations below.
    if (Proxy* p = Find("init", platform))
        p->Init(std::move(cb), arg0, arg1, false);
    else
        NoProxy(cb, platform);
}

void SDKLogin::Login(ORB::Login::Platform platform, LoginCallBack cb, bool force, const std::string& pers) {
    if (Proxy* p = Find("Login", platform))
        p->Login(std::move(cb), force, pers);
    else
        NoProxy(cb, platform);
}

// The unnamed last argument is accepted but not passed on, as the proxy's Logout takes the
// callback alone.
void SDKLogin::Logout(ORB::Login::Platform platform, LoginCallBack cb, const std::optional<std::string>&) {
    if (Proxy* p = Find("Logout", platform))
        p->Logout(std::move(cb));
    else
        NoProxy(cb, platform);
}

void SDKLogin::RefreshAccessToken(ORB::Login::Platform platform, LoginCallBack cb, bool force,
                                  const std::optional<std::string>&) {
    if (Proxy* p = Find("RefreshAccessToken", platform))
        p->RefreshAccessToken(std::move(cb), force);
    else
        NoProxy(cb, platform);
}

void SDKLogin::GetUserInfoWithThirdChannel(ORB::Login::Platform platform, LoginCallBack cb,
                                           const std::optional<std::string>& Extension) {
    if (Proxy* p = Find("GetUserInfoWithThirdChannel", platform))
        p->GetUserInfoWithThirdChannel(std::move(cb), Extension);
    else
        NoProxy(cb, platform);
}

}  // namespace ORB::Login
