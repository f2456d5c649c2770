/*
 * Keeps the list of login proxies, one per platform, and the fields they share, both in
 * process-wide holders built by the lambdas given to them. A proxy enters through Register and is
 * found again by P, which scans the list for its platform.
 */
#include <orb/auth/login/Proxy.h>

#include <stdexcept>

#include "platform/ProcessWide.h"

namespace ORB::Login {

Proxy::ProxyMap& Proxy::Registry() {
    static ORB::Platform::Internal::ProcessWide<ProxyMap> proxies([] { return new ProxyMap(); });
    return proxies.Get();
}

const Proxy::ProxyMap& Proxy::Proxies() {
    return Registry();
}

Proxy* Proxy::P(ORB::Login::Platform _mode) {
    for (const auto& entry : Registry())
        if (entry.first == _mode) return entry.second;
    return nullptr;
}

void Proxy::Register(Proxy* p) {
    if (!p) throw std::invalid_argument("Proxy::Register: no proxy");
    // Checked before the append, so a refused second proxy leaves the first one in place.
    if (P(p->mode()))
        throw std::logic_error("a proxy is already registered for platform " + ToString(p->mode()));
    // The mode is stored at registration and lookups compare that copy. The list holds a plain
    // pointer, so the proxy must outlive its entry.
    Registry().emplace_back(p->mode(), p);
}

Proxy::SharedFields& Proxy::Fields() {
    static ORB::Platform::Internal::ProcessWide<SharedFields> fields([] { return new SharedFields(); });
    return fields.Get();
}

const std::string& Proxy::Token() {
    // The function returns a reference, so the missing-token case needs a string that outlives the
    // call.
    static const std::string kEmpty;
    const auto& token = Fields().mToken;
    return token ? *token : kEmpty;
}

// The base versions do nothing and leave the callback uncalled; a proxy that supports an operation
// overrides it and reports.
void Proxy::Init(LoginCallBack, const std::optional<std::string>&, const std::optional<std::string>&, bool) {}
void Proxy::Login(LoginCallBack, bool, const std::string&) {}
void Proxy::Logout(LoginCallBack) {}
void Proxy::RefreshAccessToken(LoginCallBack, bool) {}
void Proxy::GetUserInfoWithThirdChannel(LoginCallBack, const std::optional<std::string>&) {}

std::string Proxy::SafeGetString(const Json* dict, const std::string& key) {
    return JsonUtil::MemberTextOrEmpty(dict, key);
}

}  // namespace ORB::Login
